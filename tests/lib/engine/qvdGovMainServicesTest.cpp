/*
 * Exercises TqvdGovMain against test servers: replacing a local file with a downloaded one,
 * querying the local updater service, and converting between JSON and TX2. The update tests set a
 * scripted answer, call UpdateResource, then look at both the target and a private temporary
 * folder, so a correct message with a changed target or a leftover file still fails. The updater
 * tests record each request target on the server side, which lets them prove what was sent and
 * also that nothing was. The converter test needs no server.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include <httplib.h>
#include <zip.h>

#include "qvd/engine/qvdGovMain.h"
#include "qvd/transport/qvdDownload.h"
#include "qvd/foundation/qvdException.h"
#include "TqvdTempDir.h"
#include "qvd/foundation/qvdLimits.h"
#include "qvdTestBombs.h"
#include "qvdHttpsTestServer.h"
#include "qvdLoopbackServer.h"
#include "qvdTestPki.h"
#include "qvdTestHelpers.h"

namespace qvd {
namespace {

namespace fs = std::filesystem;
using test::TqvdHttpsTestServer;
using test::TqvdScriptedAnswer;

// Writes the archive to a file in aDir, reads it back and deletes it, so the folder is left as it
// was. Entries are added in name order, since they come from a map.
std::string ZipBytes(const TqvdTempDir& aDir, const std::map<std::string, std::string>& aEntries) {
  const std::string file = aDir.Path() + "built.zip";
  int err = 0;
  zip_t* z = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  EXPECT_NE(z, nullptr);
  for (const auto& [name, content] : aEntries) {
    // The final 0 leaves the buffer with the caller: libzip keeps only a pointer to it and reads
    // it in zip_close. aEntries must therefore stay alive until then, which iterating by reference
    // ensures.
    zip_source_t* src = zip_source_buffer(z, content.data(), content.size(), 0);
    EXPECT_GE(zip_file_add(z, name.c_str(), src, ZIP_FL_ENC_UTF_8), 0) << name;
  }
  EXPECT_EQ(zip_close(z), 0);
  std::string bytes = ReadTestFile(file);
  fs::remove(file);
  return bytes;
}

// Resources come from the shared HTTPS test server; $TMPDIR points at a folder of the test's own, so the
// test can see that nothing is left behind.
class qvdGovMainUpdateResource : public testing::Test {
protected:
  // The CA file and TMPDIR are settings of the process, not of this object, so TearDown has to
  // undo both for the tests that follow.
  void SetUp() override {
    SetDownloadCAFile(test::TqvdTestPki::Shared().Ca().CertFile);
    fs::create_directory(FTmp.Path() + "tmp");
    ::setenv("TMPDIR", (FTmp.Path() + "tmp").c_str(), 1);
    FTarget = FTmp.Path() + "schema.xsd";
    // The target starts with known content, which lets the failure cases tell "untouched" from
    // "rewritten".
    test::WriteTestFile(FTarget, "old");
  }
  void TearDown() override {
    ::unsetenv("TMPDIR");
    SetDownloadCAFile("");
  }
  void Serve(std::string aBody, int aStatus = 200) {
    TqvdScriptedAnswer answer;
    answer.Status = aStatus;
    answer.ContentType = "application/octet-stream";
    answer.Body = std::move(aBody);
    FServer.SetDefault(answer);
  }
  bool TempIsEmpty() const { return fs::is_empty(FTmp.Path() + "tmp"); }

  TqvdTempDir FTmp;
  TqvdHttpsTestServer FServer{TqvdHttpsTestServer::siTestCa, false};
  std::string FTarget;
  TqvdGovMain FMain;
};

TEST_F(qvdGovMainUpdateResource, ArchiveReplacesTheTargetWithItsFileOfTheSameName) {
  // The wanted entry is found by the target's file name, schema.xsd, not by the URL's, Schema.ZIP.
  // The upper-case extension also checks that an archive is recognised whatever its case.
  Serve(ZipBytes(FTmp, {{"schema.xsd", "<novo/>"}, {"outro.xsd", "x"}}));
  FMain.UpdateResource(FServer.Url("/pacotes/Schema.ZIP"), FTarget);
  EXPECT_EQ(ReadTestFile(FTarget), "<novo/>");
  EXPECT_TRUE(TempIsEmpty());
  EXPECT_EQ(FServer.LastRequest().Path, "/pacotes/Schema.ZIP");
}

TEST_F(qvdGovMainUpdateResource, PlainResourceIsCopiedOver) {
  Serve("conteúdo novo");
  FMain.UpdateResource(FServer.Url("/schema.xsd"), FTarget);
  EXPECT_EQ(ReadTestFile(FTarget), "conteúdo novo");
  EXPECT_TRUE(TempIsEmpty());
}

TEST_F(qvdGovMainUpdateResource, FailuresLeaveTheTargetUntouched) {
  const std::string zipUrl = FServer.Url("/r.zip"), plainUrl = FServer.Url("/schema.xsd");
  // The URL's extension decides the path taken, so "plain text" under r.zip is a broken archive.
  // The oversized case turns the limit into MiB with the shift by 20 and adds 4 to be clearly past
  // it.
  struct TCase {
    const char* Name;
    std::string Body;
    int Status;
    std::string Url;
    std::string Expected;
  } cases[] = {
      {"archive without the file", ZipBytes(FTmp, {{"outro.xsd", "x"}}), 200, zipUrl,
       "Erro ao gravar o arquivo no diretório: " + FTarget},
      {"file inside a sub-folder only", ZipBytes(FTmp, {{"sub/schema.xsd", "x"}}), 200, zipUrl,
       "Erro ao gravar o arquivo no diretório: " + FTarget},
      {"archive climbing out", ZipBytes(FTmp, {{"../schema.xsd", "evil"}, {"schema.xsd", "x"}}), 200, zipUrl,
       "Erro ao descompactar arquivo: "},
      {"not an archive", "plain text", 200, zipUrl, "Erro ao descompactar arquivo: "},
      {"archive past the size limit",
       test::HandMadeZip({test::ZerosEntry("schema.xsd", (cqvdMaxExpandedBytes >> 20) + 4)}), 200, zipUrl,
       "Erro ao descompactar arquivo: "},
      {"archive missing", "", 404, zipUrl, "Erro ao realizar download do arquivo: " + zipUrl},
      {"plain resource missing", "gone", 404, plainUrl, "Erro ao realizar download do arquivo: " + plainUrl},
  };
  for (const auto& c : cases) {
    Serve(c.Body, c.Status);
    const std::string message = MessageOf<Exception>([&] { FMain.UpdateResource(c.Url, FTarget); });
    // rfind with start 0 can match only at the beginning, so this tests for a prefix and leaves
    // open what follows it in the message.
    EXPECT_EQ(message.rfind(c.Expected, 0), 0u) << c.Name << ": " << message;
    EXPECT_EQ(message.find("limite"), std::string::npos) << "the reason goes to the log: " << message;
    EXPECT_EQ(ReadTestFile(FTarget), "old") << c.Name;
    EXPECT_TRUE(TempIsEmpty()) << c.Name;
  }
  EXPECT_FALSE(fs::exists(FTmp.Path() + "evil")); // nothing of the refused archive escaped
  EXPECT_FALSE(fs::exists(FTmp.Path() + "tmp/schema.xsd"));
}

TEST_F(qvdGovMainUpdateResource, TargetFolderThatCannotBeWritten) {
  Serve("x");
  const std::string target = FTmp.Path() + "no-such-folder/schema.xsd";
  EXPECT_EQ(MessageOf<Exception>([&] { FMain.UpdateResource(FServer.Url("/schema.xsd"), target); }),
            "Erro ao gravar o arquivo no diretório: " + target);
  // Here the target is a folder. The served "x" is no archive either, yet the expected message is
  // the one about writing, so the target has to be refused before unpacking is reported as failed.
  EXPECT_EQ(MessageOf<Exception>([&] { FMain.UpdateResource(FServer.Url("/a.zip"), FTmp.Path()); }),
            "Erro ao gravar o arquivo no diretório: " + FTmp.Path());
  EXPECT_TRUE(TempIsEmpty());
}

// The local updater service: a plain HTTP server on 127.0.0.1 recording what it was asked.
class qvdGovMainAutoUpdater : public testing::Test {
protected:
  void SetUp() override {
    FServer.Get(".*", [this](const httplib::Request& aReq, httplib::Response& aRes) {
      {
        // Handlers run on the server's threads while the test reads the list. The lock ends with
        // this block, so the sleep of /slow does not hold it.
        std::lock_guard lock(FLock);
        FTargets.push_back(aReq.target);
      }
      if (aReq.path == "/ok")
        aRes.set_content("atualizado", "text/plain");
      else if (aReq.path == "/hop")
        aRes.set_redirect("/ok");
      else if (aReq.path == "/away")
        aRes.set_redirect("http://192.0.2.1/ok");
      else if (aReq.path == "/loop")
        aRes.set_redirect("/loop");
      else if (aReq.path == "/slow") {
        // Longer than the 300 ms the timeout test allows, but well within the default 5000 ms of
        // Ask.
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        aRes.set_content("tarde", "text/plain");
      } else if (aReq.path == "/busy") {
        // An error status with a body, whose text becomes the exception's message; /empty500 is
        // its counterpart without one, where the message falls back to "HTTP 500".
        aRes.status = 503;
        aRes.set_content("Atualização em andamento", "text/plain");
      } else if (aReq.path == "/empty500")
        aRes.status = 500;
      else if (aReq.path == "/empty204")
        aRes.status = 204;
      else
        aRes.status = 404;
    });
    // Started only after the handler is registered; Url depends on it, since the port is known
    // from the running server.
    FRun.emplace(FServer);
  }
  // The server must stop here, before the members go: FTargets and FLock are declared after FRun
  // and so are destroyed first, while a handler could still be using them.
  void TearDown() override { FRun.reset(); }
  std::string Url(const std::string& aPath) const {
    return "http://127.0.0.1:" + std::to_string(FRun->Port()) + aPath;
  }
  std::string Ask(const std::string& aPath, const std::string& aContent = "", int32_t aTimeout = 5000) {
    return FMain.RequestAutoUpdaterLocal("1.0.0.1", "NFCOM", aContent, "GET", Url(aPath), aTimeout, 4242);
  }
  // Returns a copy made under the lock, so the caller's text cannot change when another request
  // arrives.
  std::string LastTarget() {
    std::lock_guard lock(FLock);
    return FTargets.empty() ? "" : FTargets.back();
  }

  httplib::Server FServer;
  std::optional<test::TqvdLoopbackRun> FRun;
  std::mutex FLock;
  std::vector<std::string> FTargets;
  TqvdGovMain FMain;
};

TEST_F(qvdGovMainAutoUpdater, SendsTheQueryAndReturnsTheBody) {
  EXPECT_EQ(Ask("/ok", "a=1\r\nb=2\r\n"), "atualizado");
  EXPECT_EQ(LastTarget(), "/ok?versao=1.0.0.1&produto=NFCOM&pid=4242&a=1&b=2");
  EXPECT_EQ(Ask("/ok"), "atualizado");
  // With no content the query still ends in "&", the separator before the caller's own pairs. With
  // "a=1\r\nb=2\r\n" each line becomes one pair and the last line break adds nothing.
  EXPECT_EQ(LastTarget(), "/ok?versao=1.0.0.1&produto=NFCOM&pid=4242&");
  // Double quotes go; blanks and other unsafe characters are percent-encoded, "&" and "=" stay.
  EXPECT_EQ(Ask("/ok", "nome=\"Zé da Silva\"\nx=1+1"), "atualizado");
  // The encoding works on UTF-8 bytes: é is C3 A9 and becomes %C3%A9. The plus sign becomes %2B,
  // since a bare one is commonly read as a blank in a query.
  EXPECT_EQ(LastTarget(), "/ok?versao=1.0.0.1&produto=NFCOM&pid=4242&nome=Z%C3%A9%20da%20Silva&x=1%2B1");
  EXPECT_EQ(Ask("/hop"), "atualizado");
  EXPECT_EQ(LastTarget(), "/ok"); // the redirect was taken
}

TEST_F(qvdGovMainAutoUpdater, FailuresCarryTheAnswerOrTheClientMessage) {
  // The method name is compared with its case, so "get" is refused although the URL would answer.
  EXPECT_EQ(MessageOf<Exception>(
                [&] { FMain.RequestAutoUpdaterLocal("1", "NFCOM", "", "get", Url("/ok"), 1000, 1); }),
            "Método get não implementado, métodos aceitos [GET]");
  EXPECT_EQ(MessageOf<Exception>([&] { Ask("/busy"); }), "Atualização em andamento");
  EXPECT_EQ(MessageOf<Exception>([&] { Ask("/empty500"); }), "HTTP 500");
  EXPECT_EQ(Ask("/empty204"), "");
  // Leaves off the first letter so that both "Timed out" and "timed out" match.
  EXPECT_NE(MessageOf<Exception>([&] { Ask("/slow", "", 300); }).find("imed out"), std::string::npos);
  // Off loopback nothing is sent: neither to a remote address nor through a redirect.
  const size_t before = [&] {
    std::lock_guard lock(FLock);
    return FTargets.size();
  }();
  for (const char* remote : {"http://192.0.2.1:3210/", "http://example.com/", "ftp://127.0.0.1/",
                             "http://127.0.0.1.example.com/", "file:///etc/passwd"})
    EXPECT_NE(MessageOf<Exception>([&] {
                FMain.RequestAutoUpdaterLocal("1", "NFCOM", "", "GET", remote, 1000, 1);
              }).find("recusado"),
              std::string::npos)
        << remote;
  EXPECT_NE(MessageOf<Exception>([&] { Ask("/away"); }).find("recusado"), std::string::npos);
  std::lock_guard lock(FLock);
  EXPECT_EQ(FTargets.size(), before + 1); // only the /away request itself
}

TEST_F(qvdGovMainAutoUpdater, RedirectsStopAfterTen) {
  // The message gives the address without the query that Ask's parameters add to the first
  // request.
  EXPECT_EQ(MessageOf<Exception>([&] { Ask("/loop"); }),
            "Redirecionamentos demais a partir de " + Url("/loop"));
  std::lock_guard lock(FLock);
  EXPECT_EQ(FTargets.size(), 11u); // the request and ten redirects
}

TEST(qvdGovMainConverters, ForwardToTheConverters) {
  TqvdGovMain main;
  // The two directions are not mirror images: the linear form wraps the upper-cased name as
  // INCLUIRNFCOM and SALVARNFCOM, whereas the way back keeps the whole word INCLUIRX as the JSON
  // name.
  EXPECT_EQ(main.JsonToTx2Linear(R"({"nfcom":[{"a":"1"}]})"), "INCLUIRNFCOM\r\na=1\r\nSALVARNFCOM\r\n");
  EXPECT_EQ(main.Tx2ToJson("INCLUIRX\r\na=1\r\nSALVARX\r\n"), R"({"INCLUIRX":[{"a":"1"}]})");
  EXPECT_THROW(main.JsonToTx2("{"), Exception);
}

} // namespace
} // namespace qvd
