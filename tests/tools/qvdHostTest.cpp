/*
 * Checks the qvd-host program from outside: its script language, its error reports, the
 * registration commands and the libraries it loads. RunHost passes a script to a new host process
 * and returns status, output and error text, which the tests compare with literal text. The
 * fixture gives each test a private registry with the engine library registered in it. The last
 * test does without the fixture, as it registers a copy of the library from another folder.
 */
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

// GoogleTest makes a new fixture object for each test, so a test may unregister the library
// without affecting the others.
class qvdHost : public ::testing::Test {
protected:
  void SetUp() override {
    TRun reg = RunHost(std::string("--register '") + QVD_FISCOGOV_PATH + "'", "", FRegistry.Dir());
    // The ASSERT stops the test here with the host's message; without the registration, the
    // scripts would fail later on an unknown class name.
    ASSERT_EQ(reg.Status, 0) << reg.Err;
  }
  TRun Run(const std::string& aScript) { return RunHost("-", aScript, FRegistry.Dir()); }
  TqvdTestRegistry FRegistry;
};

// Componente is empty at first, which gives the blank line after the version. The assigned text
// checks the \" and \t escapes and non-ASCII letters, and reading it back as "componente" shows
// that member names ignore case. The call to TelemetrySystemMachine must print nothing and report
// nothing.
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
  // rfind with position 0 tests for a prefix, as it can match nowhere but at the start.
  EXPECT_EQ(run.Err.rfind("<stdin>:2: error 0x8000FFFF: ", 0), 0u) << run.Err;
  EXPECT_NE(run.Err.find("SInvalidURL"), std::string::npos);
}

// Three different failures, in the engine, in the name lookup and in create, are reported with
// their own line and code. The last print still runs, and the exit status is 0 although errors
// were written.
TEST_F(qvdHost, OnErrorContinueGoesOn) {
  TRun run = Run("on error continue\n"
                 "gov = create Fiscogov.qvdGovX\n"
                 "call gov.CheckCertificate()\n"
                 "print gov.NoSuchMember\n"
                 "x = create Nowhere.Nothing\n"
                 "print gov.Version\n");
  EXPECT_EQ(run.Status, 0);
  EXPECT_EQ(run.Out, "3.0.0.0001\n");
  EXPECT_NE(run.Err.find("<stdin>:3: error 0x8000FFFF"), std::string::npos) << run.Err;
  EXPECT_NE(run.Err.find("<stdin>:4: error 0x80020006"), std::string::npos) << run.Err; // unknown name
  EXPECT_NE(run.Err.find("<stdin>:5: error 0x800401F3"), std::string::npos) << run.Err; // not registered
}

TEST_F(qvdHost, ValuesAndFiles) {
  std::string file = FRegistry.Dir() + "/text.txt";
  std::ofstream(file) << "conteúdo";
  // Covers a decimal number, the content of a file, the assignment of one variable to another and
  // a negative number. print shows 1.5 with a decimal point.
  TRun run = Run("a = 1.5\nprint a\nb = @" + file + "\nprint b\nc = b\nprint c\nprint -7\n");
  EXPECT_EQ(run.Status, 0) << run.Err;
  EXPECT_EQ(run.Out, "1.5\nconteúdo\nconteúdo\n-7\n");
}

// A syntax error names the line, the column, what was expected there and what was found, and shows the line
// with a mark under the column.
TEST_F(qvdHost, ScriptErrorsSayWhatWasExpectedAndWhere) {
  // Column counts from 1. A null Message marks a line that must succeed, and its Column isn't
  // used. The good line also gives x a value, so the later lines about x fail for their syntax and
  // not for an unknown variable.
  const struct {
    // The line is echoed in the expected output as written here, leading blanks included.
    const char* Line;
    // When something is missing at the end, the column is one past the last character: "x =" has 3
    // characters and gives 4. In the line with "ação" the text's opening quote is at 7, the
    // closing one at 12 and x at 14; counting UTF-8 bytes would give 16.
    size_t Column;
    const char* Message;
  } cases[] = {
      {"print \"open", 7, "expected the closing \" of the text that starts here"},
      {"x =", 4,
       "expected a value (a text, a number, true, false, @file or a variable), found the end of the line"},
      {"x = 1", 0, nullptr}, // a good line between the bad ones: the line numbers are the file's
      {"print x.", 9, "expected a member name after '.', found the end of the line"},
      {"print x 6", 9, "expected the end of the line, found the number 6"},
      {"print nothing", 7, "unknown variable nothing: give it a value first"},
      {"  call x.Member(\"a\" \"b\")", 21, "expected ',' or ')' after an argument, found a text"},
      {"x.Version", 10,
       "expected '= VALUE' after the member (or print or call before it), found the end of the line"},
      {"x.Version( = 3", 12,
       "expected a value (a text, a number, true, false, @file or a variable), found '='"},
      {"print \"a\\q\"", 9, "unknown escape \\q in a text: expected \\\", \\\\, \\n, \\r or \\t"},
      {"print 99999999999", 7, "expected a 32-bit integer, found 99999999999"},
      {"print \"ação\" x", 14, "expected the end of the line, found 'x'"}, // columns count characters
      {"y = @", 5, "expected a file name after @"},
      {"x ; 1", 3, "unexpected character ';': expected a name, a value or one of . ( ) , ="},
      {") = 1", 1,
       "expected a statement (NAME = VALUE, NAME = create PROGID, OBJ.Member = VALUE, print VALUE, call "
       "OBJ.Member(ARGS), events OBJ \"{IID}\", on error continue or # comment), found ')'"},
  };
  std::string script = "on error continue\n";
  std::string expected;
  size_t line = 1;
  for (const auto& c : cases) {
    script += std::string(c.Line) + "\n";
    ++line;
    if (!c.Message)
      continue;
    // The mark has the same 4-blank indent as the echoed line, then Column - 1 blanks. For column
    // 7 that is 6 blanks, which puts "^" under the seventh character.
    expected += "<stdin>:" + std::to_string(line) + ": error 0x80004005: column " + std::to_string(c.Column) +
                ": " + c.Message + "\n    " + c.Line + "\n    " + std::string(c.Column - 1, ' ') + "^\n";
  }
  TRun run = Run(script);
  // Comparing the whole text also proves that the good line reports nothing and that the errors
  // come in script order.
  EXPECT_EQ(run.Err, expected);
  // Without "on error continue" the first failure ends the run.
  EXPECT_EQ(Run("x = 1\nprint x.\nprint 2\n").Status, 1);
}

// --help says what a script holds and where the whole language is described.
TEST_F(qvdHost, HelpSummarisesTheLanguageAndNamesItsPage) {
  TRun run = RunHost("--help", "", FRegistry.Dir());
  EXPECT_EQ(run.Status, 0);
  // Just these fragments are fixed; the rest of the help text can be reworded without touching the
  // test.
  for (const char* expected :
       {"usage: qvd-host [SCRIPT|-]", "= create Fiscora.qvdFiscora", "events nf \"{IID}\"", "@file",
        "on error continue", "\"SCRIPT:LINE: error 0xHRESULT: description\"", "docs/qvd-host.md"})
    EXPECT_NE(run.Out.find(expected), std::string::npos) << expected << "\n" << run.Out;
}

// A script from a file is named as it was given, with the line of the failure.
TEST_F(qvdHost, ErrorsNameTheScriptFileAndLine) {
  const std::string file = FRegistry.Dir() + "/nfcom.qvd";
  std::string script;
  for (int i = 1; i < 14; ++i)
    script += i % 2 ? "# comment\n" : "\n";
  script += "gov = create Fiscogov.NaoExiste\nprint 1\n";
  std::ofstream(file) << script;
  // The file is named on the command line, so standard input stays empty and messages start with
  // the path, not with <stdin>.
  TRun run = RunHost("'" + file + "'", "", FRegistry.Dir());
  EXPECT_EQ(run.Status, 1);
  EXPECT_EQ(run.Out, "");
  EXPECT_EQ(run.Err.rfind(file + ":14: error 0x800401F3: ", 0), 0u) << run.Err;
}

TEST_F(qvdHost, PerUserRegistrationThroughDllInstall) {
  // SetUp has registered the library already. It is removed first, and the failing create proves
  // it is gone, so the success further down can come from the --user registration alone.
  TRun unreg = RunHost(std::string("--unregister '") + QVD_FISCOGOV_PATH + "'", "", FRegistry.Dir());
  ASSERT_EQ(unreg.Status, 0);
  EXPECT_EQ(Run("g = create Fiscogov.qvdGovX\n").Status, 1);
  TRun reg = RunHost(std::string("--register '") + QVD_FISCOGOV_PATH + "' --user", "", FRegistry.Dir());
  ASSERT_EQ(reg.Status, 0) << reg.Err;
  EXPECT_EQ(Run("g = create Fiscogov.qvdGovX\nprint g.Version\n").Out, "3.0.0.0001\n");
  EXPECT_EQ(RunHost("--register /nonexistent/lib.so", "", FRegistry.Dir()).Status, 1);
}

TEST_F(qvdHost, RegistrationSaysWhatItWroteAndWhere) {
  // The host reports the resolved path of the library, so the expected text is built from the
  // canonical one; it would differ if QVD_FISCOGOV_PATH held a link or "..".
  std::string library = std::filesystem::canonical(QVD_FISCOGOV_PATH).string();
  // SetUp registered the same library before, so this also shows that registering again succeeds
  // and still lists what it wrote.
  TRun reg = RunHost(std::string("--register '") + QVD_FISCOGOV_PATH + "'", "", FRegistry.Dir());
  ASSERT_EQ(reg.Status, 0) << reg.Err;
  // The fragments are searched one by one, so neither their order nor further entries in the list
  // matter.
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
  // The heading has to be the first line; of the removed entries, one class is checked as a
  // sample.
  EXPECT_EQ(unreg.Out.rfind("unregistered " + library + " from " + FRegistry.File() + ", removing:\n", 0), 0u)
      << unreg.Out;
  EXPECT_NE(unreg.Out.find("  class Fiscogov.qvdGovUtils"), std::string::npos) << unreg.Out;
  // Creating by an unknown ProgID says which name was missing from which file.
  TRun run = Run("g = create Fiscogov.qvdGovX\n");
  EXPECT_EQ(
      run.Err,
      "<stdin>:1: error 0x800401F3: Invalid class string: ProgID \"Fiscogov.qvdGovX\" is not in the class "
      "registry " +
          FRegistry.File() + "\n");
}

// GZipString and Encrypt are checked by a round trip, as their own output isn't compared.
// ParseString keeps the empty piece, so "a;b;;c" has 4 items, and Item counts from 0, which makes
// Item(3) the "c". The last call has an empty pattern and must fail, hence status 1 after all
// other lines have printed.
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
  // The loader reads both variables when a process starts, so they are set before Run and cleared
  // right after it, which keeps later child processes from writing lists too.
  TRun run = Run("utils = create Fiscogov.qvdGovUtils\n"
                 "call utils.ValidateSchema(\"<NFCom xmlns='http://www.portalfiscal.inf.br/nfcom'/>\", "
                 "\"http://www.portalfiscal.inf.br/nfcom\", \"" QVD_SHARED_DIR
                 "/schemas/nfcom/nfcom_v1.00.xsd\")\n");
  ::unsetenv("LD_DEBUG");
  ::unsetenv("LD_DEBUG_OUTPUT");
  std::string loaded;
  // The loader adds a dot and the process id to the given name, so there is one file per process;
  // they are joined to search them together.
  for (const auto& entry : std::filesystem::directory_iterator(FRegistry.Dir()))
    if (entry.path().filename().string().starts_with("loaded."))
      loaded += ReadTestFile(entry.path().string());
  // The empty NFCom element breaks the schema. The validation error proves that the engine really
  // validated, so the list covers the libraries this work needs.
  EXPECT_NE(run.Err.find("erros no de validação de esquema"), std::string::npos) << run.Err;
  // This is the control for the loop below: with an empty list, the checks for absent libraries
  // would pass without proving anything.
  EXPECT_NE(loaded.find("file=libxml2.so.2 "), std::string::npos) << "the loader's list is not read";
  // The names carry no version number, so any version of these libraries would be found.
  for (const char* library : {"libssl.so", "libcurl.so", "libcpp-httplib.so", "libFiscogovReport.so"})
    EXPECT_EQ(loaded.find(std::string("file=") + library), std::string::npos) << library;
}

// HttpLibs names two back ends in order. The server turns the first connection away, so a status
// of 0 means that the second one was tried and got through. PostSOAP is given the element "Res" in
// "urn:r" and returns its content, so <ok>sim</ok> is printed without the envelope and without
// r:Res.
TEST_F(qvdHost, PostsASoapEnvelopeWithTheConfiguredCertificate) {
  TqvdHttpsTestServer server;
  server.SetDefault({200, "application/soap+xml; charset=utf-8",
                     TqvdHttpsTestServer::Soap12Envelope("<r:Res xmlns:r=\"urn:r\"><ok>sim</ok></r:Res>")});
  server.RefuseClientCertificates(1); // the first back end meets a secure-channel failure
  // The engine checks the server against the test CA given as CaFile and presents the PFX as its
  // own certificate; the subject seen by the server confirms the latter.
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
  // libqvdcom is copied along so that the engine library finds it in the new folder.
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

  // The module is added without registering again, and the same script now succeeds: it is looked
  // for when it is needed, by the engine's own folder, and plays no part in the registration.
  std::filesystem::copy_file(built.parent_path() / "libFiscogovReport.so", folder / "libFiscogovReport.so");
  TRun with = RunHost("-", script, registry.Dir());
  EXPECT_EQ(with.Status, 0) << with.Err;
  EXPECT_EQ(with.Out, "3.0.0.0001\nNota.rtm\n");
}

} // namespace
} // namespace qvd::test
