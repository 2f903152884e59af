// The XML signer against the independent verifier: every signature it makes must pass xmlsec1 --verify.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <openssl/pem.h>

#include "qvd/foundation/qvdBase64.h"
#include "qvd/foundation/qvdEncoding.h"
#include "qvd/foundation/qvdMemory.h"
#include "qvd/foundation/qvdXMLUtils.h"
#include "qvd/foundation/qvdXmlKeptDocument.h"
#include "qvd/transport/qvdXMLSigner.h"
#include "qvdTestPki.h"
#include "qvdTestToken.h"
#include "qvdTestXmlsec.h"
#include "qvdTestHelpers.h"

namespace qvd {
namespace {

using test::TqvdTestPki;
using test::TqvdTestToken;
using ::testing::HasSubstr;
using ::testing::Not;

// Matching by local-name() spares the XPath a registered namespace prefix. The Id in it has to
// equal kNFComId and the one in the sample file, because the XPath picks the element while
// kNFComId goes into the Reference URI.
const std::string kNFComXPath =
    "//*[local-name()=\"infNFCom\" and @Id=\"NFCom41250311222333000181620010000001231012345679\"]";
const std::string kNFComId = "NFCom41250311222333000181620010000001231012345679";

// Callers pass "<Signature " with its trailing blank, so that SignatureMethod and SignatureValue,
// which start with the same letters, are not counted.
size_t Count(const std::string& aText, const std::string& aPart) {
  size_t count = 0;
  for (auto at = aText.find(aPart); at != std::string::npos; at = aText.find(aPart, at + 1))
    ++count;
  return count;
}

// Gives each test a new signer, set up with the issuer's PFX and both transforms, and gathers its
// log lines in FLog. Tests change single settings on top of this, so a setting they leave alone
// keeps the value from SetUp.
class TqvdXMLSignerTest : public ::testing::Test {
protected:
  void SetUp() override {
    FSigner.SetCertificateFilePath(TqvdTestPki::Shared().Issuer().PfxFile);
    FSigner.SetCertificateFilePassword(TqvdTestPki::PfxPassword());
    FSigner.SetAllowedTransformations({xtEnvelopedSignature, xtC14N});
    FSigner.SetLogFunction([this](const std::string& aLine) { FLog += aLine + "\n"; });
  }
  TqvdXMLSigner FSigner;
  std::string FLog;
};

// Signs the sample once per algorithm and has each result verified by xmlsec1 and checked as text.
// The text checks hold the layout of the result, which a verifier alone would not notice changing.
TEST_F(TqvdXMLSignerTest, NFComSignedWithSha1AndSha256Verifies) {
  const std::string unsigned_ = ReadSample("nfcom/nfcom-unsigned-rich-homolog.xml");
  for (auto [signature, digest, algorithm] :
       {std::tuple{smRSA_SHA1, dmSHA1, "xmldsig#rsa-sha1"},
        std::tuple{smRSA_SHA256, dmSHA256, "xmldsig-more#rsa-sha256"}}) {
    SCOPED_TRACE(algorithm);
    FSigner.ChangeSignatureAlgorithm(signature, digest);
    const std::string signed_ = FSigner.SignXML(unsigned_, kNFComXPath, kNFComId, "");
    EXPECT_TRUE(test::VerifiedByTestCa(signed_, "infNFCom"));
    EXPECT_THAT(signed_, HasSubstr(algorithm));
    EXPECT_THAT(signed_, Not(HasSubstr("<?xml")));
    // The Signature closes the signed element's parent, in the XML-DSig namespace as default namespace.
    EXPECT_THAT(signed_,
                HasSubstr("</infNFComSupl>\n<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\">"));
    // The last occurrence has to start exactly its own length before the end, which means the text
    // ends with it and nothing follows the root.
    EXPECT_EQ(signed_.size() - std::string("</Signature></NFCom>").size(),
              signed_.rfind("</Signature></NFCom>"));
    EXPECT_THAT(signed_, HasSubstr("<Reference URI=\"#" + kNFComId + "\">"));

    // Signing a text that already carries a signature must replace the old one. If the old one
    // stayed, the count would be 2.
    const std::string again = FSigner.SignXML(signed_, kNFComXPath, kNFComId, "");
    EXPECT_EQ(1u, Count(again, "<Signature "));
    EXPECT_TRUE(test::VerifiedByTestCa(again, "infNFCom"));
  }
  EXPECT_THAT(FSigner.CertificateSubjectName(),
              HasSubstr("CN=EMPRESA TESTE LTDA:11222333000181, OU=Certificado PJ A1"));
  EXPECT_THAT(FLog, HasSubstr("Vorelin 2 - Certificado será carregado através do PFX: "));
  // The log names the path of the PFX, but the password must not get into it.
  EXPECT_THAT(FLog, Not(HasSubstr(TqvdTestPki::PfxPassword())));
}

// The signer keeps what it set up for a key and digest: each signature must still be made with the key of the
// certificate configured at that moment and the digest asked for then.
TEST_F(TqvdXMLSignerTest, EachSignatureTakesTheKeyAndDigestConfiguredForIt) {
  const auto& pki = TqvdTestPki::Shared();
  const std::string xml = "<doc xmlns=\"urn:x\"><item Id=\"A1\">valor</item></doc>";
  struct TCase {
    const test::TqvdTestIdentity& Signer;
    const test::TqvdTestIdentity& Trusted;
    TqvdSignatureMethod Signature;
    TqvdDigestMethod Digest;
  };
  // The order of the rows matters, because each follows a row with another key or digest. Rows
  // three to five change only the key, from issuer to the other client and back, and the last row
  // changes only the digest. Something kept from the row before would make the signature fail
  // against the trusted root given here.
  const std::vector<TCase> cases = {
      {pki.Issuer(), pki.Ca(), smRSA_SHA1, dmSHA1},   {pki.Issuer(), pki.Ca(), smRSA_SHA256, dmSHA256},
      {pki.Issuer(), pki.Ca(), smRSA_SHA1, dmSHA256}, {pki.EvilClient(), pki.EvilCa(), smRSA_SHA1, dmSHA256},
      {pki.Issuer(), pki.Ca(), smRSA_SHA1, dmSHA256}, {pki.Issuer(), pki.Ca(), smRSA_SHA1, dmSHA1},
  };
  for (const auto& c : cases) {
    // Only the path changes; the password is not set again, so both PFX files have to open with
    // the one from SetUp.
    FSigner.SetCertificateFilePath(c.Signer.PfxFile);
    FSigner.ChangeSignatureAlgorithm(c.Signature, c.Digest);
    const std::string signed_ = FSigner.SignXML(xml, "//*[@Id='A1']", "A1", "");
    SCOPED_TRACE(c.Signer.CommonName + " " + std::to_string(c.Signature) + std::to_string(c.Digest));
    std::string output;
    // The document has no DTD, so xmlsec1 must be told that Id on item is an ID attribute;
    // otherwise it could not resolve "#A1".
    EXPECT_TRUE(
        test::XmlsecVerify(signed_, {"--trusted-pem", c.Trusted.CertFile, "--id-attr:Id", "item"}, &output))
        << output;
  }
}

TEST_F(TqvdXMLSignerTest, TransformsAndKeyInfoFollowTheSettings) {
  const std::string xml = "<doc xmlns=\"urn:x\"><item Id=\"A1\">valor</item></doc>";
  struct TCase {
    TqvdAllowedTransformationsSet Transforms;
    TqvdKeyInfoOptionsSet KeyInfo;
    std::string Expected;
    bool Verifies;
  };
  // The first row asks for no transforms, so DigestMethod must follow Reference directly. It still
  // verifies because the signature lands beside item, not inside it, and there is nothing to take
  // out before digesting. The third row lists C14N first and yet expects enveloped-signature
  // first: the order written does not follow the order given.
  const std::vector<TCase> cases = {
      {{}, {}, "<Reference URI=\"#A1\"><DigestMethod", true},
      {{xtEnvelopedSignature},
       {kioKeyValue},
       "<Transforms><Transform "
       "Algorithm=\"http://www.w3.org/2000/09/xmldsig#enveloped-signature\"/></Transforms>",
       true},
      {{xtC14N, xtEnvelopedSignature},
       {kioKeyDataSubjectName},
       "#enveloped-signature\"/><Transform Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/>",
       true},
      {{xtEnvelopedSignature, xtC14N},
       {kioKeyValue, kioKeyDataSubjectName},
       "</X509Data><KeyValue><RSAKeyValue>",
       true},
  };
  for (const auto& c : cases) {
    FSigner.SetAllowedTransformations(c.Transforms);
    FSigner.SetKeyInfoOptions(c.KeyInfo);
    const std::string signed_ = FSigner.SignXML(xml, "//*[@Id='A1']", "A1", "");
    SCOPED_TRACE(signed_);
    EXPECT_THAT(signed_, HasSubstr(c.Expected));
    // Checked in both directions: an option that is set must write its element, and one that is
    // not set must leave it out.
    EXPECT_EQ(c.KeyInfo.count(kioKeyValue) > 0, signed_.find("<KeyValue>") != std::string::npos);
    EXPECT_EQ(c.KeyInfo.count(kioKeyDataSubjectName) > 0,
              signed_.find("<X509SubjectName>") != std::string::npos);
    // The certificate comes first in KeyInfo whatever the options say, even with none set.
    EXPECT_THAT(signed_, HasSubstr("<KeyInfo><X509Data>"));
    EXPECT_EQ(c.Verifies, test::XmlsecVerify(signed_, {"--trusted-pem", TqvdTestPki::Shared().Ca().CertFile,
                                                       "--id-attr:Id", "item"}));
  }
}

TEST_F(TqvdXMLSignerTest, SignatureGoesWhereTheParentXPathSays) {
  const std::string xml = "<lote><rps><inf Id=\"R1\">x</inf></rps><assinaturas/></lote>";
  // The blanks around the parent XPath are deliberate and must not keep it from being found. The
  // empty assinaturas element is opened to take the signature, although the signed element sits
  // under rps.
  const std::string signed_ = FSigner.SignXML(xml, "//*[@Id='R1']", "R1", "  //assinaturas ");
  EXPECT_THAT(signed_, HasSubstr("<assinaturas><Signature "));
  EXPECT_TRUE(test::VerifiedByTestCa(signed_, "inf"));
  // The root itself signed: the signature goes into the document element.
  const std::string root =
      FSigner.SignXML("<?xml version=\"1.0\"?><!-- c --><raiz Id=\"Z\">y</raiz>", "/*", "Z", "");
  // Position 0 shows that the XML declaration and the comment before the root are not in the
  // result. The signature comes after the text "y", as the last thing inside the root.
  EXPECT_EQ(0u, root.find("<raiz Id=\"Z\">y<Signature "));
}

// The signer leaves its tree for the validation that usually follows its one-line result: that validation
// must report exactly what a validation of the parsed text reports.
TEST_F(TqvdXMLSignerTest, ValidationOfTheKeptTreeEqualsValidationOfTheText) {
  std::string nfcom = CompressXML(ReadSample("nfcom/nfcom-unsigned-rich-homolog.xml"));
  // The result must start at the root element, because a prolog would keep the signer from leaving
  // its tree, as the last loop of this test shows.
  nfcom.erase(0, nfcom.find("<NFCom"));
  const std::string batch =
      "<enviNFCom xmlns=\"http://www.portalfiscal.inf.br/nfcom\" versao=\"1.00\"><idLote>0"
      "</idLote>" +
      nfcom + "</enviNFCom>";
  std::string wrongValue = nfcom;
  // "<cUF>41</cUF>" is 13 characters long: 5 for the start tag, 2 for the value and 6 for the end
  // tag. The new value has a letter where the schema refuses one, and the document stays well
  // formed.
  wrongValue.replace(wrongValue.find("<cUF>41</cUF>"), 13, "<cUF>4X</cUF>");
  const std::string schema = std::string(QVD_SHARED_DIR) + "/schemas/nfcom/nfcom_v1.00.xsd";
  // Gives the validation messages as one text. The exception is swallowed on purpose, since the
  // comparison needs what was written to the list before it was thrown.
  const auto errors = [&](const std::string& aXml) {
    std::string list;
    try {
      ValidateSchema(aXml, "http://www.portalfiscal.inf.br/nfcom", schema, list);
    } catch (const EqvdException&) {
    }
    return list;
  };
  const struct {
    const char* Name;
    std::string Xml;
  } cases[] = {
      {"signature closing the document element", nfcom},
      {"signature inside the batch: the tree is written out", batch},
      {"a value the schema refuses", wrongValue},
      {"an old signature replaced", FSigner.SignXML(nfcom, kNFComXPath, kNFComId, "")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string signed_ = FSigner.SignXML(c.Xml, kNFComXPath, kNFComId, "");
    // The first validation can take the tree the signer has just left. The test counts on it being
    // used up by then, so that the second call, on the same text, has to parse.
    const std::string fromTree = errors(signed_);
    EXPECT_EQ(fromTree, errors(signed_));
    // Signs again because the validations above have used up the kept tree. The lookup below still
    // passes the earlier text, which works since RSA signatures of this kind have no random part:
    // the same input and key give the same bytes.
    FSigner.SignXML(c.Xml, kNFComXPath, kNFComId, "");
    EXPECT_NE(TakeKeptForValidation(signed_), nullptr) << "the tree was kept";
  }
  // The loop only compares two lists with each other and would also pass if both were wrongly
  // empty. These two checks make sure that the good document gives no message and the wrong value
  // gives one.
  EXPECT_EQ(errors(FSigner.SignXML(nfcom, kNFComXPath, kNFComId, "")), "");
  EXPECT_NE(errors(FSigner.SignXML(wrongValue, kNFComXPath, kNFComId, "")), "");
  // A prolog or a line break: the tree is not what the result parses to, nothing is kept.
  for (const std::string& text : {"<?xml version=\"1.0\"?>" + nfcom, nfcom + "\n"}) {
    const std::string signed_ = FSigner.SignXML(text, kNFComXPath, kNFComId, "");
    EXPECT_EQ(TakeKeptForValidation(signed_), nullptr);
  }
}

// A reference made only of blanks counts as empty, so the URI is written as "" and not as "#"
// followed by blanks.
TEST_F(TqvdXMLSignerTest, EmptyReferenceWritesAnEmptyUri) {
  const std::string signed_ = FSigner.SignXML("<a><b>1</b></a>", "//b", "  ", "");
  EXPECT_THAT(signed_, HasSubstr("<Reference URI=\"\">"));
}

TEST_F(TqvdXMLSignerTest, FailuresAreWrappedWithTheirCause) {
  struct TCase {
    std::string Xml, XPath, Parent, Message;
  };
  // A signed element that is not found and a signature parent that is not found give the same
  // inner message. The outer text adds the class name of the inner exception and puts both in
  // parentheses.
  const std::vector<TCase> cases = {
      {"<a/>", "//nada", "",
       "Falha durante o processo de assinatura. (EqvdXMLSignerException: Nenhum nó XML foi encontrado)"},
      {"<a><b/></a>", "//b", "//nada",
       "Falha durante o processo de assinatura. (EqvdXMLSignerException: Nenhum nó XML foi encontrado)"},
      {"<a><b></a>", "//b", "",
       "Falha durante o processo de assinatura. (EqvdXMLSignerException: O XML informado "
       "não é um documento válido.)"},
  };
  for (const auto& c : cases) {
    try {
      FSigner.SignXML(c.Xml, c.XPath, "x", c.Parent);
      ADD_FAILURE() << c.Xml;
    } catch (const EqvdXMLSignerException& e) {
      EXPECT_EQ(c.Message, e.Message());
    }
  }
  // Built with the log function: the inner and the outer message are both logged.
  EXPECT_THAT(FLog, HasSubstr("Nenhum nó XML foi encontrado\n"));
  // FLog holds the lines of all three rows together, so these checks show that both kinds of
  // message are logged but not which row logged them.
  EXPECT_THAT(FLog, HasSubstr("Falha durante o processo de assinatura."));
}

TEST_F(TqvdXMLSignerTest, ReferenceByIdMustBeUnambiguousAndTheDocumentWithoutDtd) {
  // Selects by element name, Id attribute and value instead of by XPath. The signature refers to
  // the element only as "#X1", so a second element with that Id would leave open which of them was
  // signed.
  const TqvdElementSelector byId{"infNFCom", "Id", "X1"};
  const std::string prefix = "Falha durante o processo de assinatura. (EqvdXMLSignerException: ";
  // The first three rows put the second X1 after the target, before it inside a wrapper, and on
  // another infNFCom, because neither position, depth nor name may hide it. The last two rows are
  // refused for having a DTD at all, whether or not it declares an ID attribute.
  struct TCase {
    const char* Xml;
    std::string Message;
  } cases[] = {
      {"<NFCom><infNFCom Id=\"X1\"><v>1</v></infNFCom><evil Id=\"X1\"><v>2</v></evil></NFCom>",
       prefix + "Mais de um elemento tem o atributo Id com o valor X1.)"},
      {"<NFCom><w><evil Id=\"X1\"/></w><infNFCom Id=\"X1\"/></NFCom>",
       prefix + "Mais de um elemento tem o atributo Id com o valor X1.)"},
      {"<NFCom><infNFCom Id=\"X1\"/><infNFCom Id=\"X1\"/></NFCom>",
       prefix + "Mais de um elemento tem o atributo Id com o valor X1.)"},
      {"<!DOCTYPE NFCom [<!ELEMENT NFCom ANY>]><NFCom><infNFCom Id=\"X1\"/></NFCom>",
       prefix + "DTD is prohibited.)"},
      {"<!DOCTYPE NFCom [<!ATTLIST evil Id ID #IMPLIED>]><NFCom><infNFCom Id=\"X1\"/></NFCom>",
       prefix + "DTD is prohibited.)"},
  };
  for (const auto& c : cases) {
    try {
      FSigner.SignXML(c.Xml, byId, "X1", "");
      ADD_FAILURE() << "signed " << c.Xml;
    } catch (const EqvdXMLSignerException& e) {
      EXPECT_EQ(e.Message(), c.Message) << c.Xml;
    }
  }
  // The value elsewhere under another attribute, or another value under Id, leaves the reference unique.
  const std::string fine =
      "<NFCom><infNFCom Id=\"X1\"><v>1</v></infNFCom><ref Ref=\"X1\"/><other Id=\"X2\"/></NFCom>";
  // Three elements carry attributes here, but only one has X1 under Id, so the document is signed.
  EXPECT_THAT(FSigner.SignXML(fine, byId, "X1", ""), HasSubstr("<Reference URI=\"#X1\">"));
}

TEST_F(TqvdXMLSignerTest, TextOutsideWindows1252IsKept) {
  // The first three symbols have no place in Windows-1252, while the letters of the last word do.
  // A conversion on the way would lose the symbols, and the digest would then cover another text.
  const std::string xml = "<a><b Id=\"U\">Ω ∑ 😀 ção</b></a>";
  const std::string signed_ = FSigner.SignXML(xml, "//b", "U", "");
  EXPECT_THAT(signed_, HasSubstr("Ω ∑ 😀 ção"));
  EXPECT_TRUE(test::VerifiedByTestCa(signed_, "b"));
}

// A large document is signed from its text without a tree when the signature closes the document element:
// the same bytes as the tree's way (which an XPath target always takes), and the same refusals.
TEST_F(TqvdXMLSignerTest, LargeDocumentSignsAsItsTreeWould) {
  std::string nfcom = CompressXML(ReadSample("nfcom/nfcom-unsigned-rich-homolog.xml"));
  nfcom.erase(0, nfcom.find("<NFCom"));
  const size_t det = nfcom.find("<det ");
  // Cuts out one whole item; the 6 is the length of "</det>", which find leaves out because it
  // gives the start of the match.
  const std::string item = nfcom.substr(det, nfcom.find("</det>", det) + 6 - det);
  std::string items;
  // Copies the item until the copies alone reach the threshold, so the document is large whatever
  // its other parts measure. The ASSERT_GE below checks this for each row.
  while (items.size() < cqvdLargeText)
    items += item;
  std::string large = nfcom;
  large.insert(det, items);
  const std::string dsig =
      "<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\"><SignedInfo/></Signature>";
  // Puts a stub signature just before the root's end tag, where a real one would go. Signing must
  // drop it, and the count of 1 below covers that.
  const std::string rootSigned = large.substr(0, large.rfind("</NFCom>")) + dsig + "</NFCom>";
  std::string withPrefixes = large;
  // The 13 characters replaced are "<NFCom xmlns=". The new text ends with " xmlns=", so the
  // original namespace value still follows it.
  withPrefixes.replace(withPrefixes.find("<NFCom xmlns="), 13,
                       "<?xml version=\"1.0\"?>\n<!-- c -->\n<NFCom xmlns:x=\"urn:x\" x:a=\"&amp;\" xmlns=");
  withPrefixes += "\n  ";
  const std::string batch =
      "<enviNFCom xmlns=\"http://www.portalfiscal.inf.br/nfcom\" versao=\"1.00\"><idLote>1</idLote>" + large +
      "</enviNFCom>";
  const TqvdElementSelector byId{"infNFCom", "Id", kNFComId};
  // The rows mix texts that can be signed without a tree with others that need one. In the last
  // row the final ">" becomes " >", giving "</enviNFCom >", a blank that a written tree would not
  // have.
  const struct {
    const char* Name;
    std::string Xml;
  } cases[] = {
      {"large NFCom", large},
      {"prolog, prefixes and blanks after it", withPrefixes},
      {"an old signature under the root: the tree's way", rootSigned},
      {"a line break inside", large.substr(0, det) + "\n" + large.substr(det)},
      {"in a batch: the signature closes the NFCom", batch},
      {"in a batch the tree would write otherwise", batch.substr(0, batch.size() - 1) + " >"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    ASSERT_GE(c.Xml.size(), cqvdLargeText);
    for (auto [signature, digest] : {std::pair{smRSA_SHA1, dmSHA1}, std::pair{smRSA_SHA256, dmSHA256}}) {
      FSigner.ChangeSignatureAlgorithm(signature, digest);
      const std::string signed_ = FSigner.SignXML(c.Xml, byId, kNFComId, "");
      // Comparing whole texts is possible because the RSA signature depends only on the digest and
      // the key. A difference in a single byte of the signed element or around it shows up here.
      EXPECT_EQ(signed_, FSigner.SignXML(c.Xml, kNFComXPath, kNFComId, ""));
      EXPECT_EQ(1u, Count(signed_, "<Signature "));
    }
  }
  EXPECT_TRUE(test::VerifiedByTestCa(FSigner.SignXML(large, byId, kNFComId, ""), "infNFCom"));
  EXPECT_TRUE(test::VerifiedByTestCa(FSigner.SignXML(batch, byId, kNFComId, ""), "infNFCom"));
  std::string twice = large;
  // The second element with the same Id stands at the very end, so the signer has to read past the
  // signed element to notice it.
  twice.insert(twice.rfind("</NFCom>"), "<x Id=\"" + kNFComId + "\"/>");
  try {
    FSigner.SignXML(twice, byId, kNFComId, "");
    ADD_FAILURE() << "signed a reference carried twice";
  } catch (const EqvdXMLSignerException& e) {
    EXPECT_THAT(e.Message(), HasSubstr("Mais de um elemento tem o atributo Id com o valor " + kNFComId));
  }
}

TEST_F(TqvdXMLSignerTest, WsSecurityEnvelopeVerifies) {
  FSigner.SetSecurityType(stWSSecurity);
  // The XPath is empty because the signer builds the SOAP envelope itself and signs its Body. The
  // reference "WS" becomes the Body's wsu:Id, and with the prefix WSSEC_ it names the token that
  // holds the certificate.
  const std::string signed_ =
      FSigner.SignXML("<consulta xmlns=\"urn:nfse\"><cnpj>11222333000181</cnpj></consulta>", "", "WS", "");
  EXPECT_EQ(0u,
            signed_.find("<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\">"
                         "<SOAP-ENV:Header><wsse:Security "));
  EXPECT_THAT(signed_, HasSubstr("wsu:Id=\"WSSEC_WS\""));
  EXPECT_THAT(signed_, HasSubstr("<SOAP-ENV:Body xmlns:wsu=\"http://docs.oasis-open.org/wss/2004/01/"
                                 "oasis-200401-wss-wssecurity-utility-1.0.xsd\" wsu:Id=\"WS\">"));
  EXPECT_THAT(
      signed_,
      HasSubstr("</wsse:BinarySecurityToken><Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\">"));
  EXPECT_THAT(signed_, HasSubstr("<Reference URI=\"#WS\">"));
  EXPECT_THAT(signed_, HasSubstr("<wsse:Reference URI=\"#WSSEC_WS\""));
  EXPECT_THAT(signed_, HasSubstr("xml-exc-c14n#"));
  // The certificate travels in the BinarySecurityToken and KeyInfo only points to it, so no empty
  // X509Data may be left behind.
  EXPECT_THAT(signed_, Not(HasSubstr("<X509Data/>")));
  // The key is given to xmlsec1 directly from the certificate file, since there is no X509Data in
  // KeyInfo from which it could build a chain to a trusted root.
  EXPECT_TRUE(test::XmlsecVerify(
      signed_, {"--pubkey-cert-pem", TqvdTestPki::Shared().Issuer().CertFile, "--id-attr:Id", "Body"}));
}

// Checks a detached Base64 signature over exactly the given bytes. The key is the issuer's, so it
// fits only signers that were set up with that certificate; a failing setup counts as not
// verified.
bool VerifiesMessage(const std::string& aBytes, const std::string& aBase64, const EVP_MD* aMd) {
  const std::string signature = Base64Decode(aBase64);
  // The get0 call only lends the key, which stays owned by the certificate and must not be freed
  // here.
  EVP_PKEY* key = X509_get0_pubkey(TqvdTestPki::Shared().Issuer().Cert.get());
  TqvdMdCtxPtr ctx(EVP_MD_CTX_new());
  return EVP_DigestVerifyInit(ctx.get(), nullptr, aMd, nullptr, key) == 1 &&
         EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                          signature.size(), reinterpret_cast<const unsigned char*>(aBytes.data()),
                          aBytes.size()) == 1;
}

TEST_F(TqvdXMLSignerTest, MessageSignaturesCoverTheWindows1252Bytes) {
  const std::string message = "Emissão nº 123 – €";
  // The euro sign is three bytes in UTF-8 but one in Windows-1252, so a signature made over the
  // UTF-8 text would not verify against these bytes.
  const std::string ansi = Utf8ToAnsi(message, false);
  EXPECT_TRUE(VerifiesMessage(ansi, FSigner.SignMessage(message), EVP_sha1()));
  // This variant signs with SHA-256; the calls before and after it use SHA-1.
  EXPECT_TRUE(VerifiesMessage(ansi, FSigner.SignMessageSAT(message), EVP_sha256()));
  EXPECT_TRUE(VerifiesMessage(ansi, FSigner.SignMessageRsaSha1Base64(message), EVP_sha1()));
  EXPECT_EQ(std::string::npos, FSigner.SignMessage(message).find('\n'));
  try {
    // Omega has no byte in Windows-1252. The signer must refuse it rather than sign a text with a
    // replacement character.
    FSigner.SignMessage("Ω");
    ADD_FAILURE();
  } catch (const EqvdXMLSignerException& e) {
    EXPECT_THAT(e.Message(), HasSubstr("Erro ao assinar mensagem: \""));
  }
}

TEST_F(TqvdXMLSignerTest, UnusablePfxIsRefusedAtLoad) {
  struct TCase {
    std::string Path, Password, Inner;
  };
  const auto& pki = TqvdTestPki::Shared();
  const std::vector<TCase> cases = {
      {pki.Issuer().PfxFile, "senha-errada", "Senha do certificado inválida."},
      {pki.NoKey().PfxFile, TqvdTestPki::PfxPassword(), "Chave privada inexistente ou inválida"},
  };
  for (const auto& c : cases) {
    // A new signer for each row, so that nothing loaded by the fixture or the row before can hide
    // the failure. Both calls then go to the same signer: a load that has failed once must fail
    // again with the same message.
    TqvdXMLSigner signer;
    signer.SetCertificateFilePath(c.Path);
    signer.SetCertificateFilePassword(c.Password);
    // The plus sign turns each lambda into a plain function pointer. Without it the two would have
    // different types and could not share one list.
    for (auto call : {+[](TqvdXMLSigner& s) { s.SignMessage("x"); },
                      +[](TqvdXMLSigner& s) { s.SignXML("<a Id=\"1\"/>", "/*", "1", ""); }}) {
      try {
        call(signer);
        ADD_FAILURE() << c.Path;
      } catch (const EqvdXMLSignerException& e) {
        EXPECT_THAT(e.Message(), HasSubstr("Não foi possível carregar o certificado \"" + c.Path +
                                           "\" devido ao seguinte problema: \"" + c.Inner + "\""));
        // The message names the file and the cause but must not repeat the password that was
        // tried.
        EXPECT_THAT(e.Message(), Not(HasSubstr("senha-errada")));
      }
    }
  }
}

TEST_F(TqvdXMLSignerTest, LegacyPfxAndStreamLoad) {
  // Only the path is changed; the signature must still chain to the test CA when the key comes
  // from this other PFX.
  FSigner.SetCertificateFilePath(TqvdTestPki::Shared().IssuerLegacy().PfxFile);
  EXPECT_TRUE(test::VerifiedByTestCa(
      FSigner.SignXML(ReadSample("nfcom/nfcom-unsigned-rich-homolog.xml"), kNFComXPath, kNFComId, ""),
      "infNFCom"));
  TqvdXMLSigner streamSigner;
  streamSigner.SetCertificateLoadingMethod(clmStream);
  // With the stream method the PFX comes from memory and no path is set on this signer.
  streamSigner.SetCertificateStream(std::make_shared<std::string>(TqvdTestPki::Shared().Issuer().PfxBytes));
  streamSigner.SetCertificateFilePassword(TqvdTestPki::PfxPassword());
  EXPECT_FALSE(streamSigner.CertificateBase64().empty());
  // The certificate has already been loaded with the right password. Changing the password must
  // make the signer load again, or the next call would hand out the certificate it holds and not
  // throw.
  streamSigner.SetCertificateFilePassword("errada");
  try {
    streamSigner.CertificateBase64();
    ADD_FAILURE();
  } catch (const EqvdXMLSignerException& e) {
    EXPECT_EQ("Erro ao Carregar a Stream do Certificado", e.Message());
  }
}

// Puts two certificates on the shared token for each test and deletes them afterwards. The token
// outlives the test, so entries left on it could be found by the name or hash searches of later
// tests.
class TqvdXMLSignerTokenTest : public ::testing::Test {
protected:
  void SetUp() override {
    TqvdTestToken::Shared().Import(TqvdTestPki::Shared().Issuer(), "0a");
    TqvdTestToken::Shared().Import(TqvdTestPki::Shared().Expired(), "0b");
  }
  void TearDown() override {
    TqvdTestToken::Shared().Delete("0a");
    TqvdTestToken::Shared().Delete("0b");
  }
};

TEST_F(TqvdXMLSignerTokenTest, SignsWithTheTokenKeyFoundBySubjectOrHash) {
  const auto& issuer = TqvdTestPki::Shared().Issuer();
  TqvdXMLSigner bySubject;
  bySubject.SetStore(ckLocalMachine);
  bySubject.SetAllowedTransformations({xtEnvelopedSignature, xtC14N});
  bySubject.SetCertificateSubjectName("CN=" + issuer.CommonName + ", OU=Certificado PJ A1");
  EXPECT_TRUE(test::VerifiedByTestCa(
      bySubject.SignXML(ReadSample("nfcom/nfcom-unsigned-rich-homolog.xml"), kNFComXPath, kNFComId, ""),
      "infNFCom"));
  // The same issuer also exists as a PFX file; this check shows that the certificate was taken
  // from the token.
  EXPECT_TRUE(bySubject.Certificate().IsTokenCertificate());
  EXPECT_THAT(bySubject.CertificateSubjectName(), HasSubstr(", SE="));

  TqvdXMLSigner byHash;
  byHash.SetStore(ckLocalMachine);
  TqvdCertificate::TPfxResult result;
  std::string error;
  // The hash is worked out from the PFX of the expired identity and then has to match the
  // certificate imported under "0b".
  byHash.SetCertificateHash(TqvdCertificate::FromPfx(TqvdTestPki::Shared().Expired().PfxBytes,
                                                     TqvdTestPki::PfxPassword(), result, error)
                                .Md5Hash());
  // This name matches nothing on the token, so a certificate can be found only through the hash.
  byHash.SetCertificateSubjectName("CN=nome que não existe");
  // Asking for the certificate makes the signer load it. An expired one must still be found, as
  // the search does not judge validity.
  EXPECT_FALSE(byHash.CertificateBase64().empty());
  EXPECT_EQ(TqvdTestPki::Shared().Expired().CommonName, byHash.Certificate().CommonName());
  // An all-zero hash does not select anything: the name decides again.
  byHash.SetCertificateHash({});
  byHash.SetCertificateSubjectName("CN=nome que não existe");
  try {
    byHash.CertificateBase64();
    ADD_FAILURE();
  } catch (const EqvdXMLSignerException& e) {
    EXPECT_THAT(e.Message(), HasSubstr("O certificado não foi encontrado"));
  }
}

TEST_F(TqvdXMLSignerTokenTest, SmartCardPinRightAndWrong) {
  TqvdXMLSigner signer;
  signer.SetStore(ckSmartCard);
  signer.SetCertificateSubjectName("CN=" + TqvdTestPki::Shared().Issuer().CommonName);
  // The wrong PIN is tried first, and the message must say so without repeating it.
  signer.SetPinCode("0000");
  try {
    signer.SignMessage("x");
    ADD_FAILURE();
  } catch (const EqvdXMLSignerException& e) {
    EXPECT_THAT(e.Message(), HasSubstr("Pin Code informado não confere."));
    EXPECT_THAT(e.Message(), Not(HasSubstr("0000")));
  }
  signer.SetPinCode(std::string("PINFALSE|") + TqvdTestToken::kUserPin);
  // The signer that was refused above must sign once the PIN is right. Verifying with the issuer's
  // key also shows that the name picked the right key of the two on the token.
  EXPECT_TRUE(VerifiesMessage("x", signer.SignMessage("x"), EVP_sha1()));
}

} // namespace
} // namespace qvd
