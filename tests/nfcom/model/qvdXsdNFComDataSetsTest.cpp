// The document datasets: row handles, master rows made on demand, field classes by type, handlers, the
// handler and dataset lists.
#include <gtest/gtest.h>

#include "qvd/nfcom/qvdXsdNFComUtils_DataSets.h"

namespace qvd::nfcom {
namespace {

using ::qvd::TqvdDataSet;
using ::qvd::TqvdFieldType;
using TState = TqvdDataSet::TState;

// A dataset's own XSDDS_ID links to itself, while det's XSDDS_ID_NFCom links to NFCom. AttachField
// takes over the field and returns a base reference; the cast holds because the field was just
// made as a handle field.
TQvdNFComHandleField& AddHandle(TQvdXSDNFComClientDataSet& aDs, const std::string& aName,
                                TQvdXSDNFComClientDataSet& aLink) {
  auto& field =
      static_cast<TQvdNFComHandleField&>(aDs.AttachField(std::make_unique<TQvdNFComHandleField>(aDs, aName)));
  field.SetDataSetLink(&aLink);
  return field;
}

// The cast rests on the dataset making a TqvdXSDNFComStringField for ftString, which
// FieldClassesByTypeAndLookupByXPath checks; another class there would make it undefined
// behaviour.
TqvdXSDNFComStringField& AddText(TQvdXSDNFComClientDataSet& aDs, const std::string& aName,
                                 const std::string& aXPath) {
  auto& field = static_cast<TqvdXSDNFComStringField&>(aDs.AddField(aName, TqvdFieldType::ftString, 60));
  field.XPath().push_back(aXPath);
  return field;
}

// A tree the way the builder leaves it: NFCom (principal) > det (repeating), each with its handle columns.
struct TTree {
  TqvdXsdNFComDatasetList List;
  TQvdXSDNFComClientDataSet* NFCom;
  TQvdXSDNFComClientDataSet* Det;

  // NFCom is made before det, because det asks it for the data source of its master. The raw
  // pointers are borrowed from List, which owns the datasets, and end with their list entries.
  TTree() {
    NFCom = &List.GetItems(List.Add(std::make_unique<TQvdXSDNFComClientDataSet>("NFCom")));
    AddHandle(*NFCom, "XSDDS_ID", *NFCom);
    AddText(*NFCom, "cUF", "NFCom/infNFCom/ide/cUF");
    NFCom->CreateDataSet();
    Det = &List.GetItems(List.Add(std::make_unique<TQvdXSDNFComClientDataSet>("det")));
    Det->SetXPath("NFCom/infNFCom/det");
    AddHandle(*Det, "XSDDS_ID", *Det);
    // The link column carries the XPath of det itself, yet a lookup by that path must not return
    // the column.
    AddHandle(*Det, "XSDDS_ID_NFCom", *NFCom).XPath().push_back("NFCom/infNFCom/det");
    AddText(*Det, "xProd", "NFCom/infNFCom/det/prod/xProd");
    // The master's key column comes first, the detail's link column second. From here det shows
    // the rows whose link equals the handle of NFCom's current row, so moving NFCom changes what a
    // walk over det sees.
    Det->SetMasterSource(NFCom->GetDataSource(), "XSDDS_ID", "XSDDS_ID_NFCom");
    Det->CreateDataSet();
  }
  // Reads the rows shown at this moment and leaves the cursor past the last one. For det a caller
  // therefore places NFCom on the wanted row first.
  std::vector<std::string> Column(TqvdDataSet& aDs, const char* aField) {
    std::vector<std::string> values;
    for (aDs.First(); !aDs.Eof(); aDs.Next())
      values.push_back(aDs.FieldByName(aField).AsString());
    return values;
  }
};

// Three posted rows take handles 1 to 3, the cancelled one uses up 4, and emptying the dataset
// does not restart the count, so the next row gets 5. A reused number could tie old details to a
// new master row.
TEST(TQvdXSDNFComClientDataSet, HandlesGrowForTheWholeLifeOfTheDataset) {
  TTree t;
  for (int i = 0; i < 3; ++i) {
    t.NFCom->Append();
    t.NFCom->Post();
  }
  EXPECT_EQ(t.Column(*t.NFCom, "XSDDS_ID"), (std::vector<std::string>{"1", "2", "3"}));
  t.NFCom->Append();
  t.NFCom->Cancel();
  t.NFCom->EmptyDataSet();
  t.NFCom->Append();
  t.NFCom->Post();
  EXPECT_EQ(t.Column(*t.NFCom, "XSDDS_ID"), (std::vector<std::string>{"5"}));
  EXPECT_EQ(t.NFCom->GetLastHandle(), 5);
}

TEST(TQvdXSDNFComClientDataSet, DetailRowsHangUnderTheirMasterRow) {
  TTree t;
  // An empty, browsing master first gets a posted row of its own.
  t.Det->Append();
  EXPECT_EQ(t.NFCom->RecordCount(), 1u);
  EXPECT_EQ(t.NFCom->State(), TState::dsBrowse);
  EXPECT_EQ(t.Det->FieldByName("XSDDS_ID_NFCom").AsInteger(), 1);
  t.Det->FieldByName("xProd").SetAsString("a");
  t.Det->Post();

  // A master row being inserted is left alone, and its new rows show under it at once.
  t.NFCom->Append();
  t.NFCom->FieldByName("cUF").SetAsString("41");
  t.Det->Append();
  EXPECT_EQ(t.NFCom->State(), TState::dsInsert);
  // The two 2s come from separate counts: this is det's second row, and it hangs under NFCom's
  // second row, whose handle is set before that row is posted.
  EXPECT_EQ(t.Det->FieldByName("XSDDS_ID").AsInteger(), 2);
  EXPECT_EQ(t.Det->FieldByName("XSDDS_ID_NFCom").AsInteger(), 2);
  t.Det->FieldByName("xProd").SetAsString("b");
  t.Det->Post();
  t.NFCom->Post();
  EXPECT_EQ(t.Column(*t.Det, "xProd"), (std::vector<std::string>{"b"}));
  t.NFCom->First();
  EXPECT_EQ(t.Column(*t.Det, "xProd"), (std::vector<std::string>{"a"}));

  // A master row of handle 0 copies nothing over the link column's value.
  t.NFCom->Edit();
  t.NFCom->FieldByName("XSDDS_ID").SetAsInteger(0);
  t.NFCom->Post();
  t.Det->Append();
  EXPECT_EQ(t.Det->FieldByName("XSDDS_ID_NFCom").AsString(), "0");
  t.Det->Cancel();
}

// An append that cannot number its row throws, and the dataset is back in browse state with
// nothing added; an open half-made row could otherwise be posted later.
TEST(TQvdXSDNFComClientDataSet, FailedInsertsLeaveNoRow) {
  TqvdXsdNFComDatasetList list;
  auto& bare = list.GetItems(list.Add(std::make_unique<TQvdXSDNFComClientDataSet>("bare")));
  AddText(bare, "x", "bare/x");
  bare.CreateDataSet();
  EXPECT_THROW(bare.Append(), ::qvd::EqvdDataSetException) << "no XSDDS_ID column";
  EXPECT_EQ(bare.State(), TState::dsBrowse);
  EXPECT_TRUE(bare.IsEmpty());

  // A master that is no document dataset.
  TqvdDataSet plain("plain");
  plain.AddField("XSDDS_ID", TqvdFieldType::ftInteger);
  plain.CreateDataSet();
  ::qvd::TqvdDataSource source(&plain);
  auto& child = list.GetItems(list.Add(std::make_unique<TQvdXSDNFComClientDataSet>("child")));
  AddHandle(child, "XSDDS_ID", child);
  AddHandle(child, "XSDDS_ID_plain", child);
  // The master has the key column by name but is a plain TqvdDataSet. The append fails before any
  // row is made in it, hence the check that it is still empty.
  child.SetMasterSource(&source, "XSDDS_ID", "XSDDS_ID_plain");
  child.CreateDataSet();
  EXPECT_THROW(child.Append(), ::qvd::Exception);
  EXPECT_TRUE(plain.IsEmpty());
  // source and plain are declared after list and so are destroyed before it, while child lives on
  // in list. Detaching the master keeps child from pointing at destroyed objects.
  child.SetMasterSource(nullptr, {}, {});
}

TEST(TQvdXSDNFComClientDataSet, FieldClassesByTypeAndLookupByXPath) {
  TQvdXSDNFComClientDataSet ds("ide");
  ds.AddField("s", TqvdFieldType::ftString, 10);
  ds.AddField("i", TqvdFieldType::ftInteger);
  ds.AddField("f", TqvdFieldType::ftFloat);
  ds.AddField("c", TqvdFieldType::ftCurrency);
  ds.AddField("d", TqvdFieldType::ftDateTime);
  ds.AddField("m", TqvdFieldType::ftWideMemo);
  EXPECT_NE(dynamic_cast<TqvdXSDNFComStringField*>(&ds.Fields(0)), nullptr);
  EXPECT_NE(dynamic_cast<TQvdXSDNFComIntegerField*>(&ds.Fields(1)), nullptr);
  EXPECT_NE(dynamic_cast<TQvdXSDNFComCurrencyField*>(&ds.Fields(2)), nullptr);
  EXPECT_NE(dynamic_cast<TQvdXSDNFComCurrencyField*>(&ds.Fields(3)), nullptr);
  EXPECT_NE(dynamic_cast<TQvdXSDNFComDateTimeField*>(&ds.Fields(4)), nullptr);
  EXPECT_EQ(dynamic_cast<IqvdXSDNFComField*>(&ds.Fields(5)), nullptr) << "the class library's own class";

  TTree t;
  EXPECT_EQ(t.NFCom->FindFieldByXPath("nfcom/INFNFCOM/ide/Cuf"), t.NFCom->FindField("cUF"));
  EXPECT_EQ(t.Det->FindFieldByXPath("NFCom/infNFCom/det"), nullptr) << "handle columns are skipped";
  EXPECT_EQ(t.Det->FindFieldByXPath("NFCom/infNFCom/det/prod"), nullptr);
  // The memo field without the XML face stops the search when it is reached.
  XSDNFComFieldOf(ds.Fields(0)).GetXPath().push_back("ide/s");
  // The search takes the fields in order: "ide/s" is found at index 0, before the memo at index 5
  // is looked at, while "ide/none" matches none of the first five, reaches the memo and throws.
  EXPECT_EQ(ds.FindFieldByXPath("ide/s"), &ds.Fields(0));
  EXPECT_THROW(ds.FindFieldByXPath("ide/none"), ::qvd::Exception);
}

// A field attached as just made carries, for every class a tree holds, the faces a type test finds in it;
// one of a class derived from the one it is handed as is still taken for what it is.
TEST(TQvdXSDNFComClientDataSet, FieldsAttachedAsMadeHaveTheFacesOfWhatTheyAre) {
  // Adds nothing but a type of its own, so a test for the exact link class would miss it while a
  // dynamic_cast still finds the link.
  class TDerivedLink : public TQvdNFComFieldLink {
  public:
    using TQvdNFComFieldLink::TQvdNFComFieldLink;
  };
  TQvdXSDNFComClientDataSet ds("det");
  ds.AttachMadeField(std::make_unique<TqvdXSDNFComStringField>(ds, "s", 10));
  ds.AttachMadeField(std::make_unique<TqvdXSDNFComVirtualStringField>(ds, "v", 256));
  ds.AttachMadeField(std::make_unique<TqvdXSDNFComBlobField>(ds, "b"));
  ds.AttachMadeField(std::make_unique<TQvdXSDNFComIntegerField>(ds, "i"));
  ds.AttachMadeField(std::make_unique<TQvdXSDNFComCurrencyField>(ds, "c"));
  ds.AttachMadeField(std::make_unique<TQvdXSDNFComDateTimeField>(ds, "d"));
  ds.AttachMadeField(std::make_unique<TQvdNFComFieldLink>(ds, "l", 10));
  ds.AttachMadeField(std::make_unique<TQvdNFComHandleField>(ds, "h"));
  // The pointer's type is the string field, the object's is TDerivedLink. The entry has to follow
  // the object, or Link would be null for a field that is a link.
  ds.AttachMadeField(std::unique_ptr<TqvdXSDNFComStringField>(std::make_unique<TDerivedLink>(ds, "dl", 10)));
  ASSERT_EQ(ds.XmlFields().size(), 9u);
  for (const auto& entry : ds.XmlFields()) {
    SCOPED_TRACE(entry.Field->FieldName());
    EXPECT_EQ(entry.Xml, dynamic_cast<IqvdXSDNFComField*>(entry.Field));
    EXPECT_EQ(entry.Data, dynamic_cast<TqvdXSDNFComFieldData*>(entry.Field));
    EXPECT_EQ(entry.Link, dynamic_cast<TQvdNFComFieldLink*>(entry.Field));
    EXPECT_EQ(entry.Handle, dynamic_cast<TQvdNFComHandleField*>(entry.Field) != nullptr);
  }
  EXPECT_EQ(ds.FieldByName("dl").FieldName(), "dl");
}

// An operation that does not fit the current state is silently passed over, so a host can call
// these without asking for the state first. The saved record holds 35, and the later change to 41
// is cancelled, so 35 is read back.
TEST(TQvdXSDNFComClientDataSetHandler, EditingOperationsFollowTheState) {
  TTree t;
  TQvdXSDNFComClientDataSetHandler h(*t.NFCom);
  h.Salvar(); // browsing: nothing
  EXPECT_EQ(h.State(), TState::dsBrowse);
  h.Incluir();
  h.Campo("cUF").SetAsString("35");
  h.Incluir(); // inserting: nothing, the row stays open
  EXPECT_EQ(h.State(), TState::dsInsert);
  h.Editar(); // inserting: nothing
  h.Salvar();
  EXPECT_EQ(h.Count(), 1);
  h.Editar();
  EXPECT_EQ(h.State(), TState::dsEdit);
  h.Campo("cUF").SetAsString("41");
  h.Incluir(); // editing: nothing
  h.Cancelar();
  h.First();
  EXPECT_EQ(h.Campo("cUF").AsString(), "35");
  h.Next();
  EXPECT_TRUE(h.Eof());
  h.Prior();
  h.Last();
  EXPECT_FALSE(h.Eof());

  EXPECT_EQ(h.GetFieldList(), "XSDDS_ID;cUF");
  // CampoExiste agrees with Campo rather than with the field list: the handle column is listed but
  // reported as absent, and Campo refuses it. Names match in either case.
  const std::pair<const char*, bool> names[] = {
      {"XSDDS_ID", false}, {"cUF", true}, {"CUF", true}, {"xProd", false}};
  for (const auto& [name, exists] : names)
    EXPECT_EQ(h.CampoExiste(name), exists) << name;
  EXPECT_THROW(h.Campo("XSDDS_ID"), ::qvd::Exception) << "a handle column is no string field";
  EXPECT_THROW(h.Campo("xProd"), ::qvd::EqvdDataSetException);
}

// Load names a handler "hndl" plus the dataset's name, LoadXPath "hndl" plus its XPath. A second
// call for the same dataset returns the handler already made, which is why Count ends at 2.
TEST(TQvdXSDNFComClientDataSetHandlerList, OneHandlerPerDatasetAndLookups) {
  TTree t;
  TQvdXSDNFComClientDataSetHandlerList handlers;
  TQvdXSDNFComClientDataSetHandler& byName = handlers.Load(*t.NFCom);
  EXPECT_EQ(&handlers.Load(*t.NFCom), &byName);
  EXPECT_EQ(byName.Name, "hndlNFCom");
  TQvdXSDNFComClientDataSetHandler& byPath = handlers.LoadXPath(*t.Det);
  EXPECT_EQ(&handlers.LoadXPath(*t.Det), &byPath);
  EXPECT_EQ(byPath.Name, "hndlNFCom/infNFCom/det");
  EXPECT_EQ(handlers.Count(), 2);

  EXPECT_EQ(handlers.GetHandlerByName("hndlNFCom"), &byName);
  EXPECT_EQ(handlers.GetHandlerByName("HNDLNFCOM"), nullptr) << "handler names compare exactly";
  EXPECT_EQ(handlers.GetHandlerByDataSet("NFCom"), &byName);
  EXPECT_EQ(handlers.GetHandlerByXPath("NFCom/infNFCom/det"), &byPath);
  EXPECT_EQ(handlers.GetHandlerByXPath("nfcom/infNFCom/det"), nullptr);
  EXPECT_EQ(&handlers.GetHandlerByIndex(1), &byPath);
  try {
    handlers.GetHandlerByIndex(2);
    ADD_FAILURE();
  } catch (const EqvdXSDNFComException& e) {
    EXPECT_STREQ(e.what(), "Indexador \"2\" não foi encontrado.");
  }
  EXPECT_THROW(handlers.GetHandlerByIndex(-1), ::qvd::EqvdDataSetException);
  handlers.Clear();
  EXPECT_EQ(handlers.Count(), 0);
}

// The handler list is declared outside the block and outlives the tree. A handler whose dataset is
// gone throws with its own name in the message; the lookup by XPath passes over it, but access by
// index still returns it.
TEST(TQvdXSDNFComClientDataSetHandlerList, HandlersOfAFreedTreeFailClearly) {
  TQvdXSDNFComClientDataSetHandlerList handlers;
  {
    TTree t;
    handlers.Load(*t.NFCom);
    handlers.LoadXPath(*t.Det);
  }
  TQvdXSDNFComClientDataSetHandler& stale = handlers.GetHandlerByIndex(0);
  EXPECT_FALSE(stale.Alive());
  try {
    stale.Incluir();
    ADD_FAILURE();
  } catch (const EqvdXSDNFComException& e) {
    EXPECT_STREQ(e.what(), "O dataset do manipulador \"hndlNFCom\" não existe mais.");
  }
  EXPECT_THROW(stale.Count(), EqvdXSDNFComException);
  EXPECT_EQ(handlers.GetHandlerByXPath("NFCom/infNFCom/det"), nullptr);
}

TEST(TqvdXsdNFComDatasetList, LookupsPostsCancelsAndCleans) {
  TTree t;
  auto& dest = t.List.GetItems(t.List.Add(std::make_unique<TQvdXSDNFComClientDataSet>("dest")));
  t.List.Add(std::make_unique<TQvdXSDNFComClientDataSet>("dest"));
  EXPECT_EQ(t.List.GetDataSetByName("DEST"), &dest) << "the first of two, without regard to case";
  EXPECT_EQ(t.List.GetDataSetByName("none"), nullptr);
  // Index 3 is the second "dest". SetItems then replaces the first one, so the reference dest must
  // not be used after it.
  t.List.Delete(3);
  auto replacement = std::make_unique<TQvdXSDNFComClientDataSet>("emit");
  auto* emit = replacement.get();
  t.List.SetItems(2, std::move(replacement));
  EXPECT_EQ(t.List.Count(), 3);
  EXPECT_EQ(&t.List.GetItems(2), emit);
  EXPECT_THROW(t.List.GetItems(3), ::qvd::EqvdDataSetException);
  t.List.Delete(2);

  // Posting goes from the last dataset to the first, so a detail left open is kept with its master row.
  t.NFCom->Append();
  t.Det->Append();
  t.Det->FieldByName("xProd").SetAsString("a");
  t.List.PostDataSetsInList();
  EXPECT_EQ(t.NFCom->State(), TState::dsBrowse);
  EXPECT_EQ(t.Det->State(), TState::dsBrowse);
  EXPECT_EQ(t.NFCom->RecordCount(), 1u);
  EXPECT_EQ(t.Column(*t.Det, "xProd"), (std::vector<std::string>{"a"}));

  // The master is left in edit and det with a new row. Cancelling brings cUF back to the empty
  // value it was posted with and drops the new detail, leaving the one posted earlier.
  t.NFCom->Edit();
  t.NFCom->FieldByName("cUF").SetAsString("35");
  t.Det->Append();
  t.List.CancelDataSetsInList();
  EXPECT_EQ(t.NFCom->FieldByName("cUF").AsString(), "");
  EXPECT_EQ(t.Det->RecordCount(), 1u);

  t.List.CleanDataSetsInList();
  EXPECT_TRUE(t.NFCom->IsEmpty());
  t.NFCom->First();
  EXPECT_TRUE(t.Det->IsEmpty());
  t.List.Clear();
  EXPECT_EQ(t.List.Count(), 0);
}

// A value is what follows the first equals sign: "a=b=c" holds "b=c", so "b" gives -1. A line
// without the sign has no value, and an empty search finds nothing. Case is ignored until
// CaseSensitive is set.
TEST(TqvdXsdNFComStringList, IndexOfValueAndQuote) {
  TqvdXsdNFComStringList list;
  list.Lines = {"sem separador", "ide.Post=SALVAR", "a=b=c", "ide.Insert=incluir", "Ação=x"};
  const std::pair<const char*, int32_t> cases[] = {
      {"INCLUIR", 3}, {"salvar", 1}, {"b=c", 2}, {"b", -1}, {"sem separador", -1}, {"X", 4}, {"", -1}};
  for (const auto& [value, index] : cases)
    EXPECT_EQ(list.IndexOfValue(value), index) << value;
  list.CaseSensitive = true;
  EXPECT_EQ(list.IndexOfValue("INCLUIR"), -1);

  EXPECT_EQ(PG_Quote("tabela", "\""), "\"tabela\"");
  EXPECT_EQ(PG_Quote("tabela", ""), "tabela");
}

} // namespace
} // namespace qvd::nfcom
