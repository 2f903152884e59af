// Usage counting as the component does it: where the counters live, which CNPJ an upload carries, and what a
// collection service that cannot be reached leaves behind.
#include <gtest/gtest.h>

#include <filesystem>

#include "qvd/foundation/qvdBase64.h"
#include "qvdHttpsTestServer.h"
#include "qvdNFComFixture.h"
#include "qvdTestPki.h"

namespace qvd::nfcom {
namespace {

namespace fs = std::filesystem;

class qvdNFComTelemetria : public test::TqvdNFComFixture {
protected:
  void SetUp() override {
    TqvdNFComFixture::SetUp();
    SetNowAt(3);
    ::setenv("SSL_CERT_FILE", ::qvd::test::TqvdTestPki::Shared().Ca().CertFile.c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("SSL_CERT_FILE");
    TqvdNFComFixture::TearDown();
  }
  void SetNowAt(int aDayOfJune2024) {
    const auto at = FromDateTime(EncodeDateTime(2024, 6, aDayOfJune2024, 10));
    SetNowForTesting([at] { return at; });
  }
};

TEST_F(qvdNFComTelemetria, UploadsCarryTheCnpjOfTheCallThatStartedThePeriod) {
  ::qvd::test::TqvdHttpsTestServer collector(::qvd::test::TqvdHttpsTestServer::siTestCa, false);
  collector.SetDefault({200, "text/plain", ""});
  ::setenv("QVD_NFCOM_TELEMETRIA_URL", collector.Url("").c_str(), 1);
  FNFCom->SetDiretorioLog(FEnv.App() + "logs");
  EXPECT_THROW(FNFCom->CheckConfig(), EqvdNFComCheckConfigException); // UF empty, CNPJ empty
  EXPECT_EQ(ReadTestFile(FEnv.App() + "logs/diagnosticmode/nfcom/2024-06-2.ini"),
            "[DIAGNOSTIC]\r\nCheckConfig=1\r\nCheckConfig.EqvdNFComCheckConfigException=1\r\n");

  // Next week a failure is the first thing counted: the old period goes out stamped with the stand-in CNPJ.
  SetNowAt(10);
  EXPECT_THROW(FNFCom->LoadConfig("falta.ini"), EqvdNFComArquivoNaoEncontradoException);
  // The week after, a ping comes first: the CNPJ as the component holds it, empty.
  SetNowAt(17);
  FNFCom->ObterCodigoUF("SC");
  const auto requests = collector.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(
      Base64Decode(requests[0].Body),
      "{\"componente\":\"NFCOM\",\"versao\":\"2.1.4.21\",\"cnpjEmitente\":\"00000000000000\",\"acoes\":["
      "{ \"descricao\":\"CheckConfig\", \"total\":1 },"
      "{ \"descricao\":\"CheckConfig.EqvdNFComCheckConfigException\", \"total\":1 }]}");
  EXPECT_EQ(Base64Decode(requests[1].Body),
            "{\"componente\":\"NFCOM\",\"versao\":\"2.1.4.21\",\"cnpjEmitente\":\"\",\"acoes\":["
            "{ \"descricao\":\"LoadConfig.EqvdNFComArquivoNaoEncontradoException\", \"total\":1 }]}");
  EXPECT_EQ(requests[1].Path, "/v2/batch");
}

TEST_F(qvdNFComTelemetria, UnreachableServiceLeavesOneLineAndTheOperationGoesOn) {
  ::setenv("QVD_NFCOM_TELEMETRIA_URL", "https://127.0.0.1:1", 1);
  FNFCom->SetDiretorioLogErro(FEnv.App() + "erros");
  EXPECT_EQ(FNFCom->ObterCodigoUF("PR"), 41);
  SetNowAt(10);
  EXPECT_EQ(FNFCom->ObterCodigoUF("RS"), 43);
  const std::string log = ReadTestFile(FEnv.App() + "erros/NFCom_exception.log");
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.front(), '[');
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1);
  EXPECT_NE(log.find("] "), std::string::npos);
  EXPECT_NE(log.find(" - TqvdNFCom : Ocorreu um problema ao enviar dados para telemetria: "),
            std::string::npos)
      << log;
  EXPECT_EQ(log.substr(log.size() - 2), "\r\n");
  // The week's first action was not counted and its period file not created: the next action tries again.
  EXPECT_FALSE(fs::exists(FEnv.App() + "Log/diagnosticmode/nfcom/2024-06-3.ini"));
  EXPECT_TRUE(fs::exists(FEnv.App() + "Log/diagnosticmode/nfcom/2024-06-2.ini"));
}

TEST_F(qvdNFComTelemetria, WithoutAddressNothingLeavesTheMachine) {
  FNFCom->ObterCodigoUF("PR");
  SetNowAt(10);
  FNFCom->ObterCodigoUF("PR");
  EXPECT_FALSE(fs::exists(FEnv.App() + "Log/diagnosticmode/nfcom/2024-06-2.ini"));
  EXPECT_EQ(ReadTestFile(FEnv.App() + "Log/diagnosticmode/nfcom/2024-06-3.ini"),
            "[DIAGNOSTIC]\r\nObterCodigoUF=1\r\n");
  EXPECT_TRUE(FEnv.ExceptionLog().empty());
}

TEST_F(qvdNFComTelemetria, SharedCounterSurvivesAnotherComponentsEnd) {
  auto other = std::make_unique<TqvdNFCom>();
  other->ObterCodigoUF("PR");
  other.reset(); // frees the process's counter
  FNFCom->ObterCodigoUF("PR");
  EXPECT_EQ(ReadTestFile(FEnv.App() + "Log/diagnosticmode/nfcom/2024-06-2.ini"),
            "[DIAGNOSTIC]\r\nObterCodigoUF=2\r\n");
}

} // namespace
} // namespace qvd::nfcom
