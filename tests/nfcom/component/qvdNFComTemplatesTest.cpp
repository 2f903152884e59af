// The built-in templates: the lookup by name and the texts the authority and the recipients receive.
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <string>
#include <vector>

#include "qvd/foundation/qvdFormat.h"
#include "qvd/nfcom/qvdNFComTemplates.h"

namespace qvd::nfcom {
namespace {

// Exercises the built-in templates through the free LoadTemplate, with no component object. The
// first tests fix the lookup and the exact bytes of the texts; the last ones fill the
// placeholders, once through Format and once by plain replacement so that libxml2 can parse the
// result. Count and Find are the helpers of that final table test: one proves the number of
// placeholders, the other reaches the element inside an envelope.
constexpr const char* cNFCom = "http://www.portalfiscal.inf.br/nfcom";
constexpr const char* cNFe = "http://www.portalfiscal.inf.br/nfe";
constexpr const char* cSoap12 = "http://www.w3.org/2003/05/soap-envelope";

// Counts occurrences that do not overlap, since each search resumes behind the whole match: "%s%s"
// gives hits at 0 and 2. aPart must not be empty, or the search would never advance.
size_t Count(const std::string& aText, const std::string& aPart) {
  size_t n = 0;
  for (size_t at = aText.find(aPart); at != std::string::npos; at = aText.find(aPart, at + aPart.size()))
    ++n;
  return n;
}

// Searches depth first through aNode, its following siblings and everything below them, and
// returns the first match in document order, or null. A null aNode also gives null, which ends the
// recursion at leaves. Only the local name is compared, so callers must check the namespace
// themselves.
xmlNodePtr Find(xmlNodePtr aNode, const char* aName) {
  for (; aNode; aNode = aNode->next) {
    // libxml2 keeps the prefix out of name, so "Envelope" matches soap12:Envelope.
    if (aNode->type == XML_ELEMENT_NODE && xmlStrEqual(aNode->name, BAD_CAST aName))
      return aNode;
    if (xmlNodePtr inner = Find(aNode->children, aName))
      return inner;
  }
  return nullptr;
}

TEST(qvdNFComTemplates, NamesAreFoundInAnyCaseAndOnlyExactly) {
  const std::string text = LoadTemplate("enviosinc.soap");
  // Without this stop, a lookup that found nothing would compare empty with empty below and pass.
  ASSERT_FALSE(text.empty());
  for (const char* name : {"envioSinc.soap", "ENVIOSINC.SOAP", "EnvioSinc.Soap"})
    EXPECT_EQ(LoadTemplate(name), text) << name;
  // Blanks are not trimmed, the extension is required and a folder part is not stripped. An
  // unknown name gives an empty text here, not an exception.
  for (const char* name : {" envioSinc.soap", "enviosinc", "envioSinc.soap ", "templates/enviosinc.soap", ""})
    EXPECT_EQ(LoadTemplate(name), "") << name;
}

TEST(qvdNFComTemplates, EventWrapperIsSharedByTwoNames) {
  EXPECT_EQ(LoadTemplate("estruturaEnvioEvento.txt"), LoadTemplate("evento_envio.xml"));
  EXPECT_EQ(LoadTemplate("evento_envio.xml"),
            "<eventoNFCom xmlns=\"http://www.portalfiscal.inf.br/nfcom\" versao=\"%s\">%s</eventoNFCom>");
}

TEST(qvdNFComTemplates, DeclarationsKeepTheirExactForms) {
  const std::string a = "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap12:Envelope ";
  // rfind with position 0 can match only at the very start, so it serves as a prefix test.
  for (const char* name : {"pedido_consultasit.soap", "pedido_status.soap", "pedido_consultacadastro.soap",
                           "pedido_consultacadastro4_1.soap", "pedido_consultacadastro4_2.soap"})
    EXPECT_EQ(LoadTemplate(name).rfind(a, 0), 0u) << name;
  EXPECT_EQ(
      LoadTemplate("envioxml_dest.xml").rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?><nfcomProc ", 0),
      0u);
  // This declaration differs from the one of envioxml_dest.xml only by the blank before "?>". The
  // comparison is byte for byte, so normalising the two would fail here.
  EXPECT_EQ(LoadTemplate("eventoxml_dest.xml")
                .rfind("<?xml version=\"1.0\" encoding=\"UTF-8\" ?><procEventoNFCom ", 0),
            0u);
  for (const char* name : {"enviosinc.soap", "evento_envio.soap", "estruturaenvio.txt", "evento_cancelar.xml",
                           "pedido_consultasit.xml", "pedido_status.xml", "pedido_consultacadastro.xml"})
    EXPECT_EQ(LoadTemplate(name).find("<?xml"), std::string::npos) << name;
}

TEST(qvdNFComTemplates, StatusEnvelopeHasItsFourTabsAndNothingElseBetweenTags) {
  const std::string text = LoadTemplate("pedido_status.soap");
  // One tab before the opening Body tag, two before nfcomDadosMsg and one before the closing Body
  // tag make 1 + 2 + 1 = 4. With the text matched below, this leaves no room for a tab elsewhere.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\t'), 4);
  EXPECT_NE(text.find("><soap12:Envelope xmlns:xsi="), std::string::npos);
  EXPECT_NE(text.find(">\t<soap12:Body>\t\t<nfcomDadosMsg xmlns=\"http://www.portalfiscal.inf.br/nfcom/wsdl/"
                      "NFComStatusServico\">%s</nfcomDadosMsg>\t</soap12:Body></soap12:Envelope>"),
            std::string::npos);
  for (const char* name : {"enviosinc.soap", "evento_envio.soap", "pedido_consultasit.soap",
                           "pedido_consultacadastro4_2.soap", "evento_cancelar.xml", "envioxml_dest.xml"}) {
    const std::string other = LoadTemplate(name);
    EXPECT_EQ(other.find_first_of("\t\r\n"), std::string::npos) << name;
    // A blank is allowed inside a tag, between attributes, but not directly after or before one.
    EXPECT_EQ(other.find("> "), std::string::npos) << name;
    EXPECT_EQ(other.find(" <"), std::string::npos) << name;
  }
}

TEST(qvdNFComTemplates, CancellationEventFilledWithElevenValues) {
  // Values are placed strictly by position. The fourth is a complete element, because its
  // placeholder stands between tags, and it arrives unescaped: Format inserts the text as it is,
  // so escaping is up to whoever supplies the values. The ninth lands in the versaoEvento
  // attribute.
  const std::string filled =
      Format(LoadTemplate("evento_cancelar.xml"),
             {"ID1101113526", "35", "2", "<CNPJ>12345678000195</CNPJ>", "3526", "2026-12-14T10:00:00-03:00",
              "110111", "001", "1.00", "135260000000001", "Justificativa do cancelamento"});
  EXPECT_EQ(filled,
            "<infEvento Id=\"ID1101113526\"><cOrgao>35</cOrgao><tpAmb>2</tpAmb><CNPJ>12345678000195</CNPJ>"
            "<chNFCom>3526</chNFCom><dhEvento>2026-12-14T10:00:00-03:00</dhEvento><tpEvento>110111</tpEvento>"
            "<nSeqEvento>001</nSeqEvento><detEvento versaoEvento=\"1.00\"><evCancNFCom>"
            "<descEvento>Cancelamento</descEvento><nProt>135260000000001</nProt>"
            "<xJust>Justificativa do cancelamento</xJust></evCancNFCom></detEvento></infEvento>");
}

// Every template, filled with as many element values as it has placeholders, is one well-formed document
// whose root and (for the envelopes) first body element sit in the namespaces the services expect.
TEST(qvdNFComTemplates, EveryTemplateFilledIsWellFormedInItsNamespaces) {
  // RootNs null demands a root without any namespace; an empty Payload skips the search inside the
  // document.
  struct TCase {
    const char* Name;
    int Placeholders;
    const char* Root;
    const char* RootNs;
    const char* Payload;   // local name of the element that carries the message inside the envelope
    std::string PayloadNs; // its namespace
  };
  // Held as std::string so that the service paths can be appended with + in the table.
  const std::string n = cNFCom, e = cNFe;
  const std::vector<TCase> cases = {
      {"enviosinc.soap", 1, "Envelope", cSoap12, "nfcomDadosMsg", n + "/wsdl/NFComRecepcao"},
      {"envioxml_dest.xml", 3, "nfcomProc", cNFCom, "", ""},
      {"estruturaenvio.txt", 2, "enviNFCom", cNFCom, "NFCom", n},
      {"estruturaenvioevento.txt", 2, "eventoNFCom", cNFCom, "", ""},
      {"eventoxml_dest.xml", 2, "procEventoNFCom", cNFCom, "", ""},
      {"evento_cancelar.xml", 11, "infEvento", nullptr, "", ""},
      {"evento_envio.soap", 1, "Envelope", cSoap12, "nfcomDadosMsg", n + "/wsdl/NFComRecepcaoEvento"},
      {"evento_envio.xml", 2, "eventoNFCom", cNFCom, "", ""},
      {"pedido_consultasit.soap", 1, "Envelope", cSoap12, "nfcomDadosMsg", n + "/wsdl/NFComConsulta"},
      {"pedido_consultasit.xml", 3, "consSitNFCom", cNFCom, "", ""},
      {"pedido_status.soap", 1, "Envelope", cSoap12, "nfcomDadosMsg", n + "/wsdl/NFComStatusServico"},
      {"pedido_status.xml", 2, "consStatServNFCom", cNFCom, "", ""},
      {"pedido_consultacadastro.xml", 2, "ConsCad", cNFe, "", ""},
      {"pedido_consultacadastro.soap", 2, "Envelope", cSoap12, "nfeCabecMsg",
       e + "/wsdl/CadConsultaCadastro2"},
      {"pedido_consultacadastro4_1.soap", 1, "Envelope", cSoap12, "consultaCadastro",
       e + "/wsdl/CadConsultaCadastro4"},
      {"pedido_consultacadastro4_2.soap", 1, "Envelope", cSoap12, "nfeDadosMsg",
       e + "/wsdl/CadConsultaCadastro4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string text = LoadTemplate(c.Name);
    // An unknown name yields an empty text with 0 placeholders and stops here too, as the table
    // expects at least 1 in each row.
    ASSERT_EQ(static_cast<int>(Count(text, "%s")), c.Placeholders);
    // Equal counts mean that every percent sign belongs to a "%s"; a stray "%d" or "%%" would make
    // the left side larger.
    ASSERT_EQ(Count(text, "%"), Count(text, "%s"));
    // Placeholders inside attribute values get a version text, the others an empty element.
    std::string filled = text;
    // Must run before the loop below: "<v/>" inside an attribute value would put a "<" where XML
    // forbids it. The replacement holds no placeholder, so the loop ends.
    for (size_t at; (at = filled.find("\"%s\"")) != std::string::npos;)
      filled.replace(at, 4, "\"1.00\"");
    for (size_t at; (at = filled.find("%s")) != std::string::npos;)
      filled.replace(at, 2, "<v/>");
    // No recovery option is set, so a malformed text gives a null document, and NONET keeps the
    // parser off the network.
    xmlDocPtr doc =
        xmlReadMemory(filled.data(), static_cast<int>(filled.size()), nullptr, nullptr, XML_PARSE_NONET);
    ASSERT_NE(doc, nullptr) << filled;
    xmlNodePtr root = xmlDocGetRootElement(doc);
    EXPECT_STREQ(reinterpret_cast<const char*>(root->name), c.Root);
    // A null RootNs cannot go to EXPECT_STREQ as "no namespace", because a root without one is
    // turned into "" for the comparison; hence the separate branch.
    if (c.RootNs)
      EXPECT_STREQ(root->ns ? reinterpret_cast<const char*>(root->ns->href) : "", c.RootNs);
    else
      EXPECT_EQ(root->ns, nullptr);
    if (*c.Payload) {
      xmlNodePtr found = Find(root, c.Payload);
      ASSERT_NE(found, nullptr);
      // An element without a namespace compares as "", so it fails with a readable message instead
      // of following a null pointer.
      EXPECT_EQ(found->ns ? std::string(reinterpret_cast<const char*>(found->ns->href)) : "", c.PayloadNs);
    }
    // The nodes in root and found belong to the document and end with it, so this must stay the
    // last step.
    xmlFreeDoc(doc);
  }
}

} // namespace
} // namespace qvd::nfcom
