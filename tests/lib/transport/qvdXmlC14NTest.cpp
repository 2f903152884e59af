// The one-pass canonicaliser must give libxml2's bytes, byte for byte, or every signature breaks.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <optional>
#include <sstream>

#include <libxml/parser.h>
#include <libxml/xpath.h>

#include "qvd/foundation/qvdXMLUtils.h"
#include "qvd/transport/qvdXmlC14N.h"
#include "qvdTestHelpers.h"

namespace qvd {
namespace {

// One document and the element to canonicalise. The test takes the first node the XPath finds and
// fails if there is none.
struct TCase {
  const char* Name;
  std::string Xml;
  const char* Apex; // XPath of the apex
};

using TDocPtr = std::unique_ptr<xmlDoc, void (*)(xmlDocPtr)>;

// Entity references stay nodes of their own (no substitution), as the signer parses.
TDocPtr Parse(const std::string& aXml) {
  // Gives null for a text that is not well formed, which is why callers assert the result. NONET
  // keeps the parser from fetching anything over the network.
  return TDocPtr(xmlReadMemory(aXml.data(), static_cast<int>(aXml.size()), nullptr, "UTF-8", XML_PARSE_NONET),
                 xmlFreeDoc);
}

// aCount items of a document, enough of them to pass the digest's pieces.
std::string Items(int aCount) {
  std::string items;
  // Each item holds an escaped ampersand and its own number, so that escaping happens throughout
  // and a lost or repeated piece changes the bytes. Item 0 is 48 bytes long, items from 1000 to
  // 9999 are 54.
  for (int i = 0; i < aCount; ++i)
    items +=
        "<det nItem=\"" + std::to_string(i) + "\"><xProd>item &amp; " + std::to_string(i) + "</xProd></det>";
  return items;
}

std::string Sample() {
  return ReadSample("nfcom/nfcom-unsigned-rich-homolog.xml");
}

TEST(qvdXmlC14N, InclusiveFastPathMatchesLibxml2) {
  // Each row aims at one rule of canonical XML. In "namespaces" the apex x has to take over the
  // default namespace declared on r, and its attributes must be sorted to a, b, p:z, q:a, q:y. In
  // "xml attribute above" the apex e must come out with the xml:lang of its parent.
  const std::vector<TCase> cases = {
      {"nfcom", Sample(), "//*[local-name()='infNFCom']"},
      {"namespaces",
       "<r xmlns=\"urn:a\" xmlns:p=\"urn:p\" xmlns:q=\"urn:q\"><x xmlns:p=\"urn:p\" b=\"2\" a=\"1\" "
       "p:z=\"3\" q:y=\"4\" "
       "q:a=\"5\"><y xmlns=\"\">t<k xmlns=\"\"/></y><z xmlns=\"urn:b\"/><p:w xmlns:p=\"urn:p2\"/></x></r>",
       "//*[local-name()='x']"},
      {"undeclared default as apex", "<r xmlns=\"urn:a\"><e><f xmlns=\"\"><g/></f></e></r>",
       "//*[local-name()='f']"},
      {"escapes",
       "<r><e a=\"&quot;&#9;&#10;&#13;&lt;&amp;'&gt;\" b='x\"y'>&amp; &lt; &gt; &#13; \"' "
       "\xC3\xA7\xE2\x82\xAC</e></r>",
       "//e"},
      {"comments, PI, CDATA", "<r><e><!-- c --><?pi  data ?><?empty?><![CDATA[<x>&]]>\r\n<f/></e></r>",
       "//e"},
      {"nested signature",
       "<r><e Id=\"1\">a<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\"><x/></Signature>b</e></r>",
       "//e"},
      {"xml attribute above", "<r xml:lang=\"pt\"><e>a</e></r>", "//e"},
      {"prefixed root", "<s:r xmlns:s=\"urn:s\" xmlns:t=\"urn:t\"><s:e t:a=\"1\"><t:f/></s:e></s:r>", "/*/*"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const TDocPtr doc = Parse(c.Xml);
    ASSERT_TRUE(doc);
    // The XPath context and its result point into the document. They are declared after it and so
    // are freed before it.
    std::unique_ptr<xmlXPathContext, void (*)(xmlXPathContextPtr)> ctx(xmlXPathNewContext(doc.get()),
                                                                       xmlXPathFreeContext);
    std::unique_ptr<xmlXPathObject, void (*)(xmlXPathObjectPtr)> found(
        xmlXPathEvalExpression(BAD_CAST c.Apex, ctx.get()), xmlXPathFreeObject);
    ASSERT_TRUE(found && found->nodesetval && found->nodesetval->nodeNr > 0);
    xmlNodePtr apex = found->nodesetval->nodeTab[0];
    // The flag decides whether a Signature inside the apex is left out. Both values must agree
    // with libxml2, and "nested signature" is the row where they give different bytes.
    for (bool exclude : {true, false})
      EXPECT_EQ(CanonicalXmlLibxml(doc.get(), apex, false, exclude),
                CanonicalXml(doc.get(), apex, false, exclude));
  }
}

// The digest takes the canonical bytes in pieces as they are made; a document the one-pass road gives up on
// half-way (an entity reference far down) must not keep the pieces it had already passed on.
TEST(qvdXmlC14N, DigestInPiecesIsTheDigestOfTheWholeForm) {
  const std::string items = Items(4000);
  const std::string dtd = "<!DOCTYPE r [<!ENTITY e \"entity\">]>";
  const struct {
    const char* Name;
    std::string Xml;
    bool Exclusive;
  } cases[] = {
      {"one pass", "<r xmlns=\"urn:a\"><e>" + items + "</e></r>", false},
      {"entity reference at the end", dtd + "<r><e>" + items + "<f a=\"&e;\"/></e></r>", false},
      {"exclusive", "<r xmlns=\"urn:a\"><e>" + items + "</e></r>", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // In an attribute the one-pass road leaves entity references to libxml2.
    const TDocPtr doc = Parse(c.Xml);
    ASSERT_TRUE(doc);
    // The root's first child is the element e, because the texts have no blanks between the two
    // tags.
    xmlNodePtr apex = xmlDocGetRootElement(doc.get())->children;
    // Makes sure that the form is too large for a single piece. With 4000 items the items alone
    // come to 213780 bytes, well above the 131072 asked for here; fewer items could let the test
    // pass without testing the pieces.
    ASSERT_GT(CanonicalXml(doc.get(), apex, c.Exclusive, true).size(), 128u * 1024);
    for (const EVP_MD* md : {EVP_sha1(), EVP_sha256()}) {
      // The expected value comes from libxml2's form hashed in one go, so it shares neither the
      // one-pass road nor the cutting into pieces with the code under test.
      const std::string whole = CanonicalXmlLibxml(doc.get(), apex, c.Exclusive, true);
      unsigned char hash[EVP_MAX_MD_SIZE];
      unsigned int length = 0;
      ASSERT_TRUE(EVP_Digest(whole.data(), whole.size(), hash, &length, md, nullptr));
      EXPECT_EQ(std::string(reinterpret_cast<char*>(hash), length),
                CanonicalDigest(doc.get(), apex, c.Exclusive, true, md));
    }
  }
}

// An element as a signature added below it sees it: its name, namespace, declarations and attributes.
std::string Described(const xmlNode* aNode) {
  const auto c = [](const xmlChar* aText) {
    return aText ? std::string(reinterpret_cast<const char*>(aText)) : "";
  };
  // The text reads like "w{p=urn:p} |b=1" for a p:w with one attribute. Declarations and
  // attributes are listed in the order the tree holds them, so a different order counts as a
  // difference.
  std::string out =
      c(aNode->name) + "{" + (aNode->ns ? c(aNode->ns->prefix) + "=" + c(aNode->ns->href) : "") + "}";
  for (const xmlNs* ns = aNode->nsDef; ns; ns = ns->next)
    out += " xmlns:" + c(ns->prefix) + "=" + c(ns->href);
  for (const xmlAttr* attribute = aNode->properties; attribute; attribute = attribute->next) {
    // The returned string belongs to the caller and is freed below. It can be null for an empty
    // attribute, which the lambda above turns into an empty text.
    xmlChar* value = xmlNodeListGetString(aNode->doc, attribute->children, 1);
    out += " " + (attribute->ns ? c(attribute->ns->href) : "") + "|" + c(attribute->name) + "=" + c(value);
    xmlFree(value);
  }
  return out;
}

// Read from the text without a tree, the element's digest is the tree's, and the elements kept for the
// signature are the line it goes into; below the document element, the text is the tree's own writing, and
// the places given are its parent's end tag and the document element's bounds.
TEST(qvdXmlC14N, TextReadWithoutATreeGivesTheTreesDigest) {
  const std::string items = Items(3000);
  const std::string dsig = "xmlns=\"http://www.w3.org/2000/09/xmldsig#\"";
  std::string batch = CompressXML(Sample());
  batch.erase(0, batch.find("<NFCom"));
  batch = "<enviNFCom xmlns=\"http://www.portalfiscal.inf.br/nfcom\" versao=\"1.00\"><idLote>1</idLote>" +
          batch + "</enviNFCom>";
  const struct {
    const char* Name;
    std::string Xml;
    TqvdElementSelector Selector;
    const char* Parent; // whose end tag the signature goes before, when not the document element
  } cases[] = {
      {"nfcom", Sample(), {"infNFCom", "Id", "NFCom41250311222333000181620010000001231012345679"}, nullptr},
      {"batch",
       batch,
       {"infNFCom", "Id", "NFCom41250311222333000181620010000001231012345679"},
       "</NFCom></enviNFCom>"},
      {"large, in pieces", "<r xmlns=\"urn:a\"><e Id=\"1\">" + items + "</e></r>", {"e", "Id", "1"}, nullptr},
      {"namespaces",
       "<r xmlns=\"urn:a\" xmlns:p=\"urn:p\" xmlns:q=\"urn:q\" p:at=\"1\"><x xmlns:p=\"urn:p\" b=\"2\" "
       "a=\"1\" "
       "p:z=\"3\" q:y=\"4\" Id=\"X\" q:a=\"5\"><y xmlns=\"\">t<k xmlns=\"\"/></y><z xmlns=\"urn:b\"><z2/></z>"
       "<p:w xmlns:p=\"urn:p2\"><p:v/></p:w></x></r>",
       {"x", "Id", "X"},
       nullptr},
      {"escapes",
       "<r><e Id=\"1\" a=\"&quot;&#9;&#10;&#13;&lt;&amp;&#38;'&gt;\" b='x\"y\tz'>&amp; &#38; &lt; &gt; &#13; "
       "\"' "
       "\xC3\xA7\xE2\x82\xAC</e></r>",
       {"e", "Id", "1"},
       nullptr},
      {"comments, PI, CDATA",
       "<r><e Id=\"1\"><!-- c --><?pi  data ?><?empty?><![CDATA[<x>&]]>\r\n<f/></e></r>",
       {"e", "Id", "1"},
       nullptr},
      {"nested signature left out",
       "<r><e Id=\"1\">a<Signature " + dsig + "><x/></Signature>b</e></r>",
       {"e", "Id", "1"},
       nullptr},
      {"the root itself, after a prolog",
       "<?xml version=\"1.0\"?><!--c--><s:r xmlns:s=\"urn:s\" Id=\"R\">x</s:r>",
       {"r", "Id", "R"},
       nullptr},
      {"first of its name without an Id", "<r><e>1</e><e>2</e></r>", {"e", "", ""}, nullptr},
      {"the Id picks the element", "<r><e Id=\"1\">1</e><e Id=\"2\">2</e></r>", {"e", "Id", "2"}, nullptr},
      {"an xml attribute on the element",
       "<r><e Id=\"1\" xml:lang=\"pt\">a</e></r>",
       {"e", "Id", "1"},
       nullptr},
      {"deeper, written as the tree writes",
       "<?xml version=\"1.0\"?>\n<r xmlns=\"urn:a\" xmlns:p=\"urn:p\" a=\"&lt;&amp;&quot;&#10;\"><p:w "
       "b=\"1\"><!--c-->"
       "<e Id=\"1\">x &amp; &lt;&gt;&#13;<![CDATA[y]]><f/></e>t<g/></p:w><p:w/></r>\n<!--after-->",
       {"e", "Id", "1"},
       "</p:w><p:w/></r>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const TDocPtr doc = Parse(c.Xml);
    ASSERT_TRUE(doc);
    std::unique_ptr<xmlXPathContext, void (*)(xmlXPathContextPtr)> ctx(xmlXPathNewContext(doc.get()),
                                                                       xmlXPathFreeContext);
    // Builds the tree's counterpart of the selector. Without an Id attribute only the name counts,
    // so the first e is taken, as the reader is expected to do.
    const std::string xpath =
        "//*[local-name()='" + c.Selector.LocalName + "'" +
        (c.Selector.IdAttribute.empty() ? "" : " and @Id='" + c.Selector.IdValue + "'") + "]";
    std::unique_ptr<xmlXPathObject, void (*)(xmlXPathObjectPtr)> found(
        xmlXPathEvalExpression(BAD_CAST xpath.c_str(), ctx.get()), xmlXPathFreeObject);
    ASSERT_TRUE(found && found->nodesetval && found->nodesetval->nodeNr > 0);
    xmlNodePtr apex = found->nodesetval->nodeTab[0];
    for (bool exclude : {true, false})
      for (const EVP_MD* md : {EVP_sha1(), EVP_sha256()}) {
        const std::optional<TqvdSignableText> read = ReadSignableText(c.Xml, c.Selector, exclude, md);
        ASSERT_TRUE(read);
        EXPECT_EQ(read->Digest, CanonicalDigest(doc.get(), apex, false, exclude, md));
        xmlNodePtr kept = xmlDocGetRootElement(read->Chain.get());
        // The kept elements form a single line without side branches, so following the last child
        // leads to the deepest one, the element the signature goes into.
        while (xmlGetLastChild(kept))
          kept = xmlGetLastChild(kept);
        // Starts at the apex's parent, or at the apex itself when it is the root, since the
        // signature then goes inside it. Both sides climb together, so each kept element is
        // compared with its counterpart.
        for (xmlNodePtr node = apex->parent && apex->parent->type == XML_ELEMENT_NODE ? apex->parent : apex;
             node && node->type == XML_ELEMENT_NODE; node = node->parent, kept = kept->parent) {
          ASSERT_TRUE(kept && kept->type == XML_ELEMENT_NODE);
          EXPECT_EQ(Described(kept), Described(node));
        }
        // After the climb the kept side must have reached its document node too; an extra ancestor
        // would show up here.
        EXPECT_EQ(kept->type, XML_DOCUMENT_NODE);
        if (!c.Parent) {
          // When the signature closes the document element, no position inside the text is given.
          EXPECT_EQ(read->Close, std::string::npos);
          continue;
        }
        // Writes the root without any formatting, as Start to End must be exactly what the tree
        // would write. In the last row the prolog and the comment after the root lie outside these
        // bounds.
        xmlBufferPtr buffer = xmlBufferCreate();
        xmlNodeDump(buffer, doc.get(), xmlDocGetRootElement(doc.get()), 0, 0);
        EXPECT_EQ(c.Xml.substr(read->Start, read->End - read->Start),
                  reinterpret_cast<const char*>(xmlBufferContent(buffer)));
        xmlBufferFree(buffer);
        EXPECT_EQ(c.Xml.substr(read->Close, read->End - read->Close), c.Parent);
      }
  }
  // What the tree's way must decide, or refuses.
  const struct {
    const char* Name;
    std::string Xml;
  } refused[] = {
      {"a signature under the root", "<r><e Id=\"1\"/><Signature " + dsig + "/></r>"},
      {"a signature under the root, first", "<r><Signature " + dsig + "/><e Id=\"1\"/></r>"},
      {"a signature under a deeper parent", "<r><p><e Id=\"1\"/><Signature " + dsig + "/></p></r>"},
      {"an xml attribute the element inherits", "<r xml:lang=\"pt\"><e Id=\"1\"/></r>"},
      {"an xml attribute further up", "<r xml:lang=\"pt\"><p><e Id=\"1\"/></p></r>"},
      {"the reference carried twice", "<r><e Id=\"1\"/><f Id=\"1\"/></r>"},
      {"no such element", "<r><e Id=\"2\"/></r>"},
      {"not well formed", "<r><e Id=\"1\"></r>"},
      {"an undeclared prefix", "<r><e Id=\"1\"><p:x/></e></r>"},
      {"a DTD", "<!DOCTYPE r []><r><e Id=\"1\"/></r>"},
      // Below the document element, a text the tree would write otherwise.
      {"single quotes", "<r><p a='1'><e Id=\"1\"/></p></r>"},
      {"an empty element written in two tags", "<r><p><e Id=\"1\"></e></p></r>"},
      {"blanks in a tag", "<r><p ><e Id=\"1\"/></p></r>"},
      {"a reference the writer writes otherwise", "<r><p>&#65;<e Id=\"1\"/></p></r>"},
      {"a quote escaped in text", "<r><p>&quot;<e Id=\"1\"/></p></r>"},
      {"CDATA sections one after another", "<r><p><![CDATA[a]]><![CDATA[b]]><e Id=\"1\"/></p></r>"},
      {"a processing instruction", "<r><p><?pi?><e Id=\"1\"/></p></r>"},
      {"outside ASCII in an attribute", "<r><p a=\"\xC3\xA7\"><e Id=\"1\"/></p></r>"},
  };
  // The same selector serves all rows, so in each of them the text alone causes the refusal.
  for (const auto& c : refused)
    EXPECT_FALSE(ReadSignableText(c.Xml, {"e", "Id", "1"}, true, EVP_sha256())) << c.Name;
}

} // namespace
} // namespace qvd
