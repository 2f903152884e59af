/*
 * Posts SOAP envelopes to a local HTTPS server through the engine object and checks both what the
 * caller gets back and what the server received. The fixture takes the settings object from the
 * engine, so values put on it steer the engine's next PostSOAP. Tests that post first set the
 * client certificate and the CA file, then compare the result with the server's record of the last
 * request. The remaining tests cover the defaults of the settings, their shared options object and
 * their behaviour without an engine.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "qvd/com/qvdConnectionPoint.h"
#include "qvd/com/qvdRegistry.h"
#include "qvd/gov/qvdFiscogovTlb.h"
#include "qvdHttpsTestServer.h"
#include "qvdTestPki.h"
#include "qvdFiscogovFixture.h"

namespace qvd::test {
namespace {

using namespace qvd::gov;
using namespace qvd::com;

constexpr const char* cNs = "http://www.portalfiscal.inf.br/nfcom/wsdl/NFComRecepcao";

std::string Text(const std::function<HRESULT(BSTR*)>& aGet) {
  return ::qvd::test::GetBStrText(aGet);
}

// The engine object and its HTTP settings, reached only through the runtime, posting to the local server.
class qvdGovXHttp : public ::qvd::test::TqvdFiscogovFixture {
protected:
  void SetUp() override {
    TqvdFiscogovFixture::SetUp();
    // A failed ASSERT in the base SetUp leaves that function only, so without this check the code
    // would go on to create objects on a runtime that did not start.
    if (HasFatalFailure())
      return;
    FEngine = CreateComObject<IqvdGovX>("Fiscogov.qvdGovX");
    ASSERT_EQ(FEngine->get_HttpSettings(FSettings.Out()), S_OK);
    ASSERT_TRUE(FSettings);
    // This answer serves each request for which a test has queued nothing else. The result element
    // sits inside nfcomResultMsg, the name that Post asks PostSOAP to extract.
    FServer.SetDefault({200, "application/soap+xml; charset=utf-8",
                        TqvdHttpsTestServer::Soap12Envelope(std::string("<nfcomResultMsg xmlns=\"") + cNs +
                                                            "\"><retNFCom><xMotivo>Autorizado ação</xMotivo>"
                                                            "</retNFCom></nfcomResultMsg>")});
  }
  void TearDown() override {
    // The interface pointers are released before the base teardown, so none is still held when the
    // runtime's fixture shuts down.
    FSettings.Reset();
    FEngine.Reset();
    TqvdFiscogovFixture::TearDown();
  }
  void ConfigureCertificate() {
    const auto& pki = TqvdTestPki::Shared();
    ASSERT_EQ(FSettings->put_CertificatePath(TqvdBStr(pki.Issuer().PfxFile).Get()), S_OK);
    ASSERT_EQ(FSettings->put_CertificatePassword(TqvdBStr(TqvdTestPki::PfxPassword()).Get()), S_OK);
    // Server certificates are verified by default, so the client needs the test CA to accept the
    // local server. The PFX above is the identity it presents in return.
    ASSERT_EQ(FSettings->put_CaFile(TqvdBStr(pki.Ca().CertFile).Get()), S_OK);
  }
  // The raw HRESULT is returned so that tests can expect failures as well. The temporary strings
  // live until the whole call expression ends, which covers the use of their pointers.
  HRESULT Post(TqvdBStr& aResult, const std::string& aEnvelope = "<soap12:Envelope/>") {
    return FEngine->PostSOAP(
        TqvdBStr(FServer.Url()).Get(), TqvdBStr(aEnvelope).Get(),
        TqvdBStr("http://www.portalfiscal.inf.br/nfcom/wsdl/NFComRecepcao/nfcomRecepcao").Get(),
        TqvdBStr("nfcomResultMsg").Get(), TqvdBStr(cNs).Get(), aResult.Out());
  }

  TqvdHttpsTestServer FServer;
  TqvdComPtr<IqvdGovX> FEngine;
  TqvdComPtr<IHttpSettings> FSettings;
};

TEST_F(qvdGovXHttp, PostSOAPWithTheConfiguredCertificateReturnsTheResultElement) {
  ConfigureCertificate();
  std::vector<std::string> progress;
  auto sink =
      MakeComObject<TqvdEventSink>(IqvdGovXEvents::Iid, [&](DISPID, const std::vector<TqvdVariant>& aArgs) {
        progress.push_back(aArgs.empty() ? "" : aArgs[0].ToText());
      });
  uint32_t cookie = ConnectEvents(FEngine.Get(), IqvdGovXEvents::Iid, sink->Identity());
  TqvdBStr result;
  ASSERT_EQ(Post(result, "<envio>Ação</envio>"), S_OK);
  DisconnectEvents(FEngine.Get(), IqvdGovXEvents::Iid, cookie);
  // The extracted element is the child of the result element. Its namespace was declared on the
  // parent in the response, so it has to be written out on the child for the fragment to stand
  // alone.
  EXPECT_EQ(result.Utf8(),
            std::string("<retNFCom xmlns=\"") + cNs + "\"><xMotivo>Autorizado ação</xMotivo></retNFCom>");
  auto req = FServer.LastRequest();
  // The server saw this subject in the TLS handshake, which proves that the certificate from the
  // settings was really presented.
  EXPECT_NE(req.ClientSubject.find("EMPRESA TESTE LTDA:11222333000181"), std::string::npos);
  EXPECT_EQ(req.Body, "<envio>Ação</envio>");
  EXPECT_EQ(progress, (std::vector<std::string>{"Camada Http: postando sem retry",
                                                "Camada Http: enviando por wininet"}));
  // The settings name the certificate the post used.
  EXPECT_EQ(Text([&](BSTR* v) {
              return FSettings->get_CertificateName(v);
            }).rfind("CN=EMPRESA TESTE LTDA:11222333000181", 0),
            0u);
  EXPECT_NE(Text([&](BSTR* v) { return FSettings->get_LastResponse(v); }).find("Autorizado ação"),
            std::string::npos);
}

TEST_F(qvdGovXHttp, FailuresReachTheClientWithTheLayersMessage) {
  ConfigureCertificate();
  // The queued answer is used for the next request in place of the default one.
  FServer.Enqueue({404, "text/html", "x"});
  TqvdBStr result;
  EXPECT_EQ(Post(result), E_UNEXPECTED);
  EXPECT_EQ(TakeErrorDescription(), "Not Found (404) - '" + FServer.Url() + "'");
  // On failure the out string stays null, so callers must test the HRESULT before they use the
  // result.
  EXPECT_EQ(result.Get(), nullptr);
}

TEST_F(qvdGovXHttp, ConfigureHttpLibsAndRetry) {
  ConfigureCertificate();
  TqvdBStr none;
  // The property name is accepted in lower case and with blanks around it.
  EXPECT_EQ(FEngine->Configure(TqvdBStr(" httplibs ").Get(), TqvdBStr("sbb").Get(), none.Out()), S_OK);
  EXPECT_EQ(none.Utf8(), "");
  // This call succeeds, yet the post after it still shows the sbb header, so it leaves the earlier
  // choice in force. With the plural name below, an unknown value is an error.
  EXPECT_EQ(FEngine->Configure(TqvdBStr("HttpLib").Get(), TqvdBStr("nada").Get(), none.Out()), S_OK);
  TqvdBStr result;
  ASSERT_EQ(Post(result), S_OK);
  EXPECT_EQ(FServer.LastRequest().Header("authorization"), "\"\""); // the sbb back end
  EXPECT_EQ(FEngine->Configure(TqvdBStr("HttpLibs").Get(), TqvdBStr("curl").Get(), none.Out()), E_UNEXPECTED);
  EXPECT_EQ(TakeErrorDescription(), "Erro ao setar propriedade \"Bibliotecas HTTP\": valor inválido: curl");

  // Retry: the wininet client whatever HttpLibs says.
  ASSERT_EQ(FSettings->put_Retry(VARIANT_TRUE), S_OK);
  ASSERT_EQ(Post(result), S_OK);
  EXPECT_EQ(FServer.LastRequest().Header("authorization"), "");
}

TEST_F(qvdGovXHttp, SettingsDefaultsAndInvokeOptions) {
  VARIANT_BOOL flag = VARIANT_TRUE;
  EXPECT_EQ(Text([&](BSTR* v) { return FSettings->get_Encoding(v); }), "UTF-8");
  ASSERT_EQ(FSettings->get_Retry(&flag), S_OK);
  EXPECT_EQ(flag, VARIANT_FALSE);
  ASSERT_EQ(FSettings->get_IgnoreInvalidCertificates(&flag), S_OK);
  EXPECT_EQ(flag, VARIANT_FALSE); // server certificates are verified unless switched off
  // The start value differs from the expected 0, so the check fails if the getter returns without
  // writing. The flag above starts as true for the same reason.
  int32_t timeout = -1;
  ASSERT_EQ(FSettings->get_Timeout(&timeout), S_OK);
  EXPECT_EQ(timeout, 0);
  EXPECT_EQ(Text([&](BSTR* v) { return FSettings->get_LastResponse(v); }), "");
  ASSERT_EQ(FSettings->put_Encoding(TqvdBStr("ISO-8859-1").Get()), S_OK);
  EXPECT_EQ(Text([&](BSTR* v) { return FSettings->get_Encoding(v); }), "ISO-8859-1");

  TqvdComPtr<IInvokeOptions> options, again;
  ASSERT_EQ(FSettings->get_InvokeOptions(options.Out()), S_OK);
  ASSERT_EQ(FSettings->get_InvokeOptions(again.Out()), S_OK);
  // Both calls return the same object, so an option changed through one pointer is seen through
  // the other.
  EXPECT_EQ(options.Get(), again.Get());
  auto flags = [&] {
    VARIANT_BOOL a, b, c, d;
    options->get_NoValueForEmptySOAPAction(&a);
    options->get_IgnoreInvalidCerts(&b);
    options->get_NoSOAPActionHeader(&c);
    options->get_AutoCheckAccessPointViaUDDI(&d);
    return std::vector<bool>{a != 0, b != 0, c != 0, d != 0};
  };
  EXPECT_EQ(flags(), (std::vector<bool>{false, false, false, true}));
  // One switch at a time is changed and the four are read together, so a setter wired to the wrong
  // option would show up.
  options->put_NoSOAPActionHeader(VARIANT_TRUE);
  EXPECT_EQ(flags(), (std::vector<bool>{false, false, true, true}));
  options->put_NoSOAPActionHeader(VARIANT_FALSE);
  options->put_AutoCheckAccessPointViaUDDI(VARIANT_FALSE);
  EXPECT_EQ(flags(), (std::vector<bool>{false, false, false, false}));
}

TEST_F(qvdGovXHttp, SettingsOutliveTheirEngineAndUnboundOnesFail) {
  ConfigureCertificate();
  FEngine.Reset(); // the settings object keeps the HTTP layer it wraps
  EXPECT_EQ(FSettings->put_Timeout(1234), S_OK);
  int32_t timeout = 0;
  EXPECT_EQ(FSettings->get_Timeout(&timeout), S_OK);
  EXPECT_EQ(timeout, 1234);

  // An object created by its class name has no engine behind it. Timeout needs the HTTP layer and
  // fails, while Retry and Encoding answer with plain defaults.
  auto unbound = CreateComObject<IHttpSettings>("Fiscogov.HttpSettings");
  EXPECT_EQ(unbound->get_Timeout(&timeout), E_UNEXPECTED);
  EXPECT_EQ(TakeErrorDescription(), "HttpSettings não está ligado a um objeto qvdGovX.");
  VARIANT_BOOL retry = VARIANT_TRUE;
  EXPECT_EQ(unbound->get_Retry(&retry), S_OK);
  EXPECT_EQ(retry, VARIANT_FALSE);
  EXPECT_EQ(Text([&](BSTR* v) { return unbound->get_Encoding(v); }), "");
  TqvdComPtr<IInvokeOptions> options;
  // The call succeeds but hands back a null pointer, so checking the HRESULT alone is not enough
  // before using the options.
  EXPECT_EQ(unbound->get_InvokeOptions(options.Out()), S_OK);
  EXPECT_FALSE(options);
}

} // namespace
} // namespace qvd::test
