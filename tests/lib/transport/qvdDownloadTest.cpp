#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include <httplib.h>

#include "qvd/transport/qvdDownload.h"
#include "TqvdTempDir.h"
#include "qvdLoopbackServer.h"
#include "qvdTestPki.h"
#include "qvdTestHelpers.h"

namespace fs = std::filesystem;

namespace qvd {
namespace {

// The download's peer on 127.0.0.1, plain or TLS, for the life of the object.
template <class TServer> class TRunningServer {
public:
  template <class... TArgs>
  explicit TRunningServer(TArgs&&... aArgs) : FServer(std::forward<TArgs>(aArgs)...) {
    FServer.Get("/file", [](const httplib::Request&, httplib::Response& r) {
      r.set_content("conteúdo", "text/plain");
    });
    FServer.Get("/missing", [](const httplib::Request&, httplib::Response& r) { r.status = 404; });
    FServer.Get("/moved", [](const httplib::Request&, httplib::Response& r) { r.set_redirect("/file"); });
    FServer.Get("/dropped", [](const httplib::Request&, httplib::Response& r) {
      r.set_content_provider(100000, "application/octet-stream",
                             [](size_t aOffset, size_t, httplib::DataSink& aSink) {
                               if (aOffset > 0)
                                 return false; // hang up half-way through the body
                               aSink.write(std::string(1000, 'x').data(), 1000);
                               return true;
                             });
    });
    FRun.emplace(FServer);
  }
  int Port() const { return FRun->Port(); }

private:
  TServer FServer;
  std::optional<test::TqvdLoopbackRun> FRun;
};

class qvdDownloadTest : public ::testing::Test {
protected:
  TqvdTempDir FDir;
  std::string FTarget = FDir.Path() + "down.bin";
};

TEST_F(qvdDownloadTest, HttpStatusDecidesAndFailuresLeaveNoFile) {
  TRunningServer<httplib::Server> server;
  const std::string base = "http://127.0.0.1:" + std::to_string(server.Port());
  struct TCase {
    const char* Path;
    bool Ok;
  } cases[] = {{"/file", true}, {"/moved", true}, {"/missing", false}, {"/dropped", false}};
  for (const auto& c : cases) {
    fs::remove(FTarget);
    EXPECT_EQ(DownloadFile(base + c.Path, FTarget), c.Ok) << c.Path;
    EXPECT_EQ(fs::exists(FTarget), c.Ok) << c.Path;
    if (c.Ok) {
      EXPECT_EQ(ReadTestFile(FTarget), "conteúdo");
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(FDir.Path()), fs::directory_iterator()), c.Ok ? 1 : 0)
        << "no temporary file may stay behind";
  }
}

TEST_F(qvdDownloadTest, FailedDownloadKeepsTheOldFile) {
  TRunningServer<httplib::Server> server;
  std::ofstream(FTarget) << "old";
  EXPECT_FALSE(DownloadFile("http://127.0.0.1:" + std::to_string(server.Port()) + "/dropped", FTarget));
  EXPECT_EQ(ReadTestFile(FTarget), "old");
}

TEST_F(qvdDownloadTest, HttpsIsVerified) {
  const auto& pki = test::TqvdTestPki::Shared();
  TRunningServer<httplib::SSLServer> server(pki.Server().CertFile.c_str(), pki.Server().KeyFile.c_str());
  const std::string url = "https://127.0.0.1:" + std::to_string(server.Port()) + "/file";
  EXPECT_FALSE(DownloadFile(url, FTarget)) << "the test authority is not in the system bundle";
  EXPECT_FALSE(fs::exists(FTarget));
  SetDownloadCAFile(pki.Ca().CertFile);
  EXPECT_TRUE(DownloadFile(url, FTarget));
  EXPECT_EQ(ReadTestFile(FTarget), "conteúdo");
  fs::remove(FTarget);
  EXPECT_FALSE(DownloadFile("https://127.0.0.1:" + std::to_string(server.Port()) + "/dropped", FTarget));
  EXPECT_FALSE(fs::exists(FTarget));
  SetDownloadCAFile("");
}

TEST_F(qvdDownloadTest, OnlyHttpAndHttps) {
  std::ofstream(FDir.Path() + "src.txt") << "local";
  EXPECT_FALSE(DownloadFile("file://" + FDir.Path() + "src.txt", FTarget));
  EXPECT_FALSE(DownloadFile("ftp://127.0.0.1:1/x", FTarget));
  EXPECT_FALSE(DownloadFile("http://127.0.0.1:1/closed-port", FTarget));
  EXPECT_FALSE(fs::exists(FTarget));
}

} // namespace
} // namespace qvd
