#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "qvdHttpsTestServer.h"
#include "qvdTestPki.h"
#include "qvdTestRegistry.h"
#include "qvdTestHelpers.h"

namespace qvd::test {
namespace {

using TRun = ::qvd::TqvdHostRun;

// Runs qvd-host with the arguments and the script on standard input.
TRun RunHost(const std::string& aArgs, const std::string& aScript, const std::string& aDir) {
  return ::qvd::RunHostScript(QVD_HOST_PATH, aArgs, aScript, aDir);
}

class qvdHost : public ::testing::Test {
protected:
  void SetUp() override {
    TRun reg = RunHost(std::string("--register '") + QVD_FISCOGOV_PATH + "'", "", FRegistry.Dir());
    ASSERT_EQ(reg.Status, 0) << reg.Err;
  }
  TRun Run(const std::string& aScript) { return RunHost("-", aScript, FRegistry.Dir()); }
  TqvdTestRegistry FRegistry;
};

TEST_F(qvdHost, DrivesTheEngineByName) {
  TRun run = Run("# the engine object\n"
                 "gov = create Fiscogov.qvdGovX\n"
                 "print gov.Version\n"
                 "print gov.Componente\n"
                 "gov.Componente = \"NFCom \\\"62\\\"\\tação\"\n"
                 "print gov.componente\n"
                 "print gov.DiagnosticMode\n"
                 "gov.DiagnosticMode = false\n"
                 "flag = gov.DiagnosticMode\n"
                 "print flag\n"
                 "call gov.TelemetrySystemMachine(\"a\", \"b\", \"c\", \"d\", 5)\n"
                 "print 42\n");
  EXPECT_EQ(run.Status, 0) << run.Err;
  EXPECT_EQ(run.Out, "3.0.0.0001\n\nNFCom \"62\"\tação\nTrue\nFalse\n42\n");
  EXPECT_EQ(run.Err, "");
}

TEST_F(qvdHost, FailingMemberReportsItsHResultAndDescription) {
  TRun run = Run("gov = create Fiscogov.qvdGovX\n"
                 "print gov.PostSOAP(\"ftp://127.0.0.1/\", \"x\", \"a\", \"r\", \"n\")\n"
                 "print \"not reached\"\n");
  EXPECT_EQ(run.Status, 1);
  EXPECT_EQ(run.Out, "");
  EXPECT_EQ(run.Err.rfind("error 0x8000FFFF: ", 0), 0u) << run.Err;
  EXPECT_NE(run.Err.find("SInvalidURL"), std::string::npos);
}

TEST_F(qvdHost, OnErrorContinueGoesOn) {
  TRun run = Run("on error continue\n"
                 "gov = create Fiscogov.qvdGovX\n"
                 "call gov.CheckCertificate()\n"
                 "print gov.NoSuchMember\n"
                 "x = create Nowhere.Nothing\n"
                 "print gov.Version\n");
  EXPECT_EQ(run.Status, 0);
  EXPECT_EQ(run.Out, "3.0.0.0001\n");
  EXPECT_NE(run.Err.find("error 0x8000FFFF"), std::string::npos);
  EXPECT_NE(run.Err.find("error 0x80020006"), std::string::npos); // unknown name
  EXPECT_NE(run.Err.find("error 0x800401F3"), std::string::npos); // class not registered
}

TEST_F(qvdHost, ValuesAndFiles) {
  std::string file = FRegistry.Dir() + "/text.txt";
  std::ofstream(file) << "conteúdo";
  TRun run = Run("a = 1.5\nprint a\nb = @" + file + "\nprint b\nc = b\nprint c\nprint -7\n");
  EXPECT_EQ(run.Status, 0) << run.Err;
  EXPECT_EQ(run.Out, "1.5\nconteúdo\nconteúdo\n-7\n");
}

TEST_F(qvdHost, ScriptErrorsAreReported) {
  const char* scripts[] = {"print \"open\n", "x = \n", "gov.Version\n", "print nothing\n", "y = 5 6\n"};
  for (const char* script : scripts) {
    TRun run = Run(script);
    EXPECT_EQ(run.Status, 1) << script;
    EXPECT_EQ(run.Err.rfind("error 0x", 0), 0u) << script << run.Err;
  }
}

TEST_F(qvdHost, PerUserRegistrationThroughDllInstall) {
  TRun unreg = RunHost(std::string("--unregister '") + QVD_FISCOGOV_PATH + "'", "", FRegistry.Dir());
  ASSERT_EQ(unreg.Status, 0);
  EXPECT_EQ(Run("g = create Fiscogov.qvdGovX\n").Status, 1);
  TRun reg = RunHost(std::string("--register '") + QVD_FISCOGOV_PATH + "' --user", "", FRegistry.Dir());
  ASSERT_EQ(reg.Status, 0) << reg.Err;
  EXPECT_EQ(Run("g = create Fiscogov.qvdGovX\nprint g.Version\n").Out, "3.0.0.0001\n");
  EXPECT_EQ(RunHost("--register /nonexistent/lib.so", "", FRegistry.Dir()).Status, 1);
}

TEST_F(qvdHost, RegistrationSaysWhatItWroteAndWhere) {
  std::string library = std::filesystem::canonical(QVD_FISCOGOV_PATH).string();
  TRun reg = RunHost(std::string("--register '") + QVD_FISCOGOV_PATH + "'", "", FRegistry.Dir());
  ASSERT_EQ(reg.Status, 0) << reg.Err;
  for (std::string expected :
       {"registered " + library + " in " + FRegistry.File() + ":\n",
        std::string(
            "  class Fiscogov.qvdGovX {B1E4D3EF-CC0D-4089-9CC4-C7635108F85C} (qvdGovX Object, threading "
            "model Both)\n"),
        std::string("  class Fiscogov.EmailSettings {A7B8F90F-43B2-4A28-8CBC-83201E006BC0}"),
        std::string("  type library Fiscogov {F9971789-2CC2-4C24-B3C1-E2BF47707AB4} version 1.0\n"),
        "  interface description " + std::filesystem::path(library).parent_path().string() +
            "/Fiscogov.interfaces.json\n",
        std::string("  interface IqvdGovUtils {3FA24ADF-A7BA-4237-A066-A1627CDB68D8}\n")})
    EXPECT_NE(reg.Out.find(expected), std::string::npos) << expected << "\n" << reg.Out;

  TRun unreg = RunHost(std::string("--unregister '") + QVD_FISCOGOV_PATH + "'", "", FRegistry.Dir());
  ASSERT_EQ(unreg.Status, 0) << unreg.Err;
  EXPECT_EQ(unreg.Out.rfind("unregistered " + library + " from " + FRegistry.File() + ", removing:\n", 0), 0u)
      << unreg.Out;
  EXPECT_NE(unreg.Out.find("  class Fiscogov.qvdGovUtils"), std::string::npos) << unreg.Out;
  // Creating by an unknown ProgID says which name was missing from which file.
  TRun run = Run("g = create Fiscogov.qvdGovX\n");
  EXPECT_EQ(run.Err,
            "error 0x800401F3: Invalid class string: ProgID \"Fiscogov.qvdGovX\" is not in the class "
            "registry " +
                FRegistry.File() + "\n");
}

TEST_F(qvdHost, DrivesTheUtilitiesObjectByName) {
  TRun run = Run("utils = create Fiscogov.qvdGovUtils\n"
                 "print utils.SaveLogToFile\n"
                 "print utils.EncodeBase64(\"abc\")\n"
                 "packed = utils.GZipString(\"ação\")\n"
                 "print utils.UnGZipString(packed)\n"
                 "scrambled = utils.Encrypt(\"1234\")\n"
                 "print utils.Decrypt(scrambled)\n"
                 "print utils.RegexIsMatch(\"abc123\", \"[0-9]+\")\n"
                 "print utils.ValidateTimeZone(\"-03:00\")\n"
                 "items = utils.ParseString(\"a;b;;c\", \";\")\n"
                 "print items.Count\n"
                 "print items.Item(3)\n"
                 "print utils.RegexMatch(\"x\", \"\")\n");
  EXPECT_EQ(run.Status, 1);
  EXPECT_EQ(run.Out, "True\nYWJj\nação\n1234\nTrue\nTrue\n4\nc\n");
  EXPECT_NE(run.Err.find("A regular expression specified in RegEx is required"), std::string::npos)
      << run.Err;
}

// A script that only validates pays for no TLS and no HTTP server: libssl comes with libcurl on the first
// transfer, and no library that initialises OpenSSL when loaded is brought in with the engine.
TEST_F(qvdHost, ValidatingLoadsNoTlsOrHttpLibrary) {
  // The dynamic loader lists what each process loads into files of its own (the shell's and the host's).
  const std::string prefix = FRegistry.Dir() + "/loaded";
  ::setenv("LD_DEBUG", "files", 1);
  ::setenv("LD_DEBUG_OUTPUT", prefix.c_str(), 1);
  TRun run = Run("utils = create Fiscogov.qvdGovUtils\n"
                 "call utils.ValidateSchema(\"<NFCom xmlns='http://www.portalfiscal.inf.br/nfcom'/>\", "
                 "\"http://www.portalfiscal.inf.br/nfcom\", \"" QVD_SHARED_DIR
                 "/schemas/nfcom/nfcom_v1.00.xsd\")\n");
  ::unsetenv("LD_DEBUG");
  ::unsetenv("LD_DEBUG_OUTPUT");
  std::string loaded;
  for (const auto& entry : std::filesystem::directory_iterator(FRegistry.Dir()))
    if (entry.path().filename().string().starts_with("loaded."))
      loaded += ReadTestFile(entry.path().string());
  EXPECT_NE(run.Err.find("erros no de validação de esquema"), std::string::npos) << run.Err;
  EXPECT_NE(loaded.find("file=libxml2.so.2 "), std::string::npos) << "the loader's list is not read";
  for (const char* library : {"libssl.so", "libcurl.so", "libcpp-httplib.so", "libFiscogovReport.so"})
    EXPECT_EQ(loaded.find(std::string("file=") + library), std::string::npos) << library;
}

TEST_F(qvdHost, PostsASoapEnvelopeWithTheConfiguredCertificate) {
  TqvdHttpsTestServer server;
  server.SetDefault({200, "application/soap+xml; charset=utf-8",
                     TqvdHttpsTestServer::Soap12Envelope("<r:Res xmlns:r=\"urn:r\"><ok>sim</ok></r:Res>")});
  server.RefuseClientCertificates(1); // the first back end meets a secure-channel failure
  const auto& pki = TqvdTestPki::Shared();
  TRun run = Run("gov = create Fiscogov.qvdGovX\n"
                 "gov.HttpSettings.CertificatePath = \"" +
                 pki.Issuer().PfxFile + "\"\n" + "gov.HttpSettings.CertificatePassword = \"" +
                 TqvdTestPki::PfxPassword() + "\"\n" + "gov.HttpSettings.CaFile = \"" + pki.Ca().CertFile +
                 "\"\n"
                 "x = gov.Configure(\"HttpLibs\", \"winhttp, wininet\")\n"
                 "print gov.PostSOAP(\"" +
                 server.Url() + "\", \"<e/>\", \"urn:a\", \"Res\", \"urn:r\")\n");
  EXPECT_EQ(run.Status, 0) << run.Err;
  EXPECT_EQ(run.Out, "<ok>sim</ok>\n");
  EXPECT_NE(server.LastRequest().ClientSubject.find("EMPRESA TESTE LTDA:11222333000181"), std::string::npos);
  EXPECT_EQ(server.LastRequest().Header("soapaction"), "\"urn:a\""); // the wininet back end answered
}

// The report module is looked for beside the engine library, wherever the two are copied together. Without
// it only the report members fail, naming the file they looked for; the rest of the engine works.
TEST(qvdHostReportModule, FoundBesideTheEngineLibrary) {
  TqvdTestRegistry registry;
  const std::filesystem::path built = std::filesystem::canonical(QVD_FISCOGOV_PATH);
  const std::filesystem::path folder = registry.Dir() + "/lib";
  std::filesystem::create_directory(folder);
  std::filesystem::copy_file(built, folder / "libFiscogov.so");
  std::filesystem::copy_file(built.parent_path() / "libqvdcom.so.1", folder / "libqvdcom.so.1");
  ASSERT_EQ(RunHost("--register '" + (folder / "libFiscogov.so").string() + "'", "", registry.Dir()).Status,
            0);
  const std::string script = "gov = create Fiscogov.qvdGovX\n"
                             "print gov.Version\n"
                             "settings = gov.PrintSettings\n"
                             "settings.RTMFile = \"Nota.rtm\"\n"
                             "print settings.RTMFile\n";

  TRun without = RunHost("-", script, registry.Dir());
  EXPECT_EQ(without.Status, 1);
  EXPECT_EQ(without.Out, "3.0.0.0001\n");
  EXPECT_NE(without.Err.find("O módulo de relatórios " + (folder / "libFiscogovReport.so").string() +
                             " não pôde ser carregado"),
            std::string::npos)
      << without.Err;

  std::filesystem::copy_file(built.parent_path() / "libFiscogovReport.so", folder / "libFiscogovReport.so");
  TRun with = RunHost("-", script, registry.Dir());
  EXPECT_EQ(with.Status, 0) << with.Err;
  EXPECT_EQ(with.Out, "3.0.0.0001\nNota.rtm\n");
}

} // namespace
} // namespace qvd::test
