#include "qvd/foundation/qvdDataSet.h"
#include "qvd/foundation/qvdStrUtils.h"

#include <algorithm>
#include <cctype>

namespace qvd {

namespace {

std::vector<std::string> SplitNames(std::string_view aList) {
  std::vector<std::string> result;
  size_t start = 0;
  while (start <= aList.size()) {
    size_t end = aList.find(';', start);
    if (end == std::string_view::npos)
      end = aList.size();
    const std::string_view item = TrimChars(aList.substr(start, end - start), kWhiteSpace);
    if (!item.empty())
      result.emplace_back(item);
    start = end + 1;
  }
  return result;
}

// Cuts at a code-point boundary so a limited field never ends in half a UTF-8 sequence.
std::string CutToChars(std::string_view aValue, int aSize) {
  if (aSize <= 0)
    return std::string(aValue);
  size_t chars = 0;
  for (size_t i = 0; i < aValue.size(); ++i) {
    if ((static_cast<unsigned char>(aValue[i]) & 0xC0) != 0x80) {
      if (chars == static_cast<size_t>(aSize))
        return std::string(aValue.substr(0, i));
      ++chars;
    }
  }
  return std::string(aValue);
}

const std::optional<std::string> cNull;

} // namespace

bool IsValidIdent(std::string_view aName) {
  if (aName.empty() || std::isdigit(static_cast<unsigned char>(aName.front())))
    return false;
  return std::all_of(aName.begin(), aName.end(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; });
}

// ----------------------------------------------------------------------------------------------------
// TqvdField

TqvdField::TqvdField(TqvdDataSet& aDataSet, std::string aFieldName, TqvdFieldType aDataType, int aSize)
    : FDataSet(aDataSet), FFieldName(std::move(aFieldName)), FDataType(aDataType), FSize(aSize) {}

std::string TqvdField::AsString() const {
  auto rec = FDataSet.CurrentRecord();
  if (!rec)
    return {};
  const auto& value = FDataSet.FRecords[*rec][FIndex];
  return value ? *value : std::string();
}

void TqvdField::SetAsString(std::string_view aValue) {
  FDataSet.CurrentValue(FIndex) = CutToChars(aValue, FSize);
}

bool TqvdField::IsNull() const {
  auto rec = FDataSet.CurrentRecord();
  return !rec || !FDataSet.FRecords[*rec][FIndex];
}

void TqvdField::Clear() {
  FDataSet.CurrentValue(FIndex).reset();
}

// --------------------------------------------------------------------------------------------------
// TqvdDataSet

TqvdDataSet::TqvdDataSet(std::string aName) {
  if (!aName.empty())
    SetName(std::move(aName));
}

TqvdDataSet::~TqvdDataSet() {
  // Unlink both ways so neither a master nor a detail keeps a dangling pointer to this one.
  if (FMasterSource && FMasterSource->DataSet()) {
    auto& details = FMasterSource->DataSet()->FDetails;
    details.erase(std::remove(details.begin(), details.end(), this), details.end());
  }
  for (TqvdDataSet* detail : FDetails)
    detail->FMasterSource = nullptr;
}

void TqvdDataSet::SetName(std::string aName) {
  if (!IsValidIdent(aName))
    throw EqvdDataSetException::CreateFmt("'%s' is not a valid component name", {aName});
  FName = std::move(aName);
}

TqvdField& TqvdDataSet::AddField(std::string aFieldName, TqvdFieldType aDataType, int aSize) {
  if (Active())
    throw EqvdDataSetException::CreateFmt("%s: Cannot perform this operation on an open dataset", {FName});
  if (!IsValidIdent(aFieldName))
    throw EqvdDataSetException::CreateFmt("'%s' is not a valid component name", {aFieldName});
  if (FindField(aFieldName))
    throw EqvdDataSetException::CreateFmt("%s: Duplicate field name '%s'", {FName, aFieldName});
  auto field = std::make_unique<TqvdField>(*this, std::move(aFieldName), aDataType, aSize);
  field->FIndex = static_cast<int>(FFields.size());
  FFields.push_back(std::move(field));
  return *FFields.back();
}

void TqvdDataSet::CreateDataSet() {
  FRecords.clear();
  FState = TState::dsBrowse;
  InvalidateView();
  First();
}

TqvdField* TqvdDataSet::FindField(std::string_view aFieldName) const {
  for (const auto& field : FFields)
    if (SameText(field->FieldName(), aFieldName))
      return field.get();
  return nullptr;
}

TqvdField& TqvdDataSet::FieldByName(std::string_view aFieldName) const {
  if (TqvdField* field = FindField(aFieldName))
    return *field;
  throw EqvdDataSetException::CreateFmt("%s: Field '%s' not found", {FName, aFieldName});
}

void TqvdDataSet::SetMasterSource(TqvdDataSource* aMaster, std::string aMasterFields,
                                  std::string aIndexFieldNames) {
  if (FMasterSource && FMasterSource->DataSet()) {
    auto& details = FMasterSource->DataSet()->FDetails;
    details.erase(std::remove(details.begin(), details.end(), this), details.end());
  }
  FMasterSource = aMaster;
  FMasterFields = std::move(aMasterFields);
  FIndexFieldNames = std::move(aIndexFieldNames);
  if (FMasterSource && FMasterSource->DataSet()) {
    if (FMasterSource->DataSet() == this)
      throw EqvdDataSetException::CreateFmt("%s: Circular datalinks are not allowed", {FName});
    FMasterSource->DataSet()->FDetails.push_back(this);
  }
  InvalidateView();
  if (Active())
    First();
}

void TqvdDataSet::SetFilter(TqvdRecordFilter aFilter) {
  FFilter = std::move(aFilter);
  InvalidateView();
  if (Active())
    First();
}

bool TqvdDataSet::MatchesMaster(const TRecord& aRecord) const {
  TqvdDataSet* master = FMasterSource ? FMasterSource->DataSet() : nullptr;
  if (!master)
    return true;
  auto masterRec = master->CurrentRecord();
  if (!masterRec)
    return false;
  auto masterNames = SplitNames(FMasterFields);
  auto indexNames = SplitNames(FIndexFieldNames);
  if (masterNames.size() != indexNames.size())
    throw EqvdDataSetException::CreateFmt("%s: Field index out of range", {FName});
  for (size_t i = 0; i < masterNames.size(); ++i) {
    const auto& mine = aRecord[FieldByName(indexNames[i]).Index()];
    const auto& theirs = master->FRecords[*masterRec][master->FieldByName(masterNames[i]).Index()];
    if ((mine ? *mine : std::string()) != (theirs ? *theirs : std::string()))
      return false;
  }
  return true;
}

const std::vector<size_t>& TqvdDataSet::View() const {
  if (!FViewValid) {
    FView.clear();
    for (size_t i = 0; i < FRecords.size(); ++i)
      if (MatchesMaster(FRecords[i]) && (!FFilter || FFilter(*this, i)))
        FView.push_back(i);
    FViewValid = true;
  }
  return FView;
}

void TqvdDataSet::InvalidateView() {
  FViewValid = false;
}

void TqvdDataSet::MasterMoved() {
  if (FState == TState::dsInsert || FState == TState::dsEdit)
    Cancel();
  InvalidateView();
  FCursor = 0;
  FBof = true;
  NotifyDetails();
}

void TqvdDataSet::NotifyDetails() {
  for (TqvdDataSet* detail : FDetails)
    detail->MasterMoved();
}

std::optional<size_t> TqvdDataSet::CurrentRecord() const {
  if (FState == TState::dsInsert || FState == TState::dsEdit)
    return FActiveRecord;
  if (FState == TState::dsInactive)
    return std::nullopt;
  const auto& view = View();
  if (FCursor < view.size())
    return view[FCursor];
  // Past the end the last record stays current, as the class library's cursor does.
  if (!view.empty())
    return view.back();
  return std::nullopt;
}

std::optional<std::string>& TqvdDataSet::CurrentValue(size_t aField) {
  if (FState != TState::dsInsert && FState != TState::dsEdit)
    throw EqvdDataSetException::CreateFmt("%s: Dataset not in edit or insert mode", {FName});
  return FRecords[FActiveRecord][aField];
}

void TqvdDataSet::CheckActive() const {
  if (!Active())
    throw EqvdDataSetException::CreateFmt("%s: Cannot perform this operation on a closed dataset", {FName});
}

void TqvdDataSet::CheckBrowseForMove() {
  CheckActive();
  if (FState != TState::dsBrowse)
    Post();
}

void TqvdDataSet::First() {
  CheckBrowseForMove();
  FCursor = 0;
  FBof = true;
  NotifyDetails();
}

void TqvdDataSet::Next() {
  CheckBrowseForMove();
  const size_t count = View().size();
  if (FCursor < count)
    ++FCursor;
  FBof = false;
  if (FCursor < count)
    NotifyDetails();
}

void TqvdDataSet::Prior() {
  CheckBrowseForMove();
  if (FCursor >= View().size() && !View().empty())
    FCursor = View().size() - 1;
  if (FCursor > 0) {
    --FCursor;
    FBof = false;
  } else {
    FBof = true;
  }
  NotifyDetails();
}

void TqvdDataSet::Last() {
  CheckBrowseForMove();
  const size_t count = View().size();
  FCursor = count ? count - 1 : 0;
  FBof = count == 0;
  NotifyDetails();
}

bool TqvdDataSet::Eof() const {
  if (!Active())
    return true;
  return FState == TState::dsBrowse && FCursor >= View().size();
}

bool TqvdDataSet::IsEmpty() const {
  return !Active() || View().empty();
}

size_t TqvdDataSet::RecordCount() const {
  return Active() ? View().size() : 0;
}

size_t TqvdDataSet::RecNo() const {
  const auto& view = View();
  if (!Active() || view.empty())
    return 0;
  return std::min(FCursor, view.size() - 1) + 1;
}

void TqvdDataSet::Append() {
  CheckBrowseForMove();
  TRecord record(FFields.size());
  TqvdDataSet* master = FMasterSource ? FMasterSource->DataSet() : nullptr;
  if (master) {
    auto masterNames = SplitNames(FMasterFields);
    auto indexNames = SplitNames(FIndexFieldNames);
    for (size_t i = 0; i < masterNames.size() && i < indexNames.size(); ++i)
      record[FieldByName(indexNames[i]).Index()] = master->FieldByName(masterNames[i]).AsString();
  }
  FRecords.push_back(std::move(record));
  FActiveRecord = FRecords.size() - 1;
  FState = TState::dsInsert;
  InvalidateView();
  NotifyDetails();
}

void TqvdDataSet::Edit() {
  CheckActive();
  if (FState != TState::dsBrowse)
    return;
  auto rec = CurrentRecord();
  if (!rec || Eof())
    throw EqvdDataSetException::CreateFmt("%s: Cannot perform this operation on an empty dataset", {FName});
  FActiveRecord = *rec;
  FEditBackup = FRecords[*rec];
  FState = TState::dsEdit;
}

void TqvdDataSet::PlaceCursorOn(size_t aRecord) {
  const auto& view = View();
  auto it = std::find(view.begin(), view.end(), aRecord);
  FCursor = static_cast<size_t>(it - view.begin());
  FBof = false;
}

void TqvdDataSet::Post() {
  CheckActive();
  if (FState == TState::dsBrowse)
    return;
  FState = TState::dsBrowse;
  FEditBackup.reset();
  InvalidateView();
  PlaceCursorOn(FActiveRecord);
  NotifyDetails();
}

void TqvdDataSet::Cancel() {
  if (FState == TState::dsInsert) {
    FRecords.erase(FRecords.begin() + static_cast<std::ptrdiff_t>(FActiveRecord));
    FState = TState::dsBrowse;
    InvalidateView();
    FCursor = View().empty() ? 0 : View().size() - 1;
  } else if (FState == TState::dsEdit) {
    FRecords[FActiveRecord] = std::move(*FEditBackup);
    FEditBackup.reset();
    FState = TState::dsBrowse;
    InvalidateView();
    PlaceCursorOn(FActiveRecord);
  } else {
    return;
  }
  NotifyDetails();
}

void TqvdDataSet::Delete() {
  CheckBrowseForMove();
  auto rec = CurrentRecord();
  if (!rec)
    throw EqvdDataSetException::CreateFmt("%s: Cannot perform this operation on an empty dataset", {FName});
  FRecords.erase(FRecords.begin() + static_cast<std::ptrdiff_t>(*rec));
  InvalidateView();
  if (FCursor >= View().size() && FCursor > 0)
    FCursor = View().size() - (View().empty() ? 0 : 1);
  NotifyDetails();
}

void TqvdDataSet::EmptyDataSet() {
  CheckActive();
  FState = TState::dsBrowse;
  FRecords.clear();
  InvalidateView();
  First();
}

const std::optional<std::string>& TqvdDataSet::RecordValue(size_t aRecord, size_t aField) const {
  if (aRecord >= FRecords.size() || aField >= FFields.size())
    return cNull;
  return FRecords[aRecord][aField];
}

// -------------------------------------------------------------------------------------------
// TqvdDataSourceList

TqvdDataSourceList::~TqvdDataSourceList() {
  Clear();
}

TqvdDataSource* TqvdDataSourceList::Add(std::unique_ptr<TqvdDataSet> aDataSet) {
  FSources.push_back(std::make_unique<TqvdDataSource>(aDataSet.get()));
  FDataSets.push_back(std::move(aDataSet));
  return FSources.back().get();
}

std::vector<TqvdDataSource*> TqvdDataSourceList::Sources() const {
  std::vector<TqvdDataSource*> result;
  result.reserve(FSources.size());
  for (const auto& source : FSources)
    result.push_back(source.get());
  return result;
}

void TqvdDataSourceList::Clear() {
  // Masters come before their details in the list: free from the back so details go first.
  while (!FDataSets.empty())
    FDataSets.pop_back();
  FSources.clear();
}

} // namespace qvd
