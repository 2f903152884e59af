// The dataset tree built from the authority's NFCom schemas, filled from the authority's sample through
// handlers, written as XML, signed by the engine and validated against the authority's schema.
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <chrono>
#include <thread>
#include <map>
#include <tuple>
#include <typeinfo>
#include <utility>
#include <regex>
#include <set>
#include <sstream>

#include "TqvdTempDir.h"
#include "qvd/com/qvdComError.h"
#include "qvd/com/qvdComString.h"
#include "qvd/com/qvdRegistry.h"
#include "qvd/foundation/qvdLibXmlText.h"
#include "qvd/foundation/qvdXMLUtils.h"
#include "qvd/gov/qvdFiscogovTlb.h"
#include "qvd/nfcom/qvdNFComMappingFile.h"
#include "qvd/nfcom/qvdXsdNFComCustomDataset.h"
#include "qvdFiscogovFixture.h"
#include "qvdXsdNFComSampleFiller.h"
#include "qvdTestPki.h"
#include "qvdTestHelpers.h"

namespace qvd::nfcom {
namespace {

using test::OnlyFilledFields;
using test::TSampleFiller;

using ::qvd::com::TqvdBStr;

// The trailing slash matters, since file names are appended to this text directly. These are the
// authority's schemas; the tests that need the project's mapping file use QVD_ESQUEMAS_DIR
// instead.
const std::string kSchemas = std::string(QVD_SHARED_DIR) + "/schemas/nfcom/";
const std::string kSample = std::string(QVD_SHARED_DIR) + "/samples/nfcom/nfcom-unsigned-rich-homolog.xml";
const std::string kXs = "http://www.w3.org/2001/XMLSchema";

std::string S(const xmlChar* aText) {
  return Str(aText);
}

// The schema's leaf XPaths listed with XPath queries over the XSD files, independently of the builder: every
// element or attribute declaration below a context is found with one descendant query that keeps only those
// whose nearest enclosing element declaration is the context's own.
class TLeafLister {
public:
  TLeafLister() {
    // The files are parsed one by one and includes are not followed, so a declaration is found
    // only if its file is listed here. The documents stay open as long as the lister, because the
    // nodes that Query returns point into them.
    for (const char* file : {"nfcomTiposBasico_v1.00.xsd", "tiposGeralNFCom_v1.00.xsd", "nfcom_v1.00.xsd"}) {
      xmlDoc* doc = xmlReadFile((kSchemas + file).c_str(), nullptr, XML_PARSE_NONET | XML_PARSE_NOBLANKS);
      FDocs.push_back(doc);
    }
  }
  ~TLeafLister() {
    for (xmlDoc* doc : FDocs)
      xmlFreeDoc(doc);
  }

  // Ignored paths are full paths from the top element and must match exactly; nothing below one is
  // visited. A set is returned, so a path declared in two branches of a choice counts once.
  std::set<std::string> Leaves(const std::string& aTopElement, const std::set<std::string>& aIgnored) {
    FIgnored = aIgnored;
    std::set<std::string> leaves;
    xmlNode* top = Global("element", aTopElement);
    Walk(top, aTopElement, leaves);
    return leaves;
  }

private:
  std::vector<xmlNode*> Query(xmlNode* aContext, const std::string& aXPath) {
    xmlXPathContext* ctx = xmlXPathNewContext(aContext->doc);
    // The prefix used in the queries has to be registered here, since XPath does not take it from
    // the schema file.
    xmlXPathRegisterNs(ctx, X("xs"), X(kXs));
    xmlXPathSetContextNode(aContext, ctx);
    xmlXPathObject* result = xmlXPathEvalExpression(X(aXPath), ctx);
    std::vector<xmlNode*> nodes;
    if (result && result->nodesetval)
      for (int i = 0; i < result->nodesetval->nodeNr; ++i)
        nodes.push_back(result->nodesetval->nodeTab[i]);
    // Freeing the result releases the node set but not the nodes, which belong to the parsed
    // document, so the returned pointers stay usable.
    xmlXPathFreeObject(result);
    xmlXPathFreeContext(ctx);
    return nodes;
  }
  xmlNode* Global(const std::string& aKind, const std::string& aName) {
    for (xmlDoc* doc : FDocs) {
      // The path starts at the schema root and goes one level down, so a local declaration of the
      // same name inside some type is not picked up. The documents are tried in load order and the
      // first match wins.
      auto found = Query(xmlDocGetRootElement(doc), "/xs:schema/xs:" + aKind + "[@name='" + aName + "']");
      if (!found.empty())
        return found[0];
    }
    return nullptr;
  }
  static std::string Local(const std::string& aName) {
    const size_t colon = aName.find(':');
    return colon == std::string::npos ? aName : aName.substr(colon + 1);
  }
  // The declarations of aContext (an element declaration or a named complex type).
  void Declarations(xmlNode* aContext, const std::string& aPath, std::set<std::string>& aLeaves) {
    // Counts the element declarations around the context, itself included: 1 for a top-level
    // element, 0 for a named complex type. A declaration is the context's own when it has exactly
    // that many element ancestors. One nested inside another local element has one more and is
    // left to the Walk of that element.
    const std::string depth = std::to_string(Query(aContext, "ancestor-or-self::xs:element").size());
    const std::string own = "[count(ancestor::xs:element)=" + depth + "]";
    // An extended type adds the declarations of its base under the same path, as an instance
    // document shows no level for the inheritance. The recursion follows a chain of bases to its
    // end.
    for (xmlNode* base : Query(aContext, ".//xs:extension" + own)) {
      xmlChar* type = xmlGetProp(base, X("base"));
      const std::string local = Local(S(type));
      xmlFree(type);
      Declarations(Global("complexType", local), aPath, aLeaves);
    }
    for (xmlNode* decl : Query(aContext, ".//xs:element" + own + " | .//xs:attribute" + own)) {
      if (S(decl->name) == "attribute") {
        xmlChar* name = xmlGetProp(decl, X("name"));
        aLeaves.insert(aPath + "/@" + S(name));
        xmlFree(name);
        continue;
      }
      // A reference has no name of its own: the path takes the local part of the ref and the
      // content comes from the global declaration. The ignored test comes before the lookup, so an
      // ignored reference needs no declaration in the loaded files.
      if (xmlChar* ref = xmlGetProp(decl, X("ref"))) {
        const std::string local = Local(S(ref));
        xmlFree(ref);
        if (!FIgnored.count(aPath + "/" + local))
          Walk(Global("element", local), aPath + "/" + local, aLeaves);
        continue;
      }
      xmlChar* name = xmlGetProp(decl, X("name"));
      const std::string path = aPath + "/" + S(name);
      xmlFree(name);
      if (!FIgnored.count(path))
        Walk(decl, path, aLeaves);
    }
  }
  // The leaves go to an out parameter because ASSERT_NE can be used only in a function returning
  // void. A failed assertion leaves just this call, and the callers go on with the next
  // declarations.
  void Walk(xmlNode* aElement, const std::string& aPath, std::set<std::string>& aLeaves) {
    ASSERT_NE(aElement, nullptr) << aPath;
    if (xmlChar* type = xmlGetProp(aElement, X("type"))) {
      const std::string name = S(type);
      xmlFree(type);
      // A built-in xs: type is a leaf without any lookup. A named type is opened when it is found
      // as a complex type; when it is not, it is taken as a simple type and the element becomes a
      // leaf.
      if (xmlNode* complex = name.rfind("xs:", 0) == 0 ? nullptr : Global("complexType", Local(name)))
        Declarations(complex, aPath, aLeaves);
      else
        aLeaves.insert(aPath);
      return;
    }
    // Without a type attribute the inline content decides, and only a direct xs:complexType child
    // counts. An inline simple type, or no type at all, makes a leaf.
    if (Query(aElement, "xs:complexType").empty())
      aLeaves.insert(aPath);
    else
      Declarations(aElement, aPath, aLeaves);
  }

  std::vector<xmlDoc*> FDocs;
  std::set<std::string> FIgnored;
};

std::set<std::string> FieldXPaths(TqvdNFComCustomXsdDataset& aBuilder) {
  // The builder puts an invented step into the path of a repeating group, which the schema does
  // not have. It is cut out before comparing: "a/_AnonDS1/b" becomes "a/b".
  static const std::regex anonymous("/_AnonDS[0-9]+");
  std::set<std::string> paths;
  for (int32_t i = 0; i < aBuilder.GetDataSetList().Count(); ++i) {
    TQvdXSDNFComClientDataSet& ds = aBuilder.GetDataSetList().GetItems(i);
    for (size_t f = 0; f < ds.FieldCount(); ++f) {
      ::qvd::TqvdField& field = ds.Fields(f);
      // Handle and link fields tie datasets together and stand for no element or attribute of the
      // schema, so they would show up as extras in the comparison.
      if (dynamic_cast<TQvdNFComHandleField*>(&field) || dynamic_cast<TQvdNFComFieldLink*>(&field))
        continue;
      for (const std::string& path : XSDNFComFieldOf(field).GetXPath())
        paths.insert(std::regex_replace(path, anonymous, ""));
    }
  }
  return paths;
}

class TTestConverter : public TqvdNFComConvertFactory {
public:
  using TqvdNFComConvertFactory::TqvdNFComConvertFactory;
  // Does nothing because the tests put the rows into the builder's datasets themselves before they
  // ask for the XML.
  void PopulaDataSet() override {}
};

class NFComSchemaTree : public ::qvd::test::TqvdFiscogovFixture {
protected:
  // All inputs are set before CreateXsdDataSet, since that call does the build and reads them. The
  // signature is left out of the tree: it is the engine that adds it to the finished XML.
  void Build(TqvdNFComCustomXsdDataset& aBuilder, const std::string& aFile, const std::string& aElement,
             const std::string& aStartNode) {
    aBuilder.SetXsdFile(kSchemas + aFile);
    aBuilder.SetStartNode(aStartNode);
    aBuilder.SetIgnoredXPaths({"NFCom/Signature"});
    aBuilder.CreateXsdDataSet(aElement);
  }
};

TEST_F(NFComSchemaTree, EveryLeafAndAttributeOfTheNFComSchemaBecomesAField) {
  TqvdNFComCustomXsdDataset builder;
  Build(builder, "nfcom_v1.00.xsd", "NFCom", "");
  ASSERT_TRUE(builder.GetDataSetsGerados());
  EXPECT_EQ(builder.GetDsPrincipal(), &builder.GetDataSetList().GetItems(0));
  EXPECT_EQ(builder.GetDsPrincipal()->Name(), "NFCom");
  // The main dataset has an empty XPath, so a lookup by path must treat it apart, as the sample
  // filler does by comparing with its name.
  EXPECT_EQ(builder.GetDsPrincipal()->GetXPath(), "");
  EXPECT_EQ(builder.GetXpathStartNode(), "");
  // One dataset per repeating element and one for the repeating group of additional terminals.
  for (const auto& [name, xpath] : std::vector<std::pair<std::string, std::string>>{
           {"det", "NFCom/infNFCom/det"},
           {"ICMSUFDest", "NFCom/infNFCom/det/imposto/ICMSUFDest"},
           {"gProc", "NFCom/infNFCom/det/gProcRef/gProc"},
           {"autXML", "NFCom/infNFCom/autXML"},
           {"infCpl", "NFCom/infNFCom/infAdic/infCpl"},
           {"_AnonDS1", "NFCom/infNFCom/assinante/_AnonDS1"}}) {
    TQvdXSDNFComClientDataSet* ds = builder.GetDataSetByName(name);
    ASSERT_NE(ds, nullptr) << name;
    EXPECT_EQ(ds->GetXPath(), xpath);
    EXPECT_TRUE(ds->Active());
    ASSERT_NE(ds->FindField("XSDDS_ID_" + ds->MasterName()), nullptr) << name;
    // Parent and child rows are joined by number: the child holds the parent's XSDDS_ID in a field
    // named after the parent, and is indexed on it. The parent in turn has a link field with the
    // child's name, checked below.
    EXPECT_EQ(ds->IndexFieldNames(), "XSDDS_ID_" + ds->MasterName());
    EXPECT_EQ(ds->MasterFields(), "XSDDS_ID");
    TQvdXSDNFComClientDataSet* master = builder.GetDataSetByName(ds->MasterName());
    ASSERT_NE(master, nullptr);
    EXPECT_NE(dynamic_cast<TQvdNFComFieldLink*>(master->FindField(name)), nullptr) << name;
  }
  // The six datasets listed above and the main one.
  EXPECT_EQ(builder.GetDataSetList().Count(), 7);
  // A repeated leaf name is numbered inside its dataset; the display label keeps the schema name.
  ::qvd::TqvdField* destCnpj = builder.GetDsPrincipal()->FindFieldByXPath("NFCom/infNFCom/dest/CNPJ");
  ASSERT_NE(destCnpj, nullptr);
  EXPECT_NE(destCnpj->FieldName(), "CNPJ");
  EXPECT_EQ(destCnpj->DisplayLabel(), "CNPJ");
  EXPECT_EQ(builder.ObterNamespaceDoXPath("NFCom/infNFCom/ide"), cqvdNFComNamespace);
  // An attribute without a prefix belongs to no namespace in XML, even when the element that
  // carries it has one.
  EXPECT_EQ(builder.ObterNamespaceDoXPath("NFCom/infNFCom/@versao"), "");
  EXPECT_EQ(builder.ObterPrefixoDoNode("NFCom/infNFCom", false), "default:");
  EXPECT_EQ(builder.ObterPrefixoDoNode("NFCom/infNFCom", true), ":");

  TLeafLister lister;
  const std::set<std::string> expected = lister.Leaves("NFCom", {"NFCom/Signature"});
  const std::set<std::string> built = FieldXPaths(builder);
  // Two empty or nearly empty sets would agree with each other, so the lister must first prove
  // that it found a schema of real size.
  EXPECT_GT(expected.size(), 200u);
  // The sets are compared path by path in both directions instead of with one equality, so that a
  // failure names the path concerned.
  for (const std::string& path : expected)
    EXPECT_TRUE(built.count(path)) << "missing field for " << path;
  for (const std::string& path : built)
    EXPECT_TRUE(expected.count(path)) << "field without a schema leaf: " << path;
}

TEST_F(NFComSchemaTree, StartNodeBelowTheTopElementBuildsTheSameTree) {
  TqvdNFComCustomXsdDataset whole;
  Build(whole, "nfcom_v1.00.xsd", "NFCom", "");
  TqvdNFComCustomXsdDataset proc;
  Build(proc, "procNFCom_v1.00.xsd", "nfcomProc", "NFCom");
  EXPECT_EQ(proc.GetDsPrincipal()->Name(), "NFCom");
  EXPECT_EQ(proc.GetXpathStartNode(), "nfcomProc");
  // The build consumes the start node: afterwards it is empty, and what lay above it is kept as
  // the XPath of the start node. This is why the rebuild below sets the start node again before
  // calling CreateXsdDataSet.
  EXPECT_EQ(proc.GetStartNode(), "");
  EXPECT_TRUE(proc.GetEndParsing());
  EXPECT_EQ(proc.GetDataSetList().Count(), whole.GetDataSetList().Count());
  EXPECT_EQ(FieldXPaths(proc), FieldXPaths(whole));
  // Nothing of nfcomProc itself or of what follows NFCom (the protocol) is in the tree.
  EXPECT_EQ(proc.GetDsPrincipal()->FindFieldByXPath("nfcomProc/@versao"), nullptr);
  EXPECT_EQ(proc.GetDataSetByName("protNFCom"), nullptr);
  // A rebuild gives the same tree again; handlers of the old tree know their dataset is gone.
  TQvdXSDNFComClientDataSetHandler handler(*proc.GetDataSetByName("det"));
  proc.SetStartNode("NFCom");
  proc.CreateXsdDataSet("nfcomProc");
  EXPECT_EQ(FieldXPaths(proc), FieldXPaths(whole));
  EXPECT_FALSE(handler.Alive());
  EXPECT_THROW(handler.Incluir(), EqvdXSDNFComException);
}

TEST_F(NFComSchemaTree, SampleFilledThroughHandlersIsWrittenSignedAndValid) {
  TqvdNFComCustomXsdDataset builder;
  Build(builder, "nfcom_v1.00.xsd", "NFCom", "");
  // Has to be in place before the XML is generated. The callback sets each field's generate switch
  // from the current row, so a field left empty in one row can still be written in the next.
  builder.SetBeforeReadRecord(OnlyFilledFields);
  const std::string sample = ReadTestFile(kSample);
  xmlDoc* doc = xmlReadMemory(sample.data(), static_cast<int>(sample.size()), nullptr, nullptr,
                              XML_PARSE_NONET | XML_PARSE_NOBLANKS);
  ASSERT_NE(doc, nullptr);
  TSampleFiller(builder).Fill(xmlDocGetRootElement(doc));
  xmlFreeDoc(doc);
  ASSERT_FALSE(HasFatalFailure());
  // The sample repeats infCpl, and each occurrence must have opened a row of its own instead of
  // overwriting the one before.
  EXPECT_EQ(builder.GetDataSetByName("infCpl")->RecordCount(), 2u);

  TTestConverter converter(&builder);
  const std::string xml = converter.GeraXMLEnvio();
  // rfind with position 0 finds the text only at the very start, so this is a test for a prefix.
  // It fixes the default namespace on the root element and versao as the first attribute of
  // infNFCom.
  EXPECT_EQ(xml.rfind("<NFCom xmlns=\"http://www.portalfiscal.inf.br/nfcom\"><infNFCom versao=\"1.00\"", 0),
            0u)
      << xml.substr(0, 200);
  EXPECT_EQ(Canonical(xml), Canonical(sample));
  // A second walk sees the same data.
  EXPECT_EQ(converter.GeraXMLEnvio(), xml);

  ::qvd::TqvdTempDir dir;
  { std::ofstream(dir.Path() + "/generated.xml", std::ios::binary) << xml; }
  // Without a schema xmllint checks only that the text is well formed. The check against the
  // schema comes after signing, on the signed text.
  EXPECT_EQ(std::system(("xmllint --noout " + dir.Path() + "/generated.xml").c_str()), 0);

  using namespace ::qvd::gov;
  auto engine = ::qvd::com::CreateComObject<IqvdGovX>("Fiscogov.qvdGovX");
  ::qvd::com::TqvdComPtr<ISignerSettings> signer;
  // The settings object comes from the engine, and what is put into it here governs the
  // SignXmlById call on that same engine. All settings must therefore be made before signing.
  ASSERT_EQ(engine->get_SignerSettings(signer.Out()), ::qvd::com::S_OK);
  const auto& pki = ::qvd::test::TqvdTestPki::Shared();
  ASSERT_EQ(signer->put_CertificatePath(TqvdBStr(pki.Issuer().PfxFile).Get()), ::qvd::com::S_OK);
  ASSERT_EQ(signer->put_CertificatePassword(TqvdBStr(::qvd::test::TqvdTestPki::PfxPassword()).Get()),
            ::qvd::com::S_OK);
  ASSERT_EQ(signer->put_XmlElement(TqvdBStr("infNFCom").Get()), ::qvd::com::S_OK);
  ASSERT_EQ(signer->put_IdTag(TqvdBStr("Id").Get()), ::qvd::com::S_OK);
  ASSERT_EQ(signer->put_AllowedTransformations(3), ::qvd::com::S_OK);
  TqvdBStr signedXml;
  // The id has to be the one the sample gives to its infNFCom, so a sample with another id needs
  // another text here. The error description is fetched only when the call fails.
  ASSERT_EQ(engine->SignXmlById(TqvdBStr(xml).Get(),
                                TqvdBStr("NFCom41250311222333000181620010000001231012345679").Get(),
                                signedXml.Out()),
            ::qvd::com::S_OK)
      << ::qvd::com::TakeErrorDescription();

  ::qvd::TqvdSchemaValidator validator;
  validator.SetXml(signedXml.Utf8());
  validator.AddSchema(cqvdNFComNamespace, kSchemas + "nfcom_v1.00.xsd");
  std::string errors;
  // The reasons are gathered into one text, so a failing comparison with the empty text shows all
  // of them at once.
  for (const auto& error : validator.GetAllErrors())
    errors += error.Reason + "\n";
  EXPECT_EQ(errors, "");

  // The batch that carries it validates against the project's batch schema in the assembled folder.
  std::string document = signedXml.Utf8();
  // An XML declaration may stand only at the start of a document, so it must go before the text is
  // placed inside enviNFCom. The 2 added is the length of "?>".
  if (document.rfind("<?xml", 0) == 0)
    document.erase(0, document.find("?>") + 2);
  ::qvd::TqvdSchemaValidator batch;
  batch.SetXml("<enviNFCom xmlns=\"" + std::string(cqvdNFComNamespace) +
               "\" versao=\"1.00\"><idLote>1</idLote>" + document + "</enviNFCom>");
  batch.AddSchema(cqvdNFComNamespace, std::string(QVD_ESQUEMAS_DIR) + "/enviNFCom_v1.00.xsd");
  errors.clear();
  for (const auto& error : batch.GetAllErrors())
    errors += error.Reason + "\n";
  EXPECT_EQ(errors, "");
}

// The project's mapping file in the assembled schema folder: a name for every field of both trees (so names
// never depend on numbering), commands for every dataset, and a schema file for every message.
// Everything a build leaves in the builder, datasets and fields in order with every property the walk sets.
std::string Described(TqvdNFComCustomXsdDataset& aBuilder) {
  std::ostringstream out;
  TqvdXsdNFComDatasetList& list = aBuilder.GetDataSetList();
  // Two builders hold their datasets at different addresses, so a pointer is written as its
  // position in the list. Null, or a dataset outside the list, gives -1.
  auto position = [&](const TQvdXSDNFComClientDataSet* aDataSet) {
    for (int32_t i = 0; i < list.Count(); ++i)
      if (&list.GetItems(i) == aDataSet)
        return i;
    return -1;
  };
  for (int32_t i = 0; i < list.Count(); ++i) {
    TQvdXSDNFComClientDataSet& ds = list.GetItems(i);
    out << ds.Name() << '|' << ds.GetXPath() << '|' << ds.GetTypeName() << '|' << ds.MasterName() << '|'
        << ds.MasterFields() << '|' << ds.IndexFieldNames() << '|' << ds.Abstrato() << ds.Associativo()
        << ds.Active() << '\n';
    for (size_t f = 0; f < ds.FieldCount(); ++f) {
      ::qvd::TqvdField& field = ds.Fields(f);
      // The dynamic class name is written as well, so a field of another class with the same name
      // and size counts as a difference.
      out << "  " << typeid(field).name() << '|' << field.FieldName() << '|' << field.DisplayLabel() << '|'
          << field.Size() << '|' << field.DisplayWidth();
      if (auto* handle = dynamic_cast<TQvdNFComHandleField*>(&field))
        out << "|link " << position(handle->DataSetLink());
      if (auto* link = dynamic_cast<TQvdNFComFieldLink*>(&field))
        out << "|bidirecional " << link->Bidirecional();
      if (auto* amount = dynamic_cast<TRIDudAmlField*>(&field); amount && amount->DecimalPlaces())
        out << "|places " << amount->DecimalPlaces()->Min << ',' << amount->DecimalPlaces()->Max;
      IqvdXSDNFComField& xml = XSDNFComFieldOf(field);
      out << '|' << xml.GetXsdType() << '|' << xml.GetGenerateFieldInXML();
      for (const std::string& path : xml.GetXPath())
        out << '|' << path;
      out << '\n';
    }
  }
  for (const TqvdNameValueList* lines :
       {&aBuilder.GetNsPrefixes(), &aBuilder.GetXpathsNamespaces(), &aBuilder.GetUsedNameSpaces()})
    for (const std::string& line : *lines)
      out << line << '\n';
  // The cursors of the walk are written too: the current and owner datasets, the current prefix,
  // the log indent and the parsing flags. A builder that did not walk itself must still end in the
  // state of one that did.
  out << aBuilder.GetXpathStartNode() << '|' << aBuilder.GetStartNode() << '|' << aBuilder.GetEndParsing()
      << '|' << aBuilder.GetCurrentNsPrefix() << '|' << position(aBuilder.GetDsPrincipal()) << '|'
      << position(aBuilder.GetCurrentDataset()) << '|' << position(aBuilder.GetOwnerDataset()) << '|'
      << aBuilder.GetLogIndentLevel() << '|' << aBuilder.GetDataSetsGerados() << '\n';
  return out.str();
}

// A descendant walks the schemas at every build.
class TWalkingBuilder : public TqvdNFComCustomXsdDataset {};

TEST_F(NFComSchemaTree, BuildsOfTheSameInputsMakeTheTreeTheWalkMakesWithTheSameEvents) {
  const std::string folder = std::string(QVD_ESQUEMAS_DIR) + "/";
  ::qvd::TqvdTempDir dir;
  const std::string mapping = dir.Path() + "/Mapping.txt";
  // The test rewrites the mapping file further down, so it works on a copy in its own folder.
  std::filesystem::copy_file(folder + "Mapping.txt", mapping);
  // Only a file untouched for a second is trusted by its stamp.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  for (const auto& [file, element, start, section, ignored] :
       std::vector<std::tuple<std::string, std::string, std::string, std::string, std::vector<std::string>>>{
           {"nfcom_v1.00.xsd", "NFCom", "", "NFCom", {"NFCom/Signature"}},
           {"procNFCom_v1.00.xsd", "nfcomProc", "NFCom", "nfcomProc", {"nfcomProc/NFCom/Signature"}},
           {"procNFCom_v1.00.xsd",
            "nfcomProc",
            "",
            "nfcomProc",
            {"nfcomProc/NFCom/Signature", "nfcomProc/protNFCom/Signature"}}}) {
    std::vector<std::string> events;
    // Sets up and builds any builder in the same way, so only the builder's class can make a
    // difference. Each event notes the dataset's name, its field count and the length of the list
    // at that moment, which fixes the order and timing of the calls as well as their number.
    auto build = [&](TqvdNFComCustomXsdDataset& aBuilder) {
      aBuilder.SetMappingFileName(mapping);
      aBuilder.SetFieldNamesSection(section);
      aBuilder.SetXsdFile(folder + file);
      aBuilder.SetStartNode(start);
      aBuilder.SetIgnoredXPaths(ignored);
      aBuilder.SetBeforeCreateNewDataSet([&](TQvdXSDNFComClientDataSet& aDataSet) {
        events.push_back(aDataSet.Name() + " " + std::to_string(aDataSet.FieldCount()) + " " +
                         std::to_string(aBuilder.GetDataSetList().Count()));
        // The namespace lists read in the middle of the build hold what the walk had put there by then.
        if (aBuilder.GetDataSetList().Count() == 6)
          events.push_back(std::to_string(aBuilder.XpathsNamespaces().size()));
        else if (aBuilder.GetDataSetList().Count() == 9)
          events.push_back(std::to_string(aBuilder.GetUsedNameSpaces().size()));
      });
      aBuilder.CreateXsdDataSet(element);
      return Described(aBuilder);
    };
    TWalkingBuilder walked;
    const std::string expected = build(walked);
    // Takes the events out and leaves the list empty, so each build is compared with its own
    // events only.
    const std::vector<std::string> expectedEvents = std::exchange(events, {});
    // Three builds in a row cover the first use of these inputs and the repeated ones, and all
    // must match the tree and the events of the walking builder.
    for (int i = 0; i < 3; ++i) {
      TqvdNFComCustomXsdDataset builder;
      EXPECT_EQ(build(builder), expected) << file << " " << start << " build " << i;
      EXPECT_EQ(std::exchange(events, {}), expectedEvents) << file << " " << start << " build " << i;
    }
  }

  // The mapping file changes: the next build names the field as the file does now.
  TqvdNFComCustomXsdDataset before;
  before.SetMappingFileName(mapping);
  before.SetFieldNamesSection("NFCom");
  before.SetXsdFile(folder + "nfcom_v1.00.xsd");
  before.CreateXsdDataSet("NFCom");
  ::qvd::TqvdField* field = before.GetDsPrincipal()->FindFieldByXPath("NFCom/infNFCom/ide/cUF");
  ASSERT_NE(field, nullptr);
  // The present name is read from a built tree, so the test does not depend on what the mapping
  // file calls this field.
  const std::string name = field->FieldName();
  std::string text;
  {
    std::ifstream in(mapping, std::ios::binary);
    text.assign(std::istreambuf_iterator<char>(in), {});
  }
  const std::string line = name + "=NFCom/infNFCom/ide/cUF";
  ASSERT_NE(text.find(line), std::string::npos);
  text.replace(text.find(line), line.size(), "cUF_renamed=NFCom/infNFCom/ide/cUF");
  // The stream is a temporary, so it is flushed and closed at the end of this statement and the
  // next build reads the complete file.
  std::ofstream(mapping, std::ios::binary | std::ios::trunc) << text;
  TqvdNFComCustomXsdDataset after;
  after.SetMappingFileName(mapping);
  after.SetFieldNamesSection("NFCom");
  after.SetXsdFile(folder + "nfcom_v1.00.xsd");
  after.CreateXsdDataSet("NFCom");
  field = after.GetDsPrincipal()->FindFieldByXPath("NFCom/infNFCom/ide/cUF");
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(field->FieldName(), "cUF_renamed");
}

// Trees taken from one recorded walk read their fields' XPaths from it: a change to one tree's list is that
// tree's alone, and a tree still reads its lists after the walk it came from was replaced.
TEST_F(NFComSchemaTree, TreesOfOneRecordedWalkKeepTheirFieldXPathsApart) {
  const std::string folder = std::string(QVD_ESQUEMAS_DIR) + "/";
  ::qvd::TqvdTempDir dir;
  const std::string mapping = dir.Path() + "/Mapping.txt";
  std::filesystem::copy_file(folder + "Mapping.txt", mapping);
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  const std::string cUF = "NFCom/infNFCom/ide/cUF";
  // Returns the XML face of the cUF field, which belongs to the tree: the reference ends with the
  // builder or with its next build. A missing field throws because a gtest ASSERT cannot be used
  // in a lambda that returns a value.
  auto build = [&](TqvdNFComCustomXsdDataset& aBuilder) -> IqvdXSDNFComField& {
    aBuilder.SetMappingFileName(mapping);
    aBuilder.SetFieldNamesSection("NFCom");
    aBuilder.SetXsdFile(folder + "nfcom_v1.00.xsd");
    aBuilder.CreateXsdDataSet("NFCom");
    ::qvd::TqvdField* field = aBuilder.GetDsPrincipal()->FindFieldByXPath(cUF);
    if (!field)
      throw std::runtime_error("no field for " + cUF);
    return XSDNFComFieldOf(*field);
  };
  // This builder and the next changed one are on the heap so that the test can destroy them
  // midway, while the trees built after them are still in use.
  auto recorded = std::make_unique<TqvdNFComCustomXsdDataset>();
  build(*recorded);
  auto changed = std::make_unique<TqvdNFComCustomXsdDataset>();
  IqvdXSDNFComField& mine = build(*changed);
  TqvdNFComCustomXsdDataset kept;
  IqvdXSDNFComField& other = build(kept);
  // Writes straight into the list of one tree, replacing an item and then adding one. The same
  // field in the other tree, and in one built afterwards from the same inputs, must still show the
  // single original path.
  mine.GetXPath()[0] = "NFCom/infNFCom/ide/outro";
  mine.GetXPath().push_back("NFCom/infNFCom/ide/mais");
  EXPECT_EQ(mine.XPaths(), (std::vector<std::string>{"NFCom/infNFCom/ide/outro", "NFCom/infNFCom/ide/mais"}));
  EXPECT_EQ(mine.GetXPathText(), "NFCom/infNFCom/ide/outro,NFCom/infNFCom/ide/mais");
  EXPECT_EQ(other.XPaths(), std::vector<std::string>{cUF});
  TqvdNFComCustomXsdDataset later;
  EXPECT_EQ(build(later).XPaths(), std::vector<std::string>{cUF});
  // So are the namespace lists: one tree's change is its own.
  const TqvdNameValueList namespaces = recorded->GetXpathsNamespaces();
  ASSERT_FALSE(namespaces.empty());
  EXPECT_EQ(kept.XpathsNamespaces(), namespaces);
  EXPECT_EQ(kept.ObterNamespaceDoXPath("NFCom/infNFCom/ide"),
            recorded->ObterNamespaceDoXPath("NFCom/infNFCom/ide"));
  // The changes go through the getters that hand out the lists themselves. They must show in this
  // tree but not in later, which was built before, nor in fresh, which is built after.
  kept.GetXpathsNamespaces().front() = "NFCom=urn:outro";
  kept.GetNsPrefixes().push_back("mais=m:");
  EXPECT_EQ(kept.XpathsNamespaces().front(), "NFCom=urn:outro");
  EXPECT_EQ(later.XpathsNamespaces(), namespaces);
  TqvdNFComCustomXsdDataset fresh;
  build(fresh);
  EXPECT_EQ(fresh.XpathsNamespaces(), namespaces);
  EXPECT_EQ(fresh.GetNsPrefixes(), recorded->GetNsPrefixes());
  // This time the whole list is replaced instead of edited in place, and an existing builder is
  // built again instead of a new one.
  other.SetXPath({"NFCom/infNFCom/ide/posto"});
  EXPECT_EQ(build(later).GetXPathText(), cUF);

  // A changed mapping file walks again and replaces the record; the trees made from the old one outlive it.
  TqvdNFComCustomXsdDataset untouched;
  IqvdXSDNFComField& survivor = build(untouched);
  recorded.reset();
  changed.reset();
  std::string text;
  {
    std::ifstream in(mapping, std::ios::binary);
    text.assign(std::istreambuf_iterator<char>(in), {});
  }
  // The equals sign and the line end pin down the whole path: neither a longer path that begins
  // with it nor "nfcomProc/" followed by it can match. The file must have CRLF line ends for this
  // to be found.
  const std::string line = "=" + cUF + "\r\n";
  const size_t at = text.find(line);
  ASSERT_NE(at, std::string::npos);
  // Goes back to the start of the line, so that only the name before the equals sign is replaced.
  // On the first line rfind gives npos, and adding 1 wraps it to 0.
  const size_t start = text.rfind('\n', at) + 1;
  text.replace(start, at - start, "cUF_novo");
  std::ofstream(mapping, std::ios::binary | std::ios::trunc) << text;
  TqvdNFComCustomXsdDataset renamed;
  // This build meets the changed file and walks; the build of again follows with the same inputs,
  // so the new name is checked on a repeated build.
  build(renamed);
  TqvdNFComCustomXsdDataset again;
  build(again);
  EXPECT_EQ(again.GetDsPrincipal()->FindFieldByXPath(cUF)->FieldName(), "cUF_novo");
  EXPECT_EQ(survivor.XPaths(), std::vector<std::string>{cUF});
  // Finding the field by its path must lead to the same object whose interface was kept from
  // before the change, not to an equal copy.
  EXPECT_EQ(untouched.GetDsPrincipal()->FindFieldByXPath(cUF), dynamic_cast<::qvd::TqvdField*>(&survivor));
}

TEST_F(NFComSchemaTree, MappingFileNamesEveryFieldDatasetAndMessage) {
  const std::string folder = std::string(QVD_ESQUEMAS_DIR) + "/";
  TqvdNFComMappingFile mapping;
  mapping.LoadMapping(folder + "Mapping.txt");
  std::vector<std::string> commands;
  mapping.ReadSectionValues("comandos", commands);
  for (const auto& [file, element, section, ignored] :
       std::vector<std::tuple<std::string, std::string, std::string, std::vector<std::string>>>{
           {"nfcom_v1.00.xsd", "NFCom", "NFCom", {"NFCom/Signature"}},
           {"procNFCom_v1.00.xsd",
            "nfcomProc",
            "nfcomProc",
            {"nfcomProc/NFCom/Signature", "nfcomProc/protNFCom/Signature"}}}) {
    TqvdNFComCustomXsdDataset builder;
    builder.SetMappingFileName(folder + "Mapping.txt");
    builder.SetFieldNamesSection(section);
    builder.SetXsdFile(folder + file);
    builder.SetIgnoredXPaths(ignored);
    builder.CreateXsdDataSet(element);
    if (element == "nfcomProc") {
      // The additional information of the recipient XML always has room for its long texts.
      TQvdXSDNFComClientDataSet* infCpl =
          builder.GetDataSetByXPath("nfcomProc/NFCom/infNFCom/infAdic/infCpl");
      ASSERT_NE(infCpl, nullptr);
      EXPECT_EQ(infCpl->FieldByName("infCpl").Size(), 3000);
    }
    for (int32_t i = 0; i < builder.GetDataSetList().Count(); ++i) {
      TQvdXSDNFComClientDataSet& ds = builder.GetDataSetList().GetItems(i);
      if (section == "NFCom") {
        // The first dataset of the list is the main one and is looked up as NFCom. The command
        // names are checked for this tree only.
        const std::string name = i == 0 ? "NFCom" : ds.Name();
        // The searched text runs from the start of the line to the equals sign, so a dataset whose
        // name merely ends or begins like another cannot pass for it.
        for (const char* action : {".Insert=", ".Post="})
          EXPECT_NE(
              std::find_if(commands.begin(), commands.end(),
                           [&](const std::string& aLine) { return aLine.rfind(name + action, 0) == 0; }),
              commands.end())
              << name << action;
      }
      for (size_t f = 0; f < ds.FieldCount(); ++f) {
        ::qvd::TqvdField& field = ds.Fields(f);
        if (dynamic_cast<TQvdNFComHandleField*>(&field) || dynamic_cast<TQvdNFComFieldLink*>(&field))
          continue;
        // The name is looked up again from the field's first XPath in the section the build used.
        // A field that got its name by numbering instead of from the file would not match here.
        EXPECT_EQ(mapping.FindFieldNameByXpath(section, XSDNFComFieldOf(field).GetXPath()[0]),
                  field.FieldName())
            << XSDNFComFieldOf(field).GetXPath()[0];
      }
    }
  }
  std::vector<std::string> messages;
  mapping.ReadSectionValues("ValidarXML", messages);
  std::set<std::string> commandNames;
  // Each line reads as a message name, an equals sign and a schema file name. The first part is
  // collected, and the second must open as a file in the schema folder.
  for (const std::string& line : messages) {
    commandNames.insert(line.substr(0, line.find('=')));
    EXPECT_TRUE(std::ifstream(folder + line.substr(line.find('=') + 1)).good()) << line;
  }
  // Comparing whole sets makes the test fail for a message that is added to the mapping file as
  // well as for one that is dropped.
  EXPECT_EQ(commandNames,
            (std::set<std::string>{"ENVIO", "CONSULTARNFCOM", "STATUS", "CONSULTACADASTRO", "EVENTO"}));
}

} // namespace
} // namespace qvd::nfcom
