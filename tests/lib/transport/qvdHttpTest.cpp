/*
 * Drives the HTTP layer against a local HTTPS server that records requests and plays back scripted
 * answers. The fixture's tests share one configured layer, its captured log lines and a server
 * whose default answer is a SOAP 1.2 envelope; the others build their own objects to check trust,
 * list parsing, two of the clients directly and error texts. A typical test picks back ends by
 * name, posts, then compares the returned text or exception with what the server recorded. Queued
 * answers are served before the default, so a one-off answer has to be queued before the post
 * meant to receive it.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>
#include <vector>

#include "qvd/transport/qvdHttp.h"
#include "qvd/transport/qvdTransportExceptions.h"
#include "qvdPlatformErrors.h"
#include "qvdSbbHttp.h"
#include "qvdWinHttp.h"
#include "qvdHttpsTestServer.h"
#include "qvdTestHelpers.h"
#include "qvdTestPki.h"

namespace qvd {
namespace {

using test::TqvdHttpsTestServer;
using test::TqvdScriptedAnswer;
using test::TqvdTestPki;

// Used both in the scripted envelope and as the layer's target namespace; the expected results
// repeat it as the xmlns of the extracted element.
constexpr const char* cNs = "http://www.portalfiscal.inf.br/nfcom/wsdl/NFComRecepcao";

// The namespace is declared on the wrapper and merely inherited by aInner. That is why the tests
// expect the extracted retNFCom to carry an xmlns of its own, although the text passed in has
// none.
std::string ResultEnvelope(const std::string& aInner) {
  return TqvdHttpsTestServer::Soap12Envelope(std::string("<nfcomResultMsg xmlns=\"") + cNs + "\">" + aInner +
                                             "</nfcomResultMsg>");
}

// The layer as the engine uses it: certificate from the issuer's PFX, the authority's CA as a setting.
class HttpLayerTest : public ::testing::Test {
protected:
  // No back end is chosen here, so a test that doesn't call SetHttpLibs runs on the default list,
  // which is wininet alone.
  void SetUp() override {
    const auto& pki = TqvdTestPki::Shared();
    FHttp.SetFilePathCertificate(pki.Issuer().PfxFile);
    FHttp.SetPasswordCertificate(TqvdTestPki::PfxPassword());
    FHttp.SetCaFile(pki.Ca().CertFile);
    FHttp.SetLogFunction([this](const std::string& aLine) { FLog.push_back(aLine); });
    FHttp.SetURL(FServer.Url());
    FHttp.SetResultTag("nfcomResultMsg");
    FHttp.SetTargetNamespace(cNs);
    FHttp.SetSoapAction("urn:NFComRecepcao");
    FServer.SetDefault(
        {200, "application/soap+xml; charset=utf-8", ResultEnvelope("<retNFCom>ação</retNFCom>")});
  }
  // Declared before FHttp so that it is destroyed after it: the layer goes away while the server
  // it talked to still exists.
  TqvdHttpsTestServer FServer;
  TqvdHttp FHttp;
  std::vector<std::string> FLog;
};

// Runs one back end at a time, so the recorded headers can be pinned to the client that sent them.
// The table holds the differences later tests use to tell who answered: wininet puts quotes around
// the SOAPAction, and sbb leaves the charset unquoted and sends an Authorization header.
TEST_F(HttpLayerTest, EveryBackEndPostsWithTheClientCertificateItsOwnWay) {
  struct {
    const char* Lib;
    const char* SoapAction;
    const char* ContentType;
    // True expects a header value made of two quote characters; false expects an empty string from
    // the lookup.
    bool Authorization;
  } cases[] = {
      {"wininet", "\"urn:NFComRecepcao\"", "application/soap+xml; charset=\"utf-8\"", false},
      {"sbb", "urn:NFComRecepcao", "application/soap+xml; charset=utf-8", true},
      {"winhttp", "urn:NFComRecepcao", "application/soap+xml; charset=\"utf-8\"", false},
  };
  for (const auto& c : cases) {
    FHttp.SetHttpLibs(c.Lib);
    EXPECT_EQ(FHttp.Post("<envio>ç</envio>"), "<retNFCom xmlns=\"" + std::string(cNs) + "\">ação</retNFCom>")
        << c.Lib;
    auto req = FServer.LastRequest();
    // The subject is the one the server recorded for its client, so this shows the PFX certificate
    // was presented on the connection and not merely loaded.
    EXPECT_NE(req.ClientSubject.find("EMPRESA TESTE LTDA:11222333000181"), std::string::npos) << c.Lib;
    EXPECT_EQ(req.Header("soapaction"), c.SoapAction) << c.Lib;
    EXPECT_EQ(req.Header("content-type"), c.ContentType) << c.Lib;
    EXPECT_EQ(req.Header("authorization"), c.Authorization ? "\"\"" : "") << c.Lib;
    EXPECT_EQ(req.Body, "<envio>ç</envio>") << c.Lib;
  }
  // The log keeps growing over the three posts, so front() is the opening line of the first one.
  EXPECT_EQ(FLog.front(), "Camada Http: postando sem retry");
}

TEST_F(HttpLayerTest, SecureChannelFailureMovesToTheNextBackEnd) {
  FHttp.SetHttpLibs("wininet, winhttp, sbb");
  // Two refusals for three back ends: wininet uses up the first, winhttp the second, and sbb gets
  // through.
  FServer.RefuseClientCertificates(2);
  EXPECT_EQ(FHttp.Post("<x/>"), "<retNFCom xmlns=\"" + std::string(cNs) + "\">ação</retNFCom>");
  std::vector<std::string> expected = {
      "Camada Http: postando sem retry",
      "Camada Http: enviando por wininet",
      "Camada Http: falha de canal seguro em wininet, tentando winhttp",
      "Camada Http: enviando por winhttp",
      "Camada Http: falha de canal seguro em winhttp, tentando sbb",
      "Camada Http: enviando por sbb",
  };
  // Comparing the whole list also catches an extra, missing or reordered line, such as a back end
  // being tried twice.
  EXPECT_EQ(FLog, expected);
  EXPECT_EQ(FServer.LastRequest().Header("authorization"), "\"\""); // the sbb client answered
}

TEST_F(HttpLayerTest, OtherFailuresAndTheLastBackEndsFailureReachTheCaller) {
  FHttp.SetHttpLibs("wininet,sbb");
  // A 404 is an answer and not a secure channel failure, so sbb, though next in the list, must not
  // be tried. The single recorded request below confirms it.
  FServer.Enqueue({404, "text/html", "x"});
  EXPECT_EQ(MessageOf([&] { FHttp.Post("<x/>"); }), "Not Found (404) - '" + FServer.Url() + "'");
  EXPECT_EQ(FServer.Requests().size(), 1u);

  // A handshake refused: on a server the layer has no connection to yet (a kept one needs no handshake).
  TqvdHttpsTestServer refusing;
  FHttp.SetURL(refusing.Url());
  FHttp.SetHttpLibs("winhttp");
  // With winhttp alone in the list there is no back end to move on to, so its own exception type,
  // text and code must come out unchanged.
  refusing.RefuseClientCertificates(1);
  try {
    FHttp.Post("<x/>");
    ADD_FAILURE() << "no exception";
  } catch (const EqvdWinHttpOleException& e) {
    EXPECT_EQ(e.Message(), cSecureChannelTextEn);
    EXPECT_EQ(e.ErrorCode(), 12157u);
  }

  FHttp.SetHttpLibs("sbb");
  refusing.RefuseClientCertificates(1);
  std::string msg = MessageOf([&] { FHttp.Post("<x/>"); });
  // rfind with position 0 can match only at the start, so this is a prefix test; the code number
  // that follows is left open.
  EXPECT_EQ(msg.rfind("Erro de HTTP [EqvdHttpsClientError]: Código ", 0), 0u) << msg;
  // The same refusal reads differently through sbb: its message holds none of the secure channel
  // texts that the helper looks for.
  EXPECT_FALSE(HasSecureChannelText(msg));
}

// The name set beforehand is just the start of the subject. A successful post replaces it with the
// full text, while a failed one must leave the caller's value alone.
TEST_F(HttpLayerTest, NomeCertificadoReadBackOnlyAfterSuccess) {
  FHttp.SetNomeCertificado("CN=EMPRESA TESTE LTDA:11222333000181");
  FHttp.Post("<x/>");
  // The holder names the certificate it loaded by its full subject text; the layer reads the list back.
  EXPECT_EQ(FHttp.NomeCertificado(), FHttp.NomeCertificadoText());
  // The ", OU=" after the name that was set proves the value was read back, since the original
  // text ended before it.
  EXPECT_EQ(FHttp.NomeCertificado().rfind("CN=EMPRESA TESTE LTDA:11222333000181, OU=", 0), 0u);
  EXPECT_TRUE(FHttp.NomeCertificado().ends_with("\r\n"));
  // A different name is set before the failing post; otherwise a value left from the first post
  // could not be told from one written by the second.
  FHttp.SetNomeCertificado("CN=OUTRA");
  FServer.Enqueue({404, "text/html", "x"});
  EXPECT_ANY_THROW(FHttp.Post("<x/>"));
  EXPECT_EQ(FHttp.NomeCertificado(), "CN=OUTRA");
}

TEST_F(HttpLayerTest, PostRetryAlwaysUsesTheWinInetClient) {
  FHttp.SetHttpLibs("winhttp");
  TqvdScriptedAnswer drop;
  // The first attempt loses its connection and the queue is then empty, so the repeat receives the
  // default envelope.
  drop.CloseConnection = true;
  FServer.Enqueue(drop);
  EXPECT_EQ(FHttp.PostRetry("<x/>", true), "<retNFCom xmlns=\"" + std::string(cNs) + "\">ação</retNFCom>");
  // The quotes around the action are wininet's mark; winhttp, the configured back end, would have
  // sent it bare.
  EXPECT_EQ(FServer.LastRequest().Header("soapaction"), "\"urn:NFComRecepcao\"");
  EXPECT_EQ(FLog.front(), "Camada Http: postando com retry");
}

TEST_F(HttpLayerTest, ResultTagEmptyReturnsTheReplyText) {
  // An empty tag turns extraction off, so the caller gets the envelope exactly as the server sent
  // it.
  FHttp.SetResultTag("");
  for (const char* lib : {"wininet", "sbb", "winhttp"}) {
    FHttp.SetHttpLibs(lib);
    EXPECT_EQ(FHttp.Post("<x/>"), ResultEnvelope("<retNFCom>ação</retNFCom>")) << lib;
  }
}

// Status 500 with a SOAP fault doesn't raise: the fault's Text element is returned in place of the
// result, even though the result tag is still set. Contrast the 404 with an HTML body, which does
// raise.
TEST_F(HttpLayerTest, Soap12FaultTextThroughEveryBackEnd) {
  FServer.SetDefault(
      {500, "application/soap+xml; charset=utf-8", TqvdHttpsTestServer::Soap12Fault("Rejeição")});
  for (const char* lib : {"wininet", "sbb", "winhttp"}) {
    FHttp.SetHttpLibs(lib);
    EXPECT_EQ(FHttp.Post("<x/>"), "<env:Text xmlns:env=\"http://www.w3.org/2003/05/soap-envelope\" "
                                  "xml:lang=\"pt-BR\">Rejeição</env:Text>")
        << lib;
  }
}

// The time-out bounds the whole exchange, not only each wait: a server that never falls silent but never
// finishes (one byte every 100 ms of a long answer) is cut as surely as one that says nothing; on a kept
// connection as on a new one.
TEST_F(HttpLayerTest, TimeOutAppliesToEveryBackEnd) {
  TqvdScriptedAnswer slow{200, "application/xml", "<late/>"};
  slow.Delay = std::chrono::milliseconds(5000);
  // The body is 6 + 200 + 7 = 213 bytes, so at 100 ms a byte it takes about 21 seconds. No single
  // gap reaches the 300 ms limit, so a limit on each wait alone would never fire.
  TqvdScriptedAnswer drip{200, "application/xml", "<late>" + std::string(200, 'x') + "</late>"};
  drip.DripInterval = std::chrono::milliseconds(100);
  FHttp.SetTimeOut(300);
  struct {
    const char* Lib;
    std::string Message;
  } cases[] = {
      {"wininet", "The operation timed out - URL:" + FServer.Url() + " - SOAPAction:urn:NFComRecepcao"},
      {"winhttp", "The operation timed out"},
      {"sbb",
       "Erro de HTTP [EqvdHttpsClientError]: Código 28 - (CURLE_OPERATION_TIMEDOUT) Timeout was reached"},
  };
  for (const auto& [name, answer] : {std::pair{"silent", slow}, std::pair{"drip-fed", drip}}) {
    FServer.SetDefault(answer);
    for (const auto& c : cases) {
      FHttp.SetHttpLibs(c.Lib);
      // A quick answer first, so that a connection exists before the timed post. The queue is then
      // empty and the second post meets the slow default.
      FServer.Enqueue({200, "application/xml", "<first/>"});
      EXPECT_EQ(FHttp.Post("<x/>"), "<first/>") << c.Lib << ", " << name;
      auto start = std::chrono::steady_clock::now();
      EXPECT_EQ(MessageOf([&] { FHttp.Post("<x/>"); }), c.Message) << c.Lib << ", " << name;
      // The bound leaves ample room above 300 ms for a busy machine, yet stays below both the 5
      // second silence and the 21 second drip, so waiting for the full answer fails the test.
      EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(3500))
          << c.Lib << ", " << name;
    }
  }
}

// Threads with a layer each post at once: each thread keeps a connection of its own, and every post is
// answered.
TEST_F(HttpLayerTest, ThreadsWithALayerEachKeepAConnectionEach) {
  constexpr int cThreads = 8, cPosts = 5;
  const auto& pki = TqvdTestPki::Shared();
  std::vector<std::thread> threads;
  // One list of client ports per thread, indexed by thread number and filled only after the
  // threads have ended, so it needs no lock.
  std::vector<std::vector<int>> ports(cThreads);
  for (int i = 0; i < cThreads; ++i)
    threads.emplace_back([&, i] {
      TqvdHttp http;
      http.SetFilePathCertificate(pki.Issuer().PfxFile);
      http.SetPasswordCertificate(TqvdTestPki::PfxPassword());
      http.SetCaFile(pki.Ca().CertFile);
      // The path carries the thread number to the server's record: for "/ws/3", substr(4) below
      // yields "3", and the port is filed under index 3.
      http.SetURL(FServer.Url("/ws/" + std::to_string(i)));
      http.SetResultTag("");
      for (int n = 0; n < cPosts; ++n)
        EXPECT_NO_THROW(http.Post("<x/>"));
    });
  // Joining comes before reading the requests, so all 8 x 5 = 40 posts are finished when they are
  // counted.
  for (auto& thread : threads)
    thread.join();
  for (const auto& request : FServer.Requests())
    ports.at(static_cast<size_t>(std::stoi(request.Path.substr(4)))).push_back(request.RemotePort);
  std::set<int> distinct;
  for (const auto& seen : ports) {
    // An ASSERT and not an EXPECT, because front() below would be undefined on an empty list.
    ASSERT_EQ(seen.size(), static_cast<size_t>(cPosts));
    // Five posts from a single client port mean the connection was reused; eight distinct ports
    // overall mean that no two threads shared one.
    EXPECT_EQ(std::set<int>(seen.begin(), seen.end()).size(), 1u);
    distinct.insert(seen.front());
  }
  EXPECT_EQ(distinct.size(), static_cast<size_t>(cThreads));
}

TEST(HttpLayerTrust, ServerCertificatesAreVerifiedUnlessIgnored) {
  // This server's certificate comes from a different authority than the one given to SetCaFile
  // below, so verification has to fail.
  TqvdHttpsTestServer evil(TqvdHttpsTestServer::siEvilCa, false);
  evil.SetDefault({200, "application/xml", "<ok/>"});
  TqvdHttp http;
  const auto& pki = TqvdTestPki::Shared();
  http.SetFilePathCertificate(pki.Issuer().PfxFile);
  http.SetPasswordCertificate(TqvdTestPki::PfxPassword());
  http.SetCaFile(pki.Ca().CertFile);
  http.SetURL(evil.Url());
  http.SetResultTag("");
  EXPECT_FALSE(http.IgnoreInvalidCertificates());
  struct {
    const char* Lib;
    std::string Message;
  } cases[] = {
      {"wininet",
       "The certificate authority is invalid or incorrect - URL:" + evil.Url() + " - SOAPAction:\"\""},
      {"winhttp", "The certificate authority is invalid or incorrect"},
      {"sbb", "Erro de HTTP [EqvdHttpsClientError]: Código 60 - (CURLE_PEER_FAILED_VERIFICATION) SSL peer "
              "certificate or SSH remote key was not OK"},
  };
  for (const auto& c : cases) {
    http.SetHttpLibs(c.Lib);
    EXPECT_EQ(MessageOf([&] { http.Post("<x/>"); }), c.Message) << c.Lib;
  }
  // The failures came during the handshake: no request, and so no envelope content, reached the
  // server.
  EXPECT_TRUE(evil.Requests().empty());
  // The same layer object is used again, so the setting must take effect on later posts and not
  // just on a new object. Of the table only the names matter from here on.
  http.SetIgnoreInvalidCertificates(true);
  for (const auto& c : cases) {
    http.SetHttpLibs(c.Lib);
    EXPECT_EQ(http.Post("<x/>"), "<ok/>") << c.Lib;
  }
}

// Names are trimmed and matched without regard to case, and order and duplicates are kept. An
// empty item between or after commas is an error, but a wholly blank text restores the default.
TEST(HttpLayerLibs, HttpLibsParsing) {
  TqvdHttp http;
  EXPECT_EQ(http.HttpLibs(), "wininet");
  EXPECT_EQ(http.HttpLibsIndexes(), std::vector<int32_t>{hlWinInet});
  http.SetHttpLibs(" WINHTTP , sbb ");
  EXPECT_EQ(http.HttpLibsIndexes(), (std::vector<int32_t>{hlWinHttp, hlSbb}));
  http.SetHttpLibs("wininet,wininet");
  EXPECT_EQ(http.HttpLibsIndexes(), (std::vector<int32_t>{hlWinInet, hlWinInet}));
  for (const char* bad : {"wininet,,sbb", "sbb,", "curl", "wininet;sbb"}) {
    EXPECT_EQ(MessageOf([&] { http.SetHttpLibs(bad); }),
              std::string("Erro ao setar propriedade \"Bibliotecas HTTP\": valor inválido: ") + bad);
    // A rejected text leaves the previous list in force; nothing is applied in part.
    EXPECT_EQ(http.HttpLibsIndexes(), (std::vector<int32_t>{hlWinInet, hlWinInet})) << bad;
  }
  for (const char* blank : {"", "   "}) {
    http.SetHttpLibs(blank);
    EXPECT_EQ(http.HttpLibs(), "wininet");
    EXPECT_EQ(http.HttpLibsIndexes(), std::vector<int32_t>{hlWinInet});
  }
}

TEST(SbbHttp, MethodsAndHeaders) {
  TqvdHttpsTestServer server;
  server.SetDefault({500, "text/xml; charset=utf-8", "<fault>ç</fault>"});
  const auto& pki = TqvdTestPki::Shared();
  TqvdSbbHttp sbb;
  sbb.SetURL(server.Url("/api"));
  sbb.SetCaFile(pki.Ca().CertFile);
  sbb.SetX509Certificate(TqvdClientCertificate::FromPemFiles(pki.Issuer().CertFile, pki.Issuer().KeyFile));
  // The method name is accepted in lower case, and a 500 is no exception at this level: the body
  // is returned and the caller has to look at Status().
  EXPECT_EQ(sbb.Send("<a/>", "post"), "<fault>ç</fault>");
  EXPECT_EQ(sbb.Status(), 500);
  EXPECT_EQ(server.LastRequest().Method, "POST");
  // An unsupported method yields an empty string without sending anything, so the request count
  // stays at one.
  EXPECT_EQ(sbb.Send("<a/>", "PATCH"), "");
  EXPECT_EQ(server.Requests().size(), 1u);
  sbb.Send("<ignored/>", "GET");
  EXPECT_EQ(server.LastRequest().Method, "GET");
  EXPECT_EQ(server.LastRequest().Body, "");
  sbb.SetContentType("text/plain");
  // The content type just set names no charset, so the six UTF-8 bytes go out as four: ç becomes
  // E7 and ã becomes E3.
  sbb.Send("ação", "PUT");
  EXPECT_EQ(server.LastRequest().Method, "PUT");
  EXPECT_EQ(server.LastRequest().Body, "a\xE7\xE3o"); // no UTF-8 announced: the ANSI code page
  // The name=value text becomes a form part called campo. The third argument, "null", still
  // produces a file part f1 with that file name and no content.
  sbb.Send("campo=valor", "POSTWEB", "null");
  auto form = server.LastRequest();
  EXPECT_NE(form.Header("content-type").find("multipart/form-data; boundary="), std::string::npos);
  EXPECT_EQ(form.FormParts["campo"].Content, "valor");
  EXPECT_EQ(form.FormParts["f1"].FileName, "null");
  EXPECT_EQ(form.FormParts["f1"].ContentType, "text/plain");
  EXPECT_EQ(form.FormParts["f1"].Content, "");
}

TEST(SbbHttpUtils, ErrorTexts) {
  EXPECT_EQ(TqvdSbbHttpUtils::ErrorCodeDescription(12345), "12345 - Motivo desconhecido");
  EXPECT_EQ(TqvdSbbHttpUtils::ErrorCodeDescription(7),
            "7 - (CURLE_COULDNT_CONNECT) Couldn't connect to server");
  // The first number in the text wins, 75790 and not 12; a text without digits gives 0.
  EXPECT_EQ(TqvdSbbHttpUtils::GetErrorCodeFromExceptionMsg("Erro 75790 em 12"), 75790);
  EXPECT_EQ(TqvdSbbHttpUtils::GetErrorCodeFromExceptionMsg("sem código"), 0);
}

TEST(SbbHttpUtils, PKCS12ErrorTexts) {
  // Only 7955 has a text of its own here; the other codes tried from 7937 to 7958 get a generic
  // one. The neighbours 7936 and 7959 pin the edges of the range, and -7955 shows the sign isn't
  // dropped.
  const std::pair<int32_t, const char*> cases[] = {
      {7955, "7955 - (SB_PKCS12_ERROR_INVALID_PASSWORD) Invalid password was specified. Can not decrypt "
             "certificate."},
      {7937, "7937 - (PKCS #12 error 7937)"},
      {7954, "7954 - (PKCS #12 error 7954)"},
      {7956, "7956 - (PKCS #12 error 7956)"},
      {7958, "7958 - (PKCS #12 error 7958)"},
      {7936, "7936 - Motivo desconhecido"},
      {7959, "7959 - Motivo desconhecido"},
      {0, "0 - Motivo desconhecido"},
      {-7955, "-7955 - Motivo desconhecido"},
      {75790, "75790 - Motivo desconhecido"},
  };
  for (const auto& [code, text] : cases)
    EXPECT_EQ(TqvdSbbHttpUtils::PKCS12ErrorCodeDescription(code), text) << code;
}

TEST(WinHttp, WithoutCertificateThePostFails) {
  TqvdWinHttp client;
  client.SetURL("https://127.0.0.1:1/ws");
  try {
    client.Send("<x/>");
    ADD_FAILURE() << "no exception";
  } catch (const EqvdWinHttpOleException& e) {
    // Checking the code as well as the type keeps a failure of another kind, such as nothing
    // listening on that port, from passing.
    EXPECT_EQ(e.ErrorCode(), 12044u);
  }
}

} // namespace
} // namespace qvd
