// The one-pass canonicaliser must give libxml2's bytes, byte for byte, or every signature breaks.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>

#include <libxml/parser.h>
#include <libxml/xpath.h>

#include "qvd/transport/qvdXmlC14N.h"
#include "qvdTestHelpers.h"

namespace qvd {
namespace {

struct TCase {
  const char* Name;
  std::string Xml;
  const char* Apex; // XPath of the apex
};

using TDocPtr = std::unique_ptr<xmlDoc, void (*)(xmlDocPtr)>;

// Entity references stay nodes of their own (no substitution), as the signer parses.
TDocPtr Parse(const std::string& aXml) {
  return TDocPtr(xmlReadMemory(aXml.data(), static_cast<int>(aXml.size()), nullptr, "UTF-8", XML_PARSE_NONET),
                 xmlFreeDoc);
}

std::string Sample() {
  return ReadSample("nfcom/nfcom-unsigned-rich-homolog.xml");
}

TEST(qvdXmlC14N, InclusiveFastPathMatchesLibxml2) {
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
    std::unique_ptr<xmlXPathContext, void (*)(xmlXPathContextPtr)> ctx(xmlXPathNewContext(doc.get()),
                                                                       xmlXPathFreeContext);
    std::unique_ptr<xmlXPathObject, void (*)(xmlXPathObjectPtr)> found(
        xmlXPathEvalExpression(BAD_CAST c.Apex, ctx.get()), xmlXPathFreeObject);
    ASSERT_TRUE(found && found->nodesetval && found->nodesetval->nodeNr > 0);
    xmlNodePtr apex = found->nodesetval->nodeTab[0];
    for (bool exclude : {true, false})
      EXPECT_EQ(CanonicalXmlLibxml(doc.get(), apex, false, exclude),
                CanonicalXml(doc.get(), apex, false, exclude));
  }
}

// The digest takes the canonical bytes in pieces as they are made; a document the one-pass road gives up on
// half-way (an entity reference far down) must not keep the pieces it had already passed on.
TEST(qvdXmlC14N, DigestInPiecesIsTheDigestOfTheWholeForm) {
  std::string items;
  for (int i = 0; i < 4000; ++i)
    items +=
        "<det nItem=\"" + std::to_string(i) + "\"><xProd>item &amp; " + std::to_string(i) + "</xProd></det>";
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
    xmlNodePtr apex = xmlDocGetRootElement(doc.get())->children;
    ASSERT_GT(CanonicalXml(doc.get(), apex, c.Exclusive, true).size(), 128u * 1024);
    for (const EVP_MD* md : {EVP_sha1(), EVP_sha256()}) {
      const std::string whole = CanonicalXmlLibxml(doc.get(), apex, c.Exclusive, true);
      unsigned char hash[EVP_MAX_MD_SIZE];
      unsigned int length = 0;
      ASSERT_TRUE(EVP_Digest(whole.data(), whole.size(), hash, &length, md, nullptr));
      EXPECT_EQ(std::string(reinterpret_cast<char*>(hash), length),
                CanonicalDigest(doc.get(), apex, c.Exclusive, true, md));
    }
  }
}

} // namespace
} // namespace qvd
