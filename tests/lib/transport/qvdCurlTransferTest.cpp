#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include <httplib.h>

#include <openssl/x509.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "qvd/transport/qvdCurlTransfer.h"
#include "qvdHttpsTestServer.h"
#include "qvdLoopbackServer.h"
#include "qvdTestPki.h"

namespace qvd::http {
namespace {

// A plain HTTP server on 127.0.0.1 with chains of redirects, a stalling body and a slow answer; it records
// the paths it was asked for.
class qvdCurlTransferTest : public ::testing::Test {
protected:
  void SetUp() override {
    FServer.Get(".*", [this](const httplib::Request& aReq, httplib::Response& aRes) {
      {
        std::lock_guard lock(FLock);
        FPaths.push_back(aReq.path);
      }
      if (aReq.path == "/target") {
        aRes.set_content("alvo", "text/plain");
      } else if (aReq.path == "/moved") {
        aRes.status = 302;
        aRes.set_header("Location", "/target");
        aRes.set_content("corpo do redirecionamento", "text/plain");
      } else if (aReq.path.starts_with("/hop/")) {
        const int left = std::stoi(aReq.path.substr(5));
        if (left == 0)
          aRes.set_content("fim", "text/plain");
        else
          aRes.set_redirect("/hop/" + std::to_string(left - 1));
      } else if (aReq.path == "/stall") {
        aRes.set_content_provider(100, "text/plain",
                                  [this](size_t aOffset, size_t, httplib::DataSink& aSink) {
                                    if (aOffset == 0)
                                      aSink.write("x", 1);
                                    else
                                      Pause(std::chrono::milliseconds(3000));
                                    return aOffset == 0;
                                  });
      } else if (aReq.path == "/slow") {
        Pause(std::chrono::milliseconds(3000));
        aRes.set_content("tarde", "text/plain");
      } else {
        aRes.status = 404;
      }
    });
    FRun.emplace(FServer);
  }
  void TearDown() override {
    {
      std::lock_guard lock(FLock);
      FStopping = true;
    }
    FStop.notify_all();
    FRun.reset();
  }
  // Waits, but not past the end of the test.
  void Pause(std::chrono::milliseconds aTime) {
    std::unique_lock lock(FLock);
    FStop.wait_for(lock, aTime, [this] { return FStopping; });
  }
  std::string Url(const std::string& aPath) const {
    return "http://127.0.0.1:" + std::to_string(FRun->Port()) + aPath;
  }
  TqvdCurlRequest Get(const std::string& aPath) const {
    TqvdCurlRequest request;
    request.Method = "GET";
    request.Url = Url(aPath);
    return request;
  }
  std::vector<std::string> Paths() {
    std::lock_guard lock(FLock);
    return FPaths;
  }

  httplib::Server FServer;
  std::optional<test::TqvdLoopbackRun> FRun;
  std::mutex FLock;
  std::condition_variable FStop;
  bool FStopping = false;
  std::vector<std::string> FPaths;
};

TEST_F(qvdCurlTransferTest, RedirectsAreFollowedUpToTheLimitAndTheirBodiesDropped) {
  struct TCase {
    const char* Path;
    int32_t MaxRedirects;
    long Status;
    std::string Body;
    std::string Url;         // path of the reply's address
    std::string RedirectUrl; // path of the hop not taken; empty: none
    std::vector<std::string> Checked;
  } cases[] = {
      // Not following: a redirect is a reply like any other, body included.
      {"/moved", 0, 302, "corpo do redirecionamento", "/moved", "/target", {}},
      {"/moved", 10, 200, "alvo", "/target", "", {"/target"}},
      {"/hop/3", 3, 200, "fim", "/hop/0", "", {"/hop/2", "/hop/1", "/hop/0"}},
      // One hop too many: the last redirect comes back unfollowed, and its body is dropped all the same.
      {"/hop/3", 2, 302, "", "/hop/1", "/hop/0", {"/hop/2", "/hop/1"}},
  };
  for (const auto& c : cases) {
    TqvdCurlRequest request = Get(c.Path);
    request.MaxRedirects = c.MaxRedirects;
    std::vector<std::string> checked;
    request.CheckRedirect = [&](const std::string& aUrl) { checked.push_back(aUrl); };
    const TqvdCurlResponse response = Perform(request);
    EXPECT_EQ(response.Status, c.Status) << c.Path << " " << c.MaxRedirects;
    EXPECT_EQ(response.Body, c.Body) << c.Path << " " << c.MaxRedirects;
    EXPECT_EQ(response.Url, Url(c.Url)) << c.Path << " " << c.MaxRedirects;
    EXPECT_EQ(response.RedirectUrl, c.RedirectUrl.empty() ? "" : Url(c.RedirectUrl)) << c.Path;
    std::vector<std::string> expected;
    for (const auto& path : c.Checked)
      expected.push_back(Url(path));
    EXPECT_EQ(checked, expected) << c.Path << " " << c.MaxRedirects;
  }
}

TEST_F(qvdCurlTransferTest, ARefusedHopIsNeverTaken) {
  struct ERefused {};
  TqvdCurlRequest request = Get("/hop/2");
  request.MaxRedirects = 10;
  request.CheckRedirect = [&](const std::string& aUrl) {
    if (aUrl == Url("/hop/0"))
      throw ERefused{};
  };
  EXPECT_THROW(Perform(request), ERefused);
  EXPECT_EQ(Paths(), (std::vector<std::string>{"/hop/2", "/hop/1"}));
}

TEST_F(qvdCurlTransferTest, ASinkTakesTheBodyAndCanStopTheTransfer) {
  TqvdCurlRequest request = Get("/moved");
  request.MaxRedirects = 1;
  std::string received;
  request.BodySink = [&](std::string_view aPiece) {
    received.append(aPiece);
    return true;
  };
  const TqvdCurlResponse response = Perform(request);
  EXPECT_EQ(response.Status, 200);
  EXPECT_EQ(received, "alvo") << "the followed redirect's body reaches nobody";
  EXPECT_EQ(response.Body, "");

  request.BodySink = [](std::string_view) { return false; };
  EXPECT_THROW(Perform(request), EqvdCurlFailure);
}

TEST_F(qvdCurlTransferTest, EachTimeLimitEndsAStalledTransferWithItsOwnText) {
  struct TCase {
    const char* Path;
    int32_t ReceiveTimeoutMs;
    int32_t LowSpeedTimeS;
    int32_t TotalTimeoutMs;
    const char* Text;
  } cases[] = {
      {"/slow", 300, 0, 0, "Operation timed out: no data for 300 milliseconds"},
      {"/stall", 0, 1, 0, "Operation too slow"},
      // The idle clock gives way to the other limits: 300 ms of silence are allowed here.
      {"/slow", 300, 0, 800, "Operation timed out after"},
  };
  for (const auto& c : cases) {
    TqvdCurlRequest request = Get(c.Path);
    request.ReceiveTimeoutMs = c.ReceiveTimeoutMs;
    request.LowSpeedTimeS = c.LowSpeedTimeS;
    request.TotalTimeoutMs = c.TotalTimeoutMs;
    try {
      Perform(request);
      ADD_FAILURE() << c.Path << ": no failure";
    } catch (const EqvdCurlFailure& e) {
      EXPECT_NE(std::string(e.what()).find(c.Text), std::string::npos) << c.Path << ": " << e.what();
    }
  }
}

// The server's chain is trusted through any of the system's ways: the variables of OpenSSL's convention or
// the caller's CA file; with none of them, the test CA is a stranger.
TEST(qvdCurlTransferTrust, TheServerIsTrustedThroughTheEnvironmentOrTheCaFile) {
  auto& pki = test::TqvdTestPki::Shared();
  test::TqvdHttpsTestServer server(test::TqvdHttpsTestServer::siTestCa, false);
  test::TqvdScriptedAnswer ok;
  ok.Body = "ok";
  server.SetDefault(ok);
  // A hashed folder as c_rehash makes it.
  const std::string hashed = pki.Dir() + "/hashed";
  std::filesystem::create_directories(hashed);
  char name[16];
  std::snprintf(name, sizeof name, "%08lx.0", X509_subject_name_hash(pki.Ca().Cert.get()));
  std::filesystem::copy_file(pki.Ca().CertFile, hashed + "/" + name,
                             std::filesystem::copy_options::overwrite_existing);
  struct TCase {
    const char *CertFile, *CertDir;
    bool CaFile, Trusted;
  } cases[] = {
      {nullptr, nullptr, false, false},
      {pki.Ca().CertFile.c_str(), nullptr, false, true},
      {nullptr, hashed.c_str(), false, true},
      {nullptr, nullptr, true, true},
      {pki.EvilCa().CertFile.c_str(), nullptr, false, false},
  };
  for (const auto& c : cases) {
    const auto set = [](const char* aName, const char* aValue) {
      aValue ? ::setenv(aName, aValue, 1) : ::unsetenv(aName);
    };
    set("SSL_CERT_FILE", c.CertFile);
    set("SSL_CERT_DIR", c.CertDir);
    TqvdCurlRequest request;
    request.Method = "GET";
    request.Url = server.Url("/");
    if (c.CaFile)
      request.Trust.CaFile = pki.Ca().CertFile;
    std::string failure;
    try {
      EXPECT_EQ(Perform(request).Body, "ok");
    } catch (const std::exception& e) {
      failure = e.what();
    }
    EXPECT_EQ(failure.empty(), c.Trusted)
        << (c.CertFile ? c.CertFile : "") << (c.CertDir ? c.CertDir : "") << " " << failure;
  }
  ::unsetenv("SSL_CERT_FILE");
  ::unsetenv("SSL_CERT_DIR");
}

// The trusted certificates are read once, and again as soon as a file they came from changes: the same CA
// file name holding another CA is seen at the next request.
TEST(qvdCurlTransferTrust, AChangedCaFileIsSeenAtTheNextRequest) {
  auto& pki = test::TqvdTestPki::Shared();
  test::TqvdHttpsTestServer server(test::TqvdHttpsTestServer::siTestCa, false);
  server.SetDefault({200, "text/xml", "<ok/>"});
  const std::string caFile = pki.Dir() + "/changing-ca.pem";
  for (const auto& [ca, trusted] : {std::pair{&pki.EvilCa(), false}, std::pair{&pki.Ca(), true},
                                    std::pair{&pki.Ca(), true}, std::pair{&pki.EvilCa(), false}}) {
    std::filesystem::copy_file(ca->CertFile, caFile, std::filesystem::copy_options::overwrite_existing);
    TqvdCurlRequest request;
    request.Url = server.Url("/");
    request.Trust.CaFile = caFile;
    bool ok = true;
    try {
      Perform(request);
    } catch (const EqvdCurlFailure&) {
      ok = false;
    }
    EXPECT_EQ(ok, trusted) << ca->CommonName;
  }
}

// A kept connection serves the next request of its thread to the same server with the same certificate, by
// content, however the request hands it over; a request with another certificate, another thread and a
// request that does not keep its connection each get their own.
TEST(qvdCurlTransferKept, AConnectionIsKeptOnlyForTheCertificateItWasOpenedWith) {
  auto& pki = test::TqvdTestPki::Shared();
  const test::TqvdTestIdentity& other = pki.OtherIssuer();
  test::TqvdHttpsTestServer server;
  server.SetDefault({200, "text/xml", "<ok/>"});
  const auto loaded = [](const test::TqvdTestIdentity& aIdentity) {
    return TqvdClientCertificate::FromPemFiles(aIdentity.CertFile, aIdentity.KeyFile);
  };
  enum THandOver { hoObject, hoHook, hoNotKept, hoOtherThread };
  struct TCase {
    const char* Name;
    const test::TqvdTestIdentity* Identity;
    THandOver HandOver;
    int Connection; // the connection the server should see it on, numbered by first use
  } cases[] = {
      {"first", &pki.Issuer(), hoObject, 0},
      {"the same certificate read again", &pki.Issuer(), hoObject, 0},
      {"the same certificate through the hook", &pki.Issuer(), hoHook, 0},
      {"another certificate", &other, hoHook, 1},
      {"the first again", &pki.Issuer(), hoObject, 0},
      {"the other again", &other, hoObject, 1},
      {"not kept", &pki.Issuer(), hoNotKept, 2},
      {"another thread", &pki.Issuer(), hoOtherThread, 3},
      {"the first after all that", &pki.Issuer(), hoObject, 0},
  };
  std::vector<int> ports;
  for (const auto& c : cases) {
    TqvdCurlRequest request;
    request.Url = server.Url("/ws");
    request.Trust.CaFile = pki.Ca().CertFile;
    request.KeepConnection = c.HandOver != hoNotKept;
    if (c.HandOver == hoHook) {
      request.AttachClientCertificate = [certificate = loaded(*c.Identity)](SSL_CTX* aContext) {
        certificate->InstallInto(aContext);
      };
    } else {
      request.ClientCertificate = loaded(*c.Identity);
    }
    if (c.HandOver == hoOtherThread)
      std::thread([&] { EXPECT_NO_THROW(Perform(request)); }).join();
    else
      EXPECT_NO_THROW(Perform(request)) << c.Name;
    const auto seen = server.LastRequest();
    EXPECT_EQ(seen.ClientCertDer, c.Identity->CertDer) << c.Name;
    if (static_cast<size_t>(c.Connection) == ports.size())
      ports.push_back(seen.RemotePort);
    else
      EXPECT_EQ(seen.RemotePort, ports.at(static_cast<size_t>(c.Connection))) << c.Name;
  }
  EXPECT_EQ(std::set<int>(ports.begin(), ports.end()).size(), ports.size());
}

// The hook runs once per request, before the connection is chosen; what it throws still ends the transfer
// unchanged, and the connection it would have had is not kept.
TEST(qvdCurlTransferKept, AFailingHookEndsTheTransferAsBefore) {
  auto& pki = test::TqvdTestPki::Shared();
  test::TqvdHttpsTestServer server;
  server.SetDefault({200, "text/xml", "<ok/>"});
  int calls = 0;
  TqvdCurlRequest request;
  request.Url = server.Url("/ws");
  request.Trust.CaFile = pki.Ca().CertFile;
  request.KeepConnection = true;
  request.AttachClientCertificate = [&](SSL_CTX*) {
    ++calls;
    throw std::runtime_error("sem certificado");
  };
  try {
    Perform(request);
    ADD_FAILURE() << "no failure";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "sem certificado");
  }
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(server.Requests().empty());
}

TEST(qvdCurlTransferUrl, ParseUrlReadsTheParts) {
  struct TCase {
    const char* Url;
    bool Ok;
    const char *Scheme, *Host, *Port, *Path, *Query;
  } cases[] = {
      {"http://127.0.0.1:3210/a/b?versao=1&x=2", true, "http", "127.0.0.1", "3210", "/a/b", "versao=1&x=2"},
      {"http://127.0.0.2:3211/a/c?versao=1&x=3", true, "http", "127.0.0.2", "3211", "/a/c", "versao=1&x=3"},
      {"https://example.com", true, "https", "example.com", "443", "/", ""},
      {"http://[::1]/", true, "http", "[::1]", "80", "/", ""},
      {"", false, "", "", "", "", ""},
      {"não é endereço", false, "", "", "", "", ""},
      {"file:///etc/passwd", false, "", "", "", "", ""},
  };
  // The table read twice over, each address twice in a row: every reading is its own address's, whatever
  // was read before it on the thread.
  for (int pass = 0; pass < 2; ++pass)
    for (const auto& c : cases)
      for (int again = 0; again < 2; ++again) {
        const auto parts = ParseUrl(c.Url);
        ASSERT_EQ(parts.has_value(), c.Ok) << c.Url;
        if (!c.Ok)
          continue;
        EXPECT_EQ(parts->Scheme, c.Scheme) << c.Url;
        EXPECT_EQ(parts->Host, c.Host) << c.Url;
        EXPECT_EQ(parts->Port, c.Port) << c.Url;
        EXPECT_EQ(parts->Path, c.Path) << c.Url;
        EXPECT_EQ(parts->Query, c.Query) << c.Url;
      }
}

} // namespace
} // namespace qvd::http
