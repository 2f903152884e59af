/*
 * Runs qvd-host as a child process on short scripts and checks its exit status, output and error
 * text, with local HTTP and SMTP servers standing in for the remote ones. The fixture registers
 * the engine library in a private registry and starts the HTTP server on a thread of its own; the
 * child finds the registry and the temporary folder through environment variables. Each Run starts
 * a new process, so nothing an engine object holds passes from one script to the next. FLastTarget
 * is shared between the server's threads and the test, under FLock.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include <httplib.h>
#include <zip.h>

#include "qvd/gov/qvdFiscogovTlb.h"
#include "qvdMailTestPeers.h"
#include "qvdTestRegistry.h"
#include "qvdTestHelpers.h"

namespace qvd::test {
namespace {

namespace fs = std::filesystem;

// Status is the exit code, or -1 when the command could not be started or did not exit normally.
struct TRun {
  int Status;
  std::string Out;
  std::string Err;
};

// Runs qvd-host on a script file, capturing both outputs.
TRun RunHost(const std::string& aArgs, const std::string& aScript, const std::string& aDir) {
  const std::string scriptFile = aDir + "/script.qvd", errFile = aDir + "/stderr.txt";
  // The stream is a temporary, so the script is flushed and closed at the end of this statement,
  // before the shell opens it.
  std::ofstream(scriptFile) << aScript;
  // The single quotes let paths contain blanks, but a path with a single quote in it would end the
  // quoting early. stderr goes to a file because popen gives back one stream.
  const std::string command =
      std::string("'") + QVD_HOST_PATH + "' " + aArgs + " < '" + scriptFile + "' 2> '" + errFile + "'";
  TRun run{-1, {}, {}};
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe)
    return run;
  std::array<char, 4096> buffer;
  // Output is read to its end before pclose; a child blocked on a full pipe would otherwise never
  // exit. append takes n because the buffer isn't null-terminated.
  for (size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0;)
    run.Out.append(buffer.data(), n);
  const int status = ::pclose(pipe);
  run.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.Err = ReadTestFile(errFile);
  return run;
}

// Builds a zip with one entry and returns its bytes. ZIP_TRUNCATE lets a second call reuse the
// same file name without keeping the earlier entry.
std::string ZipBytes(const std::string& aDir, const std::string& aEntry, const std::string& aContent) {
  const std::string file = aDir + "/built.zip";
  int err = 0;
  zip_t* z = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  EXPECT_NE(z, nullptr);
  // The source refers to aContent without copying it (the last argument, 0, leaves ownership
  // here), and the data is read in zip_close, so aContent must live until then.
  zip_source_t* src = zip_source_buffer(z, aContent.data(), aContent.size(), 0);
  EXPECT_GE(zip_file_add(z, aEntry.c_str(), src, ZIP_FL_ENC_UTF_8), 0);
  EXPECT_EQ(zip_close(z), 0);
  return ReadTestFile(file);
}

// The engine driven by name from a script, against resource and updater servers on 127.0.0.1 run here.
class qvdHostServices : public ::testing::Test {
protected:
  // FRegistry was constructed with the fixture, so its environment variable is already in place
  // when the host registers the library.
  void SetUp() override {
    TRun reg = RunHost(std::string("--register '") + QVD_FISCOGOV_PATH + "'", "", FRegistry.Dir());
    ASSERT_EQ(reg.Status, 0) << reg.Err;
    // A temporary folder of the test's own makes leftovers visible: the update test expects it to
    // be empty after each run.
    fs::create_directory(FRegistry.Dir() + "/tmp");
    ::setenv("TMPDIR", (FRegistry.Dir() + "/tmp").c_str(), 1);
    FPack = ZipBytes(FRegistry.Dir(), "schema.xsd", "<xs:schema novo=\"1\"/>");
    FOther = ZipBytes(FRegistry.Dir(), "outro.xsd", "x");
    FServer.set_tcp_nodelay(true);
    FServer.Get(".*", [this](const httplib::Request& aReq, httplib::Response& aRes) {
      {
        // Handlers run on the server's threads, so the target is stored under the lock that the
        // test takes to read it. The inner block frees the lock before the answer is built.
        std::lock_guard lock(FLock);
        FLastTarget = aReq.target;
      }
      if (aReq.path == "/pack.zip")
        aRes.set_content(FPack, "application/zip");
      else if (aReq.path == "/other.zip")
        aRes.set_content(FOther, "application/zip");
      else if (aReq.path == "/update")
        aRes.set_content("versão instalada", "text/plain");
      else
        aRes.status = 404;
    });
    // Binding comes before the thread starts, so the port the system chose is known to Url and
    // connections can already queue.
    FPort = FServer.bind_to_any_port("127.0.0.1");
    FThread = std::thread([this] { FServer.listen_after_bind(); });
    // The server must be running before the test goes on: a stop() that came before the listen
    // loop would have no effect, and TearDown would wait in join for good.
    while (!FServer.is_running())
      std::this_thread::yield();
  }
  void TearDown() override {
    // stop() ends listen_after_bind, which lets the thread finish; join must follow, since
    // destroying a joinable std::thread ends the program.
    FServer.stop();
    FThread.join();
    ::unsetenv("TMPDIR");
  }
  TRun Run(const std::string& aScript) { return RunHost("-", aScript, FRegistry.Dir()); }
  std::string Url(const std::string& aPath) const {
    return "http://127.0.0.1:" + std::to_string(FPort) + aPath;
  }

  TqvdTestRegistry FRegistry;
  httplib::Server FServer;
  std::thread FThread;
  int FPort = 0;
  std::mutex FLock;
  std::string FLastTarget, FPack, FOther;
};

// A JSON object becomes lines of NAME=value. The outer block is closed before the first nested
// item opens its own, so "b", which follows "itens" in the JSON, lands after the items and before
// SALVARITENS. The number 1.50 comes out as 1,5, with a decimal comma and no trailing zero. The
// text nfcom isn't JSON, so the fifth script line fails, and what was printed before it stays in
// the output.
TEST_F(qvdHostServices, GerarJsonParaTx2GivesTheLinearForm) {
  const std::string json = FRegistry.Dir() + "/doc.json";
  std::ofstream(json) << R"({"nfcom":[{"a":"1","itens":[{"x":"1"},{"x":"2"}],"b":"2"}]})";
  TRun run =
      Run("gov = create Fiscogov.qvdGovX\nj = @" + json + "\nprint gov.GerarJsonParaTx2(j)\n" +
          "print gov.GerarJsonParaTx2(\"{\\\"v\\\":1.50}\")\n" + "print gov.GerarJsonParaTx2(\"nfcom\")\n");
  EXPECT_EQ(run.Status, 1);
  // The text itself ends in \r\n, and print adds one more \n.
  EXPECT_EQ(run.Out,
            "INCLUIRNFCOM\r\na=1\r\nSALVARNFCOM\r\nINCLUIRITENS\r\nx=1\r\nINCLUIRITENS\r\nx=2\r\nb=2\r\n"
            "SALVARITENS\r\n\nv=1,5\r\n\n");
  EXPECT_EQ(run.Err.rfind("<stdin>:5: error 0x8000FFFF: Json inválido", 0), 0u) << run.Err;
}

// The first archive holds schema.xsd, the name of the target, and its content replaces "antigo".
// The second holds outro.xsd, so the call fails and the old target must survive unchanged. The
// temporary folder must be empty after success and failure alike.
TEST_F(qvdHostServices, UpdateResourceInstallsTheArchivedFileOrFails) {
  const std::string target = FRegistry.Dir() + "/schema.xsd";
  std::ofstream(target) << "antigo";
  TRun run = Run("gov = create Fiscogov.qvdGovX\ncall gov.UpdateResource(\"" + Url("/pack.zip") + "\", \"" +
                 target + "\")\nprint @" + target + "\n");
  EXPECT_EQ(run.Status, 0) << run.Err;
  EXPECT_EQ(run.Out, "<xs:schema novo=\"1\"/>\n");
  EXPECT_TRUE(fs::is_empty(FRegistry.Dir() + "/tmp"));

  std::ofstream(target) << "antigo";
  run = Run("gov = create Fiscogov.qvdGovX\ncall gov.UpdateResource(\"" + Url("/other.zip") + "\", \"" +
            target + "\")\n");
  EXPECT_EQ(run.Status, 1);
  EXPECT_EQ(run.Err, "<stdin>:2: error 0x8000FFFF: Erro ao gravar o arquivo no diretório: " + target + "\n");
  EXPECT_EQ(ReadTestFile(target), "antigo");
  EXPECT_TRUE(fs::is_empty(FRegistry.Dir() + "/tmp"));
}

TEST_F(qvdHostServices, RequestAutoUpdaterLocalAsksTheLoopbackService) {
  // The third argument is a list of NAME=value lines. In the query its line break turns into "&"
  // and the quotes around 2 are dropped, giving &a=1&b=2 after the fixed parameters.
  TRun run = Run("gov = create Fiscogov.qvdGovX\nprint gov.RequestAutoUpdaterLocal(\"1.0.0.1\", \"NFCOM\", "
                 "\"a=1\\r\\nb=\\\"2\\\"\", \"GET\", \"" +
                 Url("/update") + "\", 5000, 77)\n");
  EXPECT_EQ(run.Status, 0) << run.Err;
  EXPECT_EQ(run.Out, "versão instalada\n");
  {
    std::lock_guard lock(FLock);
    EXPECT_EQ(FLastTarget, "/update?versao=1.0.0.1&produto=NFCOM&pid=77&a=1&b=2");
  }
  // The method name is compared with its case, so "get" is refused although "GET" works.
  run = Run(
      "gov = create Fiscogov.qvdGovX\nprint gov.RequestAutoUpdaterLocal(\"1\", \"NFCOM\", \"\", \"get\", \"" +
      Url("/update") + "\", 5000, 77)\n");
  EXPECT_EQ(run.Status, 1);
  EXPECT_EQ(run.Err, "<stdin>:2: error 0x8000FFFF: Método get não implementado, métodos aceitos [GET]\n");
}

// The comma-separated recipients must reach the SMTP server as two separate envelope addresses,
// and the message must mention the attachment's file name. "print 1" shows that the script got
// past the call.
TEST_F(qvdHostServices, SendEmailUsesTheEmailSettings) {
  TqvdSmtpServerOptions options;
  // The server speaks plain SMTP and asks for no login, matching Authentication = false in the
  // script.
  options.Mode = "plain";
  options.RequireAuth = false;
  TqvdSmtpTestServer smtp(options);
  const std::string attachment = FRegistry.Dir() + "/nota.xml";
  std::ofstream(attachment) << "<nfcom/>";
  TRun run = Run("gov = create Fiscogov.qvdGovX\n"
                 "gov.EmailSettings.Server = \"127.0.0.1\"\n"
                 "gov.EmailSettings.Port = " +
                 std::to_string(smtp.Port()) +
                 "\n"
                 "gov.EmailSettings.Authentication = false\n"
                 "gov.EmailSettings.Login = \"emissor\"\n"
                 "gov.EmailSettings.Password = \"nao-usada\"\n"
                 "gov.EmailSettings.SenderEmail = \"emissor@exemplo.com.br\"\n"
                 "gov.EmailSettings.Subject = \"Nota fiscal\"\n"
                 "gov.EmailSettings.Message = \"Segue a nota.\"\n"
                 "call gov.SendEmail(\"cliente@exemplo.com.br,outro@exemplo.com.br\", \"" +
                 attachment + "\")\nprint 1\n");
  EXPECT_EQ(run.Status, 0) << run.Err;
  EXPECT_EQ(run.Out, "1\n");
  const auto messages = smtp.Messages(1);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0]["rcpt_tos"], nlohmann::json({"cliente@exemplo.com.br", "outro@exemplo.com.br"}));
  EXPECT_NE(messages[0].dump().find("nota.xml"), std::string::npos);

  // With no recipient and no settings the call must fail with a description; its wording is left
  // open, as just the prefix is compared.
  run = Run("gov = create Fiscogov.qvdGovX\ncall gov.SendEmail(\"\", \"\")\n");
  EXPECT_EQ(run.Status, 1);
  EXPECT_EQ(run.Err.rfind("<stdin>:2: error 0x8000FFFF: ", 0), 0u) << run.Err;
}

// The first script shows that the settings reach the authorization address. The table then covers
// the two ways the code exchange stops early, on missing input.
TEST_F(qvdHostServices, OAuth2MembersReachTheMailer) {
  TRun run = Run("gov = create Fiscogov.qvdGovX\n"
                 "gov.EmailSettings.ProvedorOAuth = \"Google\"\n"
                 "gov.EmailSettings.ClientId = \"cliente-1\"\n"
                 "print gov.OAuth2AuthorizationRequest(\"https://app.exemplo.com.br/retorno\")\n");
  EXPECT_EQ(run.Status, 0) << run.Err;
  EXPECT_EQ(run.Out.rfind("https://accounts.google.com/", 0), 0u) << run.Out;
  EXPECT_NE(run.Out.find("client_id=cliente-1"), std::string::npos) << run.Out;

  // The empty code is refused first. With a code given, the redirection address is missing,
  // because this new process has not called OAuth2AuthorizationRequest; the call made by the first
  // script doesn't count.
  const std::pair<const char*, const char*> failures[] = {
      {"", "AuthCode não informado"},
      {"codigo", "RedirectionEndpoint não configurado, informe através da rotina de autenticação "
                 "\"OAuth2AuthorizationRequest\""},
  };
  for (const auto& [code, message] : failures) {
    run = Run("gov = create Fiscogov.qvdGovX\n"
              "gov.EmailSettings.ProvedorOAuth = \"Google\"\n"
              "gov.EmailSettings.ClientId = \"cliente-1\"\n"
              "call gov.OAuth2AuthCodeToTokens(\"" +
              std::string(code) + "\")\n");
    EXPECT_EQ(run.Status, 1);
    EXPECT_EQ(run.Err, "<stdin>:4: error 0x8000FFFF: " + std::string(message) + "\n");
  }
}

TEST_F(qvdHostServices, ReportMembersReachTheReportPrinter) {
  const std::string missing = FRegistry.Dir() + "/nenhum.rtm";
  for (const char* member : {"PrintReport", "PreviewReport", "EditReport", "ExportReport"}) {
    TRun run = Run("gov = create Fiscogov.qvdGovX\ngov.PrintSettings.RTMFile = \"" + missing +
                   "\"\ncall gov." + member + "()\n");
    EXPECT_EQ(run.Status, 1) << member;
    EXPECT_EQ(run.Err.rfind("<stdin>:3: error 0x8000FFFF: ", 0), 0u) << member << run.Err;
    EXPECT_EQ(run.Err.find("não está disponível"), std::string::npos) << member << run.Err;
  }
}

// Every member of the engine object called by name with throw-away arguments: each one is found, takes its
// argument count, and runs (successfully or with its own failure) instead of saying it is not available.
TEST_F(qvdHostServices, EveryMemberOfTheEngineObjectAnswersByName) {
  // The calls use meaningless arguments, so many may fail; with this first line the script still
  // runs on to its end.
  std::string script = "on error continue\ngov = create Fiscogov.qvdGovX\n";
  size_t calls = 0;
  for (const auto& member : qvd::gov::IqvdGovX::MemberTable()) {
    // A writable property has a get entry as well, so skipping the put entries counts it once.
    if (member.Kind == com::TqvdMemberKind::mkPut)
      continue;
    if (member.Kind == com::TqvdMemberKind::mkGet) {
      script += "print gov." + std::string(member.Name) + "\n";
      ++calls;
      continue;
    }
    // The parameter list as declared: a trailing pointer is the result, every other one an argument.
    std::string params = member.Params, args;
    std::vector<std::string> types;
    // The loop starts at 1 to skip "(" and stops each piece at a comma or at the final ")". A list
    // such as "(BSTR a, long b, BSTR* r)" gives the types BSTR, long and BSTR*; the last is
    // dropped as the result, and the arguments become "x", 1. For "()" the single piece is empty
    // and adds nothing.
    for (size_t at = 1; at < params.size();) {
      const size_t end = std::min(params.find(',', at), params.size() - 1);
      std::string param = params.substr(at, end - at);
      param.erase(0, param.find_first_not_of(' '));
      if (!param.empty())
        types.push_back(param.substr(0, param.find(' ')));
      at = end + 1;
    }
    // The asterisk is recognised when it is attached to the type, because a type ends at the first
    // blank.
    if (!types.empty() && types.back().back() == '*')
      types.pop_back();
    for (const std::string& type : types)
      args += std::string(args.empty() ? "" : ", ") + (type == "BSTR"           ? "\"x\""
                                                       : type == "VARIANT_BOOL" ? "false"
                                                                                : "1");
    script += "call gov." + std::string(member.Name) + "(" + args + ")\n";
    ++calls;
  }
  script += "print \"fim\"\n";
  ASSERT_EQ(calls, 44u); // every member of the interface, properties once
  TRun run = Run(script);
  EXPECT_EQ(run.Status, 0) << run.Err;
  // Seeing "fim" proves that no call ended the host before the end of the script.
  EXPECT_NE(run.Out.find("fim"), std::string::npos);
  EXPECT_EQ(run.Err.find("0x80020006"), std::string::npos) << run.Err; // unknown name
  EXPECT_EQ(run.Err.find("0x8002000E"), std::string::npos) << run.Err; // wrong argument count
  // These members must not show up in the errors under their qualified name. The trailing blank in
  // the search text keeps TelemetryCommunicationResult from matching
  // TelemetryCommunicationResultXpath.
  for (const char* member : {"PrintReport",
                             "PreviewReport",
                             "EditReport",
                             "ExportReport",
                             "PrintSettings",
                             "SendEmail",
                             "GerarJsonParaTx2",
                             "UpdateResource",
                             "RequestAutoUpdaterLocal",
                             "OAuth2AuthorizationRequest",
                             "OAuth2AuthCodeToTokens",
                             "EmailSettings",
                             "Componente",
                             "DiagnosticMode",
                             "Version",
                             "TelemetryPageView",
                             "TelemetryEvent",
                             "TelemetryPing",
                             "TelemetryTiming",
                             "TelemetryCommunicationResult",
                             "TelemetryException",
                             "TelemetryCommunicationResultXpath",
                             "TelemetryGenericHit",
                             "TelemetrySystemMachine",
                             "TelemetryDataBaseInfo",
                             "TelemetryTimingObs"})
    EXPECT_EQ(run.Err.find("IqvdGovX." + std::string(member) + " "), std::string::npos) << run.Err;
}

} // namespace
} // namespace qvd::test
