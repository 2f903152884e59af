#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/tree.h>
#include <libxml/xpath.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <fstream>
#include <thread>
#include <unistd.h>

#include "qvd/foundation/qvdException.h"
#include "qvd/foundation/qvdMemory.h"
#include "qvd/foundation/qvdPaths.h"
#include "qvd/foundation/qvdStrUtils.h"
#include "qvd/foundation/qvdXMLUtils.h"
#include "qvd/foundation/qvdXmlKeptDocument.h"
#include "qvd/foundation/qvdLibXmlPtr.h"
#include "qvd/foundation/qvdLibXmlText.h"
#include "qvd/foundation/qvdXmlReadTree.h"
#include "TqvdTempDir.h"
#include "qvdTestHelpers.h"

namespace fs = std::filesystem;

namespace qvd {
namespace {

const char* kNFCom = R"(<?xml version="1.0" encoding="UTF-8"?>
<NFCom xmlns="http://www.portalfiscal.inf.br/nfcom"><infNFCom Id="NFCom1"><ide><cUF>35</cUF></ide>
<det nItem="1"><prod><xProd>Plano ção</xProd></prod></det><det nItem="2"><prod><xProd>Extra</xProd></prod></det>
</infNFCom></NFCom>)";

std::string ExpectLoadError(const std::string& aXml) {
  TqvdXPath x;
  try {
    x.SetXml(aXml);
  } catch (const Exception& e) {
    return e.Message();
  }
  ADD_FAILURE() << "loaded: " << aXml;
  return {};
}

TEST(qvdXPath, SelectsWithNamespaces) {
  TqvdXPath x;
  x.SetXml(kNFCom);
  x.AddNameSpace(
      "xmlns:n='http://www.portalfiscal.inf.br/nfcom' xmlns:d=\"http://www.w3.org/2000/09/xmldsig#\"");
  ASSERT_TRUE(x.SelectSingleNode("//n:infNFCom/n:ide/n:cUF"));
  EXPECT_EQ(x.GetSelectedNode().Text(), "35");
  EXPECT_EQ(x.GetSelectedNode().Xml(), "<cUF xmlns=\"http://www.portalfiscal.inf.br/nfcom\">35</cUF>");
  ASSERT_TRUE(x.SelectNodes("//n:xProd"));
  ASSERT_EQ(x.GetSelectedNodes().size(), 2u);
  EXPECT_EQ(x.GetSelectedNodes()[0].Text(), "Plano ção");
  ASSERT_TRUE(x.SelectSingleNode("//n:infNFCom/@Id"));
  EXPECT_EQ(x.GetSelectedNode().Text(), "NFCom1");
  EXPECT_EQ(x.GetSelectedNode().Xml(), "Id=\"NFCom1\"");

  EXPECT_FALSE(x.SelectNodes("//n:nothing"));
  EXPECT_TRUE(x.GetSelectedNodes().empty());
  EXPECT_FALSE(x.SelectSingleNode("//xProd")) << "no prefix, no namespace";
  EXPECT_TRUE(x.GetSelectedNode().IsEmpty());
  EXPECT_THROW(x.SelectNodes("//n:det[@nItem="), Exception);
  EXPECT_THROW(x.SelectNodes("count(//n:det)"), Exception);
  EXPECT_THROW(x.AddNameSpace("xmlns:a=uri"), Exception);
}

// A signed element taken out of its document: the namespace of an ancestor is declared on it, the signature's
// own default namespace stays as written (an invented prefix would break the signature).
TEST(qvdXPath, NodeMarkupStandsAloneWithItsInnerNamespaces) {
  TqvdXPath x;
  x.SetXml("<a:env xmlns:a=\"urn:env\"><ev xmlns=\"urn:ev\"><inf Id=\"X\"><v>1</v></inf>"
           "<Signature xmlns=\"urn:sig\"><SignedInfo/></Signature></ev></a:env>");
  x.AddNameSpace("xmlns:e='urn:ev'");
  ASSERT_TRUE(x.SelectSingleNode("//e:inf"));
  EXPECT_EQ(x.GetSelectedNode().Xml(), "<inf xmlns=\"urn:ev\" Id=\"X\"><v>1</v></inf>");
  ASSERT_TRUE(x.SelectSingleNode("//e:ev"));
  EXPECT_EQ(x.GetSelectedNode().Xml(), "<ev xmlns=\"urn:ev\"><inf Id=\"X\"><v>1</v></inf>"
                                       "<Signature xmlns=\"urn:sig\"><SignedInfo/></Signature></ev>");
}

// The markup of an element of the caller's own document is written where it stands, without a copy: it
// must be the copy's markup byte for byte, and leave the document as it was.
TEST(qvdXPath, OwnDocumentMarkupIsTheCopysMarkup) {
  const struct {
    const char* Xml;
    const char* XPath;
  } cases[] = {
      {"<a:env xmlns:a='urn:env'><ev xmlns='urn:ev'><inf Id='X'><v>1</v></inf>"
       "<Signature xmlns='urn:sig'><SignedInfo/></Signature></ev></a:env>",
       "//*[local-name()='inf']"},
      {"<r xmlns='urn:d' xmlns:p='urn:p' xmlns:q='urn:q'><e><p:x><q:y/><p:z/></p:x></e></r>", "/*/*"},
      {"<r xmlns:p='urn:p'><e xmlns:p='urn:inner'><p:x/></e><f><p:x/></f></r>", "/*/*[2]"},
      {"<r xmlns='urn:d'><e xmlns=''><x/></e></r>", "/*/*"},
      {"<r xmlns='urn:d'><e xml:lang='pt' a='Jo\xC3\xA3o &amp; &quot;x&quot;'>S\xC3\xA3o<!--c--><?pi v?>"
       "<![CDATA[<z>]]></e></r>",
       "/*/*"},
      {"<r xmlns:p='urn:p'><e p:a='1'><x/></e></r>", "/*/*"}, // a prefixed attribute: made from the copy
  };
  for (const auto& c : cases) {
    for (const bool compact : {false, true}) {
      auto document = std::make_shared<TqvdXmlDocument>();
      if (compact)
        document->Adopt(ParseOnThisThread(c.Xml).release(), c.Xml);
      else
        document->Load(c.Xml);
      TqvdXPath x(document);
      ASSERT_TRUE(x.SelectSingleNode(c.XPath)) << c.Xml;
      const std::string before = document->Xml();
      auto* node = x.GetSelectedNode().Handle();
      const std::optional<std::string> copied = StandaloneElementXml(node);
      ASSERT_TRUE(copied);
      EXPECT_EQ(StandaloneElementXml(node, true), copied) << c.Xml << (compact ? " (compact tree)" : "");
      EXPECT_EQ(document->Xml(), before) << "the document is left as it was: " << c.Xml;
    }
  }
}

// What libxml2 itself writes of aNode.
std::string LibXml2Markup(xmlDoc* aDoc, xmlNode* aNode) {
  TqvdXmlBufferPtr buffer(xmlBufferCreate());
  xmlNodeDump(buffer.get(), aDoc, aNode, 0, 0);
  return std::string(Str(xmlBufferContent(buffer.get())), static_cast<size_t>(xmlBufferLength(buffer.get())));
}

// A node's markup is libxml2's writing of it byte for byte, whatever its tree holds: escapes in texts and
// attributes, namespaces declared or inherited, empty elements, texts written unescaped, CDATA sections, and
// the nodes and bytes libxml2 writes its own way (characters beyond ASCII in attributes, comments, sections
// holding their end marker, DTDs).
TEST(qvdXMLUtils, NodeMarkupIsLibXml2sWritingOfTheNode) {
  const struct {
    const char* Xml;
    const char* XPath;
  } parsed[] = {
      {"<a xmlns='urn:x' xmlns:p='urn:p' p:at='1 &lt; 2 &amp; &quot;q&quot; &apos;' "
       "b='tab&#9;nl&#10;cr&#13;gt&gt;'><p:b/><c>t &lt;&amp;&gt; &#13;\n\t\"' S\xC3\xA3o \xF0\x9F\x98\x80</c>"
       "<d></d><e> </e></a>",
       "/*"},
      {"<a xmlns='urn:x' xmlns:p='urn:p'><p:b p:c='1'><c d=''/></p:b></a>", "/*/*"},
      {"<a><b c='Jo\xC3\xA3o'/></a>", "/*"},
      {"<?xml version='1.0' encoding='UTF-8'?><a><b c='Jo\xC3\xA3o'/></a>", "/*"},
      {"<a xmlns:q='urn:&quot;q&quot;'><q:b/></a>", "/*"},
      {"<a><!--c--><b/></a>", "/*"},
      {"<a><?pi v?></a>", "/*"},
      {"<a><![CDATA[<z>&amp;\r\n\xC3\xA3]]><b>t</b><![CDATA[ ]]></a>", "/*"},
      {"<a><![CDATA[]]></a>", "/*"},
      {"<a><![CDATA[x]]]]><![CDATA[>]]></a>", "/*"},
      {"<!DOCTYPE a [<!ELEMENT a ANY>]><a><b/></a>", "/*"},
      {"<!DOCTYPE html PUBLIC '-//W3C//DTD XHTML 1.0 Strict//EN' "
       "'http://www.w3.org/TR/xhtml1/DTD/xhtml1-strict.dtd'><html xmlns='http://www.w3.org/1999/xhtml'>"
       "<br/><p/></html>",
       "/*"},
      {"<a xml:lang='pt'><b xml:space='preserve'> </b></a>", "/*"},
  };
  for (const auto& c : parsed) {
    TqvdXmlDocPtr doc(xmlReadMemory(c.Xml, static_cast<int>(strlen(c.Xml)), nullptr, nullptr,
                                    XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
    ASSERT_TRUE(doc) << c.Xml;
    TqvdXPathContextPtr context(xmlXPathNewContext(doc.get()));
    TqvdXPathObjectPtr found(xmlXPathEvalExpression(X(c.XPath), context.get()));
    ASSERT_TRUE(found && found->nodesetval && found->nodesetval->nodeNr > 0) << c.Xml;
    xmlNode* node = found->nodesetval->nodeTab[0];
    EXPECT_EQ(XmlNodeMarkup(doc.get(), node), LibXml2Markup(doc.get(), node)) << c.Xml;
  }

  // A signature as a signer builds it, with texts made by hand.
  TqvdXmlDocPtr doc(xmlNewDoc(X("1.0")));
  xmlNode* root = xmlNewDocNode(doc.get(), nullptr, X("Signature"), nullptr);
  xmlDocSetRootElement(doc.get(), root);
  xmlSetNs(root, xmlNewNs(root, X("http://www.w3.org/2000/09/xmldsig#"), nullptr));
  xmlNode* info = xmlNewChild(root, nullptr, X("SignedInfo"), nullptr);
  xmlSetProp(xmlNewChild(info, nullptr, X("Reference"), nullptr), X("URI"), X("#NFCom1 <&>\"\t\r\n"));
  xmlNodeAddContent(xmlNewChild(root, nullptr, X("SignatureValue"), nullptr), X("ab+/=\r\n<&>"));
  xmlNode* raw = xmlNewText(X("<unescaped&>"));
  raw->name = xmlStringTextNoenc;
  xmlAddChild(xmlNewChild(root, nullptr, X("X509SubjectName"), nullptr), raw);
  xmlNewChild(root, nullptr, X("KeyInfo"), nullptr);
  EXPECT_EQ(XmlNodeMarkup(doc.get(), root), LibXml2Markup(doc.get(), root));
  EXPECT_EQ(XmlNodeMarkup(doc.get(), info), LibXml2Markup(doc.get(), info));
}

TEST(qvdXPath, GetNodeAndPrototypeShareTheDocument) {
  TqvdXPath x;
  EXPECT_TRUE(x.GetNode().IsEmpty());
  EXPECT_EQ(x.GetXml(), "");
  x.SetXml("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><!-- c --><root><a>1</a></root>");
  EXPECT_EQ(x.GetNode().LocalName(), "root");
  EXPECT_EQ(x.GetXml(), "<?xml version=\"1.0\"?>\r\n<!-- c -->\r\n<root><a>1</a></root>\r\n");

  TqvdXPath ns;
  ns.SetXml("<r xmlns='urn:x'><a>v</a></r>");
  auto proto = ns.Prototype();
  proto->AddNameSpace("xmlns:x='urn:x'");
  EXPECT_TRUE(ns.SelectSingleNode("/x:r/x:a"))
      << "namespaces set through the prototype are seen by the first";
  EXPECT_TRUE(proto->SelectSingleNode("/x:r/x:a"));
  EXPECT_EQ(proto->XMLDOMDocument(), ns.XMLDOMDocument());
}

// Element-by-local-name questions are answered by a walk of the tree; libxml2's own evaluation of the same
// question written another way (spaces around "=") must give the same nodes in the same order.
TEST(qvdXPath, LocalNameQuestionsGiveWhatLibXml2Gives) {
  const std::vector<std::string> documents = {
      kNFCom,
      // prefixed and default namespaces, the name nested in itself, an Id in a namespace, comments and PIs
      R"(<?pi x?><!--c--><a:lote xmlns:a="urn:a" xmlns:b="urn:b"><a:infNFCom Id="1"><infNFCom Id="2"/></a:infNFCom>)"
      R"(<b:infNFCom b:Id="3"/><infNFCom/><x><!--infNFCom--><infNFCom Id="4"><Signature/></infNFCom></x></a:lote>)",
      // the name only as text and as an attribute; the root alone
      R"(<root infNFCom="1">infNFCom<Id/></root>)",
      R"(<infNFCom Id="r"/>)",
  };
  const std::vector<std::pair<std::string, std::string>> questions = {
      {R"(//*[local-name()="infNFCom"])", R"(//*[local-name() = "infNFCom"])"},
      {R"(//*[local-name()='Signature'])", R"(//*[local-name() = 'Signature'])"},
      {R"(//*[local-name()="infNFCom"]/@Id)", R"(//*[local-name() = "infNFCom"]/@Id)"},
      {R"((//*[local-name()="infNFCom"])[1]/@Id)", R"((//*[local-name() = "infNFCom"])[1]/@Id)"},
      {R"((//*[local-name()="infNFCom"])[1])", R"((//*[local-name() = "infNFCom"])[1])"},
      {R"((//*[local-name()="infNFCom"])[2])", R"((//*[local-name() = "infNFCom"])[2])"},
      {R"((//*[local-name()="infNFCom"])[4]/@Id)", R"((//*[local-name() = "infNFCom"])[4]/@Id)"},
      {R"((//*[local-name()="infNFCom"])[12])", R"((//*[local-name() = "infNFCom"])[12])"},
      {R"(//*[local-name()="root"])", R"(//*[local-name() = "root"])"},
      {R"(//*[local-name()="nothing"])", R"(//*[local-name() = "nothing"])"},
  };
  for (const std::string& document : documents) {
    TqvdXPath x;
    x.SetXml(document);
    for (const auto& [walked, evaluated] : questions) {
      SCOPED_TRACE(document + "\n" + walked);
      EXPECT_EQ(x.SelectNodes(walked), x.SelectNodes(evaluated));
      std::vector<std::string> got, expected;
      x.SelectNodes(walked);
      for (const TqvdXmlNode& node : x.GetSelectedNodes())
        got.push_back(node.Xml());
      x.SelectNodes(evaluated);
      for (const TqvdXmlNode& node : x.GetSelectedNodes())
        expected.push_back(node.Xml());
      EXPECT_EQ(got, expected);
    }
  }
}

TEST(qvdXPath, RefusesBadTextsDtdsAndEntities) {
  EXPECT_EQ(ExpectLoadError("<a><b></a>").find("could not load xml "), 0u);
  EXPECT_NE(ExpectLoadError("<a>\n<b></a>").find("[<b></a>]"), std::string::npos) << "the source line";
  EXPECT_EQ(ExpectLoadError(""), "could not load xml Document is empty []");
  const std::string bomb = "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b "
                           "\"&a;&a;&a;&a;&a;&a;&a;&a;\">]><r>&b;</r>";
  EXPECT_EQ(ExpectLoadError(bomb).find("could not load xml DTD is prohibited."), 0u);
  const std::string external = "<!DOCTYPE r SYSTEM \"http://127.0.0.1:1/x.dtd\"><r/>";
  EXPECT_FALSE(IsValidXml(external));
  EXPECT_TRUE(IsValidXml("<a/>"));
  EXPECT_FALSE(IsValidXml("<a/><b/>"));
  EXPECT_FALSE(IsValidXml("texto"));
  // Whether a text is valid is whether it loads, though no tree is built for the question.
  for (const char* text :
       {"<a x='1' x='2'/>", "<a p:x='1' q:x='2' xmlns:p='u' xmlns:q='u'/>", "<p:a/>", "<a>&nada;</a>",
        "<a>&amp;&#65;</a>", "\xEF\xBB\xBF<a/>", "<?xml version='1.0'?><!--c--><a><![CDATA[<]]></a><?pi?>",
        "<!--c-->", "<a/>texto", "<a>\xC3</a>", "<a xmlns:p=''/>"})
    EXPECT_EQ(IsValidXml(text), TryLoadXmlDocument(text) != nullptr) << text;
}

// A batch's markup is written in pieces: writes that cross a piece's end, and one text longer than a whole
// piece, come back whole and in order.
TEST(qvdXMLUtils, LargeDocumentTextIsWholeAcrossPieces) {
  std::string body;
  for (int i = 0; i < 40000; ++i)
    body += "<i n=\"" + std::to_string(i) + "\">" + std::to_string(i * 7) + "</i>";
  body += "<t>" + std::string(300000, 'x') + "&amp;&lt;" + std::string(70000, 'y') + "</t>";
  const std::string root = "<r xmlns=\"urn:r\">" + body + "</r>";
  TqvdXmlDocument document;
  document.Load("<?xml version=\"1.0\"?>\n" + root + "\n<!--c-->");
  const std::string expected = "<?xml version=\"1.0\"?>\r\n" + root + "\r\n<!--c-->\r\n";
  std::vector<std::string> pieces = document.XmlPieces();
  EXPECT_GT(pieces.size(), 2u);
  EXPECT_EQ(JoinXmlPieces(std::move(pieces)), expected);
  EXPECT_EQ(document.Xml(), expected);
}

TEST(qvdXMLUtils, TextRoutines) {
  EXPECT_EQ(CompressXML("<a>\r\n   texto\r\n\t</a>"), "<a> texto</a>");
  EXPECT_EQ(UnindentXml("  <a>\n x \r\n</a>"), "<a>\r\n x\r\n</a>\r\n");
  // Every kind of break, alone, doubled and mixed, and lines of every length.
  const std::pair<const char*, const char*> unindented[] = {
      {"", ""},
      {"<a>", "<a>\r\n"},
      {"<a>\r", "<a>\r\n"},
      {"<a>\n\r<b/>", "<a>\r\n\r\n<b/>\r\n"},
      {"x\r\ry", " x\r\n\r\n y\r\n"},
      {"\t<a>\r\n\r\n  b\n</a>  \r\n", "<a>\r\n\r\n b\r\n</a>\r\n"},
      {"<a>\n\n\n<b>c</b>\r\r\n</a>", "<a>\r\n\r\n\r\n<b>c</b>\r\n\r\n</a>\r\n"},
      {"<a>\tb\t\tc\t</a>", "<a>\tb\t\tc\t</a>\r\n"},
      {"x\ty", " x\ty\r\n"},
      {"\t\tx\r\n\t<a>\t\r\n", " x\r\n<a>\r\n"},
  };
  for (const auto& [text, expected] : unindented) {
    EXPECT_EQ(UnindentXml(text), expected) << text;
    // Compressed: the same lines without their breaks and tabs.
    std::string compressed = expected;
    std::erase_if(compressed, [](char c) { return c == '\n' || c == '\r' || c == '\t'; });
    EXPECT_EQ(CompressXML(text), compressed) << text;
  }
  std::string br = "a<br>b<br>";
  XmlFixBrTag(br);
  EXPECT_EQ(br, "a\nb\n");
  EXPECT_EQ(ReformatXml("<a><b>1</b></a>"), "<a>\n<b>1</b>\n</a>\r\n");
  EXPECT_EQ(ReformatXml("<a><b>1</a>"), "<a>\n<b>1</a>") << "not well formed: compacted, one tag per line";

  struct TCase {
    const char* Tag;
    const char* Xml;
    const char* Expected;
  } cases[] = {
      {"b", "<a><b>1</b><b>2</b></a>", "1"},
      {"b", "<a><b x='1'>1</b></a>", ""},
      {"b", "<a></b><b>1</b></a>", ""},
      {"c", "<a><b>1</b></a>", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(GetValueTag(c.Tag, c.Xml), c.Expected) << c.Xml;
  EXPECT_EQ(GetValueTagFilho("p", "b", "<b>0</b><p><b>1</b></p>"), "1");
}

TEST(qvdXMLUtils, ElementTextByLocalName) {
  const std::string xml = "<r xmlns='urn:a'><x:p xmlns:x='urn:b'><v>in</v><v>in2</v></x:p><v>out</v></r>";
  struct TCase {
    const char* Tag;
    const char* Parent;
    int Index;
    const char* Expected;
  } cases[] = {
      {"v", "", 0, "in"}, {"v", "", 2, "out"},          {"v", "p", 1, "in2"},
      {"v", "p", 2, ""},  {"v", "nope", 2, "out"},      {"v", "", -1, ""},
      {"w", "", 0, ""},   {"v\"] | //*[\"", "", 0, ""}, // a name is a value, never part of the expression
  };
  for (const auto& c : cases)
    EXPECT_EQ(GetElementTextByLocalName(c.Tag, xml, c.Parent, c.Index), c.Expected)
        << c.Tag << "/" << c.Parent << "/" << c.Index;
  EXPECT_THROW(GetElementTextByLocalName("v", "<r>", "", 0), Exception);
  EXPECT_THROW(GetElementTextByLocalName("v", "<r>", "", -1), Exception) << "refused before the index counts";

  // The node's text: every text and CDATA piece below it, references resolved, comments and instructions
  // left out; nested elements of the same name count in document order.
  const struct {
    const char* Xml;
    int Index;
    const char* Expected;
  } texts[] = {
      {"<r><v>a<![CDATA[<b>]]>&amp;&#38;&lt;<!--c--><?p d?><w>in</w>z</v></r>", 0, "a<b>&&<inz"},
      {"<r><v>1<v>2</v></v><v>3</v></r>", 1, "2"},
      {"<r><v>1<v>2</v></v><v>3</v></r>", 2, "3"},
      {"<r><v>a\r\nb</v></r>", 0, "a\nb"},
      {"<r><p:v>x</p:v></r>", 0, ""}, // an undeclared prefix is part of the tree's name
      {"<r xmlns:p='u'><p:v>x</p:v></r>", 0, "x"},
  };
  for (const auto& c : texts) {
    EXPECT_EQ(GetElementTextByLocalName("v", c.Xml, "", c.Index), c.Expected) << c.Xml;
    EXPECT_EQ(ValidXmlElementTextByLocalName("v", c.Xml, "", c.Index), c.Expected) << c.Xml;
  }
  EXPECT_EQ(ValidXmlElementTextByLocalName("v", "<r><v>1</v>", "", 0), std::nullopt);
}

// What reading without a tree hands on, written out the way a walk of the tree of the same text writes it.
class TEventsText : public TqvdXmlEvents {
public:
  void StartElement(const char* aLocalName, const char* aPrefix, const char* aUri,
                    const std::vector<TNamespace>& aNamespaces,
                    const std::vector<TAttribute>& aAttributes) override {
    Flush();
    Out += std::string("<") + aPrefix + "|" + aLocalName + "|" + aUri;
    for (const auto& ns : aNamespaces)
      Out += std::string(" ns ") + ns.Prefix + "=" + ns.Uri;
    for (const auto& attribute : aAttributes)
      Out += std::string(" @") + attribute.Prefix + "|" + attribute.LocalName + "|" + attribute.Uri + "=[" +
             attribute.Value + "]";
    Out += ">";
  }
  void EndElement() override {
    Flush();
    Out += "</>";
  }
  // The tree makes one node of a run of text pieces, and one of each CDATA section.
  void Characters(std::string_view aText, bool aCData) override {
    if (aCData) {
      Flush();
      Out += "{C:" + std::string(aText) + "}";
    } else {
      FText += aText;
    }
  }
  void Comment(std::string_view aText) override {
    Flush();
    Out += "{!" + std::string(aText) + "}";
  }
  void ProcessingInstruction(const char* aTarget, const char* aData) override {
    Flush();
    Out += std::string("{?") + aTarget + " " + aData + "}";
  }
  void Flush() {
    if (!FText.empty())
      Out += "{T:" + FText + "}";
    FText.clear();
  }
  std::string Out;

private:
  std::string FText;
};

std::string TreeText(const xmlNode* aNode) {
  const auto c = [](const xmlChar* aText) {
    return aText ? std::string(reinterpret_cast<const char*>(aText)) : "";
  };
  std::string out;
  for (const xmlNode* node = aNode; node; node = node->next) {
    switch (node->type) {
    case XML_ELEMENT_NODE: {
      out += "<" + (node->ns ? c(node->ns->prefix) : "") + "|" + c(node->name) + "|" +
             (node->ns ? c(node->ns->href) : "");
      for (const xmlNs* ns = node->nsDef; ns; ns = ns->next)
        out += " ns " + c(ns->prefix) + "=" + c(ns->href);
      for (const xmlAttr* attribute = node->properties; attribute; attribute = attribute->next) {
        xmlChar* value = xmlNodeListGetString(node->doc, attribute->children, 1);
        out += " @" + (attribute->ns ? c(attribute->ns->prefix) : "") + "|" + c(attribute->name) + "|" +
               (attribute->ns ? c(attribute->ns->href) : "") + "=[" + c(value) + "]";
        xmlFree(value);
      }
      out += ">" + TreeText(node->children) + "</>";
      break;
    }
    case XML_TEXT_NODE:
      out += "{T:" + c(node->content) + "}";
      break;
    case XML_CDATA_SECTION_NODE:
      out += "{C:" + c(node->content) + "}";
      break;
    case XML_COMMENT_NODE:
      out += "{!" + c(node->content) + "}";
      break;
    case XML_PI_NODE:
      out += "{?" + c(node->name) + " " + c(node->content) + "}";
      break;
    default:
      out += "{other}";
    }
  }
  return out;
}

TEST(qvdXmlKeptDocument, ReadingWithoutATreeHandsOnWhatTheTreeHolds) {
  for (const char* text : {
           "<a/>",
           "<?xml version='1.0' encoding='ISO-8859-1'?><!--c--><a>\xC3\xA7</a><?pi data?>",
           "<r xmlns='urn:a' xmlns:p='urn:b'><p:e p:x='1' y='2'/><e xmlns=''>t</e></r>",
           "<a v='&amp;&#38;&lt;&gt;&quot;&apos;&#65;' w='a\tb\nc\r\nd&#9;&#10;'/>",
           "<a>x&amp;y&#38;&lt;<![CDATA[&amp;<]]>\r\n  <b/>\n</a>",
           "<a xml:lang='pt' xml:space='preserve'>   </a>",
       }) {
    TEventsText events;
    ASSERT_TRUE(ReadOnThisThread(text, events)) << text;
    events.Flush();
    TqvdXmlDocPtr doc = ParseOnThisThread(text);
    ASSERT_NE(doc, nullptr) << text;
    EXPECT_EQ(events.Out, TreeText(doc->children)) << text;
  }
  // What the tree would not hold as read, or not at all, is refused.
  for (const char* text : {"<a>", "<a/><b/>", "<p:a/>", "<a xmlns:p=''/>", "<a p:x='1'/>",
                           "<!DOCTYPE a []><a/>", "<a>&nada;</a>", ""}) {
    TqvdXmlEvents events;
    EXPECT_FALSE(ReadOnThisThread(text, events)) << text;
  }
  // A reader that has what it needs may stop.
  struct TFirst : TqvdXmlEvents {
    void StartElement(const char*, const char*, const char*, const std::vector<TNamespace>&,
                      const std::vector<TAttribute>&) override {
      ++Elements;
      Stop();
    }
    int Elements = 0;
  } first;
  EXPECT_FALSE(ReadOnThisThread("<a><b/><c/></a>", first));
  EXPECT_EQ(first.Elements, 1);
  TEventsText again;
  EXPECT_TRUE(ReadOnThisThread("<a/>", again)) << "the next reading starts afresh";
}

// The thread keeps the tree of the last text it was asked about: each answer in a row on one thread is the
// one a thread asked nothing before gives, whichever texts and questions came before it.
TEST(qvdXMLUtils, QuestionsInARowAnswerForTheirOwnText) {
  const std::string a = "<r><v>1</v></r>", b = "<r><v>2</v></r>", broken = "<r><v>1</v>",
                    latin = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r><v>\xE9</v></r>";
  const auto ask = [](bool aValidOnly, const std::string& aXml) -> std::string {
    if (aValidOnly)
      return ValidXmlElementTextByLocalName("v", aXml, "", 0).value_or("<none>");
    try {
      return GetElementTextByLocalName("v", aXml, "", 0);
    } catch (const Exception&) {
      return "<throws>";
    }
  };
  const std::pair<bool, std::string> questions[] = {
      {false, a},     {true, a},      {true, b},       {false, a}, {false, latin}, {true, latin},
      {false, latin}, {true, broken}, {false, broken}, {true, a},  {true, latin},  {false, b},
  };
  for (const auto& [validOnly, xml] : questions) {
    std::string fresh;
    std::thread([&, validOnly = validOnly, xml = xml] { fresh = ask(validOnly, xml); }).join();
    EXPECT_EQ(ask(validOnly, xml), fresh) << validOnly << " " << xml;
  }
}

// Questions of other elements, places and parents about the text the thread has just read or keeps a tree of
// get their own answers, each as a fresh thread gives it.
TEST(qvdXMLUtils, QuestionsOfOtherElementsAboutOneTextAnswerForTheirOwn) {
  const std::string a = "<r><v>1</v><v>2</v><w>3</w></r>", b = "<r><v>4</v><p><w>5</w></p></r>",
                    c = "<r><p><w>8</w></p><v>9</v></r>",
                    dtd = "<!DOCTYPE r [<!ENTITY e \"6\">]><r><v>&e;</v><p><v>7</v></p></r>",
                    latin = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r><v>\xE9</v></r>";
  struct TQuestion {
    bool ValidOnly;
    const char* Tag;
    int Index;
    const char* Parent;
    const std::string& Xml;
  };
  const auto ask = [](const TQuestion& q) -> std::string {
    if (q.ValidOnly)
      return ValidXmlElementTextByLocalName(q.Tag, q.Xml, q.Parent, q.Index).value_or("<none>");
    try {
      return GetElementTextByLocalName(q.Tag, q.Xml, q.Parent, q.Index);
    } catch (const Exception&) {
      return "<throws>";
    }
  };
  const TQuestion questions[] = {
      {false, "v", 0, "", a},
      {false, "v", 1, "", a},
      {true, "w", 0, "", a},
      {true, "v", 1, "", a},
      {false, "v", 0, "r", a},
      {true, "v", 1, "", a},
      {false, "w", 0, "", a},
      {false, "v", -1, "", a},
      {true, "w", 0, "", b},
      {false, "w", 0, "p", b},
      {false, "w", 0, "", b},
      {true, "v", 0, "", b},
      {false, "v", 0, "p", dtd},
      {true, "v", 0, "", dtd},
      {false, "v", 0, "", dtd},
      {true, "v", 1, "", dtd},
      {false, "v", 0, "r", latin},
      {true, "v", 0, "", latin},
      {false, "v", 0, "", latin},
      {false, "w", 0, "", b},
      {true, "v", 0, "", a},
      // Two texts by turns, then a third.
      {false, "v", 1, "r", a},
      {false, "w", 0, "p", b},
      {true, "v", 1, "", a},
      {true, "w", 0, "", b},
      {false, "w", 0, "p", c},
      {true, "v", 0, "", a},
      {true, "w", 0, "", c},
      {false, "v", 0, "r", b},
      {true, "v", 0, "", c},
  };
  for (const TQuestion& question : questions) {
    std::string fresh;
    std::thread([&] { fresh = ask(question); }).join();
    EXPECT_EQ(ask(question), fresh) << question.ValidOnly << " " << question.Tag << " " << question.Index
                                    << " " << question.Parent << " " << question.Xml;
  }
}

// A schema split in two files: the include must be found beside the main file, whatever the current folder.
class qvdSchemaValidatorTest : public ::testing::Test {
protected:
  void SetUp() override {
    fs::create_directories(FDir.Path() + "app/Schemas");
    SetAppDirForTesting(FDir.Path() + "app");
    Write("app/Schemas/tipos.xsd", R"(<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema"
  xmlns="urn:t" targetNamespace="urn:t" elementFormDefault="qualified">
  <xs:simpleType name="TNum"><xs:restriction base="xs:string"><xs:pattern value="[0-9]{3}"/></xs:restriction></xs:simpleType>
</xs:schema>)");
    Write("app/Schemas/doc.xsd", R"(<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema"
  xmlns="urn:t" targetNamespace="urn:t" elementFormDefault="qualified">
  <xs:include schemaLocation="tipos.xsd"/>
  <xs:element name="doc"><xs:complexType><xs:sequence>
    <xs:element name="num" type="TNum"/><xs:element name="qtd" type="xs:int"/>
  </xs:sequence></xs:complexType></xs:element>
</xs:schema>)");
  }
  void TearDown() override { SetAppDirForTesting(""); }
  void Write(const std::string& aName, const std::string& aText) {
    std::ofstream(FDir.Path() + aName) << aText;
  }
  // The errors a validation of aXml against app/Schemas/aSchema lists, "" when it is valid.
  std::string Errors(const std::string& aXml, const char* aNamespace = "urn:t",
                     const char* aSchema = "doc.xsd") {
    std::string list;
    try {
      ValidateSchema(aXml, aNamespace, FDir.Path() + "app/Schemas/" + aSchema, list);
    } catch (const EqvdException&) {
    }
    return list;
  }
  TqvdTempDir FDir;
};

const char* kTwoErrors = "<doc xmlns='urn:t'><num>12a</num><qtd>x</qtd></doc>";

// A large text is validated as it is read, without its tree: its verdict is the tree's, and a text it does
// not pass gets the tree's errors.
TEST_F(qvdSchemaValidatorTest, LargeTextIsJudgedAsItsTreeIs) {
  Write("app/Schemas/lista.xsd", R"(<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema"
  xmlns="urn:t" targetNamespace="urn:t" elementFormDefault="qualified">
  <xs:include schemaLocation="tipos.xsd"/>
  <xs:element name="lista"><xs:complexType><xs:sequence>
    <xs:element name="item" maxOccurs="unbounded"><xs:complexType><xs:simpleContent><xs:extension base="TNum">
      <xs:attribute name="n" type="xs:int" use="required"/></xs:extension></xs:simpleContent></xs:complexType>
    </xs:element>
  </xs:sequence></xs:complexType></xs:element>
</xs:schema>)");
  const std::string schema = FDir.Path() + "app/Schemas/lista.xsd";
  std::string items;
  for (int i = 0; items.size() < cqvdLargeText; ++i)
    items += "<item n=\"" + std::to_string(i) + "\">123</item>";
  const auto lista = [&](const std::string& aLast) {
    return "<lista xmlns=\"urn:t\">" + items + aLast + "</lista>";
  };
  const struct {
    const char* Name;
    std::string Xml;
  } cases[] = {
      {"valid", lista("")},
      {"text in pieces", lista("<item n=\"1\"><![CDATA[12]]>&#51;</item>")},
      {"a value the pattern refuses, at the end", lista("<item n=\"1\">12a</item>")},
      {"an attribute value refused", lista("<item n=\"x\">123</item>")},
      {"an attribute missing", lista("<item>123</item>")},
      {"an element the schema does not know", lista("<outro/>")},
      {"not well formed", lista("<item n=\"1\">123</lista>")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TqvdSchemaValidator tree;
    tree.AddSchema("urn:t", schema);
    std::vector<std::string> expected;
    try {
      tree.SetXml(c.Xml);
      tree.BuildErrorList(&expected);
    } catch (const Exception& e) {
      expected = {"load: " + e.Message()};
    }
    TqvdSchemaValidator asRead;
    asRead.AddSchema("urn:t", schema);
    EXPECT_EQ(asRead.ValidAsRead(c.Xml), expected.empty());
    std::string errors = "not set";
    std::string message;
    try {
      ValidateSchema(c.Xml, "urn:t", schema, errors);
    } catch (const Exception& e) {
      message = e.Message();
    }
    if (expected.empty()) {
      EXPECT_EQ(errors, "");
      EXPECT_EQ(message, "");
    } else if (expected.front().rfind("load: ", 0) != 0) {
      EXPECT_EQ(errors, JoinLines(expected));
      EXPECT_NE(message.find(expected.front()), std::string::npos) << message;
    } else {
      EXPECT_NE(message, "");
    }
  }
}

TEST_F(qvdSchemaValidatorTest, ReportsEveryError) {
  const fs::path before = fs::current_path();
  fs::current_path("/");
  TqvdSchemaValidator v;
  v.SetSchemaFolder("Schemas");
  EXPECT_EQ(v.GetSchemaFolder(), FDir.Path() + "app/Schemas");
  v.AddSchema("urn:t", "doc.xsd");
  v.SetXml(kTwoErrors);
  const auto errors = v.GetAllErrors();
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_NE(errors[0].Reason.find("num"), std::string::npos) << errors[0].Reason;
  EXPECT_NE(errors[1].Reason.find("qtd"), std::string::npos) << errors[1].Reason;
  EXPECT_EQ(v.Validate(), errors[0].Reason + errors[1].Reason);
  std::vector<std::string> list{"kept"};
  v.BuildErrorList(&list);
  EXPECT_EQ(list, (std::vector<std::string>{"kept", errors[0].Reason, errors[1].Reason}));
  v.SetXml("<doc xmlns='urn:t'><num>123</num><qtd>4</qtd></doc>");
  EXPECT_EQ(v.Validate(), "");
  EXPECT_EQ(fs::current_path(), fs::path("/")) << "the current folder is never moved";
  fs::current_path(before);
}

TEST_F(qvdSchemaValidatorTest, FolderAndSchemaErrors) {
  TqvdSchemaValidator v;
  try {
    v.SetSchemaFolder("Missing");
    FAIL();
  } catch (const EqvdException& e) {
    EXPECT_STREQ(e.what(), "Invalid Schema Folder Missing. Directory doesn´t exist.");
  }
  v.SetSchemaFolder(FDir.Path() + "app/Schemas/");
  EXPECT_EQ(v.GetSchemaFolder(), FDir.Path() + "app/Schemas");
  Write("app/Schemas/broken.xsd", "<xs:schema xmlns:xs='http://www.w3.org/2001/XMLSchema'><xs:element/>");
  EXPECT_THROW(v.AddSchema("urn:b", "broken.xsd"), Exception);
  EXPECT_THROW(v.AddSchema("urn:b", "absent.xsd"), Exception);
}

TEST_F(qvdSchemaValidatorTest, UsesTheSchemasTheDocumentNames) {
  TqvdSchemaValidator v;
  v.SetSchemaFolder("Schemas");
  v.SetXml("<doc xmlns='urn:t' xmlns:xsi='http://www.w3.org/2001/XMLSchema-instance' "
           "xsi:schemaLocation='urn:t doc.xsd'><num>1</num><qtd>2</qtd></doc>");
  EXPECT_EQ(v.GetAllErrors().size(), 1u);
  v.SetXml("<doc xmlns='urn:t'/>");
  EXPECT_FALSE(v.Validate().empty());
}

TEST_F(qvdSchemaValidatorTest, TwoThreadsValidateIndependently) {
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      TqvdSchemaValidator v;
      v.SetSchemaFolder("Schemas");
      v.AddSchema("urn:t", "doc.xsd");
      for (int i = 0; i < 20; ++i) {
        const bool good = (i + t) % 2 == 0;
        v.SetXml(good ? "<doc xmlns='urn:t'><num>123</num><qtd>4</qtd></doc>" : kTwoErrors);
        if (v.GetAllErrors().size() != (good ? 0u : 2u))
          ++wrong;
      }
    });
  for (auto& th : threads)
    th.join();
  EXPECT_EQ(wrong.load(), 0);
}

// A tree kept for a text serves the next validation of exactly that text on this thread, once; any
// validation lets it go. The kept tree here deliberately differs from its text, to show which one was used.
TEST_F(qvdSchemaValidatorTest, KeptTreeServesOneValidationOfItsOwnText) {
  const std::string good = "<doc xmlns='urn:t'><num>123</num><qtd>4</qtd></doc>";
  const auto errors = [&](const std::string& aXml) { return Errors(aXml); };
  const std::string twoErrors = errors(kTwoErrors);
  ASSERT_FALSE(twoErrors.empty());
  KeepForValidation(good, ParseOnThisThread(kTwoErrors));
  EXPECT_EQ(errors(good), twoErrors) << "the kept tree is validated";
  EXPECT_EQ(errors(good), "") << "and only once";

  KeepForValidation(good, ParseOnThisThread(kTwoErrors));
  EXPECT_EQ(errors(kTwoErrors), twoErrors) << "another text is parsed";
  EXPECT_EQ(errors(good), "") << "and the kept tree is gone";

  KeepForValidation(good, ParseOnThisThread(kTwoErrors));
  std::thread([&] { EXPECT_EQ(errors(good), "") << "another thread never sees it"; }).join();
  EXPECT_EQ(errors(good), twoErrors);
  EXPECT_EQ(ParseOnThisThread("<doc>"), nullptr);

  // A large text's tree is not kept from one call to the next: it goes at once, and so does the one kept
  // before it.
  const std::string large = good + std::string(cqvdLargeText, ' ');
  KeepForValidation(good, ParseOnThisThread(kTwoErrors));
  KeepForValidation(large, ParseOnThisThread(kTwoErrors));
  EXPECT_EQ(errors(large), "") << "the large text is parsed";
  EXPECT_EQ(errors(good), "") << "and the tree kept before it is gone";
}

// The tree kept for a text's validation answers the text of its elements by name before that validation and
// after it, never for another text nor on another thread, and is not validated twice. As above, the kept
// tree differs from its text to show which one answered.
TEST_F(qvdSchemaValidatorTest, KeptTreeAnswersTheTextOfElementsOfItsOwnTextAroundItsValidation) {
  const std::string good = "<doc xmlns='urn:t'><num>123</num><qtd>4</qtd></doc>";
  const auto errors = [&](const std::string& aXml) { return Errors(aXml); };
  const auto text = [](const char* aTag, const std::string& aXml) {
    return GetElementTextByLocalName(aTag, aXml, "", 0);
  };
  const std::string twoErrors = errors(kTwoErrors);
  KeepForValidation(good, ParseOnThisThread(kTwoErrors));
  EXPECT_EQ(text("num", good), "12a") << "before its validation";
  std::thread([&] { EXPECT_EQ(text("num", good), "123") << "another thread never sees it"; }).join();
  EXPECT_EQ(errors(good), twoErrors);
  EXPECT_EQ(text("qtd", good), "x") << "after it";
  EXPECT_EQ(text("qtd", good + " "), "4") << "another text is read for itself";
  EXPECT_EQ(errors(good), "") << "a second validation parses the text";
  EXPECT_EQ(text("num", good), "123") << "and lets the kept tree go";

  KeepForValidation(good, ParseOnThisThread(kTwoErrors));
  KeepForValidation(kTwoErrors, ParseOnThisThread(good));
  EXPECT_EQ(text("qtd", good), "4") << "the next tree kept replaces it";
  KeepForValidation("", nullptr);
}

// Whatever tree of the text the thread held before (none, one kept for questions, one left for validation),
// the validation words the same errors, and afterwards the IDs it marked are seen by no question: a general
// one is asked of a tree without them, one by local name gets the same answer.
TEST_F(qvdSchemaValidatorTest, TheIdsAValidationMarksReachNoLaterQuestion) {
  Write("app/Schemas/ids.xsd", R"(<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema"
  xmlns="urn:i" targetNamespace="urn:i" elementFormDefault="qualified">
  <xs:element name="doc"><xs:complexType><xs:sequence>
    <xs:element name="e" maxOccurs="unbounded"><xs:complexType><xs:simpleContent>
      <xs:extension base="xs:string"><xs:attribute name="Id" type="xs:ID"/></xs:extension>
    </xs:simpleContent></xs:complexType></xs:element>
  </xs:sequence></xs:complexType></xs:element>
</xs:schema>)");
  const auto errors = [&](const std::string& aXml) { return Errors(aXml, "urn:i", "ids.xsd"); };
  const std::string text = "<doc xmlns='urn:i'><e Id='k1'>a</e><e Id='k2'>b</e><e Id='k2'>c</e></doc>";
  const std::string duplicate = errors(text);
  ASSERT_NE(duplicate, "");
  const std::function<void()> before[] = {
      [] {},
      [&] { KeptTreeOnThisThread(text); },
      [&] { KeepForValidation(text, ParseOnThisThread(text)); },
  };
  for (size_t i = 0; i < std::size(before); ++i) {
    SCOPED_TRACE(i);
    before[i]();
    EXPECT_EQ(errors(text), duplicate);
    TqvdXPath xpath(KeptTreeOnThisThread(text));
    EXPECT_TRUE(!xpath.SelectNodes("id('k1')") || xpath.GetSelectedNodes().empty());
    EXPECT_EQ(GetElementTextByLocalName("e", text, "", 2), "c");
    EXPECT_EQ(errors(text), duplicate) << "validated again";
    KeepForValidation("", nullptr);
  }
}

// The document element is told written as it stands exactly where its text is libxml2's writing of its tree,
// and the match ends where the element does: each piece that is escaped, or written in parts, is matched
// whole or not at all.
TEST(qvdXmlAsWritten, TellsTheTextWrittenAsTheTreeWritesItPieceByPiece) {
  struct TReader : TqvdXmlEvents {
    explicit TReader(std::string_view aText) : Written(aText) {}
    void StartElement(const char* aLocalName, const char* aPrefix, const char*,
                      const std::vector<TNamespace>& aNamespaces,
                      const std::vector<TAttribute>& aAttributes) override {
      Written.StartElement(aLocalName, aPrefix, aNamespaces, aAttributes);
    }
    void EndElement() override { Written.EndElement(); }
    void Characters(std::string_view aText, bool aCData) override { Written.Characters(aText, aCData); }
    void Comment(std::string_view aText) override { Written.Comment(aText); }
    void ProcessingInstruction(const char*, const char*) override { Written.ProcessingInstruction(); }
    TqvdXmlAsWritten Written;
  };
  const struct {
    std::string Text;
    bool Same;
  } cases[] = {
      {"<a>t</a>", true},
      {"<?xml version=\"1.0\"?>\n<!--c--><a>t</a>\n<!--after-->", true},
      {"<a x=\"&lt;&gt;&amp;&quot;&#13;&#10;&#9;\" y=\"2\"/>", true},
      {"<a x=\">\"/>", false},
      {"<a x='1'/>", false},
      {"<a  x=\"1\"/>", false},
      {"<a x=\"\xC3\xA9\"/>", false},
      {"<a x=\"1\"><b>\xC3\xA9</b>2<c y=\"&amp;\"/></a>", true},
      {"<a>&lt;&gt;&amp;&#13;\"'\t\n</a>", true},
      {"<a>&lt;></a>", false},
      {"<a>1>2</a>", false},
      {"<a>1&gt;2</a>", true},
      {"<a>1&#13;</a>", true},
      {"<a>a&amp;b</a>", true},
      {"<a>&#13;\r\n</a>", false},
      {"<a><![CDATA[x<y&]]></a>", true},
      {"<a><![CDATA[]]></a>", false},
      {"<a><![CDATA[x]]><![CDATA[y]]></a>", false},
      {"<a><!--c--><b/></a>", true},
      {"<a><?pi x?></a>", false},
      {"<a></a>", false},
      {"<a><b>t</b ></a>", false},
      {"<p:a xmlns:p=\"urn:p\" xmlns=\"urn:d\" p:x=\"1\"><b xml:lang=\"pt\"/></p:a>", true},
      {"<p:a xmlns:p='urn:p'/>", false},
      {"<a xmlns=\"urn:d\" x=\"1\"><b xmlns=\"urn:e\">t</b></a>", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    TReader reader(c.Text);
    ASSERT_TRUE(ReadOnThisThread(c.Text, reader));
    EXPECT_EQ(reader.Written.Same(), c.Same);
    TqvdXmlDocPtr doc = ParseOnThisThread(c.Text);
    ASSERT_NE(doc, nullptr);
    xmlBufferPtr buffer = xmlBufferCreate();
    xmlNodeDump(buffer, doc.get(), xmlDocGetRootElement(doc.get()), 0, 0);
    const std::string written(reinterpret_cast<const char*>(xmlBufferContent(buffer)),
                              static_cast<size_t>(xmlBufferLength(buffer)));
    xmlBufferFree(buffer);
    const size_t start = reader.Written.Start();
    if (c.Same) {
      EXPECT_EQ(c.Text.substr(start, written.size()), written);
      EXPECT_EQ(reader.Written.At(), start + written.size());
    }
  }
}

// The read tree takes exactly the texts the thread's parser makes a DTD-free document of, and leaves that
// parser building whole trees after it.
TEST(qvdXmlReadTree, TakesWhatTheThreadsParserTakes) {
  for (const std::string refused :
       {"", "<doc>", "<a/><b/>", "<a>&e;</a>", "<!DOCTYPE a><a/>", "<!DOCTYPE a [<!ENTITY e 'x'>]><a>&e;</a>",
        "<a b='&e;'/>", "<a>\xff</a>"}) {
    EXPECT_EQ(TqvdXmlReadTree::ReadOnThisThread(refused), nullptr) << refused;
    TqvdXmlDocPtr doc = ParseOnThisThread(refused);
    EXPECT_TRUE(!doc || doc->intSubset) << refused;
  }
  auto tree =
      TqvdXmlReadTree::ReadOnThisThread("<?xml version='1.0'?><!--c--><r a='1&amp;2'>t<!--x--><b/></r>");
  ASSERT_NE(tree, nullptr);
  const TqvdXmlReadTree::TNode& root = tree->Node(tree->Root());
  EXPECT_EQ(tree->Name(root), "r");
  const TqvdXmlReadTree::TNode& a = tree->Node(root.Attributes);
  EXPECT_EQ(tree->Name(a), "a");
  EXPECT_EQ(tree->Text(tree->Node(a.Children)), "1&2");
  std::vector<TqvdXmlReadTree::TKind> kinds;
  for (uint32_t n = root.Children; n != TqvdXmlReadTree::cNone; n = tree->Node(n).Next)
    kinds.push_back(tree->Node(n).Kind);
  EXPECT_EQ(kinds, (std::vector{TqvdXmlReadTree::TKind::Text, TqvdXmlReadTree::TKind::Other,
                                TqvdXmlReadTree::TKind::Element}));

  TqvdXmlDocPtr after = ParseOnThisThread("<r><a>1</a></r>");
  ASSERT_NE(after, nullptr);
  const xmlNode* child = xmlDocGetRootElement(after.get())->children;
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(std::string(Str(child->name)), "a");
}

TEST_F(qvdSchemaValidatorTest, AuthoritySchemaLoadsWithItsIncludes) {
  TqvdSchemaValidator v;
  v.SetSchemaFolder(std::string(QVD_SHARED_DIR) + "/schemas/nfcom");
  v.AddSchema("http://www.portalfiscal.inf.br/nfcom", "nfcom_v1.00.xsd");
  v.SetXml(ReadSample("nfcom/nfcom-unsigned-rich-homolog.xml"));
  const std::string errors = v.Validate();
  EXPECT_NE(errors.find("Signature"), std::string::npos) << errors;
}

} // namespace
} // namespace qvd
