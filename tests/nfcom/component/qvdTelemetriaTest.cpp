// Usage counting: the period files, the week of the month, the JSON of a period and its upload.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "TqvdTempDir.h"
#include "qvd/foundation/qvdBase64.h"
#include "qvd/foundation/qvdClock.h"
#include "qvd/nfcom/qvdTelemetria.h"
#include "qvdHttpsTestServer.h"
#include "qvdTestPki.h"
#include "qvdTestHelpers.h"

namespace qvd::nfcom {
namespace {

namespace fs = std::filesystem;

// Tests usage counting without the component, from the naming of a period up to its upload. An
// event adds to the file of the current week; when a new week begins, the files of earlier ones
// are first sent, or deleted if no address is set, and only then is the new action counted. The
// clock, the environment variables and the counter object belong to the whole process, so the
// fixture sets and clears the first two around each test. The last tests cover the lifetime of the
// shared object, also across threads.
TEST(qvdTelemetria, WeekOfTheMonthRunsSundayToSaturday) {
  struct TCase {
    int Year, Month, Day, Week;
  } cases[] = {
      {2024, 6, 1, 1},  {2024, 6, 2, 2},  {2024, 6, 30, 6},
      {2024, 5, 15, 3}, // June 2024 starts on a Saturday
      {2024, 9, 1, 1},  {2024, 9, 7, 1},  {2024, 9, 8, 2},
      {2024, 9, 30, 5}, // September 2024 on a Sunday
      {2026, 2, 28, 4}, {2024, 2, 29, 5}, {2024, 12, 31, 5},
  };
  // Week 1 ends on the first Saturday, however short that makes it. 1 June 2024 is a Saturday, so
  // week 1 has one day, the 2nd opens week 2 and the 30th, a Sunday, opens week 6.
  for (const auto& c : cases)
    EXPECT_EQ(SemanaDoMes(c.Year, c.Month, c.Day), c.Week) << c.Year << "-" << c.Month << "-" << c.Day;
  EXPECT_EQ(NomeArquivoPeriodo(EncodeDateTime(2024, 5, 15, 23, 59)), "2024-05-3.ini");
  // The year is padded to four digits, which keeps the names equally long.
  EXPECT_EQ(NomeArquivoPeriodo(EncodeDateTime(987, 1, 1)), "0987-01-1.ini");
}

TEST(qvdTelemetria, JsonKeepsOrderLayoutAndEscapesTexts) {
  bool temAcoes = false;
  // Lines without "=" are dropped, so the section header and "ruido" leave no trace and two of the
  // four lines become actions.
  EXPECT_EQ(
      JsonTelemetria(
          "NFCOM", "2.1.4.21", "12345678000195",
          {"[DIAGNOSTIC]", "EnviarNFCom=3", "CheckConfig.EqvdNFComCheckConfigException=1", "ruido"},
          temAcoes),
      "{\"componente\":\"NFCOM\",\"versao\":\"2.1.4.21\",\"cnpjEmitente\":\"12345678000195\",\"acoes\":["
      "{ \"descricao\":\"EnviarNFCom\", \"total\":3 },"
      "{ \"descricao\":\"CheckConfig.EqvdNFComCheckConfigException\", \"total\":1 }]}");
  EXPECT_TRUE(temAcoes);
  // The first "=" splits a line: "x\"y=2=3" gives the name x"y and the value 2=3. A value that is
  // not a number is written in quotes, which keeps the JSON valid. Quotes and backslashes are
  // escaped in names and in the CNPJ.
  EXPECT_EQ(JsonTelemetria("NFCOM", "1", "a\"b\\c", {"x\"y=2=3", "z=abc"}, temAcoes),
            "{\"componente\":\"NFCOM\",\"versao\":\"1\",\"cnpjEmitente\":\"a\\\"b\\\\c\",\"acoes\":["
            "{ \"descricao\":\"x\\\"y\", \"total\":\"2=3\" },{ \"descricao\":\"z\", \"total\":\"abc\" }]}");
  EXPECT_EQ(JsonTelemetria("NFCOM", "1", "", {"[DIAGNOSTIC]"}, temAcoes),
            "{\"componente\":\"NFCOM\",\"versao\":\"1\",\"cnpjEmitente\":\"\",\"acoes\":[]}");
  // The flag was true before, so the call resets it and does not merely set it when an action
  // turns up.
  EXPECT_FALSE(temAcoes);
}

// A folder of counters, a clock that the test moves, and the collection address the test chooses.
class qvdTelemetriaEvento : public testing::Test {
protected:
  void SetUp() override {
    // This path does not exist yet; the first event has to create it.
    FPasta = FTemp.Path() + "diagnosticmode/nfcom/";
    SetNowAt(2024, 6, 3); // a Monday of week 2
    ::unsetenv("QVD_NFCOM_TELEMETRIA_URL");
  }
  // The clock and the variables would otherwise carry over into later tests of the same process.
  void TearDown() override {
    SetNowForTesting({});
    ::unsetenv("QVD_NFCOM_TELEMETRIA_URL");
    ::unsetenv("SSL_CERT_FILE");
  }
  void SetNowAt(int aYear, int aMonth, int aDay) {
    const auto at = FromDateTime(EncodeDateTime(aYear, aMonth, aDay, 10));
    SetNowForTesting([at] { return at; });
  }
  void Count(const std::string& aAcao, const std::string& aCnpj = "12345678000195") {
    TqvdTelemetria::Instance()->Evento(FPasta, aCnpj, "NFCOM", aAcao, "2.1.4.21");
  }

  TqvdTempDir FTemp;
  std::string FPasta;
};

TEST_F(qvdTelemetriaEvento, CountsPerActionInThePeriodFile) {
  for (int i = 0; i < 3; ++i)
    Count("EnviarNFCom");
  Count("CheckConfig");
  // Actions stand in the order of their first count, and a repeated one raises its own line.
  EXPECT_EQ(ReadTestFile(FPasta + "2024-06-2.ini"), "[DIAGNOSTIC]\r\nEnviarNFCom=3\r\nCheckConfig=1\r\n");
  TqvdTelemetria::Instance()->Evento("", "", "NFCOM", "EnviarNFCom", "1"); // no folder: nothing at all
  EXPECT_EQ(std::distance(fs::directory_iterator(FPasta), fs::directory_iterator()), 1);
}

TEST_F(qvdTelemetriaEvento, WithoutAddressFinishedPeriodsAreDeletedUnsent) {
  Count("EnviarNFCom");
  fs::create_directory(FPasta + "antigo.ini"); // a folder with the pattern's name is no period file
  // A Sunday, and so the first day of week 3. The old period is dealt with by the next event, not
  // by the passing of time.
  SetNowAt(2024, 6, 9);
  Count("CheckConfig");
  EXPECT_FALSE(fs::exists(FPasta + "2024-06-2.ini"));
  EXPECT_TRUE(fs::is_directory(FPasta + "antigo.ini"));
  EXPECT_EQ(ReadTestFile(FPasta + "2024-06-3.ini"), "[DIAGNOSTIC]\r\nCheckConfig=1\r\n");
}

TEST_F(qvdTelemetriaEvento, NextPeriodSendsEachOldFileAsOnePost) {
  test::TqvdHttpsTestServer server(test::TqvdHttpsTestServer::siTestCa, false);
  server.SetDefault({200, "text/plain", "ok"});
  ::setenv("SSL_CERT_FILE", test::TqvdTestPki::Shared().Ca().CertFile.c_str(), 1);
  ::setenv("QVD_NFCOM_TELEMETRIA_URL", server.Url("/").c_str(), 1);
  for (int i = 0; i < 3; ++i)
    Count("EnviarNFCom");
  Count("CheckConfig");
  // Any name ending in .ini counts as an old period, not only those with a date. The temporary
  // stream is closed at the end of the statement, so the text is on disk before the next event.
  std::ofstream(FPasta + "vazio.ini") << "[DIAGNOSTIC]\r\n"; // no actions: deleted, never sent
  EXPECT_TRUE(server.Requests().empty());

  SetNowAt(2024, 6, 10);
  // The CNPJ differs from that of the earlier counts on purpose: the upload carries the one of the
  // call that triggers it.
  Count("StatusDoServicoNFCom", "99999999000191");
  const auto requests = server.Requests();
  // Two old files but one request, since the file without actions is not sent.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].Method, "POST");
  // The address was given with a trailing "/", and the path still has no doubled slash.
  EXPECT_EQ(requests[0].Path, "/v2/batch");
  EXPECT_EQ(
      Base64Decode(requests[0].Body),
      "{\"componente\":\"NFCOM\",\"versao\":\"2.1.4.21\",\"cnpjEmitente\":\"99999999000191\",\"acoes\":["
      "{ \"descricao\":\"EnviarNFCom\", \"total\":3 },{ \"descricao\":\"CheckConfig\", \"total\":1 }]}");
  EXPECT_FALSE(fs::exists(FPasta + "2024-06-2.ini"));
  EXPECT_FALSE(fs::exists(FPasta + "vazio.ini"));
  EXPECT_EQ(ReadTestFile(FPasta + "2024-06-3.ini"), "[DIAGNOSTIC]\r\nStatusDoServicoNFCom=1\r\n");
}

TEST_F(qvdTelemetriaEvento, RefusedOrUnreachableUploadKeepsTheFileAndCountsNothing) {
  test::TqvdHttpsTestServer server(test::TqvdHttpsTestServer::siTestCa, false);
  server.SetDefault({503, "text/plain", "ocupado"});
  ::setenv("SSL_CERT_FILE", test::TqvdTestPki::Shared().Ca().CertFile.c_str(), 1);
  ::setenv("QVD_NFCOM_TELEMETRIA_URL", server.Url("").c_str(), 1);
  Count("EnviarNFCom");
  SetNowAt(2024, 6, 10);
  // The upload comes before the counting and its failure reaches the caller. So the old file stays
  // complete for another try, and the current action is lost from the count.
  EXPECT_THROW(Count("CheckConfig"), std::exception);
  EXPECT_EQ(ReadTestFile(FPasta + "2024-06-2.ini"), "[DIAGNOSTIC]\r\nEnviarNFCom=1\r\n");
  EXPECT_FALSE(fs::exists(FPasta + "2024-06-3.ini"));

  // The next action tries again; once the service answers 2xx the old period leaves.
  server.SetDefault({204, "text/plain", ""});
  Count("CheckConfig");
  // The refused attempt and the repeated one: each event makes a single attempt for the one old
  // file.
  EXPECT_EQ(server.Requests().size(), 2u);
  EXPECT_FALSE(fs::exists(FPasta + "2024-06-2.ini"));

  ::setenv("QVD_NFCOM_TELEMETRIA_URL", "https://127.0.0.1:1", 1);
  // The 16th opens week 4, so the file of week 3, created by the successful retry, is now the old
  // period.
  SetNowAt(2024, 6, 17);
  EXPECT_THROW(Count("CheckConfig"), std::exception);
  EXPECT_TRUE(fs::exists(FPasta + "2024-06-3.ini"));
}

TEST(qvdTelemetriaInstancia, ReleasedObjectStaysUsableByWhoeverHoldsIt) {
  auto held = TqvdTelemetria::Instance();
  EXPECT_EQ(TqvdTelemetria::Instance(), held);
  TqvdTelemetria::Liberar();
  auto next = TqvdTelemetria::Instance();
  // The comparison is reliable because held keeps the first object alive, so its address cannot be
  // reused for the new one.
  EXPECT_NE(next, held);
  TqvdTempDir temp;
  // Releasing gives up only the process's own reference; the object still counts and still creates
  // missing folders.
  EXPECT_NO_THROW(held->Evento(temp.Path() + "c/", "", "NFCOM", "Acao", "1"));
  EXPECT_TRUE(fs::exists(temp.Path() + "c/"));
}

// Components on several threads count while others end (each end frees the process's object): every count
// lands, since a released object stays whole for whoever still holds it.
TEST(qvdTelemetriaInstancia, CountingWhileOtherComponentsEnd) {
  TqvdTempDir temp;
  std::atomic<bool> stop{false};
  // Releases without pause, so that it often falls between another thread's fetch of the object
  // and the end of its event.
  std::thread releaser([&] {
    while (!stop)
      TqvdTelemetria::Liberar();
  });
  std::vector<std::thread> counters;
  // Each thread has its own folder, so the expected total is exactly 50 per file. t is captured by
  // value because the loop goes on changing it.
  for (int t = 0; t < 4; ++t)
    counters.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i)
        TqvdTelemetria::Instance()->Evento(temp.Path() + std::to_string(t) + "/", "", "NFCOM", "Acao", "1");
    });
  for (auto& c : counters)
    c.join();
  // Only after the counting threads have ended, so that releases go on during all their events;
  // without it the join below would never return.
  stop = true;
  releaser.join();
  for (int t = 0; t < 4; ++t) {
    const std::string folder = temp.Path() + std::to_string(t) + "/";
    // The clock is not fixed here, so the file is found by listing the folder, not by name. The
    // check also guards the dereference below against an empty folder.
    ASSERT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
    EXPECT_EQ(ReadTestFile(fs::directory_iterator(folder)->path().string()), "[DIAGNOSTIC]\r\nAcao=50\r\n");
  }
}

} // namespace
} // namespace qvd::nfcom
