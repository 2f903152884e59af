#include "qvd/foundation/qvdDataSet.h"

#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "qvd/foundation/qvdClock.h"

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

// Cancel gives the edited row back as it was at Edit, however its values changed meanwhile, and only that
// edit's changes: rows posted before keep theirs.
TEST(TqvdDataSet, CancelPutsBackTheRowAsItWasAtEdit) {
  TqvdDataSet ds("T");
  for (const char* name : {"A", "B", "C"})
    ds.AddField(name);
  ds.AddField("N", TqvdFieldType::ftInteger);
  ds.CreateDataSet();
  AddRow(ds, {{"A", "a"}, {"C", "c"}, {"N", "1"}});
  AddRow(ds, {{"A", "second"}});
  auto row = [&] {
    std::vector<std::string> values;
    for (const char* name : {"A", "B", "C", "N"})
      values.push_back(ds.FieldByName(name).IsNull() ? "null" : ds.FieldByName(name).AsString());
    return values;
  };
  const std::vector<std::string> first = {"a", "null", "c", "1"};
  struct TCase {
    const char* What;
    std::function<void()> Changes;
  };
  const std::vector<TCase> cases = {
      {"nothing", [] {}},
      {"one value", [&] { ds.FieldByName("A").SetAsString("x"); }},
      {"the same field again and again",
       [&] {
         for (const char* value : {"x", "y", "", "z"})
           ds.FieldByName("A").SetAsString(value);
       }},
      {"null to text and text to null",
       [&] {
         ds.FieldByName("B").SetAsString("b");
         ds.FieldByName("C").Clear();
         ds.FieldByName("N").SetAsString("");
       }},
      {"a refused value among others",
       [&] {
         ds.FieldByName("N").SetAsString("2");
         EXPECT_THROW(ds.FieldByName("N").SetAsString("dois"), EqvdDataSetException);
         ds.FieldByName("B").SetAsString("b");
         ds.FieldByName("N").SetAsString("3");
       }},
  };
  for (const TCase& c : cases) {
    ds.First();
    ds.Edit();
    c.Changes();
    ds.Cancel();
    EXPECT_EQ(row(), first) << c.What;
    ds.Next();
    EXPECT_EQ(ds.FieldByName("A").AsString(), "second") << c.What;
  }

  // A posted edit is no longer undone by the next one's Cancel, nor by another row's.
  ds.First();
  ds.Edit();
  ds.FieldByName("A").SetAsString("posted");
  ds.Post();
  ds.Edit();
  ds.FieldByName("B").SetAsString("cancelled");
  ds.Cancel();
  EXPECT_EQ(row(), (std::vector<std::string>{"posted", "null", "c", "1"}));
  ds.Edit();
  ds.FieldByName("C").SetAsString("settled");
  ds.Next(); // a modified row is posted before the cursor moves
  ds.Edit();
  ds.FieldByName("A").SetAsString("x");
  ds.Cancel();
  EXPECT_EQ(ds.FieldByName("A").AsString(), "second");
  ds.First();
  EXPECT_EQ(row(), (std::vector<std::string>{"posted", "null", "settled", "1"}));
}

// The in-place text reads what AsString copies, wherever the cursor is and whatever the row's state.
TEST(TqvdDataSet, TextReadInPlaceFollowsTheCursorAndTheRowBeingEdited) {
  auto ds = MakeTable("T", {"A", "B"});
  TqvdField& a = ds->FieldByName("A");
  auto same = [&](const char* aWhere) {
    EXPECT_EQ(a.StoredText(), a.AsString()) << aWhere;
    EXPECT_EQ(ds->FieldByName("B").StoredText(), ds->FieldByName("B").AsString()) << aWhere;
  };
  same("empty");
  AddRow(*ds, {{"A", "um"}});
  AddRow(*ds, {{"A", "dois"}, {"B", "b"}});
  ds->First();
  same("first");
  EXPECT_EQ(a.StoredText(), "um");
  ds->Next();
  same("second");
  EXPECT_EQ(a.StoredText(), "dois");
  ds->Edit();
  a.SetAsString("editado");
  same("editing");
  ds->Cancel();
  same("cancelled");
  EXPECT_EQ(a.StoredText(), "dois");
  ds->Append();
  same("inserting");
  EXPECT_TRUE(a.StoredText().empty());
  ds->Cancel();
  ds->Next();
  same("past the last");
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

TEST(TqvdDataSet, ManyFieldsAreFoundByNameInAnyCaseAndStayUnique) {
  // Enough fields to outgrow the name index several times; every one is still found in any case, at its
  // own position, and a name added again in another case is still refused.
  TqvdDataSet ds("Many");
  std::vector<std::string> names;
  for (int i = 0; i < 300; ++i)
    names.push_back((i % 2 ? "Campo_" : "x") + std::to_string(i * 7919 % 1000));
  for (const std::string& name : names)
    ds.AddField(name);
  for (size_t i = 0; i < names.size(); ++i) {
    std::string upper = names[i], lower = names[i];
    for (char& c : upper)
      c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (char& c : lower)
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const std::string& asked : {names[i], upper, lower}) {
      ASSERT_NE(ds.FindField(asked), nullptr) << asked;
      EXPECT_EQ(ds.FindField(asked)->Index(), static_cast<int>(i)) << asked;
    }
    EXPECT_THROW(ds.AddField(upper), EqvdDataSetException) << upper;
  }
  for (const char* absent : {"", "x", "Campo_", "x1000", "Campo_0", "é"})
    EXPECT_EQ(ds.FindField(absent), nullptr) << absent;
  EXPECT_EQ(ds.FieldCount(), names.size());
}

TEST(TqvdDataSet, RoomMadeAheadKeepsEveryFieldFound) {
  // Room made before any field, after some (they must be found again) and for fewer than there are.
  for (const size_t before : {0, 5, 40}) {
    for (const size_t room : {3, 64, 300}) {
      TqvdDataSet ds("Room");
      std::vector<std::string> names;
      for (size_t i = 0; i < 100; ++i) {
        if (i == before)
          ds.ReserveFields(room);
        names.push_back("Campo_" + std::to_string(i));
        ds.AddField(names.back());
      }
      for (size_t i = 0; i < names.size(); ++i) {
        ASSERT_NE(ds.FindField(names[i]), nullptr) << before << ' ' << room << ' ' << names[i];
        EXPECT_EQ(ds.FindField(names[i])->Index(), static_cast<int>(i));
        EXPECT_THROW(ds.AddField("CAMPO_" + std::to_string(i)), EqvdDataSetException);
      }
      EXPECT_EQ(ds.FindField("Campo_100"), nullptr);
    }
  }
}

TEST(TqvdDataSet, FieldsDetachedFromAPlaceOnAreNoLongerFoundAndTheOthersStayWhereTheyWere) {
  // Few fields, enough to outgrow the name index several times, and a dataset renewed with its fields.
  for (const size_t count : {3, 40, 300}) {
    for (const size_t from : {size_t{0}, size_t{1}, count / 2, count - 1, count}) {
      for (const bool renewed : {false, true}) {
        const std::string at =
            std::to_string(count) + " from " + std::to_string(from) + (renewed ? " renewed" : "");
        TqvdDataSet ds("Parte");
        std::vector<std::string> names;
        for (size_t i = 0; i < count; ++i) {
          names.push_back((i % 3 ? "Campo_" : "v") + std::to_string(i * 7919 % 1000));
          ds.AddField(names.back());
        }
        if (renewed) {
          ds.CreateDataSet();
          EXPECT_THROW(
              {
                std::vector<std::unique_ptr<TqvdField>> none;
                ds.DetachFields(from, none);
              },
              EqvdDataSetException)
              << at << ": an open dataset keeps its fields";
          ds.Renew();
        }
        std::vector<std::unique_ptr<TqvdField>> detached;
        detached.push_back(nullptr); // what the list held stays ahead of the fields
        ds.DetachFields(from, detached);
        ASSERT_EQ(ds.FieldCount(), from) << at;
        ASSERT_EQ(detached.size(), count - from + 1) << at;
        for (size_t i = 0; i < count; ++i) {
          TqvdField* found = ds.FindField(names[i]);
          if (i < from) {
            EXPECT_EQ(found, &ds.Fields(i)) << at << ' ' << names[i];
            EXPECT_EQ(ds.Fields(i).Index(), static_cast<int>(i)) << at;
            EXPECT_THROW(ds.AddField(names[i]), EqvdDataSetException) << at << ' ' << names[i];
          } else {
            EXPECT_EQ(found, nullptr) << at << ' ' << names[i];
            EXPECT_EQ(detached[i - from + 1]->FieldName(), names[i]) << at;
          }
        }
        // The detached fields attach again after the others, each found at its new place.
        for (size_t i = from; i < count; ++i)
          ds.AttachField(std::move(detached[i - from + 1]));
        for (size_t i = 0; i < count; ++i) {
          ASSERT_NE(ds.FindField(names[i]), nullptr) << at << ' ' << names[i];
          EXPECT_EQ(ds.FindField(names[i])->Index(), static_cast<int>(i)) << at;
        }
        ds.CreateDataSet();
        ds.Append();
        ds.Fields(count - 1).SetAsString("fim");
        ds.Post();
        EXPECT_EQ(ds.FieldByName(names.back()).AsString(), "fim") << at;
      }
    }
  }
}

TEST(TqvdDataSet, FieldsMayBeFreedOnAnotherThreadAndAsTheirThreadEnds) {
  // Field objects of several sizes made on one thread and freed on another, and freed while their thread
  // ends (after that thread gave back the memory it kept), leave the fields made later as new.
  class TWideField : public TqvdField {
  public:
    using TqvdField::TqvdField;
    std::array<char, 200> Extra{};
  };
  auto make = [](const char* aName) {
    auto ds = std::make_unique<TqvdDataSet>(aName);
    for (int i = 0; i < 50; ++i) {
      ds->AddField("Texto" + std::to_string(i), TqvdFieldType::ftString, i);
      ds->AttachField(
          std::make_unique<TWideField>(*ds, "Largo" + std::to_string(i), TqvdFieldType::ftInteger, 0));
    }
    ds->CreateDataSet();
    return ds;
  };
  std::unique_ptr<TqvdDataSet> madeThere;
  std::thread([&] { madeThere = make("Ali"); }).join();
  std::thread([&] {
    // Held before the thread frees a field: it is destroyed after the thread's kept memory is given back.
    thread_local std::unique_ptr<TqvdDataSet> keptToTheEnd;
    keptToTheEnd = make("Fim");
    madeThere.reset();
    make("Antes").reset();
  }).join();
  for (int round = 0; round < 2; ++round) {
    auto ds = make("Aqui");
    for (int i = 0; i < 50; ++i) {
      const TqvdField& text = ds->FieldByName("Texto" + std::to_string(i));
      EXPECT_EQ(text.Size(), i);
      EXPECT_EQ(text.DisplayLabel(), "Texto" + std::to_string(i));
      EXPECT_EQ(ds->FieldByName("Largo" + std::to_string(i)).DataType(), TqvdFieldType::ftInteger);
    }
    AddRow(*ds, {{"Texto49", "valor"}, {"Largo3", "12"}});
    EXPECT_EQ(ds->FieldByName("Largo3").AsInteger(), 12);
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

// A master row being edited moves the details linked through the column changed, at once, through the links
// as they are at that change.
TEST(TqvdDataSet, DetailsFollowTheMasterColumnsTheyAreLinkedThroughNow) {
  TqvdDataSourceList list;
  TqvdDataSource* master = list.Add(MakeTable("Nota", {"Id", "Serie", "Obs"}));
  auto& m = *master->DataSet();
  auto& d = *list.Add(MakeTable("Item", {"NotaId", "Prod"}))->DataSet();
  auto& p = *list.Add(MakeTable("Parc", {"Serie", "Valor"}))->DataSet();
  AddRow(m, {{"Id", "1"}, {"Serie", "A"}});
  AddRow(m, {{"Id", "2"}, {"Serie", "B"}});
  AddRow(d, {{"NotaId", "1"}, {"Prod", "a"}});
  AddRow(d, {{"NotaId", "2"}, {"Prod", "b"}});
  AddRow(p, {{"Serie", "A"}, {"Valor", "x"}});
  AddRow(p, {{"Serie", "B"}, {"Valor", "y"}});
  using TColumn = std::vector<std::string>;
  // The details' rows are listed before the change, so that only the change can move them.
  auto change = [&](const char* aField, const char* aValue) {
    m.First();
    m.Edit();
    d.RecordCount();
    p.RecordCount();
    m.FieldByName(aField).SetAsString(aValue);
  };

  d.SetMasterSource(master, "Id", "NotaId");
  change("Obs", "o");
  EXPECT_EQ(Column(d, "Prod"), TColumn{"a"});
  m.FieldByName("Id").SetAsString("2");
  EXPECT_EQ(Column(d, "Prod"), TColumn{"b"});
  m.Cancel();

  // A detail linked after the master's columns were changed before.
  p.SetMasterSource(master, "Serie", "Serie");
  change("Serie", "B");
  EXPECT_EQ(Column(p, "Valor"), TColumn{"y"});
  EXPECT_EQ(Column(d, "Prod"), TColumn{"a"});
  m.Cancel();

  // A detail linked again through another column, and one no longer linked.
  d.SetMasterSource(master, "Obs", "Prod");
  p.SetMasterSource(nullptr, "", "");
  change("Obs", "b");
  EXPECT_EQ(Column(d, "Prod"), TColumn{"b"});
  m.FieldByName("Serie").SetAsString("B");
  EXPECT_EQ(Column(p, "Valor"), (TColumn{"x", "y"}));
  m.Cancel();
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

// ---- growth for the document datasets: typed fields, hooks, settling, links and filter expressions

TEST(TqvdDataSet, TypedFieldsKeepTheirOwnTextForm) {
  struct TCase {
    TqvdFieldType Type;
    int Size;
    const char* Input;
    const char* Stored; // nullptr: the input is refused
    bool Null;
  };
  const TCase cases[] = {
      {TqvdFieldType::ftInteger, 0, "42", "42", false},
      {TqvdFieldType::ftInteger, 0, "+7", "7", false},
      {TqvdFieldType::ftInteger, 0, "-2147483648", "-2147483648", false},
      {TqvdFieldType::ftInteger, 0, "2147483648", nullptr, false},
      {TqvdFieldType::ftInteger, 0, " 1", nullptr, false},
      {TqvdFieldType::ftInteger, 0, "0x10", nullptr, false},
      {TqvdFieldType::ftInteger, 0, "1,5", nullptr, false},
      {TqvdFieldType::ftInteger, 0, "", "", true},
      {TqvdFieldType::ftFloat, 0, "1234,50", "1234,5", false},
      {TqvdFieldType::ftFloat, 0, "0,1", "0,1", false},
      {TqvdFieldType::ftFloat, 0, "1.5", nullptr, false},
      {TqvdFieldType::ftFloat, 0, "abc", nullptr, false},
      {TqvdFieldType::ftCurrency, 0, "10,123456", "10,1235", false},
      {TqvdFieldType::ftCurrency, 0, "", "", true},
      {TqvdFieldType::ftDateTime, 0, "14/12/2026", "14/12/2026", false},
      {TqvdFieldType::ftDateTime, 0, "14/12/2026 10:05", "14/12/2026 10:05:00", false},
      {TqvdFieldType::ftDateTime, 0, "29/02/2024 23:59:59", "29/02/2024 23:59:59", false},
      {TqvdFieldType::ftDateTime, 0, "29/02/2026", nullptr, false},
      {TqvdFieldType::ftDateTime, 0, "2026-12-14", nullptr, false},
      {TqvdFieldType::ftDateTime, 0, "14/12/2026 24:00", nullptr, false},
      {TqvdFieldType::ftString, 3, "abcdef", "abc", false},
      {TqvdFieldType::ftWideMemo, 3, "abcdef", "abcdef", false},
  };
  for (const TCase& c : cases) {
    TqvdDataSet ds("T");
    TqvdField& field = ds.AddField("V", c.Type, c.Size);
    ds.CreateDataSet();
    ds.Append();
    field.SetAsString(c.Type == TqvdFieldType::ftDateTime ? "01/01/2000" : "5");
    const std::string before = field.AsString();
    if (!c.Stored) {
      EXPECT_THROW(field.SetAsString(c.Input), EqvdDataSetException) << c.Input;
      EXPECT_EQ(field.AsString(), before) << "a refused value leaves the old one: " << c.Input;
      continue;
    }
    field.SetAsString(c.Input);
    ds.Post();
    EXPECT_EQ(field.AsString(), c.Stored) << c.Input;
    EXPECT_EQ(field.IsNull(), c.Null) << c.Input;
  }
}

TEST(TqvdDataSet, TypedAccessReadsAndWritesThroughTheText) {
  TqvdDataSet ds("T");
  TqvdField& num = ds.AddField("Num", TqvdFieldType::ftInteger);
  TqvdField& val = ds.AddField("Val", TqvdFieldType::ftCurrency);
  TqvdField& dt = ds.AddField("Dt", TqvdFieldType::ftDateTime);
  TqvdField& txt = ds.AddField("Txt", TqvdFieldType::ftString, 30);
  ds.CreateDataSet();
  ds.Append();
  EXPECT_EQ(num.AsInteger(), 0) << "null reads as 0";
  num.SetAsInteger(-15);
  val.SetAsFloat(0.1 + 0.2);
  dt.SetAsDateTime(EncodeDateTime(2026, 12, 14, 10, 0, 5));
  txt.SetAsFloat(2.5);
  ds.Post();
  EXPECT_EQ(num.AsString(), "-15");
  EXPECT_EQ(num.AsInteger(), -15);
  EXPECT_DOUBLE_EQ(num.AsFloat(), -15.0);
  EXPECT_EQ(val.AsString(), "0,3");
  EXPECT_DOUBLE_EQ(val.AsFloat(), 0.3);
  EXPECT_EQ(dt.AsString(), "14/12/2026 10:00:05");
  EXPECT_DOUBLE_EQ(dt.AsDateTime(), EncodeDateTime(2026, 12, 14, 10, 0, 5));
  EXPECT_EQ(txt.AsString(), "2,5");
  EXPECT_DOUBLE_EQ(txt.AsFloat(), 2.5);
  EXPECT_THROW(txt.AsInteger(), EqvdDataSetException);
  EXPECT_THROW(txt.AsDateTime(), EqvdDataSetException);
  ds.Edit();
  num.SetAsFloat(2.6);
  EXPECT_EQ(num.AsInteger(), 3) << "an integer field rounds a float";
  ds.Cancel();
}

// A subclass the way the document datasets use the layer: its own field class, its own hooks.
class TCountingDataSet : public TqvdDataSet {
public:
  using TqvdDataSet::TqvdDataSet;
  std::vector<std::string> Calls;
  int Counter = 0;

protected:
  class TUpperField : public TqvdField {
  public:
    using TqvdField::TqvdField;
    void SetAsString(std::string_view aValue) override {
      std::string upper(aValue);
      for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      StoreValue(upper);
    }
  };
  std::unique_ptr<TqvdField> CreateField(std::string aName, TqvdFieldType aType, int aSize) override {
    if (aType == TqvdFieldType::ftString)
      return std::make_unique<TUpperField>(*this, std::move(aName), aType, aSize);
    return TqvdDataSet::CreateField(std::move(aName), aType, aSize);
  }
  void DoBeforeInsert() override {
    Calls.push_back("before");
    TqvdDataSet::DoBeforeInsert();
  }
  void InternalInsert() override {
    Calls.push_back("internal");
    ++Counter;
  }
  void DoOnNewRecord() override {
    TqvdDataSet::DoOnNewRecord();
    Calls.push_back("new");
    FieldByName("Id").SetAsInteger(Counter);
  }
};

TEST(TqvdDataSet, SubclassChoosesFieldsAndRunsHooksInOrder) {
  TCountingDataSet ds("T");
  ds.AddField("Id", TqvdFieldType::ftInteger);
  TqvdField& name = ds.AddField("Name", TqvdFieldType::ftString, 2);
  ds.CreateDataSet();
  std::vector<std::string> events;
  ds.SetBeforeInsert([&](TqvdDataSet&) { events.push_back("host before"); });
  ds.SetOnNewRecord([&](TqvdDataSet&) { events.push_back("host new"); });
  ds.Append();
  EXPECT_EQ(ds.Calls, (std::vector<std::string>{"before", "internal", "new"}));
  EXPECT_EQ(events, (std::vector<std::string>{"host before", "host new"}));
  EXPECT_FALSE(ds.Modified()) << "values set while the row is made do not count as changes";
  name.SetAsString("abcd");
  EXPECT_EQ(name.AsString(), "ABCD") << "the subclass stores whole values";
  EXPECT_TRUE(ds.Modified());
  ds.Post();
  EXPECT_EQ(ds.FieldByName("Id").AsInteger(), 1);

  // A before-insert failure leaves the dataset as it was; a new-record failure drops the new row.
  ds.SetBeforeInsert([](TqvdDataSet&) { throw EqvdDataSetException("no insert"); });
  EXPECT_THROW(ds.Append(), EqvdDataSetException);
  EXPECT_EQ(ds.State(), TqvdDataSet::TState::dsBrowse);
  EXPECT_EQ(ds.Counter, 1);
  ds.SetBeforeInsert({});
  ds.SetOnNewRecord([](TqvdDataSet& aDs) { aDs.FieldByName("Missing"); });
  EXPECT_THROW(ds.Append(), EqvdDataSetException);
  EXPECT_EQ(ds.State(), TqvdDataSet::TState::dsBrowse);
  EXPECT_EQ(ds.RecordCount(), 1u);
  EXPECT_EQ(ds.FieldByName("Id").AsInteger(), 1);

  TqvdDataSet other("O");
  EXPECT_THROW(ds.AttachField(std::make_unique<TqvdField>(other, "X", TqvdFieldType::ftString, 0)),
               EqvdDataSetException);
}

TEST(TqvdDataSet, StateRulesPostBrowseEditEditingCancelInsert) {
  auto ds = MakeTable("T", {"A"});
  ds->Post(); // browse: nothing
  EXPECT_EQ(ds->State(), TqvdDataSet::TState::dsBrowse);
  AddRow(*ds, {{"A", "x"}});
  ds->Edit();
  ds->FieldByName("A").SetAsString("y");
  ds->Edit(); // already editing: nothing, the change stays
  EXPECT_EQ(ds->FieldByName("A").AsString(), "y");
  ds->Post();
  ds->Append();
  ds->Edit(); // inserting: nothing
  EXPECT_EQ(ds->State(), TqvdDataSet::TState::dsInsert);
  ds->FieldByName("A").SetAsString("z");
  ds->Cancel();
  EXPECT_EQ(Column(*ds, "A"), (std::vector<std::string>{"y"}));
}

// Past the end the last record stays current, as the class library's cursor keeps it: that is the one Edit
// opens (a walk over the rows ends there); only a dataset without rows has none to edit.
TEST(TqvdDataSet, EditPastTheEndEditsTheLastRecord) {
  auto ds = MakeTable("T", {"A"});
  EXPECT_THROW(ds->Edit(), EqvdDataSetException);
  EXPECT_EQ(ds->State(), TqvdDataSet::TState::dsBrowse);
  AddRow(*ds, {{"A", "x"}});
  AddRow(*ds, {{"A", "y"}});
  for (ds->First(); !ds->Eof(); ds->Next()) {
  }
  ds->Edit();
  EXPECT_EQ(ds->State(), TqvdDataSet::TState::dsEdit);
  ds->FieldByName("A").SetAsString("z");
  ds->Post();
  EXPECT_EQ(Column(*ds, "A"), (std::vector<std::string>{"x", "z"}));
}

// Input that opens rows and never saves them: each move settles the open row.
TEST(TqvdDataSet, RowsLeftOpenArePostedWhenModifiedAndDroppedWhenNot) {
  struct TCase {
    const char* Name;
    std::function<void(TqvdDataSet&)> Open;
    std::function<void(TqvdDataSet&)> Move;
    std::vector<std::string> Rows;
  };
  const TCase cases[] = {
      {"append with a value, then append again",
       [](TqvdDataSet& d) {
         d.Append();
         d.FieldByName("A").SetAsString("new");
       },
       [](TqvdDataSet& d) {
         d.Append();
         d.FieldByName("A").SetAsString("next");
         d.Post();
       },
       {"old", "new", "next"}},
      {"append without a value, then First",
       [](TqvdDataSet& d) { d.Append(); },
       [](TqvdDataSet& d) { d.First(); },
       {"old"}},
      {"append with a value, then Last",
       [](TqvdDataSet& d) {
         d.Append();
         d.FieldByName("A").SetAsString("new");
       },
       [](TqvdDataSet& d) { d.Last(); },
       {"old", "new"}},
      {"edit with a change, then Prior",
       [](TqvdDataSet& d) {
         d.First();
         d.Edit();
         d.FieldByName("A").SetAsString("changed");
       },
       [](TqvdDataSet& d) { d.Prior(); },
       {"changed"}},
      {"edit without a change, then Next",
       [](TqvdDataSet& d) {
         d.First();
         d.Edit();
       },
       [](TqvdDataSet& d) { d.Next(); },
       {"old"}},
      {"append, then Delete drops the new row",
       [](TqvdDataSet& d) {
         d.Append();
         d.FieldByName("A").SetAsString("new");
       },
       [](TqvdDataSet& d) { d.Delete(); },
       {"old"}},
  };
  for (const TCase& c : cases) {
    auto ds = MakeTable("T", {"A"});
    AddRow(*ds, {{"A", "old"}});
    c.Open(*ds);
    c.Move(*ds);
    EXPECT_EQ(ds->State(), TqvdDataSet::TState::dsBrowse) << c.Name;
    EXPECT_EQ(Column(*ds, "A"), c.Rows) << c.Name;
  }
}

// The pair the document datasets form: each row numbered, the detail keyed by its master's number.
struct TNumberedPair {
  TqvdDataSourceList List;
  TqvdDataSet* Master;
  TqvdDataSet* Detail;
  int32_t Next = 0;

  TNumberedPair() {
    auto master = std::make_unique<TqvdDataSet>("ide");
    master->AddField("XSDDS_ID", TqvdFieldType::ftInteger);
    master->AddField("nNF", TqvdFieldType::ftString, 9);
    auto detail = std::make_unique<TqvdDataSet>("det");
    detail->AddField("XSDDS_ID", TqvdFieldType::ftInteger);
    detail->AddField("XSDDS_ID_ide", TqvdFieldType::ftInteger);
    detail->AddField("xProd", TqvdFieldType::ftString, 20);
    Master = master.get();
    Detail = detail.get();
    TqvdDataSource* masterSource = List.Add(std::move(master));
    List.Add(std::move(detail));
    Detail->SetMasterSource(masterSource, "XSDDS_ID", "XSDDS_ID_ide");
    for (TqvdDataSet* ds : {Master, Detail}) {
      ds->SetOnNewRecord([this](TqvdDataSet& aDs) { aDs.FieldByName("XSDDS_ID").SetAsInteger(++Next); });
      ds->CreateDataSet();
    }
  }
  void Item(const char* aProd, bool aSave = true) {
    Detail->Append();
    Detail->FieldByName("xProd").SetAsString(aProd);
    if (aSave)
      Detail->Post();
  }
  std::vector<std::string> Items() { return Column(*Detail, "xProd"); }
};

TEST(TqvdDataSet, MasterDetailWalkInsertPostCancelFilter) {
  TNumberedPair p;
  // A detail appended while its master row is still being inserted shows under that row at once.
  p.Master->Append();
  p.Master->FieldByName("nNF").SetAsString("1");
  p.Item("a");
  EXPECT_EQ(p.Detail->FieldByName("XSDDS_ID_ide").AsString(), "1");
  p.Item("b");
  EXPECT_EQ(p.Detail->RecordCount(), 2u);
  p.Master->Post();
  EXPECT_EQ(p.Items(), (std::vector<std::string>{"a", "b"}));

  // Rows of two masters appended in turn: each master lists its own, in the order they were appended.
  p.Master->Append();
  p.Master->FieldByName("nNF").SetAsString("2");
  p.Master->Post();
  p.Item("c");
  p.Master->First();
  p.Item("d");
  p.Master->Last();
  p.Item("e");
  p.Master->First();
  EXPECT_EQ(p.Items(), (std::vector<std::string>{"a", "b", "d"}));
  p.Master->Next();
  EXPECT_EQ(p.Items(), (std::vector<std::string>{"c", "e"}));

  // Cancel of a detail row being inserted removes it; of an edit restores the row.
  p.Item("dropped", false);
  p.Detail->Cancel();
  p.Detail->First();
  p.Detail->Edit();
  p.Detail->FieldByName("xProd").SetAsString("changed");
  p.Detail->Cancel();
  EXPECT_EQ(p.Items(), (std::vector<std::string>{"c", "e"}));

  // A filter works inside the master's rows.
  p.Detail->SetFilterText("xProd = 'e' or xProd = 'zzz'");
  p.Detail->SetFiltered(true);
  EXPECT_EQ(p.Items(), (std::vector<std::string>{"e"}));
  p.Master->First();
  EXPECT_TRUE(p.Items().empty());
  p.Detail->SetFiltered(false);
  EXPECT_EQ(p.Items(), (std::vector<std::string>{"a", "b", "d"}));
}

// The visible rows are kept up to date one posted row at a time: a row whose link or filtered value changed
// before it was posted moves out of (or into) the list, and the cursor lands on the posted row.
TEST(TqvdDataSet, EachPostedRowTakesItsPlaceInTheVisibleRows) {
  TNumberedPair p;
  for (const char* nNF : {"1", "2"}) {
    p.Master->Append();
    p.Master->FieldByName("nNF").SetAsString(nNF);
    p.Master->Post();
  }
  p.Master->First(); // XSDDS_ID 1
  p.Item("a");
  EXPECT_EQ(p.Detail->RecNo(), 1u);
  p.Detail->Append();
  p.Detail->FieldByName("xProd").SetAsString("moved");
  p.Detail->FieldByName("XSDDS_ID_ide").SetAsString("2");
  p.Detail->Post();
  p.Item("b");
  EXPECT_EQ(p.Detail->RecNo(), 2u);
  EXPECT_EQ(p.Items(), (std::vector<std::string>{"a", "b"}));
  p.Detail->First();
  p.Detail->Edit();
  p.Detail->FieldByName("XSDDS_ID_ide").SetAsString("2");
  p.Detail->Post();
  EXPECT_EQ(p.Items(), (std::vector<std::string>{"b"}));
  p.Master->Next();
  EXPECT_EQ(p.Items(), (std::vector<std::string>{"a", "moved"}));

  p.Detail->SetFilterText("xProd = 'x'");
  p.Detail->SetFiltered(true);
  for (const char* prod : {"x", "y", "x"})
    p.Item(prod);
  EXPECT_EQ(p.Detail->RecordCount(), 2u);
  EXPECT_EQ(p.Detail->RecNo(), 2u);
  p.Detail->First();
  p.Detail->Edit();
  p.Detail->FieldByName("xProd").SetAsString("z");
  p.Detail->Post();
  EXPECT_EQ(p.Items(), (std::vector<std::string>{"x"}));
  p.Detail->SetFiltered(false);
  EXPECT_EQ(p.Items(), (std::vector<std::string>{"a", "moved", "z", "y", "x"}));
}

// A detail finds its rows through an index of the link values that follows every change of its records: rows
// appended under master after master, a row deleted among earlier ones (the later ones move up), an early
// row moved to another master, a row appended and cancelled. After each, every master row lists exactly
// the detail rows whose link values are its own, in record order.
TEST(TqvdDataSet, DetailRowsFollowEveryChangeOfTheDetailRecords) {
  TqvdDataSourceList list;
  TqvdDataSource* master = list.Add(MakeTable("Nota", {"Serie", "Num"}));
  TqvdDataSource* detail = list.Add(MakeTable("Item", {"Serie", "Num", "Prod"}));
  detail->DataSet()->SetMasterSource(master, "Serie;Num", "Serie;Num");
  auto& m = *master->DataSet();
  auto& d = *detail->DataSet();
  // The detail records as they are stored: serie, number, product.
  std::vector<std::array<std::string, 3>> stored;
  auto expected = [&] {
    std::vector<std::vector<std::string>> rows;
    for (m.First(); !m.Eof(); m.Next()) {
      rows.emplace_back();
      for (const auto& [serie, num, prod] : stored)
        if (serie == m.FieldByName("Serie").AsString() && num == m.FieldByName("Num").AsString())
          rows.back().push_back(prod);
    }
    return rows;
  };
  auto shown = [&] {
    std::vector<std::vector<std::string>> rows;
    for (m.First(); !m.Eof(); m.Next())
      rows.push_back(Column(d, "Prod"));
    return rows;
  };
  // "1"/"12" and "11"/"2" join to the same text: the columns are kept apart.
  const std::pair<std::string, std::string> keys[] = {{"1", "12"}, {"11", "2"}, {"1", "1"}, {"2", "1"}};
  for (int round = 0; round < 3; ++round)
    for (const auto& [serie, num] : keys) {
      if (round == 0)
        AddRow(m, {{"Serie", serie.c_str()}, {"Num", num.c_str()}});
      else
        for (m.First(); m.FieldByName("Serie").AsString() != serie || m.FieldByName("Num").AsString() != num;)
          m.Next();
      const std::string prod = serie + "/" + num + "#" + std::to_string(round);
      AddRow(d, {{"Prod", prod.c_str()}});
      stored.push_back({serie, num, prod});
      EXPECT_EQ(shown(), expected());
    }
  EXPECT_EQ(shown()[0], (std::vector<std::string>{"1/12#0", "1/12#1", "1/12#2"}));

  m.First();
  d.First();
  d.Delete();
  stored.erase(stored.begin());
  EXPECT_EQ(shown(), expected());
  m.Last();
  d.First();
  d.Edit();
  d.FieldByName("Serie").SetAsString("1");
  d.FieldByName("Num").SetAsString("12");
  d.Post();
  for (auto& record : stored)
    if (record[2] == "2/1#0")
      record = {"1", "12", "2/1#0"};
  EXPECT_EQ(shown(), expected());
  EXPECT_EQ(shown()[0], (std::vector<std::string>{"2/1#0", "1/12#1", "1/12#2"}));
  m.First();
  d.Append();
  d.FieldByName("Prod").SetAsString("dropped");
  d.Cancel();
  EXPECT_EQ(shown(), expected());
}

TEST(TqvdDataSet, MasterRowLeftOpenIsKeptWithTheDetailRowsUnderIt) {
  // A document whose input lacks every save command: the master holds no value of its own, only items.
  TNumberedPair p;
  p.Master->Append();
  p.Item("a");
  p.Item("b", false);
  p.Master->Append(); // the next document: the open rows are settled, items first
  p.Item("c", false);
  p.Master->First();
  EXPECT_EQ(p.Master->RecordCount(), 2u);
  EXPECT_EQ(p.Items(), (std::vector<std::string>{"a", "b"}));
  p.Master->Next();
  EXPECT_EQ(p.Items(), (std::vector<std::string>{"c"}));

  // An open master row with nothing under it and no value is dropped, also when an item of the row before
  // is settled while it is open.
  p.Item("d", false);
  p.Master->Append();
  p.Master->First();
  EXPECT_EQ(p.Master->RecordCount(), 2u);
  p.Master->Next();
  EXPECT_EQ(p.Items(), (std::vector<std::string>{"c", "d"}));
}

TEST(TqvdDataSet, FilterExpressions) {
  TqvdDataSet ds("T");
  ds.AddField("handle", TqvdFieldType::ftInteger);
  ds.AddField("Section", TqvdFieldType::ftString, 150);
  ds.CreateDataSet();
  const std::pair<const char*, const char*> rows[] = {
      {"1", "comandos"}, {"2", "Comandos"}, {"3", "it's"}, {"10", ""}, {"", "x"}};
  for (auto [handle, section] : rows) {
    ds.Append();
    ds.FieldByName("handle").SetAsString(handle);
    ds.FieldByName("Section").SetAsString(section);
    ds.Post();
  }
  struct TCase {
    const char* Filter;
    std::vector<std::string> Handles;
  };
  const TCase cases[] = {
      {"handle = 1", {"1"}},           {"handle=10", {"10"}},
      {"HANDLE = 1.0", {"1"}},         {" handle = 1 or handle = 3 OR handle = 99", {"1", "3"}},
      {"Section = 'comandos'", {"1"}}, {"Section = 'it''s'", {"3"}},
      {"Section = ''", {"10"}},        {"section = 'x' or handle = 2", {"2", ""}},
      {"", {"1", "2", "3", "10", ""}},
  };
  for (const TCase& c : cases) {
    ds.SetFilterText(c.Filter);
    ds.SetFiltered(true);
    EXPECT_EQ(Column(ds, "handle"), c.Handles) << c.Filter;
    ds.SetFiltered(false);
    EXPECT_EQ(ds.RecordCount(), 5u) << c.Filter;
  }
  for (const char* bad : {"handle", "handle = ", "handle = 1 and handle = 2", "handle = 'open", "= 1",
                          "handle = 1 or", "handle = x1", "handle < 1"})
    EXPECT_THROW(ds.SetFilterText(bad), EqvdDataSetException) << bad;
  ds.SetFilterText("Missing = 1");
  ds.SetFiltered(true);
  EXPECT_THROW(ds.RecordCount(), EqvdDataSetException);
}

} // namespace
} // namespace qvd
