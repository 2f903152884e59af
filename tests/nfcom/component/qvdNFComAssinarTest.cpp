// Signing through the real engine: the batch structure, the QR-code supplement, old signatures and
// supplements replaced, and the refusals before anything is signed.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "qvd/foundation/qvdBase64.h"
#include "qvdNFComRoadFixture.h"
#include "qvdTestXmlsec.h"

namespace qvd::nfcom {
namespace {

using test::Count;
using test::kSampleKey;
using test::MessageOf;
using test::WriteFile;

// The QR-code query is expected to begin with exactly this address, so it has to match the
// homologation address that the fixture configures.
constexpr const char* kQrAddress = "https://dfe-portal.svrs.rs.gov.br/NFCom/qrcode";

// Replaces the first occurrence and nothing more. A text without aFrom comes back unchanged, so a
// test that depends on the change has to check that it took place.
std::string Replaced(std::string aText, const std::string& aFrom, const std::string& aTo) {
  const size_t at = aText.find(aFrom);
  return at == std::string::npos ? aText : aText.replace(at, aFrom.size(), aTo);
}

using qvdNFComAssinar = test::TqvdNFComRoadFixture;

TEST_F(qvdNFComAssinar, ADocumentComesBackSignedInsideTheBatchWithItsSupplement) {
  const std::string signed_ = FNFCom->AssinarNFCom(test::SampleInfNFCom());
  EXPECT_TRUE(signed_.starts_with("<enviNFCom xmlns=\"http://www.portalfiscal.inf.br/nfcom\" versao=\"1.00\">"
                                  "<idLote>0</idLote><NFCom xmlns=\"http://www.portalfiscal.inf.br/nfcom\">"
                                  "<infNFCom"))
      << signed_.substr(0, 200);
  // The supplement sits between the signed part and the signature, outside what the signature covers.
  const std::string supplement = std::string("</infNFCom><infNFComSupl><qrCodNFCom><![CDATA[") + kQrAddress +
                                 "?chNFCom=" + kSampleKey +
                                 "&tpAmb=2]]></qrCodNFCom></infNFComSupl><Signature";
  // Searching for one unbroken string pins the order, the address and the absence of blanks
  // together. The CDATA section is what lets the & of the query stand unescaped.
  EXPECT_NE(signed_.find(supplement), std::string::npos);
  // The space before xmlns keeps SignatureValue, SignatureMethod and the other longer names out of
  // the count.
  EXPECT_EQ(Count(signed_, "<Signature xmlns"), 1u);
  ::qvd::test::VerifiedByTestCa(signed_, "infNFCom");
  EXPECT_TRUE(
      test::ValidAgainst(GetValueTagCompleta("NFCom", signed_), "nfcom_v1.00.xsd", FEnv.App() + "check.xml"));

  // Signed again: still one batch, one supplement and one signature, and it verifies.
  const std::string again = FNFCom->AssinarNFCom(signed_);
  EXPECT_EQ(Count(again, "<enviNFCom"), 1u);
  EXPECT_EQ(Count(again, "<infNFComSupl>"), 1u);
  EXPECT_EQ(Count(again, "<Signature xmlns"), 1u);
  ::qvd::test::VerifiedByTestCa(again, "infNFCom");
}

// An old signature written otherwise than the engine writes it is still replaced, never kept beside the new.
TEST_F(qvdNFComAssinar, AnOldSignatureWrittenAnotherWayIsReplaced) {
  // The euro sign takes three bytes in UTF-8 and stands ahead of the signature, so byte positions
  // and character positions no longer agree when the old signature is cut out.
  const std::string signed_ = FNFCom->AssinarNFCom(
      Replaced(test::SampleInfNFCom(), "<xNome>Cliente Teste</xNome>", "<xNome>Cliente \u20AC</xNome>"));
  // The outer element gets a prefix and a marker child, while the other children keep their
  // unprefixed names. The inner call changes the start tag and the outer call the end tag; both
  // are needed for the text to stay well formed.
  const std::string other = Replaced(
      Replaced(signed_, "<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\">",
               "<ds:Signature xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\"><ds:Object>velha</ds:Object>"),
      "</Signature>", "</ds:Signature>");
  // Had the tags not been found, the text would be unchanged and the test would just sign an
  // ordinary document again.
  ASSERT_NE(other, signed_);
  const std::string again = FNFCom->AssinarNFCom(other);
  // Without the leading < this matches both the plain and the prefixed start tag, so a count of
  // one means that the old signature is gone.
  EXPECT_EQ(Count(again, "Signature xmlns"), 1u);
  EXPECT_EQ(again.find("velha"), std::string::npos);
  EXPECT_NE(again.find("<xNome>Cliente \u20AC</xNome>"), std::string::npos);
  ::qvd::test::VerifiedByTestCa(again, "infNFCom");
}

TEST_F(qvdNFComAssinar, InContingencyTheQueryCarriesTheSignedKey) {
  const std::string signed_ =
      FNFCom->AssinarNFCom(Replaced(test::SampleInfNFCom(), "<tpEmis>1</tpEmis>", "<tpEmis>2</tpEmis>"));
  const std::string marker = "&tpAmb=2&sign=";
  const size_t at = signed_.find(marker);
  ASSERT_NE(at, std::string::npos);
  // The value runs from the end of the marker to the end of the CDATA section. With the marker at
  // 100 and ]]> at 458, its 14 characters leave 458 - 100 - 14 = 344, the Base64 length of a
  // 256-byte signature.
  const std::string signature =
      Base64Decode(signed_.substr(at + marker.size(), signed_.find("]]>", at) - at - marker.size()));
  // RSA-SHA1 of the key text with the issuer's key.
  EVP_PKEY* key = X509_get0_pubkey(::qvd::test::TqvdTestPki::Shared().Issuer().Cert.get());
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  ASSERT_EQ(EVP_DigestVerifyInit(md, nullptr, EVP_sha1(), nullptr, key), 1);
  // What is signed is the 44 digits alone, without the NFCom prefix that the Id attribute carries.
  // The call answers 1 for a match and something else for a mismatch or an error, hence the
  // comparison with 1.
  EXPECT_EQ(EVP_DigestVerify(md, reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                             reinterpret_cast<const unsigned char*>(kSampleKey.data()), kSampleKey.size()),
            1);
  // The context belongs to this test; the key was borrowed from the certificate by a get0 call and
  // must not be freed.
  EVP_MD_CTX_free(md);
  ::qvd::test::VerifiedByTestCa(signed_, "infNFCom");
}

TEST_F(qvdNFComAssinar, WhatCannotBeSignedIsRefusedBeforeSigning) {
  const std::string info = test::SampleInfNFCom();
  const std::string ns = "http://www.portalfiscal.inf.br/nfcom";
  // Correct for a namespace-aware parser, but the end tag reads </n:infNFCom>, so a text search
  // for </infNFCom> finds no place for the supplement.
  const std::string prefixed = "<enviNFCom xmlns=\"" + ns +
                               "\" versao=\"1.00\"><idLote>0</idLote><n:NFCom xmlns:n=\"" + ns +
                               "\"><n:infNFCom versao=\"1.00\" Id=\"NFCom" + kSampleKey +
                               "\"><n:ide/></n:infNFCom></n:NFCom></enviNFCom>";
  // An empty Classe expects an exception from outside the qvd hierarchy. An empty Mensagem leaves
  // the wording open, though some message must still arrive.
  struct TCase {
    const char* Name;
    std::string Xml;
    std::string Classe, Mensagem;
  } cases[] = {
      {"blank", " \r\n ", "EqvdNFComCheckParamsException", "Favor informar o XML para assinatura"},
      {"two documents",
       "<enviNFCom xmlns=\"" + ns + "\" versao=\"1.00\"><idLote>0</idLote><NFCom xmlns=\"" + ns + "\">" +
           info + "</NFCom><NFCom xmlns=\"" + ns + "\">" + info + "</NFCom></enviNFCom>",
       "EqvdNFComTamanhoMaximoException", "O Lote não pode possuir mais de 1 nota."},
      {"no document", "<enviNFCom xmlns=\"" + ns + "\" versao=\"1.00\"><idLote>0</idLote></enviNFCom>",
       "EqvdNFComTamanhoMinimoException", ""},
      {"no Id", Replaced(info, " Id=\"NFCom" + kSampleKey + "\"", ""), "EqvdRIDudAMLInvalidoException",
       "Campo Id não encontrado na NFCom"},
      {"no end tag the supplement can follow", prefixed, "EqvdRIDudAMLInvalidoException", ""},
      // The old supplement's tags are searched as text: here the search reaches from a CDATA section over the
      // document, and what is left is no longer one document, which the engine refuses (not a class of ours).
      {"a supplement's tag written in a CDATA section",
       "<enviNFCom xmlns=\"" + ns + "\" versao=\"1.00\"><idLote><![CDATA[<infNFComSupl>]]></idLote><NFCom>" +
           info + "<infNFComSupl><qrCodNFCom>x</qrCodNFCom></infNFComSupl></NFCom></enviNFCom>",
       "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // Both stay empty when nothing is thrown, and the check on mensagem then reports the case as
    // signed.
    std::string classe, mensagem;
    try {
      FNFCom->AssinarNFCom(c.Xml);
    } catch (const ::qvd::Exception& e) {
      classe = e.ClassName();
      mensagem = e.what();
    } catch (const std::exception& e) {
      mensagem = e.what();
    }
    EXPECT_FALSE(mensagem.empty()) << "signed";
    EXPECT_EQ(classe, c.Classe);
    if (!c.Mensagem.empty()) {
      EXPECT_EQ(mensagem, c.Mensagem);
    }
  }
}

TEST_F(qvdNFComAssinar, AQrAddressThatWouldEndItsSectionIsRefused) {
  // The ]]> in the address would close the CDATA section early and turn the rest into markup of
  // the document.
  WriteFile(FEnv.App() + "hom.ini", "[PR]\nNFComConsultaQrCode=https://x/qr]]><evil/>\n");
  EXPECT_FALSE(MessageOf<EqvdNFComEnderecoNaoEncontradoException>([&] {
                 FNFCom->AssinarNFCom(test::SampleInfNFCom());
               }).empty());
  // The same component meets a rewritten file: the entry is now absent, the exception class is the
  // same, and the message has to name the entry and the file.
  WriteFile(FEnv.App() + "hom.ini", "[PR]\n");
  EXPECT_EQ(MessageOf<EqvdNFComEnderecoNaoEncontradoException>(
                [&] { FNFCom->AssinarNFCom(test::SampleInfNFCom()); }),
            "Servidor para NFComConsultaQrCode não definido no arquivo: " + FEnv.App() + "hom.ini");
}

TEST_F(qvdNFComAssinar, AccentsOfTheConfiguredSetAreReplacedBeforeSigning) {
  const std::string signed_ = FNFCom->AssinarNFCom(
      Replaced(test::SampleInfNFCom(), "<xNome>Cliente Teste</xNome>", "<xNome>Cliente Téstê ação</xNome>"));
  // Verification below holds only if the letters were replaced before the digest was taken;
  // changing them afterwards would break the signature.
  EXPECT_NE(signed_.find("<xNome>Cliente Teste acao</xNome>"), std::string::npos);
  ::qvd::test::VerifiedByTestCa(signed_, "infNFCom");
}

TEST_F(qvdNFComAssinar, AKeyForACpfIssuerCarriesTheCpfAfterThreeZeros) {
  // The parts are given unpadded. With the issuer filled to 14 digits and the date cut to 2503
  // they make 35 digits, so nine of the 44 come from padding and the check digit.
  TqvdChaveNFCom partes{.cUF = "41",
                        .CNPJ = "12345678909",
                        .Modelo = "62",
                        .Serie = "1",
                        .nNFCom = "123",
                        .tpEmis = "1",
                        .nSiteAutoriz = "0",
                        .cNF = "1234567",
                        .dhEmi = "2025-03-06T09:48:58-03:00"};
  const std::string key = FNFCom->CalculaChave(partes);
  // Fatal, because the substr calls below rely on the length.
  ASSERT_EQ(key.size(), 44u);
  EXPECT_EQ(key.substr(6, 14), "00012345678909");
  EXPECT_EQ(key.substr(0, 6), "412503");
  partes.CNPJ = "11222333000181";
  EXPECT_EQ(FNFCom->CalculaChave(partes), kSampleKey);
}

} // namespace
} // namespace qvd::nfcom
