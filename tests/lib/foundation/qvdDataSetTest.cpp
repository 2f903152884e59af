#include "qvd/foundation/qvdDataSet.h"

#include <gtest/gtest.h>

namespace qvd {
namespace {

std::unique_ptr<TqvdDataSet> MakeTable(const char* aName, std::initializer_list<const char*> aFields) {
  auto ds = std::make_unique<TqvdDataSet>(aName);
  for (const char* f : aFields)
    ds->AddField(f, TqvdFieldType::ftString, 0);
  ds->CreateDataSet();
  return ds;
}

void AddRow(TqvdDataSet& aDs, std::initializer_list<std::pair<const char*, const char*>> aValues) {
  aDs.Append();
  for (auto& [name, value] : aValues)
    aDs.FieldByName(name).SetAsString(value);
  aDs.Post();
}

std::vector<std::string> Column(TqvdDataSet& aDs, const char* aField) {
  std::vector<std::string> values;
  for (aDs.First(); !aDs.Eof(); aDs.Next())
    values.push_back(aDs.FieldByName(aField).AsString());
  return values;
}

TEST(TqvdDataSet, CursorWalksRecordsAndEndsPastTheLast) {
  auto ds = MakeTable("Itens", {"Cod", "Desc"});
  EXPECT_TRUE(ds->Eof());
  EXPECT_TRUE(ds->IsEmpty());
  EXPECT_EQ(ds->FieldByName("cod").AsString(), "");
  AddRow(*ds, {{"Cod", "1"}, {"Desc", "um"}});
  AddRow(*ds, {{"Cod", "2"}, {"Desc", "dois"}});
  EXPECT_EQ(Column(*ds, "DESC"), (std::vector<std::string>{"um", "dois"}));
  EXPECT_TRUE(ds->Eof());
  EXPECT_EQ(ds->RecordCount(), 2u);
  ds->Last();
  EXPECT_EQ(ds->RecNo(), 2u);
  ds->Prior();
  EXPECT_EQ(ds->FieldByName("Cod").AsString(), "1");
}

TEST(TqvdDataSet, EditCancelDeleteAndNulls) {
  auto ds = MakeTable("T", {"A"});
  AddRow(*ds, {{"A", "x"}});
  ds->First();
  ds->Edit();
  ds->FieldByName("A").SetAsString("changed");
  ds->Cancel();
  EXPECT_EQ(ds->FieldByName("A").AsString(), "x");
  ds->Append();
  EXPECT_TRUE(ds->FieldByName("A").IsNull());
  ds->Cancel();
  EXPECT_EQ(ds->RecordCount(), 1u);
  ds->First();
  ds->Delete();
  EXPECT_TRUE(ds->IsEmpty());
  EXPECT_THROW(ds->FieldByName("A").SetAsString("no edit state"), EqvdDataSetException);
}

TEST(TqvdDataSet, SizeCutsAtCharactersAndZeroMeansUnlimited) {
  TqvdDataSet ds("T");
  ds.AddField("Short", TqvdFieldType::ftString, 3);
  ds.AddField("Long", TqvdFieldType::ftString, 0);
  ds.CreateDataSet();
  ds.Append();
  ds.FieldByName("Short").SetAsString("ÇÃÔêú");
  const std::string longText(500, 'x');
  ds.FieldByName("Long").SetAsString(longText);
  ds.Post();
  EXPECT_EQ(ds.FieldByName("Short").AsString(), "ÇÃÔ");
  EXPECT_EQ(ds.FieldByName("Long").AsString(), longText);
}

TEST(TqvdDataSet, NamesAreCheckedAndUnknownFieldsRefused) {
  for (const char* bad : {"1abc", "a-b", "com espaço", "é"})
    EXPECT_THROW(TqvdDataSet{bad}, EqvdDataSetException) << bad;
  TqvdDataSet ds("Ok_1");
  EXPECT_THROW(ds.AddField("9x"), EqvdDataSetException);
  ds.AddField("A");
  EXPECT_THROW(ds.AddField("a"), EqvdDataSetException);
  ds.CreateDataSet();
  try {
    ds.FieldByName("Z");
    FAIL();
  } catch (const EqvdDataSetException& e) {
    EXPECT_STREQ(e.what(), "Ok_1: Field 'Z' not found");
  }
}

TEST(TqvdDataSet, DetailShowsRowsOfTheCurrentMasterRow) {
  TqvdDataSourceList list;
  TqvdDataSource* master = list.Add(MakeTable("Nota", {"Id", "Num"}));
  TqvdDataSource* detail = list.Add(MakeTable("Item", {"NotaId", "Prod"}));
  detail->DataSet()->SetMasterSource(master, "Id", "NotaId");
  auto& m = *master->DataSet();
  auto& d = *detail->DataSet();
  ASSERT_EQ(m.Details().size(), 1u);

  // Appending a detail while the master row is being inserted inherits the link value.
  m.Append();
  m.FieldByName("Id").SetAsString("1");
  AddRow(d, {{"Prod", "a"}});
  AddRow(d, {{"Prod", "b"}});
  m.Post();
  AddRow(m, {{"Id", "2"}});
  AddRow(d, {{"Prod", "c"}});

  m.First();
  EXPECT_EQ(Column(d, "Prod"), (std::vector<std::string>{"a", "b"}));
  m.Next();
  EXPECT_EQ(Column(d, "Prod"), (std::vector<std::string>{"c"}));
  EXPECT_EQ(d.FieldByName("NotaId").AsString(), "2");
}

TEST(TqvdDataSet, FilterHidesRecords) {
  auto ds = MakeTable("T", {"A"});
  for (const char* v : {"1", "2", "3", "4"})
    AddRow(*ds, {{"A", v}});
  ds->SetFilter([](const TqvdDataSet& aDs, size_t aRec) { return *aDs.RecordValue(aRec, 0) != "2"; });
  EXPECT_EQ(Column(*ds, "A"), (std::vector<std::string>{"1", "3", "4"}));
  ds->SetFilter({});
  EXPECT_EQ(ds->RecordCount(), 4u);
}

} // namespace
} // namespace qvd
