/*
 * Pins down the JSON that DataSourcesToJson writes for a list of data sources, and what
 * JsonToDataSources makes of that text and of near or broken variants of it. The writer nests a
 * detail table inside the master row it belongs to, and the reader turns the nesting back into
 * separate tables linked by master source. Reading reverses the field order, widens fields whose
 * values are too long and reports bad input as EqvdDataSetException. The later tests probe value
 * forms, block boundaries and state kept between reads on one thread.
 */
#include "qvd/foundation/qvdSerializer2.h"

#include <gtest/gtest.h>

namespace qvd {
namespace {

// The fields must be added before CreateDataSet, which opens the table with them. The result has
// no records, and the caller owns it until it is handed to a list.
std::unique_ptr<TqvdDataSet> MakeTable(const char* aName,
                                       std::initializer_list<std::pair<const char*, int>> aFields) {
  auto ds = std::make_unique<TqvdDataSet>(aName);
  for (auto& [name, size] : aFields)
    ds->AddField(name, TqvdFieldType::ftString, size);
  ds->CreateDataSet();
  return ds;
}

// Keeps the order in which the table holds its fields, so a test can see the reversal that reading
// causes.
std::vector<std::string> FieldNames(const TqvdDataSet& aDs) {
  std::vector<std::string> names;
  for (size_t i = 0; i < aDs.FieldCount(); ++i)
    names.push_back(aDs.Fields(i).FieldName());
  return names;
}

TEST(qvdSerializer2, MasterWithDetailWritesOneNestedObject) {
  TqvdDataSourceList list;
  TqvdDataSource* master = list.Add(MakeTable("Nota", {{"Id", 5}}));
  TqvdDataSource* detail = list.Add(MakeTable("Item", {{"NotaId", 5}, {"Prod", 0}}));
  // The master's field comes first and the detail's second; in the JSON they appear as
  // MasterFields "Id" and IndexFieldNames "NotaId".
  detail->DataSet()->SetMasterSource(master, "Id", "NotaId");
  auto& m = *master->DataSet();
  auto& d = *detail->DataSet();
  for (const char* id : {"1", "2"}) {
    m.Append();
    m.FieldByName("Id").SetAsString(id);
    m.Post();
  }
  // The loop leaves the master on record 2. The detail row appended below takes its NotaId from
  // the current master record, so without this step it would belong to "2" instead of "1".
  m.First();
  d.Append();
  d.FieldByName("Prod").SetAsString("a");
  d.Post();

  // Both sources are passed, yet Item appears only nested in Nota, not again at the top level.
  // Master row 2 has no items and still gets one detail row with blank values, which keeps the
  // detail's field definitions in the text.
  EXPECT_EQ(
      DataSourcesToJson(list.Sources()),
      R"([{"Name":"Nota","Items":[)"
      R"([{"Name":"Id","Value":"1","Size":5,"Type":"string"},{"Name":"Item","Items":[)"
      R"([{"Name":"NotaId","Value":"1","Size":5,"Type":"string"},{"Name":"Prod","Value":"a","Size":0,"Type":"string"}]],)"
      R"("Type":"dataset","IndexFieldNames":"NotaId","MasterFields":"Id"}],)"
      R"([{"Name":"Id","Value":"2","Size":5,"Type":"string"},{"Name":"Item","Items":[)"
      R"([{"Name":"NotaId","Value":"","Size":5,"Type":"string"},{"Name":"Prod","Value":"","Size":0,"Type":"string"}]],)"
      R"("Type":"dataset","IndexFieldNames":"NotaId","MasterFields":"Id"}]]}])");
  // Writing moves the master's own cursor through its records and does not put it back, so a
  // caller that needs its position must save it first.
  EXPECT_TRUE(m.Eof());
}

TEST(qvdSerializer2, EmptyListsAndTexts) {
  // No sources give an empty text, not "[]", and an empty text reads back as an empty list rather
  // than as an error.
  EXPECT_EQ(DataSourcesToJson({}), "");
  auto list = JsonToDataSources("");
  EXPECT_TRUE(list->Empty());

  TqvdDataSourceList one;
  one.Add(MakeTable("Vazia", {{"A", 0}}));
  const std::string json = DataSourcesToJson(one.Sources());
  // A table without records is written as one row of blank values, because the fields are
  // described nowhere but in the rows.
  EXPECT_EQ(json, R"([{"Name":"Vazia","Items":[[{"Name":"A","Value":"","Size":0,"Type":"string"}]]}])");
  auto back = JsonToDataSources(json);
  ASSERT_EQ(back->Count(), 1u);
  // The blank row comes back as a real record: zero records written become one record read.
  EXPECT_EQ(back->Items(0)->DataSet()->RecordCount(), 1u);
}

TEST(qvdSerializer2, ReaderReversesFieldsAndKeepsValues) {
  auto list = JsonToDataSources(R"([{"Name":"T","Items":[[)"
                                R"({"Name":"A","Value":"1","Size":0,"Type":"string"},)"
                                R"({"Name":"B","Value":"2","Size":3,"Type":"string"},)"
                                R"({"Name":"C","Value":"33333","Size":4,"Type":"string"}]]}])");
  TqvdDataSet& ds = *list->Items(0)->DataSet();
  EXPECT_EQ(FieldNames(ds), (std::vector<std::string>{"C", "B", "A"}));
  ds.First();
  EXPECT_EQ(ds.FieldByName("A").AsString(), "1");
  // A value longer than its declared size is read whole: the field grows to hold it.
  EXPECT_EQ(ds.FieldByName("C").AsString(), "33333");
  // C was declared with size 4 but holds five characters, so it grows to 5; B holds one character
  // and keeps its declared 3.
  EXPECT_EQ(ds.FieldByName("C").Size(), 5);
  EXPECT_EQ(ds.FieldByName("B").Size(), 3);
}

TEST(qvdSerializer2, SpecialCharactersRoundTripAndBothEscapingsRead) {
  // The zero byte is appended as a char because a literal converted to std::string would end at it
  // and lose "fim".
  const std::string value = std::string("linha1\nlinha2\t\"aspas\" a/b c\\d ÇÃ €") + '\0' + "fim";
  TqvdDataSourceList list;
  TqvdDataSet* ds = list.Add(MakeTable("T", {{"V", 0}}))->DataSet();
  ds->Append();
  ds->FieldByName("V").SetAsString(value);
  ds->Post();
  const std::string json = DataSourcesToJson(list.Sources());
  // Line breaks and tabs stay raw inside the string, while quotes, backslashes, slashes and the
  // zero byte are escaped. Strict JSON forbids raw control characters in strings, so the reader
  // has to accept them for this round trip to work.
  EXPECT_NE(json.find("linha1\nlinha2\t\\\"aspas\\\" a\\/b c\\\\d ÇÃ €\\u0000fim"), std::string::npos);
  auto back = JsonToDataSources(json);
  back->Items(0)->DataSet()->First();
  EXPECT_EQ(back->Items(0)->DataSet()->FieldByName("V").AsString(), value);

  // The document side escapes control characters the standard way.
  auto other = JsonToDataSources(
      R"([{"Name":"T","Items":[[{"Name":"V","Value":"a\r\nb\u0001\/","Size":0,"Type":"string"}]]}])");
  other->Items(0)->DataSet()->First();
  EXPECT_EQ(other->Items(0)->DataSet()->FieldByName("V").AsString(), "a\r\nb\x01/");
}

TEST(qvdSerializer2, TwoDetailsRoundTripIntoTheirOwnTables) {
  const std::string json =
      R"([{"Name":"M","Items":[)"
      R"([{"Name":"K","Value":"1","Size":0,"Type":"string"},)"
      R"({"Name":"D1","Type":"dataset","IndexFieldNames":"K","MasterFields":"K","Items":[[{"Name":"K","Value":"1","Size":0,"Type":"string"},{"Name":"X","Value":"d1-a","Size":0,"Type":"string"}]]},)"
      R"({"Name":"D2","Type":"dataset","IndexFieldNames":"K","MasterFields":"K","Items":[[{"Name":"K","Value":"1","Size":0,"Type":"string"},{"Name":"Y","Value":"d2-a","Size":0,"Type":"string"}],[{"Name":"K","Value":"1","Size":0,"Type":"string"},{"Name":"Y","Value":"d2-b","Size":0,"Type":"string"}]]}],)"
      R"([{"Name":"K","Value":"2","Size":0,"Type":"string"},)"
      R"({"Name":"D1","Type":"dataset","IndexFieldNames":"K","MasterFields":"K","Items":[[{"Name":"K","Value":"2","Size":0,"Type":"string"},{"Name":"X","Value":"d1-b","Size":0,"Type":"string"}]]},)"
      R"({"Name":"D2","Type":"dataset","IndexFieldNames":"K","MasterFields":"K","Items":[[{"Name":"K","Value":"","Size":0,"Type":"string"},{"Name":"Y","Value":"","Size":0,"Type":"string"}]]}]]}])";
  auto list = JsonToDataSources(json);
  // M, D1 and D2: the details nested in the second master row join the tables made for the first
  // row instead of adding new ones.
  ASSERT_EQ(list->Count(), 3u);
  TqvdDataSet* m = list->Items(0)->DataSet();
  // Looks a table up by name, since reading reverses the order of the details and their index is
  // not the one in the text.
  auto find = [&](const char* aName) {
    for (size_t i = 0; i < list->Count(); ++i)
      if (list->Items(i)->DataSet()->Name() == aName)
        return list->Items(i)->DataSet();
    // The cast gives both returns the same type, which the lambda's deduced return type requires.
    return static_cast<TqvdDataSet*>(nullptr);
  };
  TqvdDataSet* d1 = find("D1");
  TqvdDataSet* d2 = find("D2");
  ASSERT_TRUE(d1 && d2);
  EXPECT_EQ(d1->MasterSource(), list->Items(0));
  m->First();
  // RecordCount follows the link to the master: on K "1" D1 shows one record, although its rows
  // for both master records have been read.
  EXPECT_EQ(d1->RecordCount(), 1u);
  EXPECT_EQ(d2->RecordCount(), 2u);
  d2->Last();
  EXPECT_EQ(d2->FieldByName("Y").AsString(), "d2-b");
  // Moving the master alone must bring the matching detail row into view; d1 is not moved here.
  m->Next();
  EXPECT_EQ(d1->FieldByName("X").AsString(), "d1-b");
  // Each reading reverses field and detail order, so two round trips give back the original text.
  const std::string written = DataSourcesToJson(list->Sources());
  auto once = JsonToDataSources(written);
  auto twice = JsonToDataSources(DataSourcesToJson(once->Sources()));
  EXPECT_EQ(DataSourcesToJson(twice->Sources()), written);
}

TEST(qvdSerializer2, ValuesLongerThanTheirDeclaredSizeAreReadWhole) {
  // The longer value sits in a later master row's detail: the reader must not size the field from the first.
  const std::string longo(150, 'x');
  // 25 characters but 27 bytes in UTF-8, as ç and ã take two bytes each; this tells a size counted
  // in characters from one counted in bytes.
  const std::string acento = "ação " + std::string(20, 'y');
  // Builds one master row: field A declared with size 5, and a detail D whose field B is declared
  // with size 10 and whose link fields are empty.
  const auto linha = [](const std::string& aA, const std::string& aB) {
    return R"([{"Name":"A","Value":")" + aA + R"(","Size":5,"Type":"string"},)" +
           R"({"Name":"D","Type":"dataset","IndexFieldNames":"","MasterFields":"","Items":[[)" +
           R"({"Name":"B","Value":")" + aB + R"(","Size":10,"Type":"string"}]]}])";
  };
  auto list = JsonToDataSources(R"([{"Name":"M","Items":[)" + linha("curto", "b") + "," +
                                linha(acento, longo) + "]}]");
  TqvdDataSet* m = list->Items(0)->DataSet();
  TqvdDataSet* d = list->Items(1)->DataSet();
  m->First();
  EXPECT_EQ(m->FieldByName("A").AsString(), "curto");
  // Already 25 on the first row, whose value has five characters: the width comes from the longest
  // value of the column, counted in characters.
  EXPECT_EQ(m->FieldByName("A").Size(), 25);
  m->Next();
  EXPECT_EQ(m->FieldByName("A").AsString(), acento);
  EXPECT_EQ(d->FieldByName("B").Size(), 150);
  bool found = false;
  // The two master rows bring one detail row each. Reading by record index avoids depending on the
  // detail's cursor or on the order of its rows.
  for (size_t i = 0; i < 2; ++i)
    found = found || d->RecordValue(i, d->FieldByName("B").Index()) == longo;
  EXPECT_TRUE(found);
}

TEST(qvdSerializer2, EveryJsonFormOfAValueReadsAsTheTextOfThatValue) {
  // Other writers than ours: values of other JSON types, repeated and unknown members, every escape form.
  const struct {
    // One or more whole members, placed between Name and Type, so a case can repeat Value or add a
    // member the reader does not know.
    const char* Entry;
    // Numbers arrive normalised, not copied: 1.50 reads as "1.5" and -0 as "0". Null gives an
    // empty text, an object gives its JSON text, and the last of two Value members wins.
    std::string Value;
  } cases[] = {
      {R"("Value":"plain")", "plain"},
      {R"("Value":12)", "12"},
      {R"("Value":-0)", "0"},
      {R"("Value":1.50)", "1.5"},
      {R"("Value":true)", "true"},
      {R"("Value":null)", ""},
      {R"("Value":{"a":[1,"b"]})", R"({"a":[1,"b"]})"},
      {R"("Value":"first","Value":"last")", "last"},
      {R"("Extra":[1,{"x":null}],"Value":"v")", "v"},
      {R"("Value":"\ud83d\ude00 \u00C7 \t")", "\xF0\x9F\x98\x80 \xC3\x87 \t"},
      {"\"Value\":\"raw\ttab\"", "raw\ttab"},
      {R"("Value":"x","Size":2.0)", "x"},
  };
  for (const auto& c : cases) {
    const std::string json =
        std::string(R"([{"Name":"T","Items":[[{"Name":"A",)") + c.Entry + R"(,"Type":"string"}]]}])";
    auto list = JsonToDataSources(json);
    TqvdDataSet& ds = *list->Items(0)->DataSet();
    ds.First();
    EXPECT_EQ(ds.FieldByName("A").AsString(), c.Value) << c.Entry;
  }
  // In order: a lead byte without its continuation, a surrogate encoded as UTF-8, a low surrogate
  // alone, a high surrogate without its partner, an unknown escape and a number with a leading
  // zero.
  for (const char* bad : {"\"Value\":\"\xC3\x28\"", "\"Value\":\"\xED\xA0\x80\"", R"("Value":"\udc00")",
                          R"("Value":"\ud800x")", R"("Value":"\q")", R"("Value":01)"}) {
    const std::string json =
        std::string(R"([{"Name":"T","Items":[[{"Name":"A",)") + bad + R"(,"Type":"string"}]]}])";
    EXPECT_THROW(JsonToDataSources(json), EqvdDataSetException) << bad;
  }
}

// The writer's own form of a field entry is read by matching it as it stands; an entry that differs from it
// anywhere (blanks, order, a member more, a number the reader does not take) reads as any JSON object does.
TEST(qvdSerializer2, EntriesInAndNearTheWritersFormReadAlike) {
  const struct {
    const char* Entry;
    // The name the table ends up with; where Name is repeated the later one counts, hence "B" in
    // one case.
    const char* Field;
    const char* Value;
    // A negative size and one written as 3.0 both read as 0, which leaves the one-character value
    // intact.
    int Size;
  } cases[] = {
      {R"({"Name":"A","Value":"v","Size":30,"Type":"string"})", "A", "v", 30},
      {R"({"Name":"A","Value":"a\"b\u00e7","Size":7,"Type":"string"})", "A", "a\"b\xC3\xA7", 7},
      {R"({"Name":"A","Value":"","Size":0,"Type":"string"})", "A", "", 0},
      {R"({"Name":"A","Value":"v","Size":-3,"Type":"string"})", "A", "v", 0},
      {R"({ "Name":"A","Value":"v","Size":30,"Type":"string"})", "A", "v", 30},
      {R"({"Name":"A","Value":"v","Size":30,"Type":"string" })", "A", "v", 30},
      {R"({"Name":"A","Value":"v","Size":30 ,"Type":"string"})", "A", "v", 30},
      {R"({"Value":"v","Name":"A","Size":30,"Type":"string"})", "A", "v", 30},
      {R"({"Name":"A","Value":"v","Size":30,"Type":"string","Value":"w"})", "A", "w", 30},
      {R"({"Name":"A","Value":"v","Size":30,"Type":"string","Name":"B"})", "B", "v", 30},
      {R"({"Name":"A","Value":"v","Size":30,"Type":"string","Size":40})", "A", "v", 40},
      {R"({"Name":"A","Value":"v","Size":30,"Type":"string","Other":{"Type":1}})", "A", "v", 30},
      {R"({"Name":"A","Value":"v","Size":3.0,"Type":"string"})", "A", "v", 0},
      {R"({"Name":"A","Value":"v","Size":30,"Type":"string","Type":"string"})", "A", "v", 30},
  };
  for (const auto& c : cases) {
    const std::string json = std::string(R"([{"Name":"T","Items":[[)") + c.Entry + "]]}]";
    auto list = JsonToDataSources(json);
    TqvdDataSet& ds = *list->Items(0)->DataSet();
    ASSERT_EQ(FieldNames(ds), std::vector<std::string>{c.Field}) << c.Entry;
    ds.First();
    EXPECT_EQ(ds.Fields(0).AsString(), c.Value) << c.Entry;
    EXPECT_EQ(ds.Fields(0).Size(), c.Size) << c.Entry;
  }
  // Near forms that are no field entry: the reader takes them for a detail table, which has no records.
  for (const char* entry : {R"({"Name":"A","Value":"v","Size":30,"Type":"strings"})",
                            R"({"Name":"A","Value":"v","Size":30,"Type":"string","Type":"dataset"})",
                            R"({"Name":"A","Value":"v","Size":03,"Type":"string"})"}) {
    // The last member wins for Type as well, so a second Type of "dataset" stops the entry from
    // being a string field.
    const std::string json = std::string(R"([{"Name":"T","Items":[[)") + entry + "]]}]";
    EXPECT_THROW(JsonToDataSources(json), EqvdDataSetException) << entry;
  }
}

// Plain runs of a value are passed over sixteen bytes at a time: an escape, a character beyond ASCII, a raw
// control character or a malformed byte may stand at any place of a block, and the value's end right after.
TEST(qvdSerializer2, AnyCharacterAtEveryPlaceOfAPlainRun) {
  const struct {
    // Written is the form inside the JSON text, Read the value expected from it. The empty pair
    // leaves the plain run with no mark in it.
    std::string Written, Read;
  } marks[] = {{R"(\")", "\""},
               {R"(\\)", "\\"},
               {R"(\/)", "/"},
               {R"(\u00e7)", "ç"},
               {"ç€\xF0\x9F\x98\x80", "ç€\xF0\x9F\x98\x80"},
               {"\t", "\t"},
               {"", ""}};
  // Up to 34 characters go before the mark, two full blocks of sixteen and two more, so it falls
  // on each offset of a block and on both sides of a boundary.
  for (size_t before = 0; before <= 34; ++before)
    for (const auto& mark : marks) {
      // Between 0 and 16 characters follow. With 0, 17 or 34 before, none do, and the closing
      // quote stands right after the mark.
      const std::string after(before % 17, 'b');
      const std::string json = R"([{"Name":"T","Items":[[{"Name":"A","Value":")" + std::string(before, 'a') +
                               mark.Written + after + R"(","Size":0,"Type":"string"}]]}])";
      auto list = JsonToDataSources(json);
      TqvdDataSet& ds = *list->Items(0)->DataSet();
      ds.First();
      EXPECT_EQ(ds.FieldByName("A").AsString(), std::string(before, 'a') + mark.Read + after)
          << before << " " << mark.Written;
      // \xC3 opens a two-byte character and "(" cannot continue it, so the text is malformed
      // wherever the pair falls.
      const std::string broken = R"([{"Name":"T","Items":[[{"Name":"A","Value":")" +
                                 std::string(before, 'a') + "\xC3(" + after +
                                 R"(","Size":0,"Type":"string"}]]}])";
      EXPECT_THROW(JsonToDataSources(broken), EqvdDataSetException) << before;
    }
}

TEST(qvdSerializer2, ReaderRefusesMalformedTexts) {
  // Covers text that is no JSON, an object where the outer array belongs, Items absent or without
  // a row, names that start with a digit or contain a blank, and rows that disagree on their
  // fields.
  for (
      const char* bad :
      {"not json", R"({"Name":"T","Items":[[]]})", R"([{"Name":"T"}])", R"([{"Name":"T","Items":[]}])",
       R"([{"Name":"1T","Items":[[]]}])",
       R"([{"Name":"T","Items":[[{"Name":"A","Value":"1","Size":0,"Type":"string"}],[{"Name":"B","Value":"1","Size":0,"Type":"string"}]]}])",
       R"([{"Name":"T","Items":[[{"Name":"a b","Value":"1","Size":0,"Type":"string"}]]}])"})
    EXPECT_THROW(JsonToDataSources(bad), EqvdDataSetException) << bad;
}

TEST(qvdSerializer2, EachReadOnAThreadStartsFromEmptyPools) {
  // A thread keeps its reading pools from one read to the next: nothing of a read, a refused one or one that
  // the full parser had to take included, may show in the next.
  const auto table = [](const std::string& aName, const std::string& aValue, int aRows) {
    // aValue goes in as raw JSON, so the caller brings the quotes: with them the value is a
    // string, while a bare true is a literal.
    std::string json = R"([{"Name":")" + aName + R"(","Items":[)";
    for (int r = 0; r < aRows; ++r)
      json += std::string(r ? "," : "") + R"([{"Name":"A","Value":)" + aValue + R"(,"Type":"string"}])";
    return json + "]}]";
  };
  const struct {
    // The read that comes first on the thread. The text cut at 60 characters ends just inside the
    // "Type" name, after the field's name and value have gone by, so the refusal comes with a row
    // half read.
    std::string Before;
    bool BeforeRefused;
  } cases[] = {
      {table("Grande", R"("grande")", 20000), false},
      {table("Grande", R"("sem fim")", 3).substr(0, 60), true},
      {table("Grande", "true", 500), false},
      {R"([{"Name":"T","Items":[[{"Name":"A","Value":01,"Type":"string"}]]}])", true},
  };
  for (const auto& c : cases) {
    if (c.BeforeRefused)
      EXPECT_THROW(JsonToDataSources(c.Before), EqvdDataSetException);
    else
      EXPECT_EQ(JsonToDataSources(c.Before)->Count(), 1u);
    // Smaller than the reads before it and with another table name and value, so a leftover row,
    // table or text would show in the checks below.
    auto list = JsonToDataSources(table("Pequena", R"("pequeno")", 1));
    ASSERT_EQ(list->Count(), 1u) << c.Before.substr(0, 60);
    TqvdDataSet& ds = *list->Items(0)->DataSet();
    EXPECT_EQ(ds.RecordCount(), 1u) << c.Before.substr(0, 60);
    ds.First();
    EXPECT_EQ(ds.FieldByName("A").AsString(), "pequeno") << c.Before.substr(0, 60);
  }
}

} // namespace
} // namespace qvd
