/*
 * Holds the datasets behind the NFCom XML, whose fields also carry an XML face, with the handlers
 * and lists around them. A dataset sorts its fields into a table kept in field order, which the
 * XPath search, new rows and rebuilds read. Renew leaves the old fields in place for a builder to
 * take again in order; from the first mismatch on, the rest become spares. Handlers do not own
 * their dataset: they share a liveness cell that is nulled when the dataset is destroyed or
 * renewed. The dataset list does own its datasets and expects masters before details.
 */
#include "qvd/nfcom/qvdXsdNFComUtils_DataSets.h"

#include <algorithm>
#include <typeinfo>

#include "qvd/foundation/qvdStrUtils.h"

namespace qvd::nfcom {

using ::qvd::TqvdDataSet;
using ::qvd::TqvdField;
using ::qvd::TqvdFieldType;

namespace {

// DoOnNewRecord looks this field up by name, in the new row's dataset and in those its handles
// link to, so they need a field so named.
constexpr const char* cHandleFieldName = "XSDDS_ID";

::qvd::Exception InvalidCast() {
  return ::qvd::Exception("Invalid class typecast");
}

} // namespace

// ---- TQvdXSDNFComClientDataSet

TQvdXSDNFComClientDataSet::TQvdXSDNFComClientDataSet(std::string aName)
    : TqvdDataSet(std::move(aName)), FOwnDataSource(std::make_unique<::qvd::TqvdDataSource>(this)),
      FDataSource(FOwnDataSource.get()), FLiveness(std::make_shared<TQvdXSDNFComClientDataSet*>(this)) {}

TQvdXSDNFComClientDataSet::~TQvdXSDNFComClientDataSet() {
  // Handlers see at once that the dataset is gone. (The base class unlinks the details.)
  *FLiveness = nullptr;
}

// Entry i describes field i, and the in-place methods index the table on that basis. The casts are
// made once per field here, so that loops over rows need none. The returned reference is to the
// live table, which grows and is cut back.
const std::vector<TQvdXSDNFComClientDataSet::TXmlField>& TQvdXSDNFComClientDataSet::XmlFields() const {
  // Fields are only ever added: the table grows by the fields added since it was last asked for.
  for (size_t i = FXmlFields.size(); i < FieldCount(); ++i) {
    TqvdField& field = Fields(i);
    FXmlFields.push_back({&field, dynamic_cast<IqvdXSDNFComField*>(&field),
                          dynamic_cast<TQvdNFComHandleField*>(&field) != nullptr,
                          dynamic_cast<TQvdNFComFieldLink*>(&field),
                          dynamic_cast<TqvdXSDNFComFieldData*>(&field)});
  }
  return FXmlFields;
}

// Lets a builder that knows the field's class supply the entry itself and spare the casts. The
// flags and pointers in aKind must be right, as nothing checks them here.
TqvdField& TQvdXSDNFComClientDataSet::AttachXmlField(std::unique_ptr<TqvdField> aField, TXmlField aKind) {
  // Fields attached another way since the table was last asked for are classified first, in field order.
  XmlFields();
  // Taken before the move below leaves aField empty.
  aKind.Field = aField.get();
  TqvdField& field = AttachField(std::move(aField));
  FXmlFields.push_back(aKind);
  return field;
}

// Readies the dataset for another build without freeing its fields. The object kept alive until
// now is returned, so the caller decides when to let it go.
std::shared_ptr<const void> TQvdXSDNFComClientDataSet::Renew() {
  FSpareFields.clear();
  FSpareAt = 0;
  TqvdDataSet::Renew();
  // The fields and their XML faces stay as they are until a builder takes each again or sets it aside.
  FInPlace = 0;
  // With no fields there is nothing to take again, and the in-place methods then return null at
  // once.
  FWaitingInPlace = FieldCount() > 0;
  FXPath.clear();
  FLastHandle = 0;
  FOwnDataSource->SetDataSet(this);
  FDataSource = FOwnDataSource.get();
  FTypeName.clear();
  FAssociativo = false;
  FMasterName.clear();
  FAssociationName.clear();
  FAbstrato = false;
  *FLiveness = nullptr;
  // Old handlers keep the former cell, now null, and so cannot act on the rebuilt dataset;
  // handlers made from here on share the new cell.
  FLiveness = std::make_shared<TQvdXSDNFComClientDataSet*>(this);
  return std::exchange(FKeptAlive, nullptr);
}

// Gives back the next old field if its class and name match, renewed with aSize, so a different
// size alone is no mismatch. Null means the caller has to get the field elsewhere. With old fields
// A, B, C and requests for A and X, A stays in place, then B and C are set aside, and later
// requests return null at once.
TqvdField* TQvdXSDNFComClientDataSet::TakeFieldInPlace(const std::type_info& aClass, std::string_view aName,
                                                       int aSize) {
  if (!FWaitingInPlace)
    return nullptr;
  if (FInPlace < FieldCount()) {
    TqvdField& field = Fields(FInPlace);
    // The same class is almost always the same type_info object; another one is compared by its name.
    const std::type_info& type = typeid(field);
    if ((&type == &aClass || type == aClass) && field.FieldName() == aName) {
      field.Renew(aSize);
      ++FInPlace;
      return &field;
    }
  }
  SetAsideFields();
  return nullptr;
}

// A shorter way for a builder that left its mark on the field: an equal mark skips the class and
// name checks. A different mark sets nothing aside, so TakeFieldInPlace can still be tried on the
// same field.
TqvdField* TQvdXSDNFComClientDataSet::TakeUnchangedInPlace(const void* aMark) {
  if (!FWaitingInPlace || FInPlace >= FieldCount() || Fields(FInPlace).BuilderMark() != aMark)
    return nullptr;
  if (TqvdXSDNFComFieldData* data = XmlFields()[FInPlace].Data)
    data->BackAsMade();
  return &Fields(FInPlace++);
}

// Ends the in-place phase. The first FInPlace fields stay in the dataset and the rest move to the
// spares; further calls do nothing until the next Renew.
void TQvdXSDNFComClientDataSet::SetAsideFields() {
  if (!FWaitingInPlace)
    return;
  FWaitingInPlace = false;
  DetachFields(FInPlace, FSpareFields);
  // Entries of detached fields must go with them. The table is filled on demand and may be shorter
  // than FInPlace, in which case resize would add blank entries.
  if (FXmlFields.size() > FInPlace)
    FXmlFields.resize(FInPlace);
}

// Searches forward from FSpareAt, as a build asks for its fields in order. With spares B and C, a
// request for C frees B, moves FSpareAt from 0 to 2 and returns C. A name not found returns null
// and leaves the position alone.
std::unique_ptr<TqvdField> TQvdXSDNFComClientDataSet::TakeSpareField(std::string_view aName) {
  for (size_t at = FSpareAt; at < FSpareFields.size(); ++at) {
    if (FSpareFields[at]->FieldName() != aName)
      continue;
    // The ones passed over were added after the build (by its event or a caller): a new tree has none.
    for (; FSpareAt < at; ++FSpareAt)
      FSpareFields[FSpareAt].reset();
    ++FSpareAt;
    return std::move(FSpareFields[at]);
  }
  return nullptr;
}

// For the end of a build. Old fields that were not taken again are first moved to the spares, so
// that the clear frees them as well.
void TQvdXSDNFComClientDataSet::DropSpareFields() {
  SetAsideFields();
  FSpareFields.clear();
  FSpareAt = 0;
}

void TQvdXSDNFComClientDataSet::ReserveFields(size_t aCount) {
  TqvdDataSet::ReserveFields(aCount);
  FXmlFields.reserve(aCount);
}

// Returns the first field, in field order, that has the path among its XPaths; upper and lower
// case are treated alike. Handles have no path and are skipped. Any other field without the XML
// interface throws if it is reached before a match.
TqvdField* TQvdXSDNFComClientDataSet::FindFieldByXPath(const std::string& anXPath) const {
  for (const TXmlField& entry : XmlFields()) {
    if (entry.Handle)
      continue;
    if (!entry.Xml)
      throw ::qvd::Exception("Interface not supported");
    const auto& paths = entry.Xml->XPaths();
    if (std::any_of(paths.begin(), paths.end(),
                    [&](const std::string& aPath) { return Win1252SameText(aPath, anXPath); }))
      return entry.Field;
  }
  return nullptr;
}

// Gives string, integer, number and date fields their XML-aware classes, with float and currency
// sharing one. Booleans and wide memos are left to the base class; the name is still intact there,
// as no case that moves it falls through.
std::unique_ptr<TqvdField> TQvdXSDNFComClientDataSet::CreateField(std::string aFieldName,
                                                                  TqvdFieldType aDataType, int aSize) {
  switch (aDataType) {
  case TqvdFieldType::ftString:
    return std::make_unique<TqvdXSDNFComStringField>(*this, std::move(aFieldName), aSize);
  case TqvdFieldType::ftInteger:
    return std::make_unique<TQvdXSDNFComIntegerField>(*this, std::move(aFieldName));
  case TqvdFieldType::ftFloat:
  case TqvdFieldType::ftCurrency:
    return std::make_unique<TQvdXSDNFComCurrencyField>(*this, std::move(aFieldName));
  case TqvdFieldType::ftDateTime:
    return std::make_unique<TQvdXSDNFComDateTimeField>(*this, std::move(aFieldName));
  case TqvdFieldType::ftBoolean:
  case TqvdFieldType::ftWideMemo:
    break;
  }
  return TqvdDataSet::CreateField(std::move(aFieldName), aDataType, aSize);
}

void TQvdXSDNFComClientDataSet::DoBeforeInsert() {
  TqvdDataSet::DoBeforeInsert();
  TqvdDataSet* master = Master();
  if (!master)
    return;
  // The master has to be of this class too; any other kind is refused before a row is added.
  if (!dynamic_cast<TQvdXSDNFComClientDataSet*>(master))
    throw InvalidCast();
  // A detail row needs a master row to hang under.
  if (master->State() == TState::dsBrowse && master->IsEmpty()) {
    // The row is posted so that the master is back out of insert state before the detail goes on.
    // A master already editing or inserting is left alone.
    master->Append();
    master->Post();
  }
}

void TQvdXSDNFComClientDataSet::InternalInsert() {
  TqvdDataSet::InternalInsert();
  // Row handles count up from 1 after a Renew, which sets the counter to 0.
  ++FLastHandle;
}

// Writes the row's own handle, then ties the row to its linked datasets: if the linked dataset
// stands on the row with handle 3, this row's link field gets 3.
void TQvdXSDNFComClientDataSet::DoOnNewRecord() {
  TqvdDataSet::DoOnNewRecord();
  FieldByName(cHandleFieldName).SetAsInteger(FLastHandle);
  for (const TXmlField& entry : XmlFields()) {
    if (!entry.Handle)
      continue;
    // The static cast rests on the Handle flag, so an entry given to AttachXmlField must set it
    // for handle fields alone.
    auto* handle = static_cast<TQvdNFComHandleField*>(entry.Field);
    if (!handle->DataSetLink() || handle->DataSetLink() == this)
      continue;
    const int32_t linked = handle->DataSetLink()->FieldByName(cHandleFieldName).AsInteger();
    // Handles start at 1, so 0 means that the linked dataset has no row to point to, and the field
    // is left as it is.
    if (linked > 0)
      handle->SetAsInteger(linked);
  }
}

// ---- TQvdXSDNFComClientDataSetHandler

TQvdXSDNFComClientDataSetHandler::TQvdXSDNFComClientDataSetHandler(
    TQvdXSDNFComClientDataSet& aXsdClientDataSet)
    : FXSDClientDataset(aXsdClientDataSet.Liveness()) {}

// The handler's methods reach the dataset through here, so using one whose dataset has gone throws
// instead of following a dead pointer. The first dereference opens the shared cell, the second the
// dataset.
TQvdXSDNFComClientDataSet& TQvdXSDNFComClientDataSetHandler::DataSet() const {
  if (!*FXSDClientDataset)
    throw EqvdXSDNFComException::CreateFmt("O dataset do manipulador \"%s\" não existe mais.", {Name});
  return **FXSDClientDataset;
}

// Lists the field names with ";" between them. A name with a blank, control character, ";" or
// quote is put in quotes, its own quotes doubled: A, B C and D"E give A;"B C";"D""E".
std::string TQvdXSDNFComClientDataSetHandler::GetFieldList() const {
  const TQvdXSDNFComClientDataSet& ds = DataSet();
  std::string list;
  for (size_t i = 0; i < ds.FieldCount(); ++i) {
    const std::string& name = ds.Fields(i).FieldName();
    if (i > 0)
      list += ';';
    // Without the cast, accented bytes could be negative where char is signed and would pass for
    // control characters.
    const bool quote = std::any_of(name.begin(), name.end(), [](char c) {
      return static_cast<unsigned char>(c) <= ' ' || c == ';' || c == '"';
    });
    if (!quote) {
      list += name;
      continue;
    }
    list += '"';
    for (char c : name)
      list += c == '"' ? std::string("\"\"") : std::string(1, c);
    list += '"';
  }
  return list;
}

// Serves string fields of the XML kind; a field of another class throws.
TQvdXSDNFComCustomStringField& TQvdXSDNFComClientDataSetHandler::Campo(const std::string& ANome) const {
  auto* field = dynamic_cast<TQvdXSDNFComCustomStringField*>(&DataSet().FieldByName(ANome));
  if (!field)
    throw InvalidCast();
  return *field;
}

bool TQvdXSDNFComClientDataSetHandler::CampoExiste(const std::string& ANome) const {
  const TqvdField* field = DataSet().FindField(ANome);
  return field && field->Index() > 0;
}

// Starts a new row from browse state alone. During an edit or insert the call does nothing, so the
// pending row is kept.
void TQvdXSDNFComClientDataSetHandler::Incluir() {
  if (DataSet().State() == TqvdDataSet::TState::dsBrowse)
    DataSet().Append();
}

void TQvdXSDNFComClientDataSetHandler::Editar() {
  if (DataSet().State() == TqvdDataSet::TState::dsBrowse)
    DataSet().Edit();
}

// Safe to repeat in the sense that, with no edit or insert pending, there is nothing to post and
// the call returns.
void TQvdXSDNFComClientDataSetHandler::Salvar() {
  const auto state = DataSet().State();
  if (state == TqvdDataSet::TState::dsEdit || state == TqvdDataSet::TState::dsInsert)
    DataSet().Post();
}

void TQvdXSDNFComClientDataSetHandler::Cancelar() {
  DataSet().Cancel();
}

void TQvdXSDNFComClientDataSetHandler::First() {
  DataSet().First();
}

void TQvdXSDNFComClientDataSetHandler::Next() {
  DataSet().Next();
}

void TQvdXSDNFComClientDataSetHandler::Prior() {
  DataSet().Prior();
}

void TQvdXSDNFComClientDataSetHandler::Last() {
  DataSet().Last();
}

TqvdDataSet::TState TQvdXSDNFComClientDataSetHandler::State() const {
  return DataSet().State();
}

bool TQvdXSDNFComClientDataSetHandler::Eof() const {
  return DataSet().Eof();
}

int32_t TQvdXSDNFComClientDataSetHandler::Count() const {
  return static_cast<int32_t>(DataSet().RecordCount());
}

// ---- TQvdXSDNFComClientDataSetHandlerList

TQvdXSDNFComClientDataSetHandler&
TQvdXSDNFComClientDataSetHandlerList::Load(TQvdXSDNFComClientDataSet& XSDClientDataset) {
  // The prefixed name is the key for finding the handler again. Handlers are held by pointer, so
  // references given out stay valid as the list grows.
  const std::string name = "hndl" + XSDClientDataset.Name();
  if (TQvdXSDNFComClientDataSetHandler* handler = GetHandlerByName(name))
    return *handler;
  FList.push_back(std::make_unique<TQvdXSDNFComClientDataSetHandler>(XSDClientDataset));
  FList.back()->Name = name;
  return *FList.back();
}

TQvdXSDNFComClientDataSetHandler&
TQvdXSDNFComClientDataSetHandlerList::LoadXPath(TQvdXSDNFComClientDataSet& XSDClientDataset) {
  // The key here is the XPath, so a dataset asked for both by name and by path can have two
  // handlers, sharing one liveness cell.
  const std::string name = "hndl" + XSDClientDataset.GetXPath();
  if (TQvdXSDNFComClientDataSetHandler* handler = GetHandlerByName(name))
    return *handler;
  FList.push_back(std::make_unique<TQvdXSDNFComClientDataSetHandler>(XSDClientDataset));
  FList.back()->Name = name;
  return *FList.back();
}

TQvdXSDNFComClientDataSetHandler*
TQvdXSDNFComClientDataSetHandlerList::GetHandlerByName(const std::string& AName) const {
  for (const auto& handler : FList)
    if (handler->Name == AName)
      return handler.get();
  return nullptr;
}

TQvdXSDNFComClientDataSetHandler*
TQvdXSDNFComClientDataSetHandlerList::GetHandlerByDataSet(const std::string& AXSDClientDataSetName) const {
  return GetHandlerByName("hndl" + AXSDClientDataSetName);
}

// Compares the dataset's present XPath, not the handler's name, so it also finds handlers that
// were loaded by name. Alive() is asked first because DataSet() throws for a dataset that has
// gone.
TQvdXSDNFComClientDataSetHandler*
TQvdXSDNFComClientDataSetHandlerList::GetHandlerByXPath(const std::string& AXPath) const {
  for (const auto& handler : FList)
    if (handler->Alive() && handler->DataSet().GetXPath() == AXPath)
      return handler.get();
  return nullptr;
}

// The two ends fail with different exception classes: with two handlers, -1 throws
// EqvdDataSetException and 2 throws EqvdXSDNFComException.
TQvdXSDNFComClientDataSetHandler&
TQvdXSDNFComClientDataSetHandlerList::GetHandlerByIndex(int32_t AIndex) const {
  if (AIndex < 0)
    throw ::qvd::EqvdDataSetException::CreateFmt("List index out of bounds (%d)", {AIndex});
  if (AIndex >= Count())
    throw EqvdXSDNFComException::CreateFmt("Indexador \"%d\" não foi encontrado.", {AIndex});
  return *FList[static_cast<size_t>(AIndex)];
}

// ---- TqvdXsdNFComDatasetList

TqvdXsdNFComDatasetList::~TqvdXsdNFComDatasetList() {
  // Cleared by hand because the order of destruction matters here and the container's own
  // destructor does not promise one.
  Clear();
}

void TqvdXsdNFComDatasetList::OutOfBounds(int32_t aIndex) {
  throw ::qvd::EqvdDataSetException::CreateFmt("List index out of bounds (%d)", {aIndex});
}

// Takes ownership and returns the new index. Masters must be added before their details, as Clear
// and PostDataSetsInList work from the back.
int32_t TqvdXsdNFComDatasetList::Add(std::unique_ptr<TQvdXSDNFComClientDataSet> aXSDClientDataSet) {
  FList.push_back(std::move(aXSDClientDataSet));
  return Count() - 1;
}

void TqvdXsdNFComDatasetList::Delete(int32_t aIndex) {
  // Frees the dataset, and those behind it move down by one index.
  FList.erase(FList.begin() + static_cast<std::ptrdiff_t>(Position(aIndex)));
}

void TqvdXsdNFComDatasetList::Clear() {
  // Details come after their masters: free from the back.
  while (!FList.empty())
    FList.pop_back();
}

void TqvdXsdNFComDatasetList::SetItems(int32_t Index,
                                       std::unique_ptr<TQvdXSDNFComClientDataSet> aXSDClientDataSet) {
  // Replaces an existing position; the dataset that was there is freed by the assignment.
  FList[Position(Index)] = std::move(aXSDClientDataSet);
}

TQvdXSDNFComClientDataSet* TqvdXsdNFComDatasetList::GetDataSetByName(const std::string& aDatasetName) const {
  for (const auto& ds : FList)
    if (Win1252SameText(ds->Name(), aDatasetName))
      return ds.get();
  return nullptr;
}

// Goes from the back so that pending detail rows are posted before their master's row. Datasets in
// other states are passed over.
void TqvdXsdNFComDatasetList::PostDataSetsInList() {
  for (auto it = FList.rbegin(); it != FList.rend(); ++it)
    if ((*it)->State() == TqvdDataSet::TState::dsEdit || (*it)->State() == TqvdDataSet::TState::dsInsert)
      (*it)->Post();
}

void TqvdXsdNFComDatasetList::CancelDataSetsInList() {
  for (const auto& ds : FList)
    ds->Cancel();
}

void TqvdXsdNFComDatasetList::CleanDataSetsInList() {
  for (const auto& ds : FList)
    ds->EmptyDataSet();
}

// ---- TqvdXsdNFComStringList

int32_t TqvdXsdNFComStringList::IndexOfValue(const std::string& Value) const {
  for (size_t i = 0; i < Lines.size(); ++i) {
    const size_t separator = Lines[i].find(NameValueSeparator);
    if (separator == std::string::npos)
      continue;
    const std::string_view value = std::string_view(Lines[i]).substr(separator + 1);
    if (CaseSensitive ? value == Value : Win1252SameText(value, Value))
      return static_cast<int32_t>(i);
  }
  return -1;
}

std::string PG_Quote(const std::string& aValue, const std::string& aQuote) {
  // An empty quote would be found at every position without moving on, and the loop below would
  // never end.
  if (aQuote.empty())
    return aValue;
  std::string quoted = aQuote;
  for (size_t at = 0;;) {
    const size_t hit = aValue.find(aQuote, at);
    // Copies the text up to the next quote, or the rest when there is none. For it's with ' as the
    // quote, "it" is copied, the quote is doubled, "s" follows, and the result is 'it''s'.
    quoted.append(aValue, at, hit == std::string::npos ? std::string::npos : hit - at);
    if (hit == std::string::npos)
      break;
    quoted += aQuote + aQuote;
    at = hit + aQuote.size();
  }
  return quoted + aQuote;
}

} // namespace qvd::nfcom
