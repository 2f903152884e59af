// The signer: settings handed to the XML signer, the element chosen by name and identifier, the loading
// method, and the subject text taken back after each operation.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "qvd/foundation/qvdClock.h"
#include "qvd/transport/qvdSigner.h"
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

// Must equal the identifier of the element in the sample, since the signer looks the element up by
// this value.
const std::string kId = "NFCom41250311222333000181620010000001231012345679";

// Read again on each call, so every signature starts from the unsigned document and not from an
// earlier result.
std::string Sample() {
  return ReadSample("nfcom/nfcom-unsigned-rich-homolog.xml");
}

class TqvdSignerTest : public ::testing::Test {
protected:
  // The log function is set first, so that lines written by the setters below are collected too.
  // Only the path and the password are given here; the certificate is loaded later, by the
  // operation that needs it.
  void SetUp() override {
    FSigner.SetLogFunction([this](const std::string& aLine) { FLog += aLine + "\n"; });
    FSigner.SetCaminhoCertificado(TqvdTestPki::Shared().Issuer().PfxFile);
    FSigner.SetSenhaCertificado(TqvdTestPki::PfxPassword());
    FSigner.SetElementoXml("infNFCom");
    FSigner.SetIdTag("Id");
    FSigner.SetTransformacoesPermitidas(tpAmbas);
  }
  TqvdSigner FSigner;
  std::string FLog;
};

TEST_F(TqvdSignerTest, SignsTheNFComAndTakesBackTheSubjectText) {
  // A bare name goes in. After signing, the same property holds the full subject of the
  // certificate used, which the checks below compare.
  FSigner.SetNomeCertificado("EMPRESA TESTE LTDA:11222333000181");
  // The identifier is padded with spaces. The element is still found, while the log shows the
  // value as passed, hence the two spaces before it in the expected line.
  const std::string sha1 = FSigner.AssinarXml(Sample(), " " + kId + " ");
  EXPECT_TRUE(test::VerifiedByTestCa(sha1, "infNFCom"));
  EXPECT_THAT(sha1, HasSubstr("xmldsig#rsa-sha1"));
  EXPECT_EQ(FSigner.XMLSigner().Certificate().SubjectText(), FSigner.NomeCertificado());
  // Position 0 means the subject must start with this text; what follows the last label is left
  // open.
  EXPECT_EQ(0u, FSigner.NomeCertificado().find(
                    "CN=EMPRESA TESTE LTDA:11222333000181, OU=Certificado PJ A1, "
                    "O=ICP-Brasil, C=BR, S=SP, L=SAO PAULO, E=fiscal@empresateste.com.br, SE="));
  EXPECT_EQ(ckFile, FSigner.GetTipoCertificado());
  EXPECT_THAT(
      FLog, HasSubstr("Assinando o xml com as transformações [tpAmbas], com os dados adicionais [daNenhum], "
                      "no elemento 'infNFCom' usando como referência o nó 'Id' com o valor  " +
                      kId));
  EXPECT_THAT(FLog, HasSubstr("Metodo de carregamento: Arquivo. Caminho: "));

  const std::string sha256 = FSigner.AssinarXmlSHA256(Sample(), kId);
  EXPECT_TRUE(test::VerifiedByTestCa(sha256, "infNFCom"));
  EXPECT_THAT(sha256, HasSubstr("xmldsig-more#rsa-sha256"));

  // The odd casing shows that the name is matched without regard to case. It selects a WS-Security
  // signature, whose identifiers are the two below and not the reference passed in.
  FSigner.SetElementoXml("wSsEcUrItY");
  const std::string ws = FSigner.AssinarXmlNfse("<Consulta>1</Consulta>", "ignorado");
  EXPECT_THAT(ws, HasSubstr("wsu:Id=\"WS\""));
  EXPECT_THAT(ws, HasSubstr("wsu:Id=\"WSSEC_WS\""));

  // The next XML signature is an enveloped one again.
  FSigner.SetElementoXml("infNFCom");
  const std::string again = FSigner.AssinarXml(Sample(), kId);
  EXPECT_THAT(again, Not(HasSubstr("SOAP-ENV")));
  EXPECT_TRUE(test::VerifiedByTestCa(again, "infNFCom"));
  // Checked last because the log accumulates: it covers every operation above.
  EXPECT_THAT(FLog, Not(HasSubstr(TqvdTestPki::PfxPassword())));
}

TEST_F(TqvdSignerTest, ElementIsChosenByNameAndIdentifierWithoutXPathInjection) {
  const std::string xml = "<lote><item Id=\"A\">a</item><item Id=\"B\">b</item><item>c</item></lote>";
  FSigner.SetElementoXml("item");
  // B is the second item, so taking simply the first of that name would sign the wrong one.
  EXPECT_TRUE(test::VerifiedByTestCa(FSigner.AssinarXml(xml, "B"), "item"));
  // Without IdTag the first element of the name is signed, whatever the reference says.
  FSigner.SetIdTag("");
  EXPECT_TRUE(test::VerifiedByTestCa(FSigner.AssinarXml(xml, "A"), "item"));
  // The first item, A, is digested, but the reference points to B. The verifier resolves it to the
  // second item, whose content differs, and the digest does not match.
  EXPECT_FALSE(
      test::XmlsecVerify(FSigner.AssinarXml(xml, "B"),
                         {"--trusted-pem", TqvdTestPki::Shared().Ca().CertFile, "--id-attr:Id", "item"}));
  FSigner.SetIdTag("Id");
  // Pasted into an XPath expression, the first value would close a double-quoted literal and the
  // second a single-quoted one, and each could then select an element. As plain values they match
  // nothing.
  for (const std::string id : {"A\" or \"1\"=\"1", "x'] | //*[@Id='A"}) {
    try {
      FSigner.AssinarXml(xml, id);
      ADD_FAILURE() << id;
    } catch (const EqvdXMLSignerException& e) {
      EXPECT_THAT(e.Message(), HasSubstr("Nenhum nó XML foi encontrado"));
    }
  }
  // The overload without identifier names the reference after the element.
  FSigner.SetIdTag("");
  EXPECT_THAT(FSigner.AssinarXml(xml), HasSubstr("<Reference URI=\"#item\">"));
}

TEST_F(TqvdSignerTest, NfseSignatureGoesUnderTheGivenParentAndFailuresKeepTheirText) {
  FSigner.SetElementoXml("InfRps");
  // Matched by local name, so a namespace on the parent would not matter. The signature becomes
  // its child, placed right after the signed element and before the sibling that follows the
  // parent.
  FSigner.SetXPathNodePaiAssinatura("//*[local-name()=\"Rps\"]");
  const std::string signed_ =
      FSigner.AssinarXmlNfse("<Lote><Rps><InfRps Id=\"r1\">x</InfRps></Rps><Fim/></Lote>", "r1");
  EXPECT_THAT(signed_, HasSubstr("</InfRps><Signature "));
  EXPECT_TRUE(test::VerifiedByTestCa(signed_, "InfRps"));
  try {
    // There is no element to sign here. The failure comes out as the signer's own exception with
    // its general text in front.
    FSigner.AssinarXmlNfse("<Lote/>", "r1");
    ADD_FAILURE();
  } catch (const EqvdXMLSignerException& e) {
    EXPECT_THAT(e.Message(), HasSubstr("Falha durante o processo de assinatura."));
  }
}

TEST_F(TqvdSignerTest, EmptyPathIsRefusedAndKept) {
  // The setter both throws and logs, and the path set before stays usable.
  EXPECT_THROW(FSigner.SetCaminhoCertificado(""), EqvdSignerCaminhoCertificado);
  EXPECT_EQ(TqvdTestPki::Shared().Issuer().PfxFile, FSigner.CaminhoCertificado());
  EXPECT_THAT(FLog, HasSubstr("Caminho do certificado não pode ser vazio."));
}

TEST_F(TqvdSignerTest, DatesAreThePlainLocalTimeOfTheCertificate) {
  // Loads the certificate without signing anything; the dates and the issuer's name are read from
  // it afterwards.
  FSigner.ApplyLoadingMethod();
  TqvdCertificate::TPfxResult result;
  std::string error;
  // The same certificate is opened a second time, directly from its bytes, so the expected dates
  // do not depend on the signer.
  const auto pfx = TqvdCertificate::FromPfx(TqvdTestPki::Shared().Issuer().PfxBytes,
                                            TqvdTestPki::PfxPassword(), result, error);
  EXPECT_DOUBLE_EQ(ToDateTime(pfx.ValidTo()), FSigner.GetVencimentoCertificado());
  EXPECT_DOUBLE_EQ(ToDateTime(pfx.ValidFrom()), FSigner.GetValidadeInicialCertificado());
  EXPECT_EQ("AC QVD TESTE RAIZ", FSigner.GetNomeCertificadora(""));
}

TEST_F(TqvdSignerTest, MessagesAreSignedAndAKeylessCertificateIsAnError) {
  // Comparing outputs works because this kind of RSA signature has no random part: the same key,
  // message and digest give the same text.
  EXPECT_FALSE(FSigner.AssinarMensagemNfse("abc").empty());
  EXPECT_NE(FSigner.AssinarMensagemNfse("abc"), FSigner.AssinarMensagemSAT("abc"));
  EXPECT_EQ(FSigner.AssinarMensagemNfse("abc"), FSigner.AssinarMensagemRsaSha1Base64("abc"));
  // The new path must take effect on the next operation. If the certificate loaded above were
  // reused, the call below would sign instead of throwing.
  FSigner.SetCaminhoCertificado(TqvdTestPki::Shared().NoKey().PfxFile);
  EXPECT_THROW(FSigner.AssinarMensagemNfse("abc"), EqvdXMLSignerException);
}

class TqvdSignerTokenTest : public ::testing::Test {
protected:
  // The token is shared by the whole program, so the certificate is put there under its own id
  // before each test and removed by that id afterwards.
  void SetUp() override { TqvdTestToken::Shared().Import(TqvdTestPki::Shared().Issuer(), "1c"); }
  void TearDown() override { TqvdTestToken::Shared().Delete("1c"); }
};

// The store holds a certificate of the configured name, yet a configured file that is missing is an error
// naming it: signing with whatever the store holds would sign with a certificate the host did not choose.
TEST_F(TqvdSignerTokenTest, AMissingPfxFailsWithItsPathEvenWhenTheStoreHoldsTheName) {
  TqvdSigner signer;
  signer.SetCaminhoCertificado("/nao/existe/certificado.pfx");
  signer.SetSenhaCertificado("x");
  // This name matches the certificate on the token, so a fallback to the store would find it and
  // sign.
  signer.SetNomeCertificado("CN=" + TqvdTestPki::Shared().Issuer().CommonName);
  signer.SetElementoXml("infNFCom");
  signer.SetIdTag("Id");
  signer.SetTransformacoesPermitidas(tpAmbas);
  try {
    signer.AssinarXml(Sample(), kId);
    ADD_FAILURE() << "signed";
  } catch (const EqvdXMLSignerException& e) {
    // The outer text says what failed; the class and text of the inner exception follow in
    // parentheses and carry the path.
    EXPECT_EQ(e.Message(), "Falha durante o processo de assinatura. (EqvdXMLSignerException: Certificado não "
                           "encontrado no caminho \"/nao/existe/certificado.pfx\")");
  }
  EXPECT_EQ(ckFile, signer.GetTipoCertificado());
  EXPECT_EQ(mcArquivo, signer.MetodoCarregamento());
  // The failed load leaves no certificate behind, neither one from the store nor a half-loaded
  // one.
  EXPECT_TRUE(signer.XMLSigner().Certificate().IsEmpty());
}

} // namespace
} // namespace qvd
