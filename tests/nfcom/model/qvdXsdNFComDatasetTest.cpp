// The document component on the authority's NFCom schemas: settings from the mapping file, the sample read
// from XML and from TX2 and written back as XML (signed by the engine and validated), the skeleton mapping,
// the readers' edge cases and the database rows.
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <map>
#include <sstream>
#include <thread>

#include "TqvdTempDir.h"
#include "qvd/com/qvdComError.h"
#include "qvd/com/qvdComString.h"
#include "qvd/com/qvdRegistry.h"
#include "qvd/foundation/qvdClock.h"
#include "qvd/foundation/qvdEncoding.h"
#include "qvd/foundation/qvdIniFile.h"
#include "qvd/foundation/qvdXMLUtils.h"
#include "qvd/foundation/qvdXmlReadTree.h"
#include "qvd/gov/qvdFiscogovTlb.h"
#include "qvd/nfcom/qvdXsdNFComCustomDataset_Readers.h"
#include "qvd/nfcom/qvdXsdNFComDataset.h"
#include "qvdFiscogovFixture.h"
#include "qvdSignedNFCom.h"
#include "qvdTestPki.h"
#include "qvdTestHelpers.h"

namespace qvd::nfcom {
namespace {

using ::qvd::com::TqvdBStr;

// Ends in a slash because file names are appended to it directly.
const std::string kSchemas = std::string(QVD_SHARED_DIR) + "/schemas/nfcom/";
const std::string kSample = std::string(QVD_SHARED_DIR) + "/samples/nfcom/nfcom-unsigned-rich-homolog.xml";
const std::string kNs = "http://www.portalfiscal.inf.br/nfcom";

// libxml2 gives null for an absent text; here it becomes an empty string, as building a
// std::string from null is undefined.
std::string S(const xmlChar* aText) {
  return aText ? reinterpret_cast<const char*>(aText) : "";
}

// Returns the message of the exception aCall throws, so one comparison checks both class and text.
// A class derived from E counts as E. Another standard exception comes back with "wrong class: "
// in front, which fails the comparison and still shows what was thrown.
template <class E> std::string MessageOf(const std::function<void()>& aCall) {
  try {
    aCall();
  } catch (const E& e) {
    return e.what();
  } catch (const std::exception& e) {
    return std::string("wrong class: ") + e.what();
  }
  return "no exception";
}

// Writes a TX2 text for a document with the tree's own names: each dataset element opens a record (its
// Insert command), gives its own values, then the records of its child datasets, and posts (its Post
// command).
class TTx2Writer {
public:
  /// Commands from the [comandos] section of aMapping.
  TTx2Writer(TqvdXSDNFComDataset& aTree, const std::string& aMapping) : FTree(aTree), FMapping(aMapping) {}

  // The text is built in FText while Record walks the parsed document, beginning at the root
  // element and the tree's principal dataset. Blank nodes are dropped at parsing, so indentation
  // does not become content.
  std::string Write(const std::string& aXml) {
    xmlDoc* doc = xmlReadMemory(aXml.data(), static_cast<int>(aXml.size()), nullptr, nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOBLANKS);
    xmlNode* root = xmlDocGetRootElement(doc);
    FText.clear();
    Record(root, S(root->name), *FTree.GetDsPrincipal());
    // Freed after Record has returned, since the lists of children it works through hold pointers
    // into this document.
    xmlFreeDoc(doc);
    return FText;
  }

private:
  // Writes one record and, by recursion, the records below it. Values writes the fields of this
  // dataset first and only collects the child records, so the field lines come before a child's
  // Insert command makes the child the current dataset. The Post line closes the record after its
  // children, giving for example INCLUIR, fields, INCLUIRDET, fields, SALVARDET, SALVAR.
  void Record(xmlNode* aNode, const std::string& aPath, TQvdXSDNFComClientDataSet& aDs) {
    // The default "?" makes a dataset without a command visible in the text instead of leaving an
    // empty line.
    FText += FMapping.ReadString("comandos", aDs.Name() + ".Insert", "?") + "\r\n";
    std::vector<std::pair<xmlNode*, std::string>> children;
    Values(aNode, aPath, aDs, children);
    for (auto& [child, path] : children)
      Record(child, path, *FTree.GetDataSetByXPath(path));
    FText += FMapping.ReadString("comandos", aDs.Name() + ".Post", "?") + "\r\n";
  }
  void Line(TQvdXSDNFComClientDataSet& aDs, const std::string& aPath, const std::string& aValue) {
    ::qvd::TqvdField* field = aDs.FindFieldByXPath(aPath);
    // A fatal assertion leaves this function alone, not its callers, so the tests that use the
    // writer check HasFatalFailure before they load the text.
    ASSERT_NE(field, nullptr) << aPath;
    FText += field->FieldName() + "=" + aValue + "\r\n";
  }
  // Elements without a dataset of their own are flattened into aDs: the walk goes down through
  // them and lengthens the path, so cUF inside ide is written as a field of NFCom under
  // NFCom/infNFCom/ide/cUF. Elements that have a dataset are put in aChildren with their paths and
  // are not entered here.
  void Values(xmlNode* aNode, const std::string& aPath, TQvdXSDNFComClientDataSet& aDs,
              std::vector<std::pair<xmlNode*, std::string>>& aChildren) {
    for (xmlAttr* a = aNode->properties; a; a = a->next) {
      // xmlNodeGetContent allocates its result, which the caller must release with xmlFree, once S
      // has copied it.
      xmlChar* value = xmlNodeGetContent(reinterpret_cast<xmlNode*>(a));
      Line(aDs, aPath + "/@" + S(a->name), S(value));
      xmlFree(value);
    }
    bool leaf = true;
    for (xmlNode* child = aNode->children; child; child = child->next) {
      if (child->type != XML_ELEMENT_NODE)
        continue;
      leaf = false;
      const std::string path = aPath + "/" + S(child->name);
      if (FTree.GetDataSetByXPath(path))
        aChildren.emplace_back(child, path);
      else
        Values(child, path, aDs, aChildren);
    }
    // Text is taken from an element with neither child elements nor attributes. It may be the
    // record's own element: a repeated infCpl has its dataset and its value at the same path.
    if (leaf && !aNode->properties) {
      xmlChar* value = xmlNodeGetContent(aNode);
      Line(aDs, aPath, S(value));
      xmlFree(value);
    }
  }

  TqvdXSDNFComDataset& FTree;
  ::qvd::TqvdIniFile FMapping;
  std::string FText;
};

class NFComDocument : public ::qvd::test::TqvdFiscogovFixture {
protected:
  // The base fixture is set up first. The links let a mapping file written to the temporary folder
  // name the schema, and the schema its includes, by plain file names.
  void SetUp() override {
    ::qvd::test::TqvdFiscogovFixture::SetUp();
    // The component names the schema relative to the mapping file: the folder links the authority's files.
    for (const auto& entry : std::filesystem::directory_iterator(kSchemas))
      std::filesystem::create_symlink(entry.path(), FDir.Path() + entry.path().filename().string());
    // Leaving NFCom/Signature out keeps signatures out of the tree, so the written XML is unsigned
    // and SignAndValidate can sign it afterwards.
    WriteMapping("[XML]\nXsdFile=nfcom_v1.00.xsd\nXSDElementName=NFCom\nIgnoredXPaths=NFCom/Signature\n");
  }
  // Binary mode keeps the line ends as given, and an existing file of that name is overwritten.
  // The name may include a subfolder that already exists.
  void WriteMapping(const std::string& aText, const std::string& aName = "Mapping.txt") {
    std::ofstream(FDir.Path() + aName, std::ios::binary) << aText;
  }
  std::string Mapping(const std::string& aName = "Mapping.txt") { return FDir.Path() + aName; }

  // A component whose mapping file is the skeleton the component writes for the NFCom tree, plus aExtra.
  std::unique_ptr<TqvdXSDNFComDataset> WithSkeleton(const std::string& aExtra = {}) {
    // The third argument builds the datasets in the constructor, which GenerateMapping needs. A
    // second component is then made from the written skeleton, so the one returned has the
    // commands and field names as read from a file.
    TqvdXSDNFComDataset first(Mapping(), "XML", true);
    ::qvd::TqvdStringList skeleton;
    first.GenerateMapping(skeleton);
    std::string text = skeleton.Text();
    // 12 is the length of "[comandos]" with its CR LF. aExtra is put directly below the heading,
    // ahead of the generated commands, and must bring its own line end.
    text.replace(text.find("[comandos]\r\n"), 12, "[comandos]\r\n" + aExtra);
    WriteMapping(text, "Skeleton.txt");
    return std::make_unique<TqvdXSDNFComDataset>(Mapping("Skeleton.txt"), "XML", true);
  }

  ::qvd::TqvdTempDir FDir;
};

// An empty result means the signed document is valid; otherwise the schema errors come back as
// text, so a failing comparison prints them.
std::string SignAndValidate(const std::string& aXml) {
  return ::qvd::test::SignedSchemaErrors(aXml, kNs, kSchemas + "nfcom_v1.00.xsd");
}

TEST_F(NFComDocument, SampleReadFromXmlIsWrittenBackEqualSignedAndValid) {
  // With false the datasets are not built here; the first load builds them.
  TqvdXSDNFComDataset document(Mapping(), "XML", false);
  document.LoadFromXMLFile(kSample);
  const std::string xml = document.AsXML();
  // Both sides are put into canonical form first, as the sample is indented and the writer's
  // output is not laid out the same way.
  EXPECT_EQ(Canonical(xml), Canonical(ReadTestFile(kSample)));
  EXPECT_EQ(document.GetDataSetByName("infCpl")->RecordCount(), 2u);
  EXPECT_EQ(document.AsXML(), xml); // a second write sees the same data
  EXPECT_EQ(SignAndValidate(xml), "");

  // The compact form of the same document reads the same; records are added to what the tree holds.
  TqvdXSDNFComDataset compact(Mapping(), "XML", false);
  compact.LoadFromXMLContent(Canonical(ReadTestFile(kSample)));
  EXPECT_EQ(compact.AsXML(), xml);
  // The second load adds to the records of the first, so the principal dataset now has two. A
  // caller that wants a fresh document empties the list before loading.
  compact.LoadFromXMLContent(Canonical(ReadTestFile(kSample)));
  EXPECT_EQ(compact.GetDsPrincipal()->RecordCount(), 2u);
}

// The writer keeps what it learns of a tree for its thread, across trees: two trees of other shapes, each
// made afresh and freed again in turn (so a new dataset may take a freed one's place), write on one thread
// what each writes on a thread of its own.
TEST_F(NFComDocument, WriterLearnsNothingStaleFromTheTreesBeforeOnItsThread) {
  // SEMADIC leaves out two more branches than XML, so the two sections give trees with different
  // datasets and fields from one schema and one sample.
  WriteMapping("[XML]\nXsdFile=nfcom_v1.00.xsd\nXSDElementName=NFCom\nIgnoredXPaths=NFCom/Signature\n"
               "[SEMADIC]\nXsdFile=nfcom_v1.00.xsd\nXSDElementName=NFCom\n"
               "IgnoredXPaths=NFCom/Signature;NFCom/infNFCom/infAdic;NFCom/infNFCom/gFat\n");
  // The document is destroyed when this returns, which frees its datasets before the next call
  // allocates new ones.
  auto write = [&](const std::string& aSection) {
    TqvdXSDNFComDataset document(Mapping(), aSection, false);
    document.LoadFromXMLFile(kSample);
    return document.AsXML();
  };
  std::map<std::string, std::string> alone;
  // Each thread is joined within the statement, so section and alone, both captured by reference,
  // are used by one thread at a time.
  for (const std::string section : {"XML", "SEMADIC"})
    std::thread([&] { alone[section] = write(section); }).join();
  // If both sections wrote the same XML, data kept from the wrong tree would go unnoticed below.
  EXPECT_NE(alone["XML"], alone["SEMADIC"]);
  // The order covers each change of shape: XML to SEMADIC, SEMADIC to itself, back to XML and,
  // from one round to the next, XML to itself.
  for (int round = 0; round < 3; ++round)
    for (const std::string section : {"XML", "SEMADIC", "SEMADIC", "XML"})
      EXPECT_EQ(write(section), alone[section]) << section << " " << round;
}

// A namespace changed on the tree between runs is written by the next run, whether the tree's table is
// still the one the build it was made from shares or has become the tree's own.
TEST_F(NFComDocument, ANamespaceChangedBetweenRunsIsWrittenByTheNext) {
  auto load = [&](TqvdXSDNFComDataset& aDocument) {
    aDocument.LoadFromXMLFile(kSample);
    return aDocument.AsXML();
  };
  // Only files untouched for a second are kept, and with them the walk trees are made again from.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  // This document stays alive while the second is made and written. It is the one whose recorded
  // walk and namespace table the second takes up.
  TqvdXSDNFComDataset first(Mapping(), "XML", false);
  const std::string xml = load(first);
  TqvdXSDNFComDataset document(Mapping(), "XML", false);
  EXPECT_EQ(load(document), xml);
  // Made from the walk the first one recorded, whose table it shares.
  ASSERT_NE(document.XpathsNamespacesOwner(), nullptr);
  // The first pass changes a table still shared, the second one that has become the tree's own.
  // The empty href also checks that an empty namespace is written as xmlns="" and not dropped.
  for (const char* href : {"", "http://www.w3.org/2000/09/xmldsig#"}) {
    // Lines have the form XPath=namespace. The trailing equals sign in the prefix keeps the fields
    // below ide, such as NFCom/infNFCom/ide/cUF, from matching.
    for (std::string& line : document.GetXpathsNamespaces())
      if (line.rfind("NFCom/infNFCom/ide=", 0) == 0)
        line = std::string("NFCom/infNFCom/ide=") + href;
    const std::string changed = document.AsXML();
    EXPECT_NE(changed.find("<ide xmlns=\"" + std::string(href) + "\">"), std::string::npos) << changed;
  }
  // A third tree of the same mapping writes the first XML again: the change made through document
  // stayed in its own copy and did not reach the shared table.
  TqvdXSDNFComDataset again(Mapping(), "XML", false);
  EXPECT_EQ(load(again), xml);
}

// A document's own reading of a row writes the fields that hold text: an empty text stored in a field
// (which a text field keeps apart from no value) is left out as no value is.
TEST_F(NFComDocument, FieldsWithoutTextAreLeftOut) {
  TqvdXSDNFComDataset document(Mapping(), "XML", false);
  document.LoadFromXMLFile(kSample);
  TqvdXsdNFComDatasetList& list = document.GetDataSetList();
  ::qvd::TqvdField* field = nullptr;
  // The field may sit in whichever dataset the schema's structure gives it, so the lists are
  // searched until one has it.
  for (int32_t i = 0; i < list.Count() && !field; ++i)
    field = list.GetItems(i).FindFieldByXPath("NFCom/infNFCom/emit/xFant");
  ASSERT_NE(field, nullptr);
  ::qvd::TqvdDataSet& dataSet = field->DataSet();
  // Writing the document moves cursors, so each change starts from First. A field can be changed
  // only in an open row, and the Post makes the change part of what AsXML reads.
  auto write = [&](const std::function<void()>& aChange) {
    dataSet.First();
    dataSet.Edit();
    aChange();
    dataSet.Post();
    return document.AsXML();
  };
  // Shows that a value does reach the XML through this field, without which the two checks for its
  // absence would prove little.
  EXPECT_NE(write([&] { field->SetAsString("E"); }).find("<xFant>E</xFant>"), std::string::npos);
  const std::string empty = write([&] { field->SetAsString(""); });
  // The stored empty text is not null, yet the element was left out; the decision rests on whether
  // there is text, not on IsNull.
  EXPECT_FALSE(field->IsNull());
  EXPECT_EQ(empty.find("xFant"), std::string::npos) << empty;
  const std::string none = write([&] { field->Clear(); });
  EXPECT_TRUE(field->IsNull());
  EXPECT_EQ(none, empty);
}

// Every amount of a document is text in the schema's decimal form. A field of a decimal type knows the places
// its pattern allows: it reads what the reader loaded as a number, and a number set through it is written in
// that form, which the schema takes.
TEST_F(NFComDocument, AmountsAreNumbersInTheSchemasDecimalForm) {
  TqvdXSDNFComDataset document(Mapping(), "XML", false);
  document.LoadFromXMLFile(kSample);
  // Looks for the path in each dataset until a string field turns up. dynamic_cast of a null
  // result is null again, so datasets without the path are passed over.
  auto field = [&](const std::string& aXPath) -> TRIDudAmlField& {
    TqvdXsdNFComDatasetList& list = document.GetDataSetList();
    for (int32_t i = 0; i < list.Count(); ++i)
      if (auto* found = dynamic_cast<TRIDudAmlField*>(list.GetItems(i).FindFieldByXPath(aXPath)))
        return *found;
    throw std::runtime_error("no string field at " + aXPath);
  };
  // Places holds the smallest and largest number of decimals, or nothing where the type is no
  // decimal. Setting 0.12345 with 2 to 4 places gives 0.1235; 0.1 + 0.2, which is slightly above
  // 0.3 in binary, rounds within 8 places and keeps the two it must have, giving 0.30; 18 is
  // filled up to 18.00. cNF has no places and is written as a whole number.
  struct TCase {
    const char* XPath;
    std::optional<TqvdDecimalPlaces> Places;
    double Read;
    double Set;
    const char* Written;
  } cases[] = {
      {"NFCom/infNFCom/total/vNF", TqvdDecimalPlaces{2, 2}, 111.54, 1234567.89, "1234567.89"},
      {"NFCom/infNFCom/det/imposto/ICMS00/pICMS", TqvdDecimalPlaces{2, 2}, 1.15, 18, "18.00"},
      {"NFCom/infNFCom/det/imposto/ICMS00/pFCP", TqvdDecimalPlaces{2, 4}, 1.19, 2.5, "2.50"},
      {"NFCom/infNFCom/det/prod/qFaturada", TqvdDecimalPlaces{2, 4}, 1.12, 0.12345, "0.1235"},
      {"NFCom/infNFCom/det/prod/vItem", TqvdDecimalPlaces{2, 8}, 1.123, 0.1 + 0.2, "0.30"},
      {"NFCom/infNFCom/ide/cNF", std::nullopt, 1234567, 7654321, "7654321"},
  };
  for (const TCase& c : cases) {
    TRIDudAmlField& amount = field(c.XPath);
    EXPECT_EQ(amount.DecimalPlaces(), c.Places) << c.XPath;
    EXPECT_EQ(amount.AsFloat(), c.Read) << c.XPath;
    amount.DataSet().Edit();
    amount.SetAsFloat(c.Set);
    amount.DataSet().Post();
    EXPECT_EQ(amount.AsString(), c.Written) << c.XPath;
    // The number read back is that of the written text, so rounding is visible at once: after
    // setting 0.12345 the field answers 0.1235.
    EXPECT_EQ(amount.AsFloat(), std::stod(c.Written)) << c.XPath;
  }
  // Validation now covers the changed amounts as well, showing that the written forms meet the
  // schema's patterns.
  EXPECT_EQ(SignAndValidate(document.AsXML()), "");

  // A value a host wrote with a decimal comma still reads; text that is no number fails as the base field's.
  TRIDudAmlField& vNF = field("NFCom/infNFCom/total/vNF");
  vNF.DataSet().Edit();
  vNF.SetAsString("1234,5");
  EXPECT_EQ(vNF.AsFloat(), 1234.5);
  vNF.SetAsString("mil");
  // The text "mil" is accepted when it is set; the failure comes when it is asked for as a number.
  EXPECT_EQ(MessageOf<::qvd::EqvdDataSetException>([&] { vNF.AsFloat(); }),
            "'mil' is not a valid floating point value");
}

TEST_F(NFComDocument, Tx2OfTheSampleGivesTheSameXml) {
  auto document = WithSkeleton();
  const std::string sample = ReadTestFile(kSample);
  // The extra line stands before the first command and contains an equals sign. Nothing is open at
  // that point, so the reader passes over it instead of reporting an unknown field.
  const std::string tx2 =
      "Arquivo gerado pelo teste=sim\r\n" + TTx2Writer(*document, Mapping("Skeleton.txt")).Write(sample);
  ASSERT_FALSE(HasFatalFailure());
  document->LoadFromTx2Content(tx2);
  const std::string xml = document->AsXML();
  EXPECT_EQ(Canonical(xml), Canonical(sample));

  // The same text from a file, in Windows-1252 with an accented value, through a fresh component.
  auto fromFile = WithSkeleton();
  std::string accented = tx2;
  // 24 is the byte length of "xNome=Empresa Teste Ltda". The accented letter takes two bytes in
  // UTF-8 and one in the file written next, so reading it back correctly shows that the encoding
  // was converted.
  accented.replace(accented.find("xNome=Empresa Teste Ltda"), 24, "xNome=Empresa Tést Ltda");
  std::ofstream(FDir.Path() + "nota.tx2", std::ios::binary) << ::qvd::Utf8ToAnsi(accented);
  fromFile->LoadFromTx2(FDir.Path() + "nota.tx2");
  EXPECT_NE(fromFile->AsXML().find("<xNome>Empresa Tést Ltda</xNome>"), std::string::npos);
  // A text loaded after the file is what the component reads and writes from then on.
  fromFile->GetDataSetList().CleanDataSetsInList();
  // The datasets were emptied just before, because a load adds its records to those present;
  // otherwise the XML would hold two documents.
  fromFile->LoadFromTx2Content(tx2);
  EXPECT_EQ(fromFile->AsXML(), xml);
  // Loading from text forgets the file of the earlier load.
  EXPECT_EQ(fromFile->GetFileName(), "");
  fromFile->GetDataSetList().CleanDataSetsInList();
  // Brings the accented record back, as the last comparison sets this component against the one
  // reading the UTF-8 file.
  fromFile->LoadFromTx2(FDir.Path() + "nota.tx2");
  // And in UTF-8 without a BOM.
  auto utf8 = WithSkeleton();
  std::ofstream(FDir.Path() + "nota8.tx2", std::ios::binary) << accented;
  utf8->LoadFromTx2(FDir.Path() + "nota8.tx2");
  EXPECT_EQ(utf8->AsXML(), fromFile->AsXML());
}

TEST_F(NFComDocument, ProjectMappingReadsTheSampleFromTx2) {
  // The project's mapping file in the assembled schema folder, with its own TX2 names.
  const std::string mapping = std::string(QVD_ESQUEMAS_DIR) + "/Mapping.txt";
  TqvdXSDNFComDataset document(mapping, "XMLNFCOM", true);
  // Field names come from the mapping file, so the issuer's CNPJ is called CNPJ_emit here. The
  // writer takes names from the fields and commands from the same file, and its text therefore
  // uses the project's names.
  EXPECT_NE(document.GetDsPrincipal()->FindField("CNPJ_emit"), nullptr);
  const std::string sample = ReadTestFile(kSample);
  const std::string tx2 = TTx2Writer(document, mapping).Write(sample);
  ASSERT_FALSE(HasFatalFailure());
  // The line breaks on both sides demand a whole line, so the name cannot match as the end of a
  // longer one.
  EXPECT_NE(tx2.find("\r\nCNPJ_emit=11222333000181\r\n"), std::string::npos);
  std::ofstream(FDir.Path() + "nota.tx2", std::ios::binary) << tx2;
  document.LoadFromTx2(FDir.Path() + "nota.tx2");
  const std::string xml = document.AsXML();
  EXPECT_EQ(Canonical(xml), Canonical(sample));
  EXPECT_EQ(SignAndValidate(xml), "");
}

// The additional terminals of the subscriber are a repeating group with no element of its own: every reader
// fills its dataset and the XML written back holds them as the document did.
TEST_F(NFComDocument, AdditionalTerminalsAreReadByEveryReader) {
  const std::string sample = ReadTestFile(kSample);
  const std::string principal = "<cUFPrinc>41</cUFPrinc>";
  std::string rich = sample;
  // The two terminals go directly after the principal terminal's state, where the schema expects
  // them. They repeat as pairs of NroTermAdic and cUFAdic with no element around them, so the
  // reader must tell from the repetition where one record ends and the next begins.
  rich.insert(rich.find(principal) + principal.size(),
              "<NroTermAdic>7654321</NroTermAdic><cUFAdic>41</cUFAdic>"
              "<NroTermAdic>998877665544</NroTermAdic><cUFAdic>35</cUFAdic>");
  // The group has no element to take a name from, so its dataset goes by the generated name
  // _AnonDS1. Number and state are joined in one string, which would reveal a state attached to
  // the wrong terminal.
  auto terminals = [](TqvdXSDNFComDataset& aDocument) {
    std::vector<std::string> seen;
    TQvdXSDNFComClientDataSet& group = *aDocument.GetDataSetByName("_AnonDS1");
    for (group.First(); !group.Eof(); group.Next())
      seen.push_back(group.FieldByName("NroTermAdic").AsString() + "/" +
                     group.FieldByName("cUFAdic").AsString());
    return seen;
  };
  const std::vector<std::string> expected = {"7654321/41", "998877665544/35"};

  TqvdXSDNFComDataset fromXml(Mapping(), "XML", false);
  fromXml.LoadFromXMLContent(rich);
  EXPECT_EQ(terminals(fromXml), expected);
  const std::string xml = fromXml.AsXML();
  EXPECT_EQ(Canonical(xml), Canonical(rich));
  EXPECT_EQ(SignAndValidate(xml), "");

  // TX2 with the project's names: the group's commands inside the document's record.
  const std::string mapping = std::string(QVD_ESQUEMAS_DIR) + "/Mapping.txt";
  TqvdXSDNFComDataset fromTx2(mapping, "XMLNFCOM", true);
  // The writer opens a record when it meets an element that has a dataset, and this group has no
  // such element. It is therefore given the plain sample, and the group's lines are added by hand.
  std::string tx2 = TTx2Writer(fromTx2, mapping).Write(sample);
  ASSERT_FALSE(HasFatalFailure());
  // The last SALVARNFCOM closes the document's record. Inserting ahead of it keeps the group
  // inside the open record; after it there would be no record to belong to.
  tx2.insert(tx2.rfind("SALVARNFCOM"),
             "INCLUIRTERMADIC\r\nNroTermAdic=7654321\r\ncUFAdic=41\r\nSALVARTERMADIC\r\n"
             "INCLUIRTERMADIC\r\nNroTermAdic=998877665544\r\ncUFAdic=35\r\n"
             "SALVARTERMADIC\r\n");
  fromTx2.LoadFromTx2Content(tx2);
  EXPECT_EQ(terminals(fromTx2), expected);
  EXPECT_EQ(Canonical(fromTx2.AsXML()), Canonical(rich));

  // Database rows name the group's dataset and its fields.
  TqvdXSDNFComDataset fromRows(Mapping(), "XML", true);
  ::qvd::TqvdDataSet source("_AnonDS1");
  source.AddField("NroTermAdic", ::qvd::TqvdFieldType::ftString);
  // The state is an integer in the source and text in the document, so the row reader has to
  // convert it.
  source.AddField("cUFAdic", ::qvd::TqvdFieldType::ftInteger);
  source.CreateDataSet();
  for (const auto& [number, state] :
       std::vector<std::pair<std::string, int>>{{"7654321", 41}, {"998877665544", 35}}) {
    source.Append();
    source.Fields(0).SetAsString(number);
    source.Fields(1).SetAsInteger(state);
    source.Post();
  }
  TqvdNFComDataSetRowSource rows(source);
  // This reader takes its data from rows rather than a file, so it is created directly on the
  // document. It needs the datasets already built, hence the true given to fromRows.
  TqvdNFComConvertDatasetToXSDDataSet(&fromRows).LoadFromDataset(rows);
  EXPECT_EQ(terminals(fromRows), expected);
}

// A descendant that owns objects of its own: its hooks log what they see.
class THookedDocument : public TqvdXSDNFComDataset {
public:
  // FLog and FOwned are initialised after the base constructor has finished. A hook called from
  // that constructor would find them unset, which is why creation goes through NewXSDNFComDataset.
  // The log is held by reference and must outlive the document.
  THookedDocument(const std::string& aMapping, std::vector<std::string>& aLog, bool aFail)
      : TqvdXSDNFComDataset(aMapping, "XML", true), FLog(aLog), FFail(aFail) {}
  ~THookedDocument() override { FLog.push_back("destroyed"); }

protected:
  void CreateObjects() override {
    // Records what the hook can see: the element name proves that the settings were read, and "
    // built" that the datasets exist.
    FLog.push_back("CreateObjects " + GetXSDElementName() + (GetDataSetsGerados() ? " built" : ""));
    // Set before the throw, so the failing run also has something for DestroyObjects to release.
    FOwned = std::make_unique<std::string>("owned");
    if (FFail)
      throw EqvdXSDNFComException("falhou");
  }
  void DestroyObjects() noexcept override {
    // Logs whether the owned object is still there. Called from the base destructor this override
    // would no longer run, as the derived part is gone by then.
    FLog.push_back("DestroyObjects " + (FOwned ? *FOwned : std::string("none")));
    FOwned.reset();
  }

private:
  std::vector<std::string>& FLog;
  bool FFail;
  std::unique_ptr<std::string> FOwned;
};

// The hooks run for the whole descendant: CreateObjects once every constructor has finished (settings read,
// tree built), DestroyObjects once when the owner frees it, before any destructor; a failing CreateObjects
// frees the component the same way and reaches the caller.
TEST_F(NFComDocument, DescendantsHooksRunOnTheWholeObject) {
  const std::vector<std::string> lifetime = {"CreateObjects NFCom built", "DestroyObjects owned",
                                             "destroyed"};
  std::vector<std::string> log;
  {
    auto document = NewXSDNFComDataset<THookedDocument>(Mapping(), log, false);
    // Creation has logged exactly one entry; the other two appear when the pointer leaves the
    // block.
    EXPECT_EQ(log, std::vector<std::string>(lifetime.begin(), lifetime.begin() + 1));
  }
  EXPECT_EQ(log, lifetime);
  log.clear();
  EXPECT_EQ(
      MessageOf<EqvdXSDNFComException>([&] { NewXSDNFComDataset<THookedDocument>(Mapping(), log, true); }),
      "falhou");
  // The failing run leaves the same three entries: the hook was entered, the owned object
  // released, the component destroyed, and then the exception reached the caller.
  EXPECT_EQ(log, lifetime);
}

TEST_F(NFComDocument, GenerateMappingWritesTheSkeleton) {
  TqvdXSDNFComDataset document(Mapping(), "XML", false);
  ::qvd::TqvdStringList lines;
  // The skeleton is made from the datasets, so a component that has only read its settings refuses
  // until CreateXSDDataset has run.
  EXPECT_EQ(MessageOf<EqvdXSDNFComException>([&] { document.GenerateMapping(lines); }),
            "Datasets não foram gerados");
  document.CreateXSDDataset();
  document.GenerateMapping(lines);
  const std::string rule = ";" + std::string(99, '*');
  // The section is named after the component's config section, and its keys are written in a fixed
  // spelling whatever the file used: XsdFile was read, XSDFile is written. The schema appears by
  // file name without its folder, so the skeleton can be used in another folder that has the
  // schema.
  const std::vector<std::string> head = {
      rule,
      ";        ARQUIVO DE MAPEAMENTO",
      rule,
      "",
      rule,
      ";Configurações para a geração do XML",
      rule,
      "[XML]",
      "XSDElementName=NFCom",
      "XSDFile=nfcom_v1.00.xsd",
      "XSDStartNode=",
      "IgnoredXPaths=NFCom/Signature",
      "UseNamespacePrefixes=0",
      "XMLHeader=",
      "RootAttributes=",
      "",
      rule,
      ";Nomes dos comandos para os respectivos datasets (para uso nos arquivos TX2)",
      rule,
      "[comandos]",
      "NFCom.Insert=INCLUIR",
      "NFCom.Post=SALVAR"};
  // Checked as a fatal assertion because the comparison below takes iterators head.size() lines
  // into the list.
  ASSERT_GT(lines.Lines.size(), head.size());
  EXPECT_EQ(std::vector<std::string>(lines.Lines.begin(), lines.Lines.begin() + head.size()), head);
  const auto& all = lines.Lines;
  auto det = std::find(all.begin(), all.end(), "det.Insert=INCLUIRDET");
  ASSERT_NE(det, all.end());
  EXPECT_EQ(*(det + 1), "det.Post=SALVARDET");
  auto at = std::find(all.begin(), all.end(), "[NFCom]");
  ASSERT_NE(at, all.end());
  // The heading text stands two lines above the section, with a rule line between them.
  EXPECT_EQ(*(at - 2), ";Nomes dos Campos do XML");
  EXPECT_EQ(*(at + 1), "cUF=NFCom/infNFCom/ide/cUF");
  EXPECT_NE(std::find(at, all.end(), "versao=NFCom/infNFCom/@versao"), all.end());
  EXPECT_NE(std::find(all.begin(), all.end(), "infCpl.Insert=INCLUIRINFCPL"), all.end());
  EXPECT_NE(std::find(all.begin(), all.end(), "cProd=NFCom/infNFCom/det/prod/cProd"), all.end());
  // Handle and link columns tie the datasets together and hold nothing of the XML. Listed in the
  // mapping they would be offered as names for TX2 lines.
  for (const std::string& line : all) {
    EXPECT_EQ(line.rfind("XSDDS_ID", 0), std::string::npos) << line;
    EXPECT_NE(line, "det=NFCom/infNFCom/det") << "link field listed";
  }
  // The skeleton is itself a mapping file the component reads.
  WriteMapping(lines.Text(), "Skeleton.txt");
  TqvdXSDNFComDataset again(Mapping("Skeleton.txt"), "XML", true);
  // An equal number of datasets shows that the settings in the skeleton lead to the same tree.
  EXPECT_EQ(again.GetDataSetList().Count(), document.GetDataSetList().Count());
  EXPECT_EQ(again.GetIgnoredXPaths(), std::vector<std::string>{"NFCom/Signature"});
}

TEST_F(NFComDocument, TheSchemaFileIsNamedInTheMappingFilesFolderHoweverThatIsSpelt) {
  std::filesystem::create_directory(FDir.Path() + "sub");
  WriteMapping("[Cfg]\nXsdFile=x.xsd\n", "sub/Cfg.txt");
  const std::string sub = FDir.Path() + "sub";
  // Slashes between folder and file name are reduced to one and a backslash becomes a slash, but
  // "." and ".." parts stay as written, as does a double slash further up the path. x.xsd does not
  // exist; it is not opened, because these components do not build their datasets.
  const struct {
    std::string Mapping, XsdFile;
  } cases[] = {
      {sub + "/Cfg.txt", sub + "/x.xsd"},
      {sub + "//Cfg.txt", sub + "/x.xsd"},
      {sub + "///Cfg.txt", sub + "/x.xsd"},
      {sub + "/./Cfg.txt", sub + "/./x.xsd"},
      {sub + "/../sub/Cfg.txt", sub + "/../sub/x.xsd"},
      {FDir.Path() + "/sub/Cfg.txt", FDir.Path() + "/sub/x.xsd"},
      {FDir.Path() + "sub\\Cfg.txt", sub + "/x.xsd"},
  };
  for (const auto& c : cases) {
    TqvdXSDNFComDataset document(c.Mapping, "Cfg", false);
    EXPECT_EQ(document.GetXsdFile(), c.XsdFile) << c.Mapping;
  }
}

TEST_F(NFComDocument, SettingsComeFromTheConfigSection) {
  struct TCase {
    // The text placed below [Cfg]; Check then looks at the getters that text affects.
    std::string Section;
    std::function<void(TqvdXSDNFComDataset&)> Check;
  };
  // RootAttributes is split at semicolons and keeps its quotes. IgnoredXPaths is split at
  // semicolons and blanks, and quotes hold a part together: "a b;c" is one entry, d and e are two.
  // UseNamespacePrefixes is on for 1, while the word true leaves it off.
  const std::vector<TCase> cases = {
      {"RootAttributes=a=\"1\";b=2\nUseNamespacePrefixes=1\nXSDElementName=NFCom\n",
       [](auto& d) {
         EXPECT_EQ(d.GetRootAttributes(), (std::vector<std::string>{"a=\"1\"", "b=2"}));
         EXPECT_TRUE(d.GetUseNamespacePrefixes());
         EXPECT_EQ(d.GetFieldNamesSection(), "NFCom"); // the element name when absent
       }},
      {"UseNamespacePrefixes=true\nFieldNamesSection=Campos\nIgnoredXPaths=\"a b;c\";d e\n",
       [](auto& d) {
         EXPECT_FALSE(d.GetUseNamespacePrefixes());
         EXPECT_EQ(d.GetFieldNamesSection(), "Campos");
         EXPECT_EQ(d.GetIgnoredXPaths(), (std::vector<std::string>{"a b;c", "d", "e"}));
       }},
      {"XSDStartNode=NFCom\nXMLHeader=<?xml version=\"1.0\"?>\n",
       [this](auto& d) {
         EXPECT_EQ(d.GetXSDStartNode(), "NFCom");
         EXPECT_EQ(d.GetXMLHeader(), "<?xml version=\"1.0\"?>");
         // Without XsdFile the schema is the mapping file's folder: the build fails.
         EXPECT_EQ(d.GetXsdFile(), FDir.Path());
       }},
  };
  for (const TCase& c : cases) {
    // The section [Outra] comes first with another element name, so reading the first section
    // found instead of the named one would show.
    WriteMapping("[Outra]\nXSDElementName=x\n[Cfg]\n" + c.Section, "Cfg.txt");
    TqvdXSDNFComDataset document(Mapping("Cfg.txt"), "Cfg", false);
    c.Check(document);
    // A section the file does not have changes nothing.
    document.SetConfigSection("Ausente");
    c.Check(document);
  }
  TqvdXSDNFComDataset document;
  // The section has to be known before the file name, because setting the file name reads the
  // settings at once.
  EXPECT_EQ(MessageOf<EqvdXSDNFComException>([&] { document.SetMappingFileName(Mapping()); }),
            "Propriedade ConfigSection não configurada.");
  EXPECT_EQ(
      MessageOf<EqvdXSDFileNotFound>([&] { TqvdXSDNFComDataset(FDir.Path() + "nada.txt", "XML", false); }),
      "Arquivo não encontrado: \"" + FDir.Path() + "nada.txt\"");
}

TEST_F(NFComDocument, LoadErrorsAndFileTypes) {
  TqvdXSDNFComDataset document(Mapping(), "XML", false);
  const std::string missing = FDir.Path() + "nada.tx2";
  // The cases share one component, so they also show that a refused load leaves it able to take
  // the next. The last XML declares an external entity; the load fails instead of bringing in the
  // contents of that file.
  const std::vector<std::pair<std::function<void()>, std::string>> cases = {
      {[&] { document.LoadFromTx2(missing); }, "O arquivo TX2 \"" + missing + "\" não foi encontrado."},
      {[&] { document.LoadFromXMLFile(missing); }, "O arquivo XML \"" + missing + "\" não foi encontrado."},
      {[&] { document.LoadFromTx2Content(""); }, "Conteúdo TX2 não informado."},
      {[&] { document.LoadFromXMLContent(""); }, "XML não informado."},
      {[&] { document.SetFileName(missing); }, "Arquivo não encontrado: \"" + missing + "\""},
      {[&] { document.DataSetByName("nada"); }, "DataSet nada não foi encontrado"},
      {[&] { document.DataSetByXPath("NFCom/nada"); }, "DataSet NFCom/nada não foi encontrado"},
      {[&] { document.LoadFromXMLContent("<nfcom/>"); },
       "Estrutura do XML não corresponde à estrutura da lista de datasets gerada"},
      {[&] { document.LoadFromXMLContent("<NFCom"); }, "could not load xml"},
      {[&] {
         document.LoadFromXMLContent(
             "<!DOCTYPE NFCom [<!ENTITY e SYSTEM \"/etc/passwd\">]><NFCom>&e;</NFCom>");
       },
       "could not load xml"},
  };
  // The message is compared by its beginning, as the parser's own details may follow.
  for (const auto& [call, message] : cases)
    EXPECT_EQ(MessageOf<::qvd::Exception>(call).substr(0, message.size()), message);
  // Element names are matched with case: nfcom is not NFCom, so no part of the tree fits the root.
  EXPECT_THROW(document.LoadFromXMLContent("<nfcom/>"), EqvdXSDEmptyParent);

  // Handlers by name and by XPath.
  EXPECT_EQ(document.DataSetByName("DET").DataSet().Name(), "det");
  EXPECT_EQ(&document.DataSetByXPath("nfcom/infnfcom/det").DataSet(), document.GetDataSetByName("det"));
  // The handler was asked for in small letters but is registered under the dataset's own spelling
  // of the path, and handler names compare exactly.
  EXPECT_NE(document.GetHandlerList().GetHandlerByName("hndlNFCom/infNFCom/det"), nullptr);

  // A component that never loaded anything writes the empty document.
  TqvdXSDNFComDataset empty(Mapping(), "XML", false);
  // Asking for the XML builds the datasets when no load has done so; with no record to write, the
  // root element and its namespace remain.
  EXPECT_EQ(empty.AsXML(), "<NFCom xmlns=\"" + kNs + "\"/>\r\n");
  empty.SetFileType(ftXml);
  EXPECT_EQ(empty.AsXML(), "<NFCom xmlns=\"" + kNs + "\"/>\r\n");

  empty.SetFileType(ftRec);
  EXPECT_EQ(MessageOf<EqvdXSDNFComException>([&] { empty.AsXML(); }),
            "O tipo de arquivo ftRec não possui conversor.");
  empty.SetFileType(ftDatabase);
  // The database reader gets its rows from LoadFromDataset and has no way to load a file, so
  // LoadFromFile ends in its abstract method.
  EXPECT_EQ(MessageOf<::qvd::Exception>([&] { empty.LoadFromFile(); }), "Abstract Error");
  EXPECT_NE(dynamic_cast<TqvdNFComConvertDatasetToXSDDataSet*>(&empty.GetConverter()), nullptr);

  // The reader follows the file type of each load.
  TqvdXSDNFComDataset switching(Mapping(), "XML", false);
  switching.LoadFromXMLContent("<NFCom xmlns=\"" + kNs + "\"><infNFCom versao=\"1.00\"/></NFCom>");
  EXPECT_NE(dynamic_cast<TQvdNFComConvertXMLToDataSet*>(&switching.GetConverter()), nullptr);
  // (This mapping file has no commands.)
  EXPECT_EQ(MessageOf<EqvdXSDNFComException>([&] { switching.LoadFromTx2Content("INCLUIR\r\n"); }),
            "Nenhuma linha de comando encontrada no arquivo Tx2.");
  // The load failed, but the converter had been exchanged for the TX2 reader before the text was
  // read.
  EXPECT_NE(dynamic_cast<TQvdNFComConvertTx2ToDataSet*>(&switching.GetConverter()), nullptr);

  // The readers' own preconditions.
  TqvdNFComCustomXsdDataset tree;
  // A bare tree without datasets. The reader can be made on it and refuses when it is to fill it.
  TQvdNFComConvertXMLToDataSet xmlReader(&tree);
  EXPECT_EQ(MessageOf<EqvdXSDNFComException>([&] { xmlReader.PopulaDataSet(); }),
            "Dataset ainda não foi criado");
  TQvdNFComConvertXMLToDataSet onDocument(&document);
  onDocument.SetFileContent("");
  EXPECT_EQ(MessageOf<EqvdXSDNFComException>([&] { onDocument.PopulaDataSet(); }), "XML está vazio.");
  TQvdNFComConvertTx2ToDataSet tx2Reader(&document);
  EXPECT_EQ(MessageOf<EqvdXSDNFComException>([&] { tx2Reader.SetFileName(missing); }),
            "Arquivo " + missing + " não encontrado");
  EXPECT_EQ(MessageOf<EqvdXSDNFComException>([&] { tx2Reader.PopulaDataSet(); }),
            "Arquivo Tx2 não atribuído.");

  // A file type without a converter gives null here; the component turns that into the error
  // checked above for ftRec.
  EXPECT_EQ(GetActionFactory(ftRec, &tree), nullptr);
  EXPECT_NE(dynamic_cast<TQvdNFComConvertXMLToDataSet*>(GetActionFactory(ftXml, &tree).get()), nullptr);
  EXPECT_NE(dynamic_cast<TQvdNFComConvertTx2ToDataSet*>(GetActionFactory(ftTx2, &tree).get()), nullptr);
}

TEST_F(NFComDocument, XmlReaderEdgeCases) {
  TqvdXSDNFComDataset document(Mapping(), "XML", false);
  // A record is made when the element brings something for a field. The second det has an
  // attribute alone and counts, the empty autXML has nothing and does not. Elements the tree does
  // not know, and the ignored Signature, are skipped with what is below them.
  const std::string xml =
      "<NFCom xmlns=\"" + kNs +
      "\"><infNFCom versao=\"1.00\">"
      "<ide><cUF>41</cUF></ide>"
      "<det nItem=\"1\"><prod><cProd>A</cProd></prod></det>"
      "<det nItem=\"2\"/>" // attribute only: still a record
      "<autXML/>"          // empty: no record
      "<desconhecido><x>1</x></desconhecido>"
      "<infAdic><infCpl><![CDATA[a<b]]></infCpl></infAdic>"
      "</infNFCom><Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\"><x>1</x></Signature>"
      "</NFCom>";
  document.LoadFromXMLContent(xml);
  TQvdXSDNFComClientDataSet& det = *document.GetDataSetByName("det");
  EXPECT_EQ(det.RecordCount(), 2u);
  det.First();
  EXPECT_EQ(det.FindFieldByXPath("NFCom/infNFCom/det/@nItem")->AsString(), "1");
  EXPECT_EQ(det.FindFieldByXPath("NFCom/infNFCom/det/prod/cProd")->AsString(), "A");
  det.Next();
  EXPECT_EQ(det.FindFieldByXPath("NFCom/infNFCom/det/@nItem")->AsString(), "2");
  EXPECT_EQ(document.GetDataSetByName("autXML")->RecordCount(), 0u);
  TQvdXSDNFComClientDataSet& infCpl = *document.GetDataSetByName("infCpl");
  ASSERT_EQ(infCpl.RecordCount(), 1u);
  // The field keeps the CDATA markers as part of its text. The writer can then put the section out
  // as it came; without them "a<b" would have to be escaped to stay well-formed.
  EXPECT_EQ(infCpl.FindFieldByXPath("NFCom/infNFCom/infAdic/infCpl")->AsString(), "<![CDATA[a<b]]>");
  EXPECT_EQ(document.GetDsPrincipal()->FindFieldByXPath("NFCom/infNFCom/ide/cUF")->AsString(), "41");
  const std::string written = document.AsXML();
  EXPECT_NE(written.find("<infCpl><![CDATA[a<b]]></infCpl>"), std::string::npos) << written;
  EXPECT_NE(written.find("<det nItem=\"2\"/>"), std::string::npos) << written;
}

// Every record and value of every dataset, in order: what a reader filled.
std::string Records(TqvdXSDNFComDataset& aDocument) {
  // Puts the whole tree into one text so that two readers can be compared at once. Null fields are
  // left out while empty ones appear as "name=", which keeps the two apart, and the "--" line
  // makes a record without values count.
  std::string out;
  TqvdXsdNFComDatasetList& list = aDocument.GetDataSetList();
  for (int32_t i = 0; i < list.Count(); ++i) {
    TQvdXSDNFComClientDataSet& ds = list.GetItems(i);
    out += "[" + ds.Name() + "] " + std::to_string(ds.RecordCount()) + "\n";
    for (ds.First(); !ds.Eof(); ds.Next()) {
      for (size_t f = 0; f < ds.FieldCount(); ++f)
        if (const ::qvd::TqvdField& field = ds.Fields(f); !field.IsNull())
          out += " " + field.FieldName() + "=" + field.AsString() + "\n";
      out += " --\n";
    }
  }
  return out;
}

// The print data reads a document's read tree instead of its libxml2 tree: each must fill the same records
// with the same values, whatever the text's form.
TEST_F(NFComDocument, TheReadTreeFillsWhatTheTreeFills) {
  // An authorised document has nfcomProc as its root and a schema of its own, so the ignored
  // signature lies one level deeper. The section keeps the name XML, which lets the cases differ
  // in the file alone.
  WriteMapping("[XML]\nXsdFile=procNFCom_v1.00.xsd\nXSDElementName=nfcomProc\n"
               "IgnoredXPaths=nfcomProc/NFCom/Signature\n",
               "Proc.txt");
  const std::string sample = ReadTestFile(kSample);
  // Cuts off the XML declaration, which may not stand inside another element.
  const std::string nfcom = sample.substr(sample.find("<NFCom"));
  // The changes are made one after another, each to the first place that matches at that time. A
  // pair listed twice therefore reaches two places: the first replacement breaks its own pattern,
  // so the second <IE> entry finds the next <IE>. A pattern that is not found fails the test and
  // is skipped, as replace would throw on npos.
  auto edit = [](std::string aText, const std::vector<std::pair<std::string, std::string>>& aChanges) {
    for (const auto& [from, to] : aChanges) {
      const size_t at = aText.find(from);
      EXPECT_NE(at, std::string::npos) << from;
      if (at != std::string::npos)
        aText.replace(at, from.size(), to);
    }
    return aText;
  };
  // 6 is the length of "</det>", so the piece includes the closing tag and can be inserted as a
  // further item.
  const std::string det = nfcom.substr(nfcom.find("<det "), nfcom.find("</det>") + 6 - nfcom.find("<det "));
  // Each change is a form in which text can reach a field in several pieces. The versao value, for
  // instance, must be read as 1&0&#38;<A: the reference &#38; gives an ampersand, and the #38;
  // after it is plain text that must not be resolved a second time. Comments inside numbers,
  // blanks beside CDATA, adjoining CDATA sections and foreign prefixes are the other cases.
  const std::string edges = edit(
      nfcom,
      {{"versao=\"1.00\"", "versao=\"1&amp;0&#38;#38;&lt;&#x41;\""},
       {"<cUF>41</cUF>", "<cUF>4<!--c-->1</cUF>"},
       {"<mod>62</mod>", "<mod><?pi x?>62</mod>"},
       {"<serie>1</serie>", "<serie><!--only--></serie>"},
       {"<nNF>123</nNF>", "<nNF>1&#50;3</nNF><desconhecido a=\"1\"><x>1</x></desconhecido>"},
       {"<emit>", "<emit xml:space=\"preserve\">"},
       {"<enderEmit>", "<enderEmit xml:space=\"default\">"},
       {"<xNome>Empresa Teste Ltda</xNome>", "<xNome>A &amp; B &lt;C&gt; &#233;&#x41; \"q\"</xNome>"},
       {"<IE>12345678</IE>", "<IE> <![CDATA[12345678]]></IE>"},
       {"<xFant>Empresa Teste</xFant>", "<xFant> </xFant>"},
       {"<xLgr>Rua</xLgr>", "<xLgr> <![CDATA[Rua]]></xLgr>"},
       {"<xCpl>Fundos</xCpl>", "<xCpl> </xCpl>"},
       {"<xNome>Cliente Teste</xNome>",
        "<xNome>Cliente<![CDATA[ <Teste> ]]></xNome><x:ext xmlns:x=\"urn:x\" x:a=\"1\"><x:v>2</x:v></x:ext>"},
       {"<IE>12345678</IE>", "<IE> <![CDATA[1234]]><![CDATA[5678]]></IE>"},
       {"<xCpl>Fundos</xCpl>", "<xCpl> </xCpl>"},
       {"</det>", "</det>" + edit(det, {{"nItem=\"1\"", "nItem=\"\""}}) + "<det nItem=\"3\"/>" +
                      edit(det, {{"nItem=\"1\">", "nItem=\"4\">solto"}}) + "<autXML/>"},
       {"<infCpl>Informacao 1</infCpl>", "<infCpl><![CDATA[a<b]]><![CDATA[c]]></infCpl>"},
       {"<infCpl>Informacao 2</infCpl>",
        "<infCpl>x<![CDATA[y]]>z</infCpl><infCpl xml:space=\"preserve\"> </infCpl>"
        "<infCpl><![CDATA[1]]>  <![CDATA[2]]></infCpl><infCpl><![CDATA[]]></infCpl>"}});
  auto authorised = [&](const std::string& aNFCom) {
    return "<nfcomProc xmlns=\"" + kNs + "\" versao=\"1.00\">" + aNFCom +
           "<protNFCom versao=\"1.00\"><infProt Id=\"ID341\"><tpAmb>2</tpAmb><verAplic>1.0</verAplic>"
           "<chNFCom>41250311222333000181620010000001231012345679</chNFCom>"
           "<dhRecbto>2025-03-06T09:49:10-03:00</dhRecbto><nProt>341250000000001</nProt>"
           "<digVal>AAAA</digVal><cStat>100</cStat><xMotivo>Autorizado o uso</xMotivo></infProt></protNFCom>"
           "</nfcomProc>";
  };
  std::string crlf;
  // XML parsers turn CR LF into LF, so this text must give the same records as the sample with
  // plain line feeds.
  for (char c : sample)
    crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  const struct {
    const char* Name;
    std::string Mapping, Xml;
  } cases[] = {
      {"the sample as it is, indented", Mapping(), sample},
      {"the sample in one line", Mapping(), Canonical(sample)},
      {"the sample with CR LF", Mapping(), crlf},
      {"references, CDATA, comments, blanks, repeated and odd elements", Mapping(), edges},
      {"an authorised document", Mapping("Proc.txt"), authorised(Canonical(nfcom))},
      {"an authorised document with the odd forms", Mapping("Proc.txt"), authorised(edges)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TqvdXSDNFComDataset fromTree(c.Mapping, "XML", false);
    fromTree.LoadFromXMLContent(c.Xml);
    TqvdXSDNFComDataset fromRead(c.Mapping, "XML", false);
    // The read tree is handed over by move, and the text is passed beside it: the records come
    // from the tree, while the text is still needed when GetXml is called later.
    auto read = ::qvd::TqvdXmlReadTree::ReadOnThisThread(c.Xml);
    ASSERT_NE(read, nullptr);
    fromRead.LoadFromXMLContent(c.Xml, std::move(read));
    const std::string expected = Records(fromTree);
    // Keeps the comparison from succeeding on two trees that were both left nearly empty.
    EXPECT_GT(expected.size(), 1000u);
    EXPECT_EQ(Records(fromRead), expected);
    EXPECT_EQ(fromRead.AsXML(), fromTree.AsXML());
    // The reader asked for its document parses it then.
    auto& reader = dynamic_cast<TQvdNFComConvertXMLToDataSet&>(fromRead.GetConverter());
    EXPECT_EQ(reader.GetXml().GetXml(),
              dynamic_cast<TQvdNFComConvertXMLToDataSet&>(fromTree.GetConverter()).GetXml().GetXml());
  }
}

TEST_F(NFComDocument, Tx2ReaderEdgeCases) {
  // Adds a command for a dataset the tree does not have, so that a known command with an unknown
  // dataset can be tried.
  auto document = WithSkeleton("nada.Insert=INCLUIRNADA\r\n");
  struct TCase {
    std::string Text;
    bool Ignore;
    std::string Error;                    // empty: the load succeeds
    std::vector<std::string> Values = {}; // expected cProd of det records, in order
    std::string xNome = {};               // expected emit's xNome
  };
  const std::vector<TCase> cases = {
      {"comentario=1\r\nlivre\r\nincluir\r\nxNome=A=B\r\nINCLUIRdet\r\n\r\n  "
       "\r\ncprod=1\r\nSALVARDET\r\nSALVAR\r\n",
       false,
       "",
       {"1"},
       "A=B"},
      {"INCLUIR\r\nINCLUIRDET \r\n", false, "Campo inválido: \rLinha 2"},
      {"INCLUIR\r\n xNome=x\r\n", false, "Campo inválido:  xNome\rLinha 2"},
      {"INCLUIR\r\n xNome=x\r\nxNome=y\r\nSALVAR\r\n", true, "", {}, "y"},
      {"xNome=x\r\n", false, "Nenhuma linha de comando encontrada no arquivo Tx2."},
      {"INCLUIRNADA\r\ncProd=9\r\nINCLUIR\r\nxNome=z\r\nSALVAR\r\n", false,
       "DataSet \"nada\" não encontrado na lista."},
      {"INCLUIRNADA\r\ncProd=9\r\nINCLUIR\r\nxNome=z\r\nSALVAR\r\n", true, "", {}, "z"},
      {"INCLUIR\r\nINCLUIRDET\r\nxNome=1\r\n", false, "Campo \"xNome\" não encontrado no DataSet \"det\"."},
      {"INCLUIR\r\nxNome=A\r\nINCLUIRDET\r\nxNome=1\r\n", false,
       "Campo \"xNome\" não encontrado no DataSet \"det\"."},
  };
  for (const TCase& c : cases) {
    document->GetDataSetList().CleanDataSetsInList();
    document->SetIgnoreUnknownElements(c.Ignore);
    const std::string error = MessageOf<::qvd::Exception>([&] { document->LoadFromTx2Content(c.Text); });
    if (!c.Error.empty()) {
      EXPECT_EQ(error, c.Error) << c.Text;
      // A failed load stops with records open. They are cancelled so that the next case can begin
      // by emptying datasets that are browsing.
      document->GetDataSetList().CancelDataSetsInList();
      continue;
    }
    EXPECT_EQ(error, "no exception") << c.Text;
    TQvdXSDNFComClientDataSet& det = *document->GetDataSetByName("det");
    std::vector<std::string> values;
    for (det.First(); !det.Eof(); det.Next())
      values.push_back(det.FindFieldByXPath("NFCom/infNFCom/det/prod/cProd")->AsString());
    EXPECT_EQ(values, c.Values) << c.Text;
    // emit occurs once per document, so its xNome is a field of the principal dataset and not of a
    // det record.
    EXPECT_EQ(document->GetDsPrincipal()->FindFieldByXPath("NFCom/infNFCom/emit/xNome")->AsString(), c.xNome)
        << c.Text;
  }
  // A dataset that fails with the empty-parent error while a line is handled: the TX2 form of that error.
  document->GetDataSetList().CleanDataSetsInList();
  document->SetIgnoreUnknownElements(false);
  // The hook throws from within the insert that the second line causes. The reader catches that
  // class and throws its own with a heading in front, so a caller can tell it from the same error
  // in an XML load.
  document->GetDataSetByName("det")->SetBeforeInsert(
      [](::qvd::TqvdDataSet&) { throw EqvdXSDEmptyParent("Registro pai vazio"); });
  try {
    document->LoadFromTx2Content("INCLUIR\r\nINCLUIRDET\r\n");
    ADD_FAILURE() << "no exception";
  } catch (const EqvdXSDTx2EmptyParent& e) {
    EXPECT_STREQ(e.what(), "Erro ao carregar o arquivo Tx2: \r\nRegistro pai vazio");
  }
  document->GetDataSetList().CancelDataSetsInList();

  // No mapping file at all.
  TqvdXSDNFComDataset bare(Mapping(), "XML", true);
  // The constructor has already built the datasets, so the load gets as far as looking for
  // commands and fails for want of a mapping file.
  bare.SetMappingFileName("");
  EXPECT_EQ(MessageOf<EqvdXSDNFComException>([&] { bare.LoadFromTx2Content("INCLUIR\r\n"); }),
            "Arquivo de mapeamento não atribuído.");
}

TEST_F(NFComDocument, Tx2ReaderReadsTheLinesItHoldsWhenItLoads) {
  auto document = WithSkeleton();
  document->SetFileType(ftTx2);
  // PopulaDataSet is called directly on the reader below and needs the datasets built; the
  // component's own load methods would see to that themselves.
  document->CreateXSDDataset();
  auto& reader = dynamic_cast<TQvdNFComConvertTx2ToDataSet&>(document->GetConverter());
  // Reads the values and then empties the datasets, so each call reports what the load just before
  // it added.
  auto cProds = [&] {
    TQvdXSDNFComClientDataSet& det = *document->GetDataSetByName("det");
    std::vector<std::string> values;
    for (det.First(); !det.Eof(); det.Next())
      values.push_back(det.FindFieldByXPath("NFCom/infNFCom/det/prod/cProd")->AsString());
    document->GetDataSetList().CleanDataSetsInList();
    return values;
  };
  // Mixes LF, CR and CR LF, has an empty line in the middle and no break at the end. Nine lines
  // must result: CR LF counts as one break, and the empty line is kept as an entry.
  const std::string text =
      "INCLUIR\nINCLUIRDET\rcProd=1\r\nSALVARDET\n\nINCLUIRDET\ncProd=2\nSALVARDET\nSALVAR";
  const std::vector<std::string> lines = {"INCLUIR",    "INCLUIRDET", "cProd=1",   "SALVARDET", "",
                                          "INCLUIRDET", "cProd=2",    "SALVARDET", "SALVAR"};

  // Every kind of line break, and a last line without one.
  reader.SetFileContent(text);
  reader.PopulaDataSet();
  EXPECT_EQ(cProds(), (std::vector<std::string>{"1", "2"}));
  // A load that succeeds uses up its input, so the lines are empty afterwards.
  EXPECT_TRUE(reader.GetTxt2File().Lines.empty());

  // The lines of the text, once asked for, are the ones read, changed or not.
  reader.SetFileContent(text);
  EXPECT_EQ(reader.GetTxt2File().Lines, lines);
  // Index 2 is the line cProd=1. The text still says 1, so reading 7 shows that the lines, once
  // handed out, have taken its place.
  reader.GetTxt2File().Lines[2] = "cProd=7";
  reader.PopulaDataSet();
  EXPECT_EQ(cProds(), (std::vector<std::string>{"7", "2"}));

  // A new text replaces the lines asked for before it; lines handed in replace the text.
  reader.SetFileContent(text);
  reader.GetTxt2File().Lines[2] = "cProd=8";
  // Sets the same text again, which must discard the 8 written into the old lines even though the
  // text itself has not changed.
  reader.SetFileContent(text);
  reader.PopulaDataSet();
  EXPECT_EQ(cProds(), (std::vector<std::string>{"1", "2"}));
  reader.SetFileContent(text);
  auto handed = std::make_unique<::qvd::TqvdStringList>();
  handed->Lines = {"INCLUIR", "INCLUIRDET", "cProd=9", "SALVARDET", "SALVAR"};
  // The reader takes over the list, and these lines are read instead of the text set just before.
  reader.SetTxt2File(std::move(handed));
  reader.PopulaDataSet();
  EXPECT_EQ(cProds(), (std::vector<std::string>{"9"}));

  // A load that fails leaves the lines it was given.
  reader.SetFileContent("INCLUIR\r\nxNome=1\r\nnada=2\r\n");
  // The first two lines were carried out before the third failed, so a record is still open and is
  // cancelled below. The lines stay available, which lets a caller look up the one the message
  // names.
  EXPECT_EQ(MessageOf<EqvdXSDNFComException>([&] { reader.PopulaDataSet(); }),
            "Campo inválido: nada\rLinha 3");
  document->GetDataSetList().CancelDataSetsInList();
  EXPECT_EQ(reader.GetTxt2File().Lines, (std::vector<std::string>{"INCLUIR", "xNome=1", "nada=2"}));
}

TEST_F(NFComDocument, Tx2ReaderKnowsTheFieldNamesOfTheListsOfEachLoad) {
  auto document = WithSkeleton();
  document->SetFileType(ftTx2);
  const std::string tx2 = "INCLUIR\r\nxNome=A\r\nSALVAR\r\n";
  // Each attempt clears up after itself, whether it failed or not, so the outcome depends on the
  // field list alone.
  auto load = [&] {
    const std::string message = MessageOf<::qvd::Exception>([&] { document->LoadFromTx2Content(tx2); });
    document->GetDataSetList().CancelDataSetsInList();
    document->GetDataSetList().CleanDataSetsInList();
    return message;
  };
  ASSERT_EQ(load(), "no exception");
  TqvdNameValueList& fields = document->GetConverter().GetFieldsList();
  const TqvdNameValueList table = fields;
  // The list holds names in lower case, so this prefix removes each entry for xNome, whichever
  // dataset it belongs to. The copy taken before allows the list to be put back.
  std::erase_if(fields, [](const std::string& aLine) { return aLine.starts_with("xnome="); });
  ASSERT_LT(fields.size(), table.size());
  // The converter is the same object as in the first load. It must look at the list again instead
  // of relying on the names it found then.
  EXPECT_EQ(load(), "Campo inválido: xNome\rLinha 2");
  // Assigned into the converter's own list through the reference; the next load finds the name
  // again.
  fields = table;
  EXPECT_EQ(load(), "no exception");
}

TEST_F(NFComDocument, Tx2LinesReachTheirOwnFieldsWhateverTheLoadsBeforeRead) {
  auto document = WithSkeleton();
  struct TCase {
    std::string Lines;
    // An empty list marks a case that must fail. A field with no line in the text is expected as
    // an empty string.
    std::vector<std::string> Values; // cProd, xProd, cClass; none: the load fails with Error
    std::string Error = {};
  };
  // One thread, one mapping table: the same names in other orders, cases and datasets, and names the table
  // does not know where known ones came before, one load after another.
  const std::vector<TCase> cases = {
      {"cProd=1\r\nxProd=a\r\ncClass=100\r\n", {"1", "a", "100"}},
      {"cProd=2\r\ncClass=200\r\nxProd=b\r\n", {"2", "b", "200"}},
      {"CPROD=3\r\nxprod=c\r\n", {"3", "c", ""}},
      {"cClass=400\r\ncProd=4\r\n", {"4", "", "400"}},
      {"cProd=5\r\nnada=5\r\n", {}, "Campo inválido: nada\rLinha 5"},
      {"cProd=1\r\nxProd=a\r\ncClass=100\r\n", {"1", "a", "100"}},
      {"cProd=6\r\nxNome=6\r\n", {}, "Campo \"xNome\" não encontrado no DataSet \"det\"."},
      {"cProd=7\r\nnada=7\r\n", {}, "Campo inválido: nada\rLinha 5"},
  };
  for (const TCase& c : cases) {
    document->GetDataSetList().CleanDataSetsInList();
    const std::string error = MessageOf<::qvd::Exception>([&] {
      document->LoadFromTx2Content("INCLUIR\r\nxNome=x\r\nINCLUIRDET\r\n" + c.Lines +
                                   "SALVARDET\r\nSALVAR\r\n");
    });
    if (c.Values.empty()) {
      EXPECT_EQ(error, c.Error) << c.Lines;
      document->GetDataSetList().CancelDataSetsInList();
      continue;
    }
    EXPECT_EQ(error, "no exception") << c.Lines;
    TQvdXSDNFComClientDataSet& det = *document->GetDataSetByName("det");
    det.First();
    std::vector<std::string> values;
    // Looked up by XPath and not by name, so a value stored in the neighbouring field would be
    // noticed.
    for (const char* name : {"cProd", "xProd", "cClass"})
      values.push_back(det.FindFieldByXPath(std::string("NFCom/infNFCom/det/prod/") + name)->AsString());
    EXPECT_EQ(values, c.Values) << c.Lines;
    EXPECT_EQ(document->GetDsPrincipal()->FindFieldByXPath("NFCom/infNFCom/emit/xNome")->AsString(), "x");
  }
}

TEST_F(NFComDocument, ConvertersOfOneMappingKeepTheirListChangesApart) {
  // The converters of one mapping table read the same lists; one that changes its commands reads its change,
  // and the others, made before or after it, read the table.
  const std::string tx2 = "INCLUIR\r\nNOVOITEM\r\ncProd=7\r\nSALVARDET\r\nSALVAR\r\n";
  auto changed = WithSkeleton();
  auto before = WithSkeleton();
  for (auto* document : {changed.get(), before.get()})
    document->SetFileType(ftTx2);
  TqvdNFComConvertFactory& converter = changed->GetConverter();
  // A copy, not a reference, since the converter's commands are changed next and this is what the
  // others are compared with.
  const std::vector<std::string> table = converter.CommandLines();
  ASSERT_FALSE(table.empty());
  // Asking for the list through GetComandsList gives this converter lines of its own to change.
  // The added one is in small letters and still matches NOVOITEM; det then has two Insert
  // commands, and its old Post command closes the record.
  converter.GetComandsList().Lines.push_back("det.insert=novoitem");
  auto after = WithSkeleton();
  after->SetFileType(ftTx2);
  EXPECT_EQ(converter.CommandLines().size(), table.size() + 1);
  EXPECT_EQ(converter.GetComandsList().Lines, converter.CommandLines());
  EXPECT_EQ(MessageOf<::qvd::Exception>([&] { changed->LoadFromTx2Content(tx2); }), "no exception");
  TQvdXSDNFComClientDataSet& det = *changed->GetDataSetByName("det");
  det.First();
  EXPECT_EQ(det.FindFieldByXPath("NFCom/infNFCom/det/prod/cProd")->AsString(), "7");
  for (auto* document : {before.get(), after.get()}) {
    EXPECT_EQ(document->GetConverter().CommandLines(), table);
    EXPECT_EQ(MessageOf<::qvd::Exception>([&] { document->LoadFromTx2Content(tx2); }),
              "Campo inválido: \rLinha 2");
    document->GetDataSetList().CancelDataSetsInList();
  }
  // Fed again, lists handed out to be changed are filled in place, as their holders read them.
  const std::vector<std::string>& held = converter.GetComandsList().Lines;
  converter.FeedMaps();
  // The reference was taken before FeedMaps, so it can show the table's lines only if the same
  // vector was refilled and not replaced by another.
  EXPECT_EQ(held, table);
  EXPECT_EQ(converter.CommandLines(), table);
}

TEST_F(NFComDocument, DatabaseRowsBecomeRecordsInInvariantForms) {
  TqvdXSDNFComDataset document(Mapping(), "XML", true);
  TqvdNFComConvertDatasetToXSDDataSet reader(&document);

  ::qvd::TqvdDataSet source("DET");
  // The names differ in case from the tree's, as does the source's own name DET; both are matched
  // without regard to it. semCampo has no counterpart in det and is ignored.
  source.AddField("nItem", ::qvd::TqvdFieldType::ftInteger);
  source.AddField("VPROD", ::qvd::TqvdFieldType::ftFloat);
  source.AddField("vItem", ::qvd::TqvdFieldType::ftCurrency);
  source.AddField("dhEmi", ::qvd::TqvdFieldType::ftDateTime);
  source.AddField("semCampo", ::qvd::TqvdFieldType::ftString);
  source.CreateDataSet();
  // An empty string leaves the field without a value, so "4","","","" makes a row in which nItem
  // alone is set.
  auto row = [&](const std::vector<std::string>& aValues) {
    source.Append();
    for (size_t i = 0; i < aValues.size(); ++i)
      if (!aValues[i].empty())
        source.Fields(i).SetAsString(aValues[i]);
    source.Post();
  };
  row({"1", "1234,5", "0,1", "", "x"});
  row({"", "", "", "", "só isto"}); // nothing the target knows: no record
  row({"3", "-0,25", "1000000", "", ""});
  row({"4", "", "", "", ""});

  TqvdNFComDataSetRowSource rows(source);
  reader.LoadFromDataset(rows);
  TQvdXSDNFComClientDataSet& det = *document.GetDataSetByName("det");
  std::vector<std::string> seen;
  for (det.First(); !det.Eof(); det.Next())
    seen.push_back(det.FieldByName("nItem").AsString() + "|" + det.FieldByName("vProd").AsString() + "|" +
                   det.FieldByName("vItem").AsString());
  // Numbers arrive as text with a point and no grouping, whatever form they were entered in:
  // "1234,5" becomes 1234.5 and "1000000" stays as it is. Fields without a value remain empty in
  // the record, and the row holding nothing but semCampo is gone, leaving three of four.
  EXPECT_EQ(seen, (std::vector<std::string>{"1|1234.5|0.1", "3|-0.25|1000000", "4||"}));
  // The reader walks the source itself and leaves it at its end, so a caller who needs the rows
  // again has to go back to the first.
  EXPECT_TRUE(source.Eof());

  ::qvd::TqvdDataSet ide("NFCom");
  ide.AddField("dhEmi", ::qvd::TqvdFieldType::ftDateTime);
  ide.CreateDataSet();
  ide.Append();
  ide.Fields(0).SetAsDateTime(::qvd::EncodeDateTime(2025, 3, 6, 9, 48, 58));
  ide.Post();
  TqvdNFComDataSetRowSource ideRows(ide);
  reader.LoadFromDataset(ideRows);
  // A date and time becomes the ISO form with a T between its parts and no time zone offset, since
  // the source value has none.
  EXPECT_EQ(document.GetDsPrincipal()->FieldByName("dhEmi").AsString(), "2025-03-06T09:48:58");

  ::qvd::TqvdDataSet unknown("outro");
  unknown.AddField("x");
  unknown.CreateDataSet();
  TqvdNFComDataSetRowSource unknownRows(unknown);
  reader.LoadFromDataset(unknownRows); // no dataset of that name: nothing happens
  // Rows are handed in through LoadFromDataset; filling without them is left abstract in this
  // reader.
  EXPECT_EQ(MessageOf<::qvd::Exception>([&] { reader.PopulaDataSet(); }), "Abstract Error");
}

} // namespace
} // namespace qvd::nfcom
