/*
 * Signs a document with a test certificate, posts the signed result to a local HTTPS server and
 * checks the settings and certificate members that this road depends on. The fixture takes the
 * signer settings from the engine, so the certificate and element names put there are what the
 * engine's signing and certificate checks use. The path and password must be set before either is
 * called. Posting uses the separate HTTP settings, which need a certificate of their own.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "qvd/com/qvdRegistry.h"
#include "qvd/gov/qvdFiscogovTlb.h"
#include "qvdHttpsTestServer.h"
#include "qvdTestPki.h"
#include "qvdFiscogovFixture.h"
#include "qvdTestHelpers.h"

namespace qvd::test {
namespace {

using namespace qvd::gov;
using namespace qvd::com;

// This must equal the Id in the sample file, since SignXmlById uses it to find the element to
// sign.
const std::string kId = "NFCom41250311222333000181620010000001231012345679";

std::string Sample() {
  return ReadSample("nfcom/nfcom-unsigned-rich-homolog.xml");
}

std::string Text(const std::function<HRESULT(BSTR*)>& aGet) {
  return ::qvd::test::GetBStrText(aGet);
}

// The engine object's certificate and signing members with its SignerSettings, through the runtime.
class qvdGovXSigner : public ::qvd::test::TqvdFiscogovFixture {
protected:
  void SetUp() override {
    TqvdFiscogovFixture::SetUp();
    // The base SetUp may have failed with an ASSERT, which ends only that function. Creating the
    // engine would then hide the real cause behind a second error.
    if (HasFatalFailure())
      return;
    FEngine = CreateComObject<IqvdGovX>("Fiscogov.qvdGovX");
    ASSERT_EQ(FEngine->get_SignerSettings(FSigner.Out()), S_OK);
    ASSERT_TRUE(FSigner);
  }
  void TearDown() override {
    FSigner.Reset();
    FEngine.Reset();
    TqvdFiscogovFixture::TearDown();
  }
  // Path and password are replaced together, because a password left from another PFX would not
  // open the new one. The ASSERTs return from this helper only, and the calling test goes on.
  void UsePfx(IUnknown*, const TqvdTestIdentity& aIdentity) {
    ASSERT_EQ(FSigner->put_CertificatePath(TqvdBStr(aIdentity.PfxFile).Get()), S_OK);
    ASSERT_EQ(FSigner->put_CertificatePassword(TqvdBStr(TqvdTestPki::PfxPassword()).Get()), S_OK);
  }

  TqvdComPtr<IqvdGovX> FEngine;
  TqvdComPtr<ISignerSettings> FSigner;
};

// The main road: sign an NFCom with the certificate set through SignerSettings and post it with PostSOAP.
TEST_F(qvdGovXSigner, SignAndPostTheSignedEnvelope) {
  const auto& pki = TqvdTestPki::Shared();
  UsePfx(nullptr, pki.Issuer());
  ASSERT_EQ(FSigner->put_XmlElement(TqvdBStr("infNFCom").Get()), S_OK);
  ASSERT_EQ(FSigner->put_IdTag(TqvdBStr("Id").Get()), S_OK);
  ASSERT_EQ(FSigner->put_AllowedTransformations(3), S_OK);
  TqvdBStr signedXml;
  // The streamed description is evaluated only when the assertion fails, so the pending error is
  // not consumed on success.
  ASSERT_EQ(FEngine->SignXmlById(TqvdBStr(Sample()).Get(), TqvdBStr(kId).Get(), signedXml.Out()), S_OK)
      << TakeErrorDescription();
  EXPECT_NE(signedXml.Utf8().find("<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\">"),
            std::string::npos);
  EXPECT_EQ(Text([&](BSTR* v) { return FSigner->get_CertificateName(v); }).rfind("CN=EMPRESA TESTE LTDA", 0),
            0u);

  TqvdHttpsTestServer server;
  const std::string ns = "http://www.portalfiscal.inf.br/nfcom/wsdl/NFComRecepcao";
  server.SetDefault(
      {200, "application/soap+xml; charset=utf-8",
       TqvdHttpsTestServer::Soap12Envelope("<nfcomResultMsg xmlns=\"" + ns +
                                           "\"><retNFCom><cStat>100</cStat></retNFCom></nfcomResultMsg>")});
  TqvdComPtr<IHttpSettings> http;
  ASSERT_EQ(FEngine->get_HttpSettings(http.Out()), S_OK);
  // The signer's certificate is not passed on to the HTTP layer, so the same PFX is set a second
  // time for the TLS connection.
  ASSERT_EQ(http->put_CertificatePath(TqvdBStr(pki.Issuer().PfxFile).Get()), S_OK);
  ASSERT_EQ(http->put_CertificatePassword(TqvdBStr(TqvdTestPki::PfxPassword()).Get()), S_OK);
  ASSERT_EQ(http->put_CaFile(TqvdBStr(pki.Ca().CertFile).Get()), S_OK);
  std::string body = signedXml.Utf8();
  // An XML declaration may stand only at the very start of a document, and the signed text is
  // about to be nested in an envelope. The +2 takes the closing "?>" away as well.
  if (body.rfind("<?xml", 0) == 0)
    body.erase(0, body.find("?>") + 2);
  const std::string envelope =
      TqvdHttpsTestServer::Soap12Envelope("<nfcomDadosMsg xmlns=\"" + ns + "\">" + body + "</nfcomDadosMsg>");
  TqvdBStr result;
  ASSERT_EQ(FEngine->PostSOAP(TqvdBStr(server.Url()).Get(), TqvdBStr(envelope).Get(),
                              TqvdBStr(ns + "/nfcomRecepcao").Get(), TqvdBStr("nfcomResultMsg").Get(),
                              TqvdBStr(ns).Get(), result.Out()),
            S_OK)
      << TakeErrorDescription();
  EXPECT_EQ(result.Utf8(), "<retNFCom xmlns=\"" + ns + "\"><cStat>100</cStat></retNFCom>");
  auto req = server.LastRequest();
  EXPECT_NE(req.ClientSubject.find("EMPRESA TESTE LTDA:11222333000181"), std::string::npos);
  // The body must arrive exactly as sent, since a change inside the signed element would break its
  // signature.
  EXPECT_EQ(req.Body, envelope);
}

TEST_F(qvdGovXSigner, SettingsValuesAndTheirFailures) {
  ASSERT_EQ(FSigner->put_CertificateType(4), S_OK);
  int32_t type = 0;
  ASSERT_EQ(FSigner->get_CertificateType(&type), S_OK);
  EXPECT_EQ(type, 4);
  ASSERT_EQ(FSigner->put_CertificatePath(TqvdBStr("/tmp/a.pfx").Get()), S_OK);
  // The empty path is refused and the setter keeps the old value, as the read below shows.
  EXPECT_EQ(FSigner->put_CertificatePath(TqvdBStr("").Get()), E_UNEXPECTED);
  EXPECT_EQ(TakeErrorDescription(), "Caminho do certificado não pode ser vazio.");
  EXPECT_EQ(Text([&](BSTR* v) { return FSigner->get_CertificatePath(v); }), "/tmp/a.pfx");

  TqvdComPtr<IHttpSettings> http;
  ASSERT_EQ(FEngine->get_HttpSettings(http.Out()), S_OK);
  ASSERT_EQ(FSigner->put_CertificateName(TqvdBStr("CN=A").Get()), S_OK);
  // Naming a certificate on the signer leaves the HTTP settings empty: the two hold separate
  // certificates.
  EXPECT_EQ(Text([&](BSTR* v) { return http->get_CertificateName(v); }), "");

  // With no hash set, the property gives 32 zeros, that is 16 bytes in hexadecimal, instead of an
  // empty string. A value put in upper case is returned in lower case.
  EXPECT_EQ(Text([&](BSTR* v) { return FEngine->get_CertificateHash(v); }), std::string(32, '0'));
  ASSERT_EQ(FEngine->put_CertificateHash(TqvdBStr("0A0B0C0D0E0F00010A0B0C0D0E0F0001").Get()), S_OK);
  EXPECT_EQ(Text([&](BSTR* v) { return FEngine->get_CertificateHash(v); }),
            "0a0b0c0d0e0f00010a0b0c0d0e0f0001");
}

TEST_F(qvdGovXSigner, CertificateDatesAndCheck) {
  DATE date{};
  // No certificate is set yet, so both date members must fail with the same message instead of
  // returning a zero date.
  EXPECT_EQ(FEngine->CertificateExpiration(&date), E_UNEXPECTED);
  EXPECT_EQ(TakeErrorDescription(), "Certificado não configurado!");
  EXPECT_EQ(FEngine->CertificateValidFrom(&date), E_UNEXPECTED);
  EXPECT_EQ(TakeErrorDescription(), "Certificado não configurado!");

  UsePfx(nullptr, TqvdTestPki::Shared().Issuer());
  DATE validFrom{}, validTo{};
  ASSERT_EQ(FEngine->CertificateValidFrom(&validFrom), S_OK) << TakeErrorDescription();
  ASSERT_EQ(FEngine->CertificateExpiration(&validTo), S_OK);
  EXPECT_LT(validFrom.Value, validTo.Value);
  EXPECT_EQ(FEngine->CheckCertificate(), S_OK) << TakeErrorDescription();

  // The engine has already loaded the valid certificate, so this also shows that new settings
  // replace it and the check does not go on using the old one.
  UsePfx(nullptr, TqvdTestPki::Shared().Expired());
  EXPECT_EQ(FEngine->CheckCertificate(), E_UNEXPECTED);
  // Only the start of the message is compared, because the expiry date follows it.
  EXPECT_EQ(TakeErrorDescription().rfind("Certificado vencido em: ", 0), 0u);

  // A fresh engine whose PFX does not open with the password given.
  auto engine = CreateComObject<IqvdGovX>("Fiscogov.qvdGovX");
  TqvdComPtr<ISignerSettings> signer;
  ASSERT_EQ(engine->get_SignerSettings(signer.Out()), S_OK);
  ASSERT_EQ(signer->put_CertificatePath(TqvdBStr(TqvdTestPki::Shared().Issuer().PfxFile).Get()), S_OK);
  // The path is valid here, so the failure can come only from the password.
  ASSERT_EQ(signer->put_CertificatePassword(TqvdBStr("senha errada").Get()), S_OK);
  // The holder's own failure passes through unchanged.
  EXPECT_EQ(engine->CheckCertificate(), E_UNEXPECTED);
  EXPECT_NE(TakeErrorDescription().find("Senha do certificado inválida."), std::string::npos);
}

} // namespace
} // namespace qvd::test
