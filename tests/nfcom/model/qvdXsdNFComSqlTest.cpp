// The SQL text of a dataset tree: the statements' shapes, and the statements run on a private PostgreSQL
// server with hostile values, which must read back unchanged under both string-literal settings.
#include <gtest/gtest.h>

#include <regex>

#include "qvd/nfcom/qvdXsdNFComCustomDataset.h"
#include "qvd/nfcom/qvdXsdNFComCustomDataset_Readers.h"
#include "qvd/nfcom/qvdXsdNFComCustomDataset_Sql.h"
#include "qvdTestPostgres.h"

namespace qvd::nfcom {
namespace {

// A small tree as the builder makes it, plus the HANDLE column a host adds to its stored datasets:
// NFCom (principal) -> det (detail) -> det_tag (associative pair of det and tag), and tag.
class TSqlTree {
public:
  // The order of the Add calls matters: load queries start from the dataset after the first one in
  // the list, so det, second here, becomes the main table, and joins and XPath searches follow the
  // same order.
  TSqlTree() {
    nfcom = Add("NFCom", "");
    // The link names the dataset whose record the handle stands for: nfcom itself here, while
    // det's XSDDS_ID_NFCom below links back to nfcom, so nfcom must be built before det.
    nfcom->AttachField(Handle(*nfcom, "XSDDS_ID", nfcom));
    nfcom->AttachField(std::make_unique<TQvdNFComFieldLink>(*nfcom, "det", 255));
    nfcom->CreateDataSet();
    tree.SetDsPrincipal(nfcom);

    det = Add("det", "NFCom/infNFCom/det");
    det->AttachField(Handle(*det, "XSDDS_ID", det));
    det->AttachField(Handle(*det, "XSDDS_ID_NFCom", nfcom));
    // HANDLE decides which statement a save produces: empty gives an INSERT that returns the new
    // handle, filled gives an UPDATE of that row. The principal has no such column, and the save
    // test relies on that.
    det->AttachField(std::make_unique<TqvdXSDNFComStringField>(*det, "HANDLE", 20));
    Text(*det, "xProd", "TString");
    Text(*det, "dhEmi", "xs:dateTime");
    Text(*det, "qFat", "xs:integer");
    det->SetMasterName("NFCom");
    // This ties det's rows to the current nfcom record. The detail column named here,
    // XSDDS_ID_NFCom, is also the one the "det=" sub-query filters by :MASTER_HANDLE.
    det->SetMasterSource(nfcom->GetDataSource(), "XSDDS_ID", "XSDDS_ID_NFCom");
    det->CreateDataSet();

    tag = Add("tag", "NFCom/infNFCom/det/tag");
    tag->AttachField(Handle(*tag, "XSDDS_ID", tag));
    tag->AttachField(std::make_unique<TqvdXSDNFComStringField>(*tag, "HANDLE", 20));
    Text(*tag, "cTag", "TString");
    // tag and the pair dataset carry the same association name, which is how a relationship called
    // "tag" is turned into a query through the det_tag table.
    tag->SetAssociationName("det_tag");
    tag->CreateDataSet();

    pair = Add("det_tag", "");
    // An associative dataset is saved by its two handles, HANDLE_det and HANDLE_tag as named
    // parameters, and is left out of the joins.
    pair->SetAssociativo(true);
    pair->SetAssociationName("det_tag");
    pair->SetMasterName("det");
    for (const char* name : {"XSDDS_ID", "XSDDS_ID_det", "XSDDS_ID_tag"})
      pair->AttachField(Handle(*pair, name, pair));
    pair->CreateDataSet();
  }

  // The tree owns the datasets through its list; the four pointers below only borrow them and are
  // valid as long as the tree is.
  TqvdNFComCustomXsdDataset tree;
  TQvdXSDNFComClientDataSet* nfcom = nullptr;
  TQvdXSDNFComClientDataSet* det = nullptr;
  TQvdXSDNFComClientDataSet* tag = nullptr;
  TQvdXSDNFComClientDataSet* pair = nullptr;

private:
  TQvdXSDNFComClientDataSet* Add(const std::string& aName, const std::string& aXPath) {
    auto owned = std::make_unique<TQvdXSDNFComClientDataSet>(aName);
    owned->SetXPath(aXPath);
    // The raw pointer is taken before the move, since the unique_ptr is empty once the list has
    // it. Moving the unique_ptr leaves the dataset at the same address.
    TQvdXSDNFComClientDataSet* ds = owned.get();
    tree.GetDataSetList().Add(std::move(owned));
    return ds;
  }
  static std::unique_ptr<TQvdNFComHandleField>
  Handle(TQvdXSDNFComClientDataSet& aDataSet, const std::string& aName, TQvdXSDNFComClientDataSet* aLink) {
    auto field = std::make_unique<TQvdNFComHandleField>(aDataSet, aName);
    field->SetDataSetLink(aLink);
    return field;
  }
  // The XSD type decides how blank text is saved: as NULL for xs:dateTime and xs:integer, but as
  // an empty string for TString, which the server test reads back as "" and not as null.
  static void Text(TQvdXSDNFComClientDataSet& aDataSet, const std::string& aName, const std::string& aType) {
    auto field = std::make_unique<TqvdXSDNFComStringField>(aDataSet, aName, 60);
    field->SetXsdType(aType);
    aDataSet.AttachField(std::move(field));
  }
};

// Appends a record only from the browse state; a dataset already being edited or inserted gets the
// values in its current record. An empty list still posts a record, which is enough for a master
// that needs one.
void SetRecord(TQvdXSDNFComClientDataSet& aDataSet,
               const std::vector<std::pair<std::string, std::string>>& aValues) {
  if (aDataSet.State() == ::qvd::TqvdDataSet::TState::dsBrowse)
    aDataSet.Append();
  for (const auto& [name, value] : aValues)
    aDataSet.FieldByName(name).SetAsString(value);
  aDataSet.Post();
}

TEST(SqlFactory, LoadQueriesFollowTheOptions) {
  TSqlTree t;
  TqvdNFComSQLFactory factory;
  // The inner handler checks the message and rethrows, so that EXPECT_THROW can still check the
  // type.
  EXPECT_THROW(
      {
        try {
          factory.GetLoadQueries(t.tree);
        } catch (const EqvdXSDNFComException& e) {
          EXPECT_STREQ(e.what(), "Opções de conversão de SQL estão vazias");
          throw;
        }
      },
      EqvdXSDNFComException);
  TqvdNFComConvertSQLOptions options;
  factory.SetOptions(&options);

  struct TCase {
    const char* Name;
    std::function<void(TqvdNFComConvertSQLOptions&)> Set;
    std::string Main;
    size_t SubQueries;
  };
  // The handle fields XSDDS_ID and XSDDS_ID_NFCom are not in the select list: only the stored
  // columns are, in the order they were attached.
  const std::string all = "\"det\".HANDLE,\"det\".xProd,\"det\".dhEmi,\"det\".qFat";
  // The expected texts are exact, down to the three spaces before OFFSET. A start without a limit
  // adds no OFFSET at all. The "relationships" case must stay last, because its sub-queries are
  // read again after the loop.
  const std::vector<TCase> cases = {
      {"defaults", [](auto&) {}, "SELECT " + all + " FROM \"det\"", 0},
      {"limit and start", [](auto& o) { o.Limit = 10, o.Start = 20; },
       "SELECT " + all + " FROM \"det\"   OFFSET 20 LIMIT 10", 0},
      {"start alone", [](auto& o) { o.Start = 20; }, "SELECT " + all + " FROM \"det\"", 0},
      {"filter and order", [](auto& o) { o.Filter = "handle > 3", o.Order = "xProd"; },
       "SELECT " + all + " FROM \"det\" WHERE handle > 3 ORDER BY xProd", 0},
      {"function",
       [](auto& o) {
         // For a function the filter becomes the argument list and the field lines give the alias.
         // The relationship set here yields no sub-query.
         o.IsFunction = true, o.Filter = "1,2", o.Fields().Lines = {"x"};
         o.Relationships().Lines = {"tag"};
       },
       "SELECT det(1,2) as x", 0},
      {"relationships",
       [](auto& o) {
         // Two of the four entries give a query: "tag" goes through the pair table, and
         // "det=xProd" limits the columns to xProd. The unknown "nada" and the principal NFCom are
         // dropped.
         o.Relationships().Lines = {"tag", "det=xProd", "nada", "NFCom"};
       },
       "SELECT " + all + " FROM \"det\"", 2},
  };
  for (const TCase& c : cases) {
    // The factory keeps a pointer to the options, so each case installs its own before loading.
    // The one installed here dies with the iteration, and a later load needs another SetOptions
    // first.
    TqvdNFComConvertSQLOptions fresh;
    c.Set(fresh);
    factory.SetOptions(&fresh);
    factory.GetLoadQueries(t.tree);
    EXPECT_EQ(factory.GetMainQuery(), c.Main) << c.Name;
    EXPECT_EQ(factory.GetSubQueries().Lines.size(), c.SubQueries) << c.Name;
  }
  // Each line is a dataset name, "=", and its query, with :MASTER_HANDLE left for the host to
  // bind.
  EXPECT_EQ(
      factory.GetSubQueries().Lines,
      (std::vector<std::string>{"tag=SELECT * FROM \"tag\" WHERE handle IN (SELECT handle_tag FROM "
                                "\"det_tag\" WHERE handle_det = :MASTER_HANDLE)",
                                "det=SELECT xProd FROM \"det\" WHERE XSDDS_ID_NFCom = :MASTER_HANDLE"}));

  // A bidirectional starting dataset has an empty select list.
  TqvdNFComCustomXsdDataset bidirectional;
  auto principal = std::make_unique<TQvdXSDNFComClientDataSet>("NFCom");
  // The principal is registered while the unique_ptr still holds it; after the move below, get()
  // would return null.
  bidirectional.SetDsPrincipal(principal.get());
  bidirectional.GetDataSetList().Add(std::move(principal));
  auto second = std::make_unique<TQvdXSDNFComClientDataSet>("ida");
  auto back = std::make_unique<TQvdNFComFieldLink>(*second, "nfcom", 255);
  back->SetBidirecional(true);
  second->AttachField(std::move(back));
  second->AddField("x");
  bidirectional.GetDataSetList().Add(std::move(second));
  TqvdNFComConvertSQLOptions plain;
  factory.SetOptions(&plain);
  factory.GetLoadQueries(bidirectional);
  EXPECT_EQ(factory.GetMainQuery(), "SELECT  FROM \"ida\"");

  TqvdNFComCustomXsdDataset single;
  single.GetDataSetList().Add(std::make_unique<TQvdXSDNFComClientDataSet>("NFCom"));
  EXPECT_THROW(factory.GetLoadQueries(single), EqvdXSDNFComException);
  // The failed load leaves no query behind: the SELECT from "ida" built just before is gone.
  EXPECT_EQ(factory.GetMainQuery(), "");
}

TEST(SqlFactory, SaveAndDeleteStatements) {
  TSqlTree t;
  TqvdNFComSQLFactory factory;
  SetRecord(*t.nfcom, {});
  // One value holds a quote, a backslash and a line break, to exercise each kind of escaping; the
  // blank date and the empty integer must both become NULL.
  SetRecord(*t.det, {{"xProd", "a'b\\c\r\nd"}, {"dhEmi", " "}, {"qFat", ""}});
  // The text is split at its first backslash: a'b becomes the plain literal 'a''b', and the rest
  // becomes an E'' literal with the backslash doubled. PostgreSQL reads both parts alike whatever
  // standard_conforming_strings says.
  EXPECT_EQ(factory.GetSaveQuery(*t.det),
            "INSERT INTO \"det\" (HANDLE,xProd,dhEmi,qFat) VALUES (DEFAULT,'a''b'||E'\\\\c\r\nd',NULL,NULL) "
            "RETURNING HANDLE;\r\n");
  // The record has no HANDLE yet, so no stored row exists and the delete text is empty.
  EXPECT_EQ(factory.GetDeleteQuery(*t.det, "NFCom"), "");
  t.det->Edit();
  t.det->FieldByName("HANDLE").SetAsString("7");
  t.det->FieldByName("qFat").SetAsString("3");
  t.det->Post();
  // With HANDLE 7 the same values go into an UPDATE. The handle appears in the WHERE clause, not
  // in the SET list, and is written without quotes, while qFat is quoted.
  EXPECT_EQ(factory.GetSaveQuery(*t.det),
            "UPDATE \"det\" SET xProd='a''b'||E'\\\\c\r\nd',dhEmi=NULL,qFat='3' WHERE HANDLE = 7;\r\n");
  EXPECT_EQ(factory.GetDeleteQuery(*t.det, "NFCom"), "DELETE FROM \"det\" WHERE HANDLE = 7;\r\n");

  SetRecord(*t.pair, {});
  // INSERT ... SELECT ... WHERE NOT EXISTS makes saving a pair repeatable: a pair already stored
  // inserts nothing and returns no row.
  EXPECT_EQ(factory.GetSaveQuery(*t.pair),
            "INSERT INTO \"det_tag\" (HANDLE_det,HANDLE_tag) SELECT :HANDLE_det,:HANDLE_tag WHERE NOT EXISTS "
            "(SELECT handle FROM \"det_tag\" WHERE HANDLE_det=:HANDLE_det AND HANDLE_tag=:HANDLE_tag) "
            "RETURNING HANDLE;\r\n");
  // Pairs are deleted by the parent named in the second argument, so every pair of that det goes
  // at once, not just the current one.
  EXPECT_EQ(factory.GetDeleteQuery(*t.pair, "det"),
            "DELETE FROM \"det_tag\" WHERE HANDLE_det = :HANDLE_det;\r\n");

  // A stored dataset needs its HANDLE column.
  EXPECT_THROW(factory.GetSaveQuery(*t.nfcom), ::qvd::EqvdDataSetException);
  EXPECT_THROW(factory.GetDeleteQuery(*t.nfcom, "x"), ::qvd::EqvdDataSetException);
}

TEST(SqlFactory, QuotesInsideQuotedNamesAreDoubled) {
  EXPECT_EQ(PG_Quote("a\"b", "\""), "\"a\"\"b\"");
  EXPECT_EQ(PG_Quote("it's", "'"), "'it''s'");
  // The quote may be longer than one character: it is put at both ends as given.
  EXPECT_EQ(PG_Quote("x", "''"), "''x''");
}

// ---- on a real server

TEST(SqlFactory, LoadJoinsJoinsEveryDatasetAfterTheMainOneButTheAssociativeOnes) {
  TSqlTree t;
  // Every join hangs from the main table's HANDLE, so tag is not joined through det. Names are
  // written without quotes, which is why the main name has to be a plain one.
  EXPECT_EQ(TqvdNFComSQLFactory::LoadJoins("NFCOM_TAB", t.tree),
            "LEFT JOIN det ON det.HANDLE=NFCOM_TAB.HANDLE LEFT JOIN tag ON tag.HANDLE=NFCOM_TAB.HANDLE");
  EXPECT_EQ(
      TqvdNFComSQLFactory::LoadJoins("public.nfcom_1", t.tree),
      "LEFT JOIN det ON det.HANDLE=public.nfcom_1.HANDLE LEFT JOIN tag ON tag.HANDLE=public.nfcom_1.HANDLE");

  TqvdNFComCustomXsdDataset onlyMain;
  // A tree with one dataset gives an empty join text here, whereas GetLoadQueries throws for it.
  onlyMain.GetDataSetList().Add(std::make_unique<TQvdXSDNFComClientDataSet>("NFCom"));
  EXPECT_EQ(TqvdNFComSQLFactory::LoadJoins("NFCOM_TAB", onlyMain), "");
}

TEST(SqlFactory, LoadJoinsRefusesNamesThatAreNotPlainNames) {
  TSqlTree t;
  // Refused are an empty name, a leading digit, spaces and punctuation, quotes and accented
  // letters; a schema prefix as in public.nfcom_1 is accepted.
  for (const std::string table : {"", "1NFCOM", "T; DROP TABLE x", "T--", "\"T\"", "T.HANDLE=1 OR 1", "ção"})
    EXPECT_THROW(TqvdNFComSQLFactory::LoadJoins(table, t.tree), EqvdXSDNFComException) << table;
}

TEST(SqlFactory, GetFieldByXPathSearchesTheDatasetsInListOrder) {
  TSqlTree t;
  // The same XPath on a field of det and one of tag: det comes first in the list.
  for (auto [ds, name] : {std::pair{t.det, "xProd"}, std::pair{t.tag, "cTag"}})
    dynamic_cast<IqvdXSDNFComField&>(*ds->FindField(name)).SetXPath({"NFCom/infNFCom/det/prod/xProd"});
  TqvdNFComConvertDatasetToXSDDataSet converter(&t.tree);
  // The search ignores case: the path asked for differs from the stored one in several letters and
  // still finds the field.
  EXPECT_EQ(converter.GetFieldByXPath("nfcom/infnfcom/det/prod/XPROD"), t.det->FindField("xProd"));
  EXPECT_EQ(converter.GetFieldByXPath("NFCom/infNFCom/det/nada"), nullptr);
  TqvdNFComConvertDatasetToXSDDataSet semArvore(nullptr);
  EXPECT_EQ(semArvore.GetFieldByXPath("NFCom/infNFCom/det/prod/xProd"), nullptr);
}

class SqlOnPostgres : public ::testing::Test {
protected:
  // One server serves the whole suite. A start that throws is kept as text, so that each test
  // reports it from SetUp.
  static void SetUpTestSuite() {
    try {
      FServer = new ::qvd::test::TqvdTestPostgres();
    } catch (const std::exception& e) {
      FStartError = e.what();
    }
  }
  static void TearDownTestSuite() {
    delete FServer;
    FServer = nullptr;
  }
  void SetUp() override {
    // A null server means its constructor threw, which is a failure; a server that exists but is
    // not available skips the test instead.
    if (!FServer)
      FAIL() << FStartError;
    if (!FServer->Available())
      GTEST_SKIP() << FServer->SkipReason();
    // Fresh tables for each test. Column names are unquoted here and in the statements, so
    // PostgreSQL folds xProd and HANDLE to lower case and they match. Table x stays empty and is
    // the target of the DROP hidden in one hostile value.
    FServer->Exec(
        "DROP TABLE IF EXISTS \"det\", \"det_tag\", x; "
        "CREATE TABLE \"det\" (handle serial PRIMARY KEY, xprod text, dhemi timestamp, qfat integer); "
        "CREATE TABLE \"det_tag\" (handle serial PRIMARY KEY, handle_det integer, handle_tag integer); "
        "CREATE TABLE x (y integer)");
  }
  // Gives the first column of the first row. No row at all throws through at(), and a null reads
  // as "<null>", which differs from an empty string.
  static std::string Scalar(const std::string& aSql) {
    auto rows = FServer->Exec(aSql);
    return rows.at(0).at(0).value_or("<null>");
  }

  static ::qvd::test::TqvdTestPostgres* FServer;
  static std::string FStartError;
};

::qvd::test::TqvdTestPostgres* SqlOnPostgres::FServer = nullptr;
std::string SqlOnPostgres::FStartError;

TEST_F(SqlOnPostgres, HostileValuesReadBackUnchangedUnderBothLiteralSettings) {
  const std::vector<std::string> hostile = {
      "plain",
      "it's",
      "''",
      "back\\slash",
      "\\",
      "\\\\double\\",
      "\\'",
      "'); DROP TABLE x; --",
      "line\r\nbreak\nand\rmore",
      "ação É ü 😀",
      "E'\\x41'",
      "$$dollar$$",
      "",
  };
  // With the setting off, PostgreSQL takes a backslash in a plain literal as an escape; with it
  // on, as an ordinary character. A literal right under just one of them would fail the other
  // pass.
  for (const char* setting : {"on", "off"}) {
    FServer->Exec(std::string("SET standard_conforming_strings = ") + setting);
    for (const std::string& value : hostile) {
      TSqlTree t;
      TqvdNFComSQLFactory factory;
      TqvdNFComConvertSQLOptions options;
      factory.SetOptions(&options);
      SetRecord(*t.nfcom, {});
      SetRecord(*t.det, {{"xProd", value}, {"dhEmi", ""}, {"qFat", "5"}});

      // The INSERT's RETURNING clause makes the new handle the scalar read here.
      const std::string inserted = Scalar(factory.GetSaveQuery(*t.det));
      // Changing the options after SetOptions works because the factory holds a pointer to them.
      // For handle 5 the main query ends in WHERE handle = 5, which narrows it to this row.
      options.Filter = "handle = " + inserted;
      factory.GetLoadQueries(t.tree);
      auto rows = FServer->Exec(factory.GetMainQuery());
      // The columns below follow the select list: 0 is HANDLE, 1 xProd, 2 dhEmi and 3 qFat.
      ASSERT_EQ(rows.size(), 1u) << setting << " " << value;
      EXPECT_EQ(rows[0][0].value_or("<null>"), inserted);
      EXPECT_EQ(rows[0][1].value_or("<null>"), value) << "insert, standard_conforming_strings " << setting;
      EXPECT_FALSE(rows[0][2].has_value());
      EXPECT_EQ(rows[0][3].value_or("<null>"), "5");

      t.det->Edit();
      // Filling in the handle is what turns the next save into an UPDATE.
      t.det->FieldByName("HANDLE").SetAsString(inserted);
      // Joining the value to itself puts its quotes and backslashes in the middle of the text as
      // well as at the ends.
      t.det->FieldByName("xProd").SetAsString(value + "|" + value);
      t.det->FieldByName("dhEmi").SetAsString("2024-03-01T10:00:00");
      t.det->Post();
      FServer->Exec(factory.GetSaveQuery(*t.det));
      rows = FServer->Exec(factory.GetMainQuery());
      ASSERT_EQ(rows.size(), 1u);
      EXPECT_EQ(rows[0][1].value_or("<null>"), value + "|" + value) << "update, " << setting;
      // PostgreSQL prints a timestamp with a space where the XSD form has a T.
      EXPECT_EQ(rows[0][2].value_or("<null>"), "2024-03-01 10:00:00");

      FServer->Exec(factory.GetDeleteQuery(*t.det, "NFCom"));
      EXPECT_TRUE(FServer->Exec(factory.GetMainQuery()).empty());
    }
  }
  // Nothing a value held ran as a statement.
  EXPECT_EQ(Scalar("SELECT count(*) FROM x"), "0");
}

TEST_F(SqlOnPostgres, AssociationAndSubQueriesRun) {
  TSqlTree t;
  TqvdNFComSQLFactory factory;
  TqvdNFComConvertSQLOptions options;
  options.Relationships().Lines = {"tag"};
  factory.SetOptions(&options);
  SetRecord(*t.nfcom, {});
  SetRecord(*t.det, {});
  SetRecord(*t.pair, {});
  // The host binds the named parameters; here they become numbers.
  const std::string pairInsert =
      std::regex_replace(std::regex_replace(factory.GetSaveQuery(*t.pair), std::regex(":HANDLE_det"), "4"),
                         std::regex(":HANDLE_tag"), "9");
  // Each parameter occurs more than once in the statement, and regex_replace changes all of them;
  // the colon in the pattern spares the column names. One row comes back, from RETURNING.
  EXPECT_EQ(FServer->Exec(pairInsert).size(), 1u);
  EXPECT_EQ(FServer->Exec(pairInsert).size(), 0u); // the pair exists already
  EXPECT_EQ(Scalar("SELECT count(*) FROM \"det_tag\" WHERE handle_det = 4 AND handle_tag = 9"), "1");

  factory.GetLoadQueries(t.tree);
  // Row 8 has no pair, so a query that skipped the pair table would return two rows instead of
  // one.
  FServer->Exec("CREATE TABLE \"tag\" (handle integer, ctag text); INSERT INTO \"tag\" VALUES (9, 'nove'), "
                "(8, 'oito')");
  ASSERT_EQ(factory.GetSubQueries().Lines.size(), 1u);
  // The query starts after the first "="; later ones belong to the SQL itself.
  const std::string line = factory.GetSubQueries().Lines[0];
  const std::string query =
      std::regex_replace(line.substr(line.find('=') + 1), std::regex(":MASTER_HANDLE"), "4");
  auto rows = FServer->Exec(query);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][1].value_or(""), "nove");
  // SetUp does not drop this table, so it is removed here to let a later CREATE TABLE succeed.
  FServer->Exec("DROP TABLE \"tag\"");

  FServer->Exec(std::regex_replace(factory.GetDeleteQuery(*t.pair, "det"), std::regex(":HANDLE_det"), "4"));
  EXPECT_EQ(Scalar("SELECT count(*) FROM \"det_tag\""), "0");
}

} // namespace
} // namespace qvd::nfcom
