// The dataset builder and the XML writer on small schemas written in the NFCom style: which declarations
// give datasets and fields, the guards of the walk, and how values are written.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "TqvdTempDir.h"
#include "qvd/nfcom/qvdXsdNFComCustomDataset.h"
#include "qvd/nfcom/qvdXsdNFComCustomDataset_Readers.h"
#include "qvdFiscogovFixture.h"
#include "qvdXsdNFComSampleFiller.h"

namespace qvd::nfcom {
namespace {

// Must stay defined above kDoc, whose initializer calls Schema() and so reads this string:
// namespace-scope objects of one file are initialized in the order they are written.
const std::string kNs = "http://www.portalfiscal.inf.br/nfcom";

// Wraps declarations in a schema root for the target namespace kNs. With a prefix, XML Schema
// takes that prefix and the target is the default namespace. With an empty one, XML Schema is the
// default and the target is bound to n, so aBody must then write its own type references as n:Name
// and its schema tags bare.
std::string Schema(const std::string& aBody, const std::string& aPrefix = "xs") {
  const std::string p = aPrefix.empty() ? "" : aPrefix + ":";
  const std::string decl =
      aPrefix.empty() ? "xmlns=\"http://www.w3.org/2001/XMLSchema\" xmlns:n=\"" + kNs + "\""
                      : "xmlns:" + aPrefix + "=\"http://www.w3.org/2001/XMLSchema\" xmlns=\"" + kNs + "\"";
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<" + p + "schema " + decl + " targetNamespace=\"" +
         kNs + "\" elementFormDefault=\"qualified\" attributeFormDefault=\"unqualified\">" + aBody + "</" +
         p + "schema>";
}

// The repeating and naming cases of the walk in one document.
const std::string kDoc = Schema(R"(
  <xs:simpleType name="TString"><xs:restriction base="xs:string"><xs:maxLength value="60"/></xs:restriction></xs:simpleType>
  <xs:simpleType name="TLong"><xs:restriction base="xs:string"><xs:maxLength value="500"/></xs:restriction></xs:simpleType>
  <xs:simpleType name="TUnion"><xs:union memberTypes="TString TLong"/></xs:simpleType>
  <xs:complexType name="TPessoa"><xs:sequence><xs:element name="nome" type="TString"/></xs:sequence></xs:complexType>
  <xs:element name="doc">
    <xs:complexType>
      <xs:sequence>
        <xs:element name="a0" type="TString"/>
        <xs:element name="a1" type="TString" maxOccurs="1"/>
        <xs:element name="a2" type="TString" minOccurs="0" maxOccurs="0"/>
        <xs:element name="a3" type="TString" maxOccurs="abc"/>
        <xs:element name="item" maxOccurs="unbounded">
          <xs:complexType>
            <xs:sequence>
              <xs:element name="nome" type="TString"/>
              <xs:element name="outro" type="TPessoa"/>
              <xs:element name="obs" type="TString" minOccurs="0" maxOccurs="2"/>
            </xs:sequence>
            <xs:attribute name="nItem" type="xs:string" use="required"/>
          </xs:complexType>
        </xs:element>
        <xs:sequence minOccurs="0" maxOccurs="unbounded">
          <xs:element name="tel" type="TString"/>
          <xs:element name="uf" type="TString"/>
        </xs:sequence>
        <xs:choice maxOccurs="3">
          <xs:element name="cpf" type="TString"/>
          <xs:element name="cnpj" type="TString"/>
        </xs:choice>
        <xs:element name="uni" type="TUnion" minOccurs="0"/>
        <xs:element name="longo" type="TLong" minOccurs="0"/>
        <xs:element name="ign" minOccurs="0"><xs:complexType><xs:sequence><xs:element name="x" type="TString"/></xs:sequence></xs:complexType></xs:element>
      </xs:sequence>
      <xs:attribute name="versao" type="xs:string" use="required"/>
    </xs:complexType>
  </xs:element>)");

// Gives the tests a directory for their schemas and short ways to build from them. Google Test
// makes a new fixture object for each test, so FDir and the files written to it are not shared
// between tests.
class NFComXsdBuilder : public ::qvd::test::TqvdFiscogovFixture {
protected:
  // Returns the full path of the written file. An existing file of that name is replaced, which
  // the tests use to change a schema between builds. The unnamed stream closes at the end of its
  // statement, so the text is on disk before a builder or xmllint opens the path, and binary mode
  // keeps the bytes as given.
  std::string Write(const std::string& aName, const std::string& aText) {
    const std::string path = FDir.Path() + "/" + aName;
    std::ofstream(path, std::ios::binary) << aText;
    return path;
  }
  // The file is set before the build, since the build reads it. The name is doc.xsd each time, so
  // a second Build in one test overwrites the first schema and replaces the builder's tree.
  void Build(TqvdNFComCustomXsdDataset& aBuilder, const std::string& aText,
             const std::string& aElement = "doc") {
    aBuilder.SetXsdFile(Write("doc.xsd", aText));
    aBuilder.CreateXsdDataSet(aElement);
  }
  // Runs a build that should fail and returns its message, checking on the way that the failure
  // left neither the generated flag nor a dataset behind. A build that succeeds gives "no error",
  // which then shows up in the caller's comparison. Exceptions of other types pass through and
  // fail the test.
  std::string Message(TqvdNFComCustomXsdDataset& aBuilder, const std::string& aElement = "doc") {
    try {
      aBuilder.CreateXsdDataSet(aElement);
    } catch (const EqvdXSDNFComException& e) {
      EXPECT_FALSE(aBuilder.GetDataSetsGerados());
      EXPECT_EQ(aBuilder.GetDataSetList().Count(), 0);
      return e.what();
    }
    return "no error";
  }

  ::qvd::TqvdTempDir FDir;
};

// Makes the converter factory usable for tests of the writing side: GeraXMLEnvio, CheckXsdDs and
// FeedMaps come from the base, and filling the datasets does nothing, since the tests put the rows
// in by hand.
class TTestConverter : public TqvdNFComConvertFactory {
public:
  using TqvdNFComConvertFactory::TqvdNFComConvertFactory;
  void PopulaDataSet() override {}
};

// Keeps the order of the list, so comparisons against it check the order in which the walk created
// the datasets as well as their names.
std::vector<std::string> Names(TqvdNFComCustomXsdDataset& aBuilder) {
  std::vector<std::string> names;
  for (int32_t i = 0; i < aBuilder.GetDataSetList().Count(); ++i)
    names.push_back(aBuilder.GetDataSetList().GetItems(i).Name());
  return names;
}

// Of the elements in kDoc, item (unbounded), obs (2), the inner sequence (unbounded) and the
// choice (3) may occur more than once and become datasets. a1 with maxOccurs 1, a2 with 0 and a3
// with the unreadable "abc" stay plain fields of doc.
TEST_F(NFComXsdBuilder, RepeatingElementsAndGroupsGetDatasetsOthersFields) {
  TqvdNFComCustomXsdDataset builder;
  // The path is written in capitals while the schema has doc/ign: ignored paths are matched
  // without regard to case.
  builder.SetIgnoredXPaths({"DOC/IGN"});
  // Debug mode fills the log that the last checks of this test read; without it the log stays
  // empty, as the field length test shows.
  builder.SetDebugMode(true);
  Build(builder, kDoc);
  // The walk goes depth first: obs, nested in item, comes before the groups that follow item.
  // Groups have no name in the schema and are numbered as they are met, the sequence first and the
  // choice second.
  EXPECT_EQ(Names(builder), (std::vector<std::string>{"doc", "item", "obs", "_AnonDS1", "_AnonDS2"}));
  TQvdXSDNFComClientDataSet& doc = *builder.GetDsPrincipal();
  for (const char* name : {"a0", "a1", "a2", "a3", "uni", "longo", "versao"})
    EXPECT_NE(doc.FindField(name), nullptr) << name;
  // Ignoring an element drops its whole subtree, so its child x must not turn up in doc either, as
  // it would for an element that is merely flattened.
  EXPECT_EQ(doc.FindField("ign"), nullptr);
  EXPECT_EQ(doc.FindField("x"), nullptr);
  ::qvd::TqvdField& versao = doc.FieldByName("versao");
  EXPECT_EQ(XSDNFComFieldOf(versao).GetXPath(), std::vector<std::string>{"doc/@versao"});
  // Field lengths are not asked for in this test, so the string field gets the default width of
  // 255.
  EXPECT_EQ(versao.Size(), 255);
  // A union has no single base to name, so its field reports plain "string". A restriction reports
  // its base as the schema writes it, prefix included, as a0 does on the next line.
  EXPECT_EQ(XSDNFComFieldOf(doc.FieldByName("uni")).GetXsdType(), "string");
  EXPECT_EQ(XSDNFComFieldOf(doc.FieldByName("a0")).GetXsdType(), "xs:string");
  // Fields in order: own handle, then schema order with link fields where the child datasets stand.
  std::vector<std::string> fields;
  for (size_t i = 0; i < doc.FieldCount(); ++i)
    fields.push_back(doc.Fields(i).FieldName());
  // A link field bears the name of its child dataset and stands where the child is declared, so
  // the order of fields is also the order of the written XML. The ignored element leaves no place
  // between longo and versao, and the attribute comes last because it is declared after the
  // sequence.
  EXPECT_EQ(fields, (std::vector<std::string>{"XSDDS_ID", "a0", "a1", "a2", "a3", "item", "_AnonDS1",
                                              "_AnonDS2", "uni", "longo", "versao"}));

  // Datasets are found by name without regard to case.
  TQvdXSDNFComClientDataSet& item = *builder.GetDataSetByName("ITEM");
  EXPECT_EQ(item.GetXPath(), "doc/item");
  EXPECT_EQ(item.MasterName(), "doc");
  // A detail's key to its master is named XSDDS_ID_ plus the master's name; the index on it ties
  // the rows of item to their row of doc.
  EXPECT_EQ(item.IndexFieldNames(), "XSDDS_ID_doc");
  // A second "nome" in one dataset is numbered; its label keeps the schema name.
  EXPECT_EQ(XSDNFComFieldOf(item.FieldByName("nome")).GetXPath()[0], "doc/item/nome");
  // The element outro occurs once at most, so it gets no dataset: its child is flattened into item
  // and meets the nome already there. The path, not the field name, tells the writer to put the
  // value back inside outro.
  EXPECT_EQ(XSDNFComFieldOf(item.FieldByName("nome1")).GetXPath()[0], "doc/item/outro/nome");
  EXPECT_EQ(item.FieldByName("nome1").DisplayLabel(), "nome");
  EXPECT_EQ(XSDNFComFieldOf(item.FieldByName("nItem")).GetXPath()[0], "doc/item/@nItem");
  // A repeating element of simple type: a dataset whose one data field bears its name.
  TQvdXSDNFComClientDataSet& obs = *builder.GetDataSetByXPath("doc/item/obs");
  // The master is the nearest enclosing dataset, here item and not the root.
  EXPECT_EQ(obs.MasterName(), "item");
  EXPECT_NE(obs.FindField("obs"), nullptr);
  // The group's dataset name serves as a step in the path although no such element exists in a
  // document; the writer removes that step and leaves the members in the parent.
  EXPECT_EQ(XSDNFComFieldOf(builder.GetDataSetByName("_AnonDS1")->FieldByName("tel")).GetXPath()[0],
            "doc/_AnonDS1/tel");
  EXPECT_EQ(builder.GetDataSetByName("_AnonDS2")->GetXPath(), "doc/_AnonDS2");
  EXPECT_NE(builder.GetLog().find("NOVO DATASET - nome: item, xpath: doc/item"), std::string::npos);
  EXPECT_NE(builder.GetLog().find("\tCreate Field - nome: nItem, tipo: xs:string, xpath: doc/item/@nItem"),
            std::string::npos);
}

TEST_F(NFComXsdBuilder, FieldLengthsFromTheSchemaWhenAsked) {
  TqvdNFComCustomXsdDataset builder;
  Build(builder, kDoc);
  // The type allows 500 characters, but the schema's lengths count only once SetUseFieldLength is
  // on.
  EXPECT_EQ(builder.GetDsPrincipal()->FieldByName("longo").Size(), 255);
  EXPECT_EQ(builder.GetLog(), "");
  builder.SetUseFieldLength(true);
  builder.SetStartNode("doc");
  // The flag was set after the first build, so the tree is built again before the fields are
  // looked at. The main dataset is fetched anew below, because a rebuild makes new datasets.
  builder.CreateXsdDataSet("doc");
  // With lengths in use, the 500 characters of TLong are given a blob field, while the 60 of
  // TString stay a string field of that size.
  EXPECT_NE(dynamic_cast<TqvdXSDNFComBlobField*>(&builder.GetDsPrincipal()->FieldByName("longo")), nullptr);
  EXPECT_EQ(builder.GetDsPrincipal()->FieldByName("a0").Size(), 60);
}

// The test turns kDoc's body into the unprefixed style by text replacement, in three steps: strip
// xs:, prefix the single type references, then prefix the union's member list. The result must
// give the same datasets as the prefixed schema.
TEST_F(NFComXsdBuilder, SchemaWrittenWithoutPrefixBuildsTheSameRepeatingGroups) {
  // The same document with the XML Schema namespace as default and the target under the prefix n.
  std::string body = kDoc.substr(kDoc.find("<xs:simpleType name=\"TString\""));
  // Cuts the closing root tag, since Schema() adds a root of its own around the text.
  body = body.substr(0, body.rfind("</xs:schema>"));
  std::string text;
  for (size_t i = 0; i < body.size(); ++i) {
    if (body.compare(i, 3, "xs:") == 0) {
      // Together with the loop's own step this skips three characters: for "xs:element" at index
      // 0, i becomes 2, then 3, and copying goes on at the "e". The prefix inside values goes too,
      // so type="xs:string" becomes type="string", which the default namespace now resolves.
      i += 2;
      continue;
    }
    text += body[i];
  }
  // The inner loop ends because a replaced reference no longer matches the search text. For
  // type="TLong" it replaces 5 + 7 = 12 characters by type="n:TLong"; type + 1 skips the opening
  // quote, which the new text already has.
  for (const char* type : {"\"TString\"", "\"TLong\"", "\"TUnion\"", "\"TPessoa\""})
    for (size_t at; (at = text.find(std::string("type=") + type)) != std::string::npos;)
      text.replace(at, 5 + std::string(type).size(), std::string("type=\"n:") + (type + 1));
  // The list of two names in one pair of quotes is not caught by the loop above. The 27 characters
  // replaced are memberTypes= (12) and the quoted list (15).
  for (size_t at; (at = text.find("memberTypes=\"TString TLong\"")) != std::string::npos;)
    text.replace(at, 27, "memberTypes=\"n:TString n:TLong\"");
  TqvdNFComCustomXsdDataset builder;
  builder.SetIgnoredXPaths({"doc/ign"});
  Build(builder, Schema(text, ""));
  EXPECT_EQ(Names(builder), (std::vector<std::string>{"doc", "item", "obs", "_AnonDS1", "_AnonDS2"}));
  EXPECT_NE(builder.GetDataSetByName("_AnonDS1")->FindField("uf"), nullptr);
  // The prefix comes with its colon, ready to be put before a name.
  EXPECT_EQ(builder.ObterPrefixoDoNode("doc/item", false), "n:");
  EXPECT_EQ(builder.ObterPrefixoDoNode("doc/item", true), "n:");

  // Written with the schema's own prefix when asked.
  builder.SetUseNamespacePrefixes(true);
  TQvdXSDNFComClientDataSet& doc = *builder.GetDsPrincipal();
  doc.Append();
  doc.FieldByName("versao").SetAsString("1.00");
  doc.FieldByName("a0").SetAsString("v");
  doc.Post();
  // Keeps fields without a value out of the document. Without this hook every field of a row is
  // written, empty or not, and the expected text would need all the other elements too.
  builder.SetBeforeReadRecord(test::OnlyFilledFields);
  // The elements take the prefix n because this schema binds its target namespace to it. The
  // attribute stays bare: unqualified attributes belong to no namespace.
  EXPECT_EQ(TTestConverter(&builder).GeraXMLEnvio(),
            "<n:doc xmlns:n=\"" + kNs + "\" versao=\"1.00\"><n:a0>v</n:a0></n:doc>\r\n");
}

// The includes form a circle, t1 to t2 and back, and t2 names t1 twice. Loading must end, and each
// file must appear once in the list, in the order in which it was first met, with the main schema
// at the front.
TEST_F(NFComXsdBuilder, SchemasThatIncludeEachOtherAreLoadedOnce) {
  Write(
      "t1.xsd",
      Schema(
          R"(<xs:include schemaLocation="t2.xsd"/><xs:simpleType name="T1"><xs:restriction base="xs:string"/></xs:simpleType>)"));
  Write(
      "t2.xsd",
      Schema(
          R"(<xs:include schemaLocation="t1.xsd"/><xs:include schemaLocation="t1.xsd"/><xs:simpleType name="T2"><xs:restriction base="xs:string"/></xs:simpleType>)"));
  TqvdNFComCustomXsdDataset builder;
  builder.SetXsdFile(Write(
      "both.xsd",
      Schema(
          R"(<xs:include schemaLocation="t1.xsd"/><xs:include schemaLocation="t2.xsd"/><xs:element name="doc"><xs:complexType><xs:sequence><xs:element name="a" type="T1"/><xs:element name="b" type="T2"/></xs:sequence></xs:complexType></xs:element>)")));
  builder.CreateXsdDataSet("doc");
  ASSERT_EQ(builder.GetXmlSchemas().Count(), 3u);
  EXPECT_EQ(builder.GetXmlSchemas().GetItems(0).XmlSchemaName, "both.xsd");
  EXPECT_EQ(builder.GetXmlSchemas().GetItems(1).XmlSchemaName, "t1.xsd");
  EXPECT_EQ(builder.GetXmlSchemas().GetItems(2).XmlSchemaName, "t2.xsd");
  // T2 is found through an include, and its field still reports the base type that the included
  // file gives.
  EXPECT_EQ(XSDNFComFieldOf(builder.GetDsPrincipal()->FieldByName("b")).GetXsdType(), "xs:string");
}

TEST_F(NFComXsdBuilder, SchemasAreParsedOnceAndAgainWhenAFileTheyCameFromChanges) {
  // Makes the included schema with the given fields in TDoc. The main schema never changes in this
  // test, so a new field list can come only from reading inc.xsd again.
  const auto withType = [](const std::string& aFields) {
    return Schema(R"(<xs:complexType name="TDoc"><xs:sequence>)" + aFields +
                  "</xs:sequence></xs:complexType>");
  };
  Write("inc.xsd", withType(R"(<xs:element name="a" type="xs:string"/>)"));
  // late.xsd does not exist yet: its include is skipped, and the parsed set must still notice when
  // the file appears later.
  const std::string main = Write(
      "main.xsd",
      Schema(
          R"(<xs:include schemaLocation="inc.xsd"/><xs:include schemaLocation="late.xsd"/><xs:element name="doc" type="TDoc"/>)"));
  // Only a file untouched for a second is trusted by its stamp.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  // Builds from main.xsd and gives the field names of the root dataset, of which the first is the
  // dataset's own handle.
  const auto fields = [&](TqvdNFComCustomXsdDataset& aBuilder) {
    aBuilder.SetXsdFile(main);
    aBuilder.CreateXsdDataSet("doc");
    std::vector<std::string> names;
    for (size_t i = 0; i < aBuilder.GetDsPrincipal()->FieldCount(); ++i)
      names.push_back(aBuilder.GetDsPrincipal()->Fields(i).FieldName());
    return names;
  };
  TqvdNFComCustomXsdDataset first, second;
  EXPECT_EQ(fields(first), (std::vector<std::string>{"XSDDS_ID", "a"}));
  EXPECT_EQ(fields(second), (std::vector<std::string>{"XSDDS_ID", "a"}));
  ASSERT_EQ(second.GetXmlSchemas().Count(), 2u);
  // Both builders are alive here, so equal addresses mean one shared object and not memory used
  // again. Item 1 is the included schema; item 0 is the main one.
  EXPECT_EQ(&first.GetXmlSchemas().GetItems(1), &second.GetXmlSchemas().GetItems(1)) << "parsed once";

  // Builders on other threads share the parsed schemas and build the same tree.
  std::vector<std::thread> threads;
  // The threads count their matching builds and the check is made once after the join: 4 threads
  // with 10 builds each give 40. The counter is atomic because all four add to it.
  std::atomic<int> same{0};
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 10; ++i) {
        TqvdNFComCustomXsdDataset builder;
        same += fields(builder) == std::vector<std::string>{"XSDDS_ID", "a"};
      }
    });
  // The threads hold references to locals of this test, so they must end before those go out of
  // scope and before the counter is compared.
  for (std::thread& thread : threads)
    thread.join();
  EXPECT_EQ(same, 40);

  // The included schema changes: the next build reads it; so when the include that was missing appears.
  Write("inc.xsd",
        withType(R"(<xs:element name="a" type="xs:string"/><xs:element name="b" type="xs:string"/>)"));
  TqvdNFComCustomXsdDataset third;
  // Uses a fresh builder, so the field b can appear only if the shared parsed schemas were found
  // out of date.
  EXPECT_EQ(fields(third), (std::vector<std::string>{"XSDDS_ID", "a", "b"}));
  EXPECT_EQ(third.GetXmlSchemas().Count(), 2u);
  // An empty schema adds no field, so the field list stays the same and the count of three schemas
  // alone shows that the new file was loaded.
  Write("late.xsd", Schema(""));
  TqvdNFComCustomXsdDataset fourth;
  EXPECT_EQ(fields(fourth), (std::vector<std::string>{"XSDDS_ID", "a", "b"}));
  EXPECT_EQ(fourth.GetXmlSchemas().Count(), 3u);
  EXPECT_EQ(first.GetDsPrincipal()->FieldCount(), 2u) << "a built tree stays as it was built";
}

// One builder goes through all the failures in turn, which also shows that a failed build does not
// stop it from being pointed at another file and tried again.
TEST_F(NFComXsdBuilder, FailuresNameTheirCauseAndLeaveTheBuilderEmpty) {
  TqvdNFComCustomXsdDataset builder;
  EXPECT_EQ(Message(builder), "Arquivo XSD não configurado.");
  builder.SetXsdFile(FDir.Path() + "/none.xsd");
  EXPECT_EQ(Message(builder), "Arquivo de Schema XML não encontrado");
  // From here the file is good and the cause lies in the names asked for: first an element that
  // the schema lacks, then a start node that it lacks.
  builder.SetXsdFile(Write("doc.xsd", kDoc));
  EXPECT_EQ(Message(builder, "outro"), "Nome do elemento \"outro\" não encontrado no Schema XML");
  builder.SetStartNode("nada");
  EXPECT_EQ(Message(builder), "Nó de início \"nada\" não encontrado no Schema XML");
  EXPECT_EQ(builder.GetDataSetList().Count(), 0);

  // A type that contains itself, directly or through another type.
  for (
      const std::string& body :
      {std::string(
           R"(<xs:complexType name="TNo"><xs:sequence><xs:element name="filho" type="TNo" minOccurs="0"/></xs:sequence></xs:complexType><xs:element name="doc" type="TNo"/>)"),
       std::string(
           R"(<xs:complexType name="TA"><xs:sequence><xs:element name="b" type="TB"/></xs:sequence></xs:complexType><xs:complexType name="TB"><xs:sequence><xs:element name="a" type="TA"/></xs:sequence></xs:complexType><xs:element name="doc" type="TA"/>)")}) {
    // The two bodies differ in length, so each case gets a file name of its own.
    builder.SetXsdFile(Write("rec" + std::to_string(body.size()) + ".xsd", Schema(body)));
    // Clears the start node "nada" left from above, which these schemas do not have either; the
    // failure to be seen here is the recursion.
    builder.SetStartNode("");
    const std::string message = Message(builder);
    EXPECT_NE(message.find("contém a si mesma no Schema XML"), std::string::npos) << message;
  }

  // A missing include is skipped; the reference that needed it names the file that differs only in case.
  Write("Tipos_v1.00.xsd",
        Schema(R"(<xs:simpleType name="TAlgo"><xs:restriction base="xs:string"/></xs:simpleType>)"));
  // TAlgo is declared only in a file whose name begins with a capital T, while the include writes
  // it in small letters. The second include is a web address, which must be passed over without
  // being offered as an explanation in the message.
  builder.SetXsdFile(Write(
      "inc.xsd",
      Schema(
          R"(<xs:include schemaLocation="tipos_v1.00.xsd"/><xs:include schemaLocation="http://example.invalid/x.xsd"/><xs:element name="doc"><xs:complexType><xs:sequence><xs:element name="a" type="TAlgo"/></xs:sequence></xs:complexType></xs:element>)")));
  builder.SetStartNode("");
  const std::string message = Message(builder);
  // A result of 0 from rfind with start position 0 means that the message begins with this text;
  // what follows it is checked separately.
  EXPECT_EQ(message.rfind("Referência \"TAlgo\" não encontrada", 0), 0u) << message;
  EXPECT_NE(message.find("\"Tipos_v1.00.xsd\""), std::string::npos) << message;
  EXPECT_EQ(message.find("example.invalid"), std::string::npos) << message;
}

TEST_F(NFComXsdBuilder, WalkDeeperThanAnyRealSchemaIsRefused) {
  // A chain of named types: each level is shallow in its file, the walk through them is not.
  std::string body;
  // Half as many types as the limit are enough to pass it, because a type costs the walk more than
  // one level: its sequence and its element lie between it and the next type. A change in how
  // levels are counted can make this chain too short.
  const int levels = cqvdMaxSchemaDepth / 2;
  // Type Ti holds one element of type T(i+1), and the last one holds an xs:string. The chain
  // therefore ends and contains no cycle, so the depth limit has to refuse it and not the check
  // for types that contain themselves.
  for (int i = 0; i < levels; ++i)
    body += "<xs:complexType name=\"T" + std::to_string(i) +
            "\"><xs:sequence><xs:element name=\"e\" type=\"" +
            (i + 1 < levels ? "T" + std::to_string(i + 1) : std::string("xs:string")) +
            "\"/></xs:sequence></xs:complexType>";
  TqvdNFComCustomXsdDataset builder;
  builder.SetXsdFile(Write("deep.xsd", Schema(body + "<xs:element name=\"doc\" type=\"T0\"/>")));
  const std::string message = Message(builder);
  EXPECT_NE(message.find("níveis de aninhamento"), std::string::npos) << message;
}

// Two types that contain each other as repeating elements: the second meeting makes an associative dataset
// instead of walking on, and the writer relates the rows through it.
TEST_F(NFComXsdBuilder, ManyToManyTypesMeetThroughAnAssociativeDataset) {
  TqvdNFComCustomXsdDataset builder;
  // The writer relates rows by a column named HANDLE, which the host adds.
  builder.SetBeforeCreateNewDataSet([](TQvdXSDNFComClientDataSet& aDataSet) {
    // The callback must be set before the build, as it runs while the datasets are being created.
    // The associative dataset is left without a HANDLE: it holds just the keys of the two sides.
    if (aDataSet.Name() == "a" || aDataSet.Name() == "b")
      aDataSet.AttachField(
          std::make_unique<::qvd::TqvdField>(aDataSet, "HANDLE", ::qvd::TqvdFieldType::ftInteger, 0));
  });
  Build(builder, Schema(R"(
    <xs:complexType name="TA"><xs:sequence><xs:element name="va" type="xs:string"/><xs:element name="b" type="TB" minOccurs="0" maxOccurs="unbounded"/></xs:sequence></xs:complexType>
    <xs:complexType name="TB"><xs:sequence><xs:element name="vb" type="xs:string"/><xs:element name="a" type="TA" minOccurs="0" maxOccurs="unbounded"/></xs:sequence></xs:complexType>
    <xs:element name="doc"><xs:complexType><xs:sequence><xs:element name="a" type="TA" maxOccurs="unbounded"/></xs:sequence></xs:complexType></xs:element>)"));
  // The walk goes from doc to a to b, and there meets TA again. The pair is recorded as a_b and
  // the walk does not go down a second time.
  EXPECT_EQ(Names(builder), (std::vector<std::string>{"doc", "a", "b", "a_b"}));
  TQvdXSDNFComClientDataSet& a = *builder.GetDataSetByName("a");
  TQvdXSDNFComClientDataSet& b = *builder.GetDataSetByName("b");
  TQvdXSDNFComClientDataSet& ab = *builder.GetDataSetByName("a_b");
  EXPECT_TRUE(ab.Associativo());
  // The dataset name joins the two element names, and the type name joins the two schema types.
  EXPECT_EQ(ab.GetTypeName(), "TA_TB");
  EXPECT_EQ(ab.MasterName(), "a");
  // No element of a document stands for the association, so it has no path and writes nothing
  // itself.
  EXPECT_EQ(ab.GetXPath(), "");
  EXPECT_EQ(a.AssociationName(), "a_b");
  EXPECT_EQ(b.AssociationName(), "a_b");
  // A row of b can belong to several rows of a, so b hangs under no master; the rows of a_b say
  // where it is written.
  EXPECT_EQ(b.MasterName(), "");
  EXPECT_TRUE(static_cast<TQvdNFComFieldLink&>(a.FieldByName("b")).Bidirecional());
  EXPECT_TRUE(static_cast<TQvdNFComFieldLink&>(b.FieldByName("a")).Bidirecional());

  // a1 relates to b1 and b2, a2 to nothing; the row of b that no association names is written nowhere.
  TQvdXSDNFComClientDataSet& doc = *builder.GetDsPrincipal();
  // The root row is posted first, so that the rows of a have a document to belong to.
  doc.Append();
  doc.Post();
  for (const auto& [handle, value] : std::vector<std::pair<int, std::string>>{{1, "a1"}, {2, "a2"}}) {
    a.Append();
    a.FieldByName("HANDLE").SetAsInteger(handle);
    a.FieldByName("va").SetAsString(value);
    a.Post();
  }
  for (const auto& [handle, value] :
       std::vector<std::pair<int, std::string>>{{7, "b1"}, {8, "b2"}, {9, "b3"}}) {
    // The handles 7 to 9 share no value with those of a, so a mix-up of the two key columns would
    // change the output.
    b.Append();
    b.FieldByName("HANDLE").SetAsInteger(handle);
    b.FieldByName("vb").SetAsString(value);
    b.Post();
  }
  // Gives the pairs (1, 7) and (1, 8). The key of a is set by hand, since the current row of a is
  // the last one posted, with handle 2.
  for (int related : {7, 8}) {
    ab.Append();
    ab.FieldByName("XSDDS_ID_a").SetAsInteger(1);
    ab.FieldByName("XSDDS_ID_b").SetAsInteger(related);
    ab.Post();
  }
  builder.SetBeforeReadRecord(test::OnlyFilledFields);
  const std::string xml = TTestConverter(&builder).GeraXMLEnvio();
  // a1 holds b1 and b2 through its two pairs. a2 has no pair and gets no b, and b3, with handle 9,
  // is in no pair. HANDLE itself is not written: the host added it, and the schema has no element
  // for it.
  EXPECT_EQ(xml, "<doc xmlns=\"" + kNs +
                     "\"><a><va>a1</va><b><vb>b1</vb></b><b><vb>b2</vb></b></a><a><va>a2</va></a></doc>\r\n");
  // The filters the walk set are gone: every row of b shows again, and a second walk writes the same.
  EXPECT_EQ(b.RecordCount(), 3u);
  EXPECT_EQ(ab.RecordCount(), 2u);
  EXPECT_EQ(TTestConverter(&builder).GeraXMLEnvio(), xml);
}

// ---- XML generation

class NFComXsdWriter : public NFComXsdBuilder {
protected:
  // A fatal failure in the base SetUp returns from that function alone, so it is asked for here
  // before a tree is built on a fixture that is not ready.
  void SetUp() override {
    NFComXsdBuilder::SetUp();
    if (HasFatalFailure())
      return;
    // Keeps ign out of the tree, so that the expected documents, above all those with the empty
    // fields written, need not hold it.
    FBuilder.SetIgnoredXPaths({"doc/ign"});
    Build(FBuilder, kDoc);
  }
  // Looks the dataset up at each call, so it follows a rebuilt tree, unlike a reference kept from
  // before. The name must exist in the tree, as the result is dereferenced at once.
  TQvdXSDNFComClientDataSet& Ds(const char* aName) { return *FBuilder.GetDataSetByName(aName); }
  // The dataset must be in an Append or Edit when this is called, and the caller posts the row.
  void Set(TQvdXSDNFComClientDataSet& aDs, const char* aField, const std::string& aValue) {
    aDs.FieldByName(aField).SetAsString(aValue);
  }
  // Every document written is well-formed for an independent parser.
  std::string Xml() {
    // A new converter for each call keeps state of an earlier run out of the result; tests about
    // reuse hold a converter of their own. If writing throws, the exception leaves before any file
    // is made, which the error tests rely on.
    const std::string xml = TTestConverter(&FBuilder).GeraXMLEnvio();
    const std::string path = Write("generated.xml", xml);
    // Needs xmllint on the path: a missing program gives a nonzero result as well and fails the
    // test.
    EXPECT_EQ(std::system(("xmllint --noout " + path).c_str()), 0) << xml;
    return xml;
  }
  void OnlyFilled() { FBuilder.SetBeforeReadRecord(test::OnlyFilledFields); }
  // Checks a document against the schema itself, beyond being well-formed. The document must hold
  // no a3, as that declaration is cut from the schema used here.
  void Valid(const std::string& aXml) {
    const std::string doc = Write("out.xml", aXml);
    // The walk's fixture less the element whose maxOccurs no validator accepts.
    std::string schema = kDoc;
    // Erases from the start of a3 up to the start of item, its next sibling in kDoc. Moving either
    // declaration in kDoc breaks this cut.
    schema.erase(schema.find("<xs:element name=\"a3\""),
                 schema.find("<xs:element name=\"item\"") - schema.find("<xs:element name=\"a3\""));
    const std::string xsd = Write("valid.xsd", schema);
    EXPECT_EQ(std::system(("xmllint --noout --schema " + xsd + " " + doc).c_str()), 0) << aXml;
  }

  TqvdNFComCustomXsdDataset FBuilder;
};

TEST_F(NFComXsdWriter, EmptyTreeWritesTheRootAlone) {
  FBuilder.SetXMLHeader("<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
  // A line is a name, an equals sign and a value with or without double quotes; the quotes are
  // taken off before the value is written.
  FBuilder.SetRootAttributes({"versao=\"1.00\"", "x=a b"});
  // No dataset has a row, yet the root element appears with its namespace and the given
  // attributes. The field versao adds nothing, since there is no record to read it from.
  EXPECT_EQ(Xml(), "<?xml version=\"1.0\" encoding=\"UTF-8\"?><doc xmlns=\"" + kNs +
                       "\" versao=\"1.00\" x=\"a b\"/>\r\n");
  EXPECT_EQ(FBuilder.GetRootAttributesText(), "versao=1.00;x=a b");
}

TEST_F(NFComXsdWriter, RecordsBecomeSiblingsInOrderAndGroupsLeaveNoTag) {
  OnlyFilled();
  TQvdXSDNFComClientDataSet& doc = Ds("doc");
  // The root row stays open until all the details are in, and a detail row goes under the row its
  // master is on at that moment.
  doc.Append();
  Set(doc, "versao", "1.00");
  Set(doc, "a0", "primeiro");
  Set(doc, "a1", "segundo");
  for (const char* n : {"1", "2", "3"}) {
    TQvdXSDNFComClientDataSet& item = Ds("item");
    item.Append();
    Set(item, "nItem", n);
    Set(item, "nome", std::string("n") + n);
    Set(item, "nome1", "o");
    item.Post();
    // The second item is still the current row of its dataset here, so both obs rows belong to it
    // and appear inside that item alone.
    if (std::string(n) == "2")
      for (const char* o : {"x", "y"}) {
        Ds("obs").Append();
        Set(Ds("obs"), "obs", o);
        Ds("obs").Post();
      }
  }
  for (const char* t : {"t1", "t2"}) {
    Ds("_AnonDS1").Append();
    Set(Ds("_AnonDS1"), "tel", t);
    Set(Ds("_AnonDS1"), "uf", "PR");
    Ds("_AnonDS1").Post();
  }
  Ds("_AnonDS2").Append();
  Set(Ds("_AnonDS2"), "cnpj", "1");
  Ds("_AnonDS2").Post();
  doc.Post();
  const std::string xml = Xml();
  // Rows of one dataset become siblings in the order of insertion, and nome1 goes back into outro.
  // The groups leave their members directly in doc: two pairs of tel and uf, then the cnpj of the
  // choice.
  EXPECT_EQ(
      xml, "<doc xmlns=\"" + kNs +
               "\" versao=\"1.00\"><a0>primeiro</a0><a1>segundo</a1>"
               "<item nItem=\"1\"><nome>n1</nome><outro><nome>o</nome></outro></item>"
               "<item nItem=\"2\"><nome>n2</nome><outro><nome>o</nome></outro><obs>x</obs><obs>y</obs></item>"
               "<item nItem=\"3\"><nome>n3</nome><outro><nome>o</nome></outro></item>"
               "<tel>t1</tel><uf>PR</uf><tel>t2</tel><uf>PR</uf><cnpj>1</cnpj></doc>\r\n");
  Valid(xml);
  // A second run must give the same text, so the first one may not leave datasets filtered or
  // records used up.
  EXPECT_EQ(Xml(), xml);
}

// The document has no element for a repeating group: the reader finds each occurrence from its members, a
// new one starting when a member comes again or out of order, and the writer gives the same text back.
TEST_F(NFComXsdWriter, RepeatingGroupsAreReadBackFromTheirMembers) {
  OnlyFilled();
  const std::string head = "<doc xmlns=\"" + kNs +
                           "\" versao=\"1.00\"><a0>p</a0><a1>s</a1>"
                           "<item nItem=\"1\"><nome>n</nome><outro><nome>o</nome></outro></item>";
  struct TCase {
    std::string Body;
    std::vector<std::string> Groups; // the rows of _AnonDS1, then "|" and the rows of _AnonDS2
  };
  // In the first case cnpj is followed by cpf, which the schema declares earlier, so the reader
  // starts a new row: "1", then "2". In the second, the repeated cpf starts a row, but the cnpj
  // after it is in order and joins it, giving "4 5".
  const std::vector<TCase> cases = {
      {"<tel>t1</tel><uf>PR</uf><tel>t2</tel><uf>SC</uf><cnpj>1</cnpj><cpf>2</cpf>",
       {"t1 PR", "t2 SC", "|", "1", "2"}},
      {"<cpf>3</cpf><cpf>4</cpf><cnpj>5</cnpj><longo>l</longo>", {"|", "3", "4 5"}},
      {"<tel>t1</tel><uf>PR</uf><cpf>6</cpf><uni>u</uni>", {"t1 PR", "|", "6"}},
  };
  // Joins the filled fields of each row with blanks. The list names the members of both groups;
  // FindField gives null for those that a dataset lacks, so one lambda serves both.
  auto rows = [&](const char* aName, std::vector<std::string>& aRows) {
    TQvdXSDNFComClientDataSet& ds = Ds(aName);
    for (ds.First(); !ds.Eof(); ds.Next()) {
      std::string row;
      for (const char* field : {"tel", "uf", "cpf", "cnpj"})
        if (::qvd::TqvdField* f = ds.FindField(field); f && !f->AsString().empty())
          row += (row.empty() ? "" : " ") + f->AsString();
      aRows.push_back(row);
    }
  };
  for (const TCase& c : cases) {
    const std::string text = head + c.Body + "</doc>\r\n";
    Valid(text);
    // All cases use the same tree, so the rows of the case before are removed first.
    FBuilder.GetDataSetList().CleanDataSetsInList();
    TQvdNFComConvertXMLToDataSet reader(&FBuilder);
    reader.SetFileContent(text);
    reader.PopulaDataSet();
    std::vector<std::string> groups;
    rows("_AnonDS1", groups);
    // The separator is added even when the first group has no rows, so an expected list can begin
    // with it, as the second case does.
    groups.push_back("|");
    rows("_AnonDS2", groups);
    EXPECT_EQ(groups, c.Groups) << c.Body;
    EXPECT_EQ(Xml(), text);
  }
}

// A group inside a group, and a repeating element inside a group: the members find the occurrence of each
// level they belong to.
TEST_F(NFComXsdBuilder, NestedRepeatingGroupsAreReadBack) {
  // The outer sequence repeats by k; inside it stand a choice of p and q that may occur twice and
  // an element r that may occur three times. This gives a group _AnonDS1 with the details _AnonDS2
  // and r.
  const std::string schema = Schema(R"(
  <xs:element name="doc">
    <xs:complexType>
      <xs:sequence>
        <xs:element name="a" type="xs:string"/>
        <xs:sequence maxOccurs="unbounded">
          <xs:element name="k" type="xs:string"/>
          <xs:choice maxOccurs="2">
            <xs:element name="p" type="xs:string"/>
            <xs:element name="q" type="xs:string"/>
          </xs:choice>
          <xs:element name="r" type="xs:string" minOccurs="0" maxOccurs="3"/>
        </xs:sequence>
        <xs:element name="z" type="xs:string" minOccurs="0"/>
      </xs:sequence>
    </xs:complexType>
  </xs:element>)");
  TqvdNFComCustomXsdDataset builder;
  Build(builder, schema);
  builder.SetBeforeReadRecord(test::OnlyFilledFields);
  const std::string text = "<doc xmlns=\"" + kNs +
                           "\"><a>1</a><k>k1</k><q>q1</q><p>p1</p><r>r1</r><r>r2</r>"
                           "<k>k2</k><p>p2</p><k>k3</k><q>q3</q><z>z</z></doc>\r\n";
  const std::string xsd = Write("nested.xsd", schema);
  const std::string doc = Write("nested.xml", text);
  // Asserted before reading: if the sample did not fit its own schema, the grouping checked below
  // would prove nothing.
  ASSERT_EQ(std::system(("xmllint --noout --schema " + xsd + " " + doc).c_str()), 0);
  TQvdNFComConvertXMLToDataSet reader(&builder);
  reader.SetFileContent(text);
  reader.PopulaDataSet();
  // Per occurrence of the outer group: its k, the records of the choice, the r records.
  auto values = [&](const char* aName) {
    // The details show the rows that belong to the current row of the outer group, so this
    // collects the values of one occurrence and must be called while the loop below stands on it.
    std::string text;
    TQvdXSDNFComClientDataSet& ds = *builder.GetDataSetByName(aName);
    for (ds.First(); !ds.Eof(); ds.Next())
      for (const char* name : {"p", "q", "r"})
        if (::qvd::TqvdField* field = ds.FindField(name); field && !field->AsString().empty())
          text += (text.empty() ? "" : " ") + field->AsString();
    return text;
  };
  std::vector<std::string> occurrences;
  TQvdXSDNFComClientDataSet& outer = *builder.GetDataSetByName("_AnonDS1");
  for (outer.First(); !outer.Eof(); outer.Next())
    occurrences.push_back(outer.FieldByName("k").AsString() + "|" + values("_AnonDS2") + "|" + values("r"));
  // In the first occurrence q1 comes before p1, against the order in the choice, so they are two
  // records, "q1 p1" in reading order. A new k opens the next occurrence. The element z lies
  // outside the group and belongs to no row of it.
  EXPECT_EQ(occurrences, (std::vector<std::string>{"k1|q1 p1|r1 r2", "k2|p2|", "k3|q3|"}));
  EXPECT_EQ(TTestConverter(&builder).GeraXMLEnvio(), text);
}

TEST_F(NFComXsdWriter, ValuesAreEscapedOnceAndKeptInUtf8) {
  OnlyFilled();
  TQvdXSDNFComClientDataSet& doc = Ds("doc");
  doc.Append();
  Set(doc, "versao", "a\"b'c");
  Set(doc, "a0", "x < y & \"z\" 'w' ação");
  Set(doc, "a1", "<![CDATA[a<b]]>");
  // The characters ]]> cannot stand inside a section, so the writer splits them: ]] ends the first
  // section and > opens the second.
  Set(doc, "a2", "<![CDATA[p]]>q]]>");
  // The value already holds a reference and is written as it stands; escaping its ampersand again
  // would give &amp;amp;.
  Set(doc, "a3", "&amp;");
  Set(doc, "uni", " ");
  doc.Post();
  const std::string xml = Xml();
  EXPECT_EQ(xml,
            "<doc xmlns=\"" + kNs +
                "\" versao=\"a&quot;b&apos;c\"><a0>x &lt; y &amp; &quot;z&quot; &apos;w&apos; ação</a0>"
                "<a1><![CDATA[a<b]]></a1><a2><![CDATA[pq]]]]><![CDATA[>]]></a2><a3>&amp;</a3><uni> </uni>"
                "</doc>\r\n");
  const std::string path = Write("escaped.xml", xml);
  EXPECT_EQ(std::system(("xmllint --noout " + path).c_str()), 0);

  // Read back, every value is the one written, the lone blank included.
  FBuilder.GetDataSetList().CleanDataSetsInList();
  TQvdNFComConvertXMLToDataSet reader(&FBuilder);
  reader.SetFileContent(xml);
  reader.PopulaDataSet();
  doc.First();
  // The section comes back with its marks, so that it would be written as a section again.
  const std::pair<const char*, const char*> values[] = {
      {"versao", "a\"b'c"}, {"a0", "x < y & \"z\" 'w' ação"}, {"a1", "<![CDATA[a<b]]>"}, {"uni", " "}};
  for (const auto& [field, value] : values)
    EXPECT_EQ(doc.FieldByName(field).AsString(), value) << field;
}

// Each kind of character in each place a value goes: an element's text, an attribute of the root (a field and
// a line of the root's attributes) and of a repeated element. The bytes are those libxml2 writes for its tree
// of the same document, after the escape fix.
TEST_F(NFComXsdWriter, EveryCharacterIsWrittenInEveryPlaceAsTheTreeWritesIt) {
  struct TCase {
    std::string Value;
    std::string Text;      // in an element
    std::string Attribute; // in a field's attribute
    std::string Line;      // in a line of the root's attributes
  };
  // Characters of two, three and four UTF-8 bytes, which must pass through as bytes and not turn
  // into numeric references.
  const std::string kUtf8 = "ação €\xF0\x9D\x84\x9E\xEF\xBF\xBD\xF4\x8F\xBF\xBF";
  // What the known references become in any place: each is kept and not escaped again, and the
  // numeric form of the apostrophe is written by its name.
  const std::string kFixed = "&lt;&gt;&quot;&apos;&apos;&amp;x";
  // A parser reads a bare CR LF as LF and turns tabs and line ends in an attribute into blanks. So
  // the CR is written as a reference everywhere, and LF and tab in attributes only. A CDATA
  // section can exist in element text but not in an attribute, where its marks are escaped like
  // other characters.
  const std::vector<TCase> cases = {
      {"plain", "plain", "plain", "plain"},
      {"a&b", "a&amp;b", "a&amp;b", "a&amp;b"},
      {"a<b>c", "a&lt;b&gt;c", "a&lt;b&gt;c", "a&lt;b&gt;c"},
      // Quotes become references before the tree takes the value; a line of the root loses its double ones.
      {"q\"d'", "q&quot;d&apos;", "q&quot;d&apos;", "qd'"},
      {"l1\r\nl2\tt", "l1&#13;\nl2\tt", "l1&#13;&#10;l2&#9;t", "l1&#13;&#10;l2&#9;t"},
      {kUtf8, kUtf8, kUtf8, kUtf8},
      {"a\x7F", "a\x7F", "a\x7F", "a\x7F"},
      {"&amp;", "&amp;", "&amp;", "&amp;"},
      {"&lt;&gt;&quot;&apos;&#39;&amp;x", kFixed, kFixed, kFixed},
      {"x]]>y", "x]]&gt;y", "x]]&gt;y", "x]]&gt;y"},
      {"<![CDATA[a&b]]>", "<![CDATA[a&b]]>", "&lt;![CDATA[a&amp;b]]&gt;", "&lt;![CDATA[a&amp;b]]&gt;"},
      {"<![CDATA[]]>", "<![CDATA[]]>", "&lt;![CDATA[]]&gt;", "&lt;![CDATA[]]&gt;"},
      {"<![CDATA[p]]>q]]>", "<![CDATA[pq]]]]><![CDATA[>]]>", "&lt;![CDATA[p]]&gt;q]]&gt;",
       "&lt;![CDATA[p]]&gt;q]]&gt;"},
      {" ", " ", " ", " "},
      {"a;b=c", "a;b=c", "a;b=c", "a;b=c"},
  };
  OnlyFilled();
  TQvdXSDNFComClientDataSet& doc = Ds("doc");
  TQvdXSDNFComClientDataSet& item = Ds("item");
  for (const TCase& c : cases) {
    FBuilder.GetDataSetList().CleanDataSetsInList();
    // The line is split at its first equals sign, so z=a;b=c gives z the value a;b=c.
    FBuilder.SetRootAttributes({"z=" + c.Value});
    doc.Append();
    Set(doc, "versao", c.Value);
    Set(doc, "a0", c.Value);
    doc.Post();
    // Two items: the first with a plain attribute, the second with the tested value, so the value
    // is also seen in a repeated element after a sibling.
    for (const std::string& n : {std::string("1"), c.Value}) {
      item.Append();
      Set(item, "nItem", n);
      Set(item, "nome", c.Value);
      item.Post();
    }
    const std::string xml = TTestConverter(&FBuilder).GeraXMLEnvio();
    // The attributes from the root's lines come before those from fields, hence z ahead of versao.
    EXPECT_EQ(xml, "<doc xmlns=\"" + kNs + "\" z=\"" + c.Line + "\" versao=\"" + c.Attribute + "\"><a0>" +
                       c.Text + "</a0><item nItem=\"1\"><nome>" + c.Text + "</nome></item><item nItem=\"" +
                       c.Attribute + "\"><nome>" + c.Text + "</nome></item></doc>\r\n")
        << c.Value;
  }
}

// Where namespaces are declared: an element outside its parent's default namespace declares its own (or
// none), its children declare theirs again; the root's attributes take a prefix bound on it, a name given
// twice keeps its first place with the last value, and a field's attribute the root already has keeps the
// root's value.
TEST_F(NFComXsdWriter, NamespacesAndTheRootsAttributesAreWrittenWhereTheTreePutsThem) {
  std::string schema = kDoc;
  // Binds the prefix o in the schema, so that the prefixed run at the end has a name for the
  // namespace given to item.
  schema.insert(schema.find("targetNamespace"), "xmlns:o=\"urn:outro\" ");
  Build(FBuilder, schema);
  OnlyFilled();
  TqvdNameValueList& namespaces = FBuilder.GetXpathsNamespaces();
  // Each line is a path, an equals sign and a namespace. The match includes the equals sign, so
  // doc/item/nome and the other children keep their entries and stay in the target namespace.
  std::erase_if(namespaces, [](const std::string& aLine) {
    return aLine.rfind("doc/a1=", 0) == 0 || aLine.rfind("doc/item=", 0) == 0;
  });
  // Puts a1 in no namespace and item in urn:outro, while their parent stays in the document's
  // default one.
  namespaces.insert(namespaces.begin(), {"doc/a1=", "doc/item=urn:outro"});
  FBuilder.SetRootAttributes({"xml:lang=pt", "p:x=1", "versao=\"2\"", "z=1", "z=2"});
  TQvdXSDNFComClientDataSet& doc = Ds("doc");
  doc.Append();
  Set(doc, "versao", "1.00");
  Set(doc, "a0", "v0");
  Set(doc, "a1", "v1");
  doc.Post();
  for (const char* n : {"1", "2"}) {
    Ds("item").Append();
    Set(Ds("item"), "nItem", n);
    Set(Ds("item"), "nome", "n");
    Set(Ds("item"), "nome1", "o");
    Ds("item").Post();
  }
  // Each item declares urn:outro as its default, so nome and outro inside it have to declare the
  // target namespace again, and the second item repeats it all. The versao="2" of the root's lines
  // wins over the field's 1.00, and z appears once with its last value.
  EXPECT_EQ(TTestConverter(&FBuilder).GeraXMLEnvio(),
            "<doc xmlns=\"" + kNs +
                "\" xml:lang=\"pt\" p:x=\"1\" versao=\"2\" z=\"2\"><a0>v0</a0><a1 xmlns=\"\">v1</a1>"
                "<item xmlns=\"urn:outro\" nItem=\"1\"><nome xmlns=\"" +
                kNs + "\">n</nome><outro xmlns=\"" + kNs +
                "\"><nome>o</nome></outro></item><item xmlns=\"urn:outro\" nItem=\"2\"><nome xmlns=\"" + kNs +
                "\">n</nome><outro xmlns=\"" + kNs + "\"><nome>o</nome></outro></item></doc>\r\n");
  // With prefixes, the root declares the other namespace's and the root's attributes may use it.
  FBuilder.SetUseNamespacePrefixes(true);
  // Names are compared with their prefix: o:x and x are two attributes, while the second o:x
  // replaces the value of the first and keeps its place. These lines hold no versao, so the
  // field's value is written this time.
  FBuilder.SetRootAttributes({"o:x=1", "x=2", "o:x=3"});
  EXPECT_EQ(TTestConverter(&FBuilder).GeraXMLEnvio(),
            "<doc xmlns=\"" + kNs +
                "\" xmlns:o=\"urn:outro\" o:x=\"3\" x=\"2\" versao=\"1.00\"><a0>v0</a0><a1 xmlns=\"\">v1</a1>"
                "<o:item nItem=\"1\"><nome>n</nome><outro><nome>o</nome></outro></o:item><o:item "
                "nItem=\"2\"><nome>n"
                "</nome><outro><nome>o</nome></outro></o:item></doc>\r\n");
}

// A value written at a repeating group's own place stays where the group was, ahead of its members, when
// the group gives way to them.
TEST_F(NFComXsdWriter, AValueAtAGroupsPlaceStaysWhenTheGroupGivesWay) {
  OnlyFilled();
  // Points a1 at the path of the group itself, so its value is written as text at the place that
  // the group's members will take.
  XSDNFComFieldOf(Ds("doc").FieldByName("a1")).GetXPath()[0] = "doc/_AnonDS1";
  Ds("doc").Append();
  Set(Ds("doc"), "a0", "p");
  Set(Ds("doc"), "a1", "v&w");
  Ds("doc").Post();
  for (const char* t : {"t1", "t2"}) {
    Ds("_AnonDS1").Append();
    Set(Ds("_AnonDS1"), "tel", t);
    Ds("_AnonDS1").Post();
  }
  EXPECT_EQ(Xml(), "<doc xmlns=\"" + kNs + "\"><a0>p</a0>v&amp;w<tel>t1</tel><tel>t2</tel></doc>\r\n");
}

// Every field written, filled or not: an empty value is an empty element (or attribute), and an element
// that gets nothing but empty children still holds them.
TEST_F(NFComXsdWriter, EmptyValuesAreWrittenAsEmptyElements) {
  // OnlyFilled is not called here, so the fields of a row are written whether they hold a value or
  // not.
  TQvdXSDNFComClientDataSet& doc = Ds("doc");
  doc.Append();
  Set(doc, "a0", "v");
  doc.Post();
  Ds("item").Append();
  Set(Ds("item"), "nome", "n");
  Ds("item").Post();
  Ds("item").Append();
  Ds("item").Post();
  // A row writes all its fields, so even the item with nothing set has its elements. A dataset
  // without rows writes nothing, which is why obs and the members of both groups are absent.
  EXPECT_EQ(
      Xml(),
      "<doc xmlns=\"" + kNs +
          "\" versao=\"\"><a0>v</a0><a1/><a2/><a3/><item nItem=\"\"><nome>n</nome><outro><nome/></outro>"
          "</item><item nItem=\"\"><nome/><outro><nome/></outro></item><uni/><longo/></doc>\r\n");
}

// Short values are kept inside their text node: each length around that limit comes out whole.
TEST_F(NFComXsdWriter, ValuesOfEveryLengthAreWrittenWhole) {
  OnlyFilled();
  TQvdXSDNFComClientDataSet& doc = Ds("doc");
  doc.Append();
  doc.Post();
  // The lengths lie close together around 8 and 16, with 1 and 40 as plainly short and long ones.
  for (const size_t length : {1, 7, 8, 14, 15, 16, 17, 40}) {
    std::string value;
    // Runs through the alphabet, so a cut, repeated or shifted piece changes the text; the value
    // of length 40 ends in n.
    for (size_t i = 0; i < length; ++i)
      value += static_cast<char>('a' + i % 26);
    // Edits the one existing row, so that each length replaces the value before it and the
    // document keeps a single record.
    doc.First();
    doc.Edit();
    Set(doc, "a0", value);
    doc.Post();
    EXPECT_EQ(Xml(), "<doc xmlns=\"" + kNs + "\"><a0>" + value + "</a0></doc>\r\n") << length;
  }
}

TEST_F(NFComXsdWriter, ForbiddenCharacterNamesTheField) {
  TQvdXSDNFComClientDataSet& doc = Ds("doc");
  doc.Append();
  // The literal is split because a hex escape takes in every hex digit that follows: "\x01b" would
  // be a single character, not U+0001 and a b.
  Set(doc, "a0", std::string("a\x01") + "b");
  doc.Post();
  try {
    Xml();
    FAIL() << "no error";
  } catch (const EqvdXSDNFComException& e) {
    EXPECT_EQ(std::string(e.what()),
              "O valor do campo \"a0\" contém um caractere que o XML não admite (U+0001).");
  }
}

TEST_F(NFComXsdWriter, ChosenXPathAndItsErrors) {
  TQvdXSDNFComClientDataSet& doc = Ds("doc");
  // After this line and the next, a0 has three paths: index 0 is doc/a0, 1 is doc/longo and 2 is
  // doc/uni. The writer does not pick one by itself.
  XSDNFComFieldOf(doc.FieldByName("a0")).GetXPath().push_back("doc/longo");
  XSDNFComFieldOf(doc.FieldByName("a0")).GetXPath().push_back("doc/uni");
  doc.Append();
  Set(doc, "a0", "v");
  doc.Post();
  OnlyFilled();
  auto message = [&]() -> std::string {
    try {
      Xml();
    } catch (const EqvdXSDNFComException& e) {
      return e.what();
    }
    return "no error";
  };
  EXPECT_EQ(message(), "Campo \"a0\" possui mais de um XPath.");
  // Index -1 stands for no choice, 3 is the first one past the three paths, and 1 is valid.
  for (const auto& [chosen, expected] :
       std::vector<std::pair<int32_t, std::string>>{{-1, "XPath não escolhido para o campo \"a0\"."},
                                                    {3, "XPath escolhido para o campo \"a0\" inexistente."},
                                                    {1, "no error"}}) {
    // The chosen index is copied into the callback, which the builder keeps beyond this pass of
    // the loop.
    FBuilder.SetBeforeGenerateNode([&, c = chosen](::qvd::TqvdField&, int32_t& aIndex) { aIndex = c; });
    EXPECT_EQ(message(), expected) << chosen;
  }
  // The callback of the last case is still set, so the value goes to index 1, the element longo.
  EXPECT_NE(Xml().find("<longo>v</longo>"), std::string::npos);
}

// The target namespace is this schema's default one and has no prefix to write, so prefixed mode
// gives the same text as the ordinary one. The schema that binds it to n gives n:doc instead.
TEST_F(NFComXsdWriter, PrefixedModeKeepsTheDefaultNamespaceUnprefixed) {
  OnlyFilled();
  FBuilder.SetUseNamespacePrefixes(true);
  TQvdXSDNFComClientDataSet& doc = Ds("doc");
  doc.Append();
  Set(doc, "versao", "1.00");
  Set(doc, "a0", "v");
  doc.Post();
  const std::string xml = Xml();
  EXPECT_EQ(xml, "<doc xmlns=\"" + kNs + "\" versao=\"1.00\"><a0>v</a0></doc>\r\n");
}

TEST_F(NFComXsdWriter, OneConverterFollowsChangesOfItsTree) {
  OnlyFilled();
  TTestConverter converter(&FBuilder);
  Ds("doc").Append();
  Set(Ds("doc"), "a0", "v");
  Ds("doc").Post();
  EXPECT_EQ(converter.GeraXMLEnvio(), "<doc xmlns=\"" + kNs + "\"><a0>v</a0></doc>\r\n");
  // The path changes after the converter has already written once, so it may not go on using what
  // it worked out about the fields in the first run.
  XSDNFComFieldOf(Ds("doc").FieldByName("a0")).GetXPath()[0] = "doc/longo";
  EXPECT_EQ(converter.GeraXMLEnvio(), "<doc xmlns=\"" + kNs + "\"><longo>v</longo></doc>\r\n");
  // A rebuilt tree: new datasets, perhaps at the addresses of the old ones.
  FBuilder.SetStartNode("");
  // The rebuild also undoes the changed path. The datasets are reached through Ds() again, since
  // the old ones are gone, and the converter must recognize the new tree even if it lies at the
  // same addresses.
  FBuilder.CreateXsdDataSet("doc");
  Ds("doc").Append();
  Set(Ds("doc"), "a1", "w");
  Ds("doc").Post();
  Ds("item").Append();
  Set(Ds("item"), "nome", "n");
  Ds("item").Post();
  EXPECT_EQ(converter.GeraXMLEnvio(),
            "<doc xmlns=\"" + kNs + "\"><a1>w</a1><item><nome>n</nome></item></doc>\r\n");
}

// The converter keeps its document between runs: nothing of one run, failed or nested, reaches another.
TEST_F(NFComXsdWriter, OneConverterWritesEachRunAfreshAfterAFailureAndFromInsideARun) {
  OnlyFilled();
  FBuilder.SetRootAttributes({"versao=\"1.00\""});
  TTestConverter converter(&FBuilder);
  Ds("doc").Append();
  Set(Ds("doc"), "a0", "v");
  Ds("doc").Post();
  Ds("item").Append();
  Set(Ds("item"), "nome", "n");
  Ds("item").Post();
  const std::string expected =
      "<doc xmlns=\"" + kNs + "\" versao=\"1.00\"><a0>v</a0><item><nome>n</nome></item></doc>\r\n";
  EXPECT_EQ(converter.GeraXMLEnvio(), expected);
  EXPECT_EQ(converter.GeraXMLEnvio(), expected);

  // The item's value fails after the root's fields were written.
  Ds("doc").First();
  Ds("item").First();
  Ds("item").Edit();
  // A character that XML does not allow, in a row below the root, so the run breaks off with part
  // of the document already made.
  Set(Ds("item"), "nome", "\x02");
  Ds("item").Post();
  EXPECT_THROW(converter.GeraXMLEnvio(), EqvdXSDNFComException);
  // The failed run may have left the cursors elsewhere, so the root and then its detail are put
  // back on their first rows before the value is repaired.
  Ds("doc").First();
  Ds("item").First();
  Ds("item").Edit();
  Set(Ds("item"), "nome", "n");
  Ds("item").Post();
  EXPECT_EQ(converter.GeraXMLEnvio(), expected);

  std::vector<std::string> inner;
  FBuilder.SetBeforeReadRecord([&](TQvdXSDNFComClientDataSet& aDataSet) {
    test::OnlyFilledFields(aDataSet);
    if (aDataSet.Name() == "item" && inner.empty()) {
      // The element is added before the nested run, which calls this same callback: a list that is
      // no longer empty stops it from starting yet another run when it reaches item.
      inner.push_back({});
      inner.back() = converter.GeraXMLEnvio();
    }
  });
  EXPECT_EQ(converter.GeraXMLEnvio(), expected);
  ASSERT_EQ(inner.size(), 1u);
  EXPECT_EQ(inner[0], expected);
  // The callback is still set, but its list is filled, so this is a plain run after the nested
  // one.
  EXPECT_EQ(converter.GeraXMLEnvio(), expected);
}

// A detail whose master the walk only reaches after it has no row path of its master's in any run, whatever
// the runs before left of that master's rows on the thread.
TEST_F(NFComXsdWriter, ADetailWrittenBeforeItsMasterTakesNothingFromTheRunsBefore) {
  OnlyFilled();
  TQvdXSDNFComClientDataSet& doc = Ds("doc");
  doc.Append();
  Set(doc, "a0", "v");
  Ds("item").Append();
  Set(Ds("item"), "nome", "n");
  Ds("item").Post();
  Ds("obs").Append();
  Set(Ds("obs"), "obs", "x");
  Ds("obs").Post();
  for (const char* t : {"t1", "t2"}) {
    Ds("_AnonDS1").Append();
    Set(Ds("_AnonDS1"), "tel", t);
    Ds("_AnonDS1").Post();
  }
  doc.Post();
  // The group's rows all hang under the one document, whose handle is the one item's: each shows the note.
  Ds("obs").SetMasterSource(Ds("_AnonDS1").GetDataSource(), "XSDDS_ID_doc", "XSDDS_ID_item");
  // The walk follows the schema, where obs lies inside item and item comes before the group. So
  // the note is written before the group's dataset, now its master, has been reached, and it
  // appears once, under its item.
  const std::string expected = "<doc xmlns=\"" + kNs +
                               "\"><a0>v</a0><item><nome>n</nome><obs>x</obs></item>"
                               "<tel>t1</tel><tel>t2</tel></doc>\r\n";
  // The second and third runs matter most: by then the thread has written the group's rows before,
  // and nothing of them may show in the result.
  for (int run = 0; run < 3; ++run)
    EXPECT_EQ(Xml(), expected) << run;
}

TEST(TqvdNFComConvertFactory, PreconditionsOfEveryConverter) {
  TqvdNFComCustomXsdDataset empty;
  // A converter can be made without a tree; the check comes when it is used, as the call to
  // GeraXMLEnvio below shows.
  TTestConverter converter(nullptr);
  // Hands the tree to CheckXsdDs directly, so one converter serves for both the missing tree and
  // the one not built.
  auto message = [&](TqvdNFComCustomXsdDataset* aTree, const std::string& aName) -> std::string {
    try {
      converter.CheckXsdDs(aTree, aName);
    } catch (const EqvdXSDNFComException& e) {
      return e.what();
    }
    return "no error";
  };
  EXPECT_EQ(message(nullptr, ""), "Lista de datasets não está criada ou atribuída.");
  // The tree exists but CreateXsdDataSet was never called on it, which has a message of its own.
  EXPECT_EQ(message(&empty, ""), "Datasets não foram gerados.");
  EXPECT_THROW(converter.GeraXMLEnvio(), EqvdXSDNFComException);
  // No mapping file named: the maps stay empty.
  TTestConverter bound(&empty);
  // Neither a mapping file nor a built tree is needed for this call: it returns without an error
  // and leaves both lists empty.
  bound.FeedMaps();
  EXPECT_TRUE(bound.GetComandsList().Lines.empty());
  EXPECT_TRUE(bound.GetFieldsList().empty());
}

} // namespace
} // namespace qvd::nfcom
