// The control driven by name from the command-line host, as a script in any language would drive it: every
// property read by name, the enumerations written and read back, and a TX2 conversion whose progress events
// the host shows while the member runs.
#include <gtest/gtest.h>

#include "qvdTestHelpers.h"

#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <utility>
#include <vector>

#include "TqvdTempDir.h"
#include "qvd/foundation/qvdStrUtils.h"
#include "qvd/nfcom/ocx/qvdFiscoraTlb.h"
#include "qvdDatasetSample.h"
#include "qvd/transport/qvdCertificate.h"
#include "qvdLocalAuthority.h"
#include "qvdTestPki.h"
#include "qvdTestRegistry.h"
#include "qvdTestToken.h"

namespace qvd::nfcom::ocx {

using namespace ::qvd::com;
namespace {

using TRun = ::qvd::TqvdHostRun;

TRun RunHost(const std::string& aArgs, const std::string& aScript, const std::string& aDir) {
  return ::qvd::RunHostScript(QVD_HOST_PATH, aArgs, aScript, aDir);
}

// Each test registers the libraries in a registry of its own and passes that registry's folder to
// every host run, so the host finds them by name there.
class qvdFiscoraHost : public ::testing::Test {
protected:
  void SetUp() override {
    for (const char* library : {QVD_FISCOGOV_PATH, QVD_FISCODATA_PATH, QVD_FISCORA_PATH}) {
      TRun reg = RunHost(std::string("--register '") + library + "'", "", FRegistry.Dir());
      ASSERT_EQ(reg.Status, 0) << reg.Err;
    }
  }
  // The "-" makes the host read the script from standard input, which is why its error lines start
  // with "<stdin>".
  TRun Run(const std::string& aScript) { return RunHost("-", aScript, FRegistry.Dir()); }
  std::string Prologue() const { return Prologue(FDir.Path()); }
  // The base must end in a slash, since folder names are appended to it directly: with "/t/" the
  // log folder becomes "/t/DiretorioLog/". Tests that expect line numbers count the script's line
  // breaks, so lines may be added here without changing them.
  static std::string Prologue(const std::string& aBase) {
    // Folders in full and no usage counting: the library would otherwise make them beside the host program.
    std::string prologue = "nf = create Fiscora.qvdFiscora\nnf.DiagnosticMode = false\n";
    for (const char* folder :
         {"DiretorioLogErro", "DiretorioLog", "DiretorioTemporario", "DiretorioXmlDestinatario"})
      prologue += "nf." + std::string(folder) + " = \"" + aBase + folder + "/\"\n";
    return prologue;
  }
  /// Sets an environment variable for the host programs the test runs, until the test ends.
  void SetEnv(const char* aName, const std::string& aValue) {
    ::setenv(aName, aValue.c_str(), 1);
    // Only the pointer is kept, so the name must outlive the test; the callers pass literals.
    FEnvSet.push_back(aName);
  }
  // This runs even when an ASSERT ends the test early, so the variables do not reach the next test
  // in the same process.
  void TearDown() override {
    for (const char* name : FEnvSet)
      ::unsetenv(name);
  }
  std::vector<const char*> FEnvSet;

  ::qvd::test::TqvdTestRegistry FRegistry;
  TqvdTempDir FDir;
};

TEST_F(qvdFiscoraHost, EveryPropertyIsReadByName) {
  std::string script = Prologue();
  size_t properties = 0;
  // The script is built from the member table itself, so a property added to the interface is read
  // here without a change to the test.
  for (const TqvdMemberInfo& member : IqvdFiscora::MemberTable())
    if (member.Kind == TqvdMemberKind::mkGet) {
      script += "print nf." + std::string(member.Name) + "\n";
      ++properties;
    }
  TRun run = Run(script);
  ASSERT_EQ(run.Status, 0) << run.Err;
  // Each print ends in one line break, so the count of line breaks shows that no property was
  // skipped. It also requires that no property's value holds a line break of its own.
  EXPECT_EQ(static_cast<size_t>(std::count(run.Out.begin(), run.Out.end(), '\n')), properties) << run.Out;
  EXPECT_NE(run.Out.find("2.1.4.21\n"), std::string::npos);
}

TEST_F(qvdFiscoraHost, EveryMemberIsReachedByName) {
  // Properties are read and written back; operations are called with one argument too many, which the
  // runtime refuses naming the member it found, so none of them runs (printing, mail, sign-in...).
  std::string script = Prologue() + "on error continue\n";
  // The expected error text is built alongside the script, one line for each operation, so that
  // the two stay in step.
  std::string expectedErr;
  std::set<std::string> names;
  for (const TqvdMemberInfo& member : IqvdFiscora::MemberTable()) {
    const std::string name = member.Name;
    names.insert(name);
    if (member.Kind == TqvdMemberKind::mkGet) {
      // The value read goes into a variable named after the property, and the put line writes that
      // same variable back. This counts on the table listing a property's get before its put.
      script += "v" + name + " = nf." + name + "\n";
    } else if (member.Kind == TqvdMemberKind::mkPut) {
      script += "nf." + name + " = v" + name + "\n";
    } else {
      // A function's parameter list includes its result, which a script does not pass, so one is
      // taken off. The loop then runs one step too far on purpose: for two parameters it writes
      // "0, 0, 0", and the error says "takes 2, 3 given".
      size_t count = MemberParams(member).size() - (member.Kind == TqvdMemberKind::mkFunction ? 1 : 0);
      std::string args;
      for (size_t i = 0; i <= count; ++i)
        args += i == 0 ? "0" : ", 0";
      script += "call nf." + name + "(" + args + ")\n";
      // Counted after the call line has been added, so the number of line breaks is that line's
      // own number, starting from one.
      const auto line = std::count(script.begin(), script.end(), '\n');
      expectedErr += "<stdin>:" + std::to_string(line) +
                     ": error 0x8002000E: Invalid number of parameters: " + name + " of IqvdFiscora takes " +
                     std::to_string(count) + ", " + std::to_string(count + 1) + " given\n";
    }
  }
  // A set counts a property's get and put once. The figure has to be changed when a member is
  // added or removed.
  EXPECT_EQ(names.size(), 97u);
  TRun run = Run(script);
  // The script continues after errors, so the host ends with status 0 even though every operation
  // call was refused; the proof is in the error text.
  EXPECT_EQ(run.Status, 0);
  EXPECT_EQ(run.Out, "");
  // The exact comparison also covers the properties: a get or put that failed would add a line
  // that is not expected.
  EXPECT_EQ(run.Err, expectedErr);
}

TEST_F(qvdFiscoraHost, EnumerationValuesRoundTripByName) {
  const struct {
    const char* Property;
    std::vector<int> Values;
  } cases[] = {{"Ambiente", {1, 2}},        {"ModoOperacao", {0, 1}},
               {"VersaoManual", {0}},       {"TipoCertificado", {0, 1, 2, 3, 4}},
               {"ModeloImpressao", {1, 2}}, {"EmailUseTLS", {0, 1, 2, 3}}};
  std::string script = Prologue();
  std::string expected;
  for (const auto& c : cases)
    for (int value : c.Values) {
      // Each value is written and read back at once, before the next one replaces it, and must
      // come back as its number and not as a name.
      script +=
          "nf." + std::string(c.Property) + " = " + std::to_string(value) + "\nprint nf." + c.Property + "\n";
      expected += std::to_string(value) + "\n";
    }
  TRun run = Run(script);
  ASSERT_EQ(run.Status, 0) << run.Err;
  EXPECT_EQ(run.Out, expected);
}

TEST_F(qvdFiscoraHost, Tx2ConversionShowsItsProgressEvents) {
  const std::string tx2 = FDir.Path() + "nota.tx2";
  // Binary mode keeps the sample's line breaks as they are.
  std::ofstream(tx2, std::ios::binary) << dataset::test::TSampleSteps().Tx2("9");
  // The property takes the folder above the one the build names, so the parent is passed.
  const std::string esquemas = std::filesystem::path(QVD_ESQUEMAS_DIR).parent_path().string();
  // The events line comes before the conversion, since the host must be listening before the
  // member runs. "fim" is printed between the call and its result, to mark where the events have
  // to end.
  TRun run =
      Run(Prologue() + "events nf \"{4C1535CB-EC57-4A27-A7D5-5935C5F28F84}\"\nnf.DiretorioEsquemas = \"" +
          esquemas + "\"\nlote = nf.ConverterTx2ParaXml(\"" + tx2 + "\")\nprint \"fim\"\nprint lote\n");
  ASSERT_EQ(run.Status, 0) << run.Err;
  // Only the start of the path is checked, so the mapping file's own name is left open.
  EXPECT_NE(run.Out.find("event 901: ConverterTx2ParaXml: MappingFileName = " + esquemas), std::string::npos)
      << run.Out;
  // The last event must be directly followed by "fim". Events held back until after the call would
  // come later than that and fail here.
  const size_t last = run.Out.find("event 901: ConverterTx2ParaXml: Conversão finalizada\nfim\n");
  ASSERT_NE(last, std::string::npos) << run.Out;
  // Skips "fim" and its line break, four characters, to reach the batch that print wrote.
  const std::string lote = run.Out.substr(run.Out.find("fim\n") + 4);
  EXPECT_EQ(Canonical(lote), Canonical(dataset::test::ExpectedBatch("9")));
}

TEST_F(qvdFiscoraHost, ATraceOfCallsShowsNoSecret) {
  const std::string trace = FDir.Path() + "trace.txt";
  // The variable reaches the host through the environment it inherits, so it has to be set before
  // the run.
  SetEnv("QVD_COM_TRACE", trace);
  // Each value is distinctive text, so that finding it anywhere in the trace can only mean that it
  // was written there.
  const struct {
    const char* Property;
    const char* Value;
  } secrets[] = {{"SenhaCertificado", "pfx-s3gr3d0"},      {"PinCode", "pin-4321"},
                 {"SenhaProxy", "proxy-s3gr3d0"},          {"SenhaEmail", "smtp-s3gr3d0"},
                 {"EmailClientSecret", "cliente-s3gr3d0"}, {"EmailRefreshToken", "refresh-t0k3n"},
                 {"EmailAccessToken", "access-t0k3n"}};
  // The CNPJ is no secret and serves as the control: its value must appear in the trace, which
  // shows that arguments are traced and that the secrets are masked one by one.
  std::string script = Prologue() + "nf.CNPJ = \"11222333000181\"\n";
  std::string expected;
  for (const auto& c : secrets) {
    script += "nf." + std::string(c.Property) + " = \"" + c.Value + "\"\nprint nf." + c.Property + "\n";
    expected += std::string(c.Value) + "\n";
  }
  TRun run = Run(script);
  ASSERT_EQ(run.Status, 0) << run.Err;
  EXPECT_EQ(run.Out, expected); // the host itself still reads every value it wrote

  const std::string text = ::qvd::ReadTestFile(trace);
  EXPECT_NE(text.find("IqvdFiscora.put_CNPJ(\"11222333000181\") -> 0x00000000 S_OK\n"), std::string::npos)
      << text;
  // Three checks for each secret: the put shows *** as its argument, the get shows *** as its
  // result, and the value is nowhere else in the trace.
  for (const auto& c : secrets) {
    EXPECT_NE(text.find("IqvdFiscora.put_" + std::string(c.Property) + "(***) -> 0x00000000 S_OK\n"),
              std::string::npos)
        << c.Property << "\n"
        << text;
    EXPECT_NE(text.find("IqvdFiscora.get_" + std::string(c.Property) + "() -> 0x00000000 S_OK: ***\n"),
              std::string::npos)
        << c.Property;
    EXPECT_EQ(text.find(c.Value), std::string::npos) << c.Value;
  }
}

TEST_F(qvdFiscoraHost, CertificateNamesAreJoinedByAnyOneCharacter) {
  // The authority and the token are shared with other tests, so what is imported here has to be
  // taken out again.
  auto& pki = ::qvd::test::TqvdTestPki::Shared();
  auto& token = ::qvd::test::TqvdTestToken::Shared();
  ::qvd::test::TqvdTestCertRequest request;
  request.FileStem = "loja-aspas";
  // The name holds a double quote, which forces quoting, and "§", which is one character but two
  // bytes in UTF-8, so a delimiter measured in bytes would be refused.
  request.CommonName = "Loja \"Boa\" § Cia";
  request.Organization = "Loja";
  const ::qvd::test::TqvdTestIdentity loja = pki.Issue(request, &pki.Ca());
  token.Import(pki.Issuer(), "a1");
  token.Import(loja, "a2");
  SetEnv("QVD_PKCS11_TOKEN", ::qvd::test::TqvdTestToken::kLabel);
  SetEnv("QVD_PKCS11_PIN", ::qvd::test::TqvdTestToken::kUserPin);
  // Three delimiters are accepted, then three refused: an empty one, one of two characters, and a
  // single four-byte UTF-8 sequence. The refusals come last, after "on error continue", so that
  // the host goes on past them.
  const std::string script = Prologue() +
                             "print nf.ListarCertificados(\"|\")\nprint nf.ListarCertificados(\",\")\n"
                             "print nf.ListarCertificados(\"§\")\non error continue\n"
                             "print nf.ListarCertificados(\"\")\nprint nf.ListarCertificados(\"||\")\n"
                             "print nf.ListarCertificados(\"\xF0\x9F\x98\x80\")\n";
  TRun run = Run(script);
  // The certificates go before the first assertion, so a failing one cannot leave them in the
  // shared token.
  token.Delete("a1");
  token.Delete("a2");
  ASSERT_EQ(run.Status, 0) << run.Err;

  // The subjects hold ", " between their parts; the shop's holds a double quote and a "§" too.
  auto subject = [](const ::qvd::test::TqvdTestIdentity& aIdentity) {
    // X509_dup makes a separate certificate for the temporary wrapper to own, so the identity
    // keeps its own.
    return ::qvd::TqvdCertificate(::qvd::TqvdX509Ptr(X509_dup(aIdentity.Cert.get())), nullptr).SubjectText();
  };
  const std::string empresa = subject(pki.Issuer());
  const std::string lojaNome = subject(loja);
  // The quoted form of the name: a quote at each end and each inner quote doubled, so "Boa" is
  // written ""Boa"". What follows the first comma is taken from the real subject.
  const std::string lojaCitada = "\"CN=Loja \"\"Boa\"\" § Cia" + lojaNome.substr(lojaNome.find(',')) + "\"";
  std::vector<std::string> lines;
  // Cuts the output at each line break; text after the last one would be left out.
  for (size_t at = 0, next; (next = run.Out.find('\n', at)) != std::string::npos; at = next + 1)
    lines.push_back(run.Out.substr(at, next - at));
  // Three lines and not six, because a refused call prints nothing to standard output.
  ASSERT_EQ(lines.size(), 3u) << run.Out;
  // The store's order is the token's: take it from the first list and hold the others to it.
  const bool empresaPrimeiro = lines[0].rfind("CN=EMPRESA", 0) == 0;
  // Joins the two names in the order found in the first list.
  auto junta = [&](const std::string& aEmpresa, const std::string& aLoja, const std::string& aDelimitador) {
    return empresaPrimeiro ? aEmpresa + aDelimitador + aLoja : aLoja + aDelimitador + aEmpresa;
  };
  EXPECT_EQ(lines[0], junta(empresa, lojaCitada, "|"));
  // With a comma the issuer's name needs quotes too, because the delimiter occurs inside it. With
  // "|" or "§" it stays bare, while the shop's name is quoted each time for its double quotes.
  EXPECT_EQ(lines[1], junta("\"" + empresa + "\"", lojaCitada, ","));
  EXPECT_EQ(lines[2], junta(empresa, lojaCitada, "§"));
  // The three refusals are the script's last three lines.
  const auto last = std::count(script.begin(), script.end(), '\n');
  // The script ends in a line break, so the count of line breaks is the number of its last line,
  // and the three refusals fall on that line and the two before it.
  auto refused = [](long aLine) {
    return "<stdin>:" + std::to_string(aLine) +
           ": error 0x8000FFFF: O delimitador deve ser um único caracter!\n";
  };
  EXPECT_EQ(run.Err, refused(last - 2) + refused(last - 1) + refused(last));
}

// A store that cannot be opened tells the host what to set; a store that opens answers a name it does not
// hold with False.
TEST_F(qvdFiscoraHost, CertificateStoreNamesWhatToConfigureAndRemovingAnUnknownNameIsFalse) {
  auto& token = ::qvd::test::TqvdTestToken::Shared();
  // A token folder with nothing in it and a configuration pointing there: the module loads but has
  // no initialised token.
  const std::string semTokens = FDir.Path() + "sem-tokens/";
  std::filesystem::create_directories(semTokens + "tokens");
  ::qvd::test::WriteTestFile(semTokens + "softhsm2.conf", "directories.tokendir = " + semTokens + "tokens\n");
  // Both calls have to reach the store, so each must fail with the same message, and neither print
  // writes anything.
  const std::string calls = "on error continue\nprint nf.ListarCertificados(\"|\")\n"
                            "print nf.RemoverCertificado(\"CN=Ninguem\")\n";
  const std::string configure = "Configure o repositório de certificados nas variáveis de ambiente "
                                "QVD_PKCS11_MODULE (módulo PKCS#11), QVD_PKCS11_TOKEN (rótulo do token) e "
                                "QVD_PKCS11_PIN (PIN do usuário do token).";
  // One variable each, the others as the test token left them.
  const struct {
    const char* Variavel;
    std::string Valor;
    std::string Causa;
  } lojas[] = {
      {"SOFTHSM2_CONF", semTokens + "softhsm2.conf",
       "Nenhum token PKCS#11 inicializado no módulo \"/usr/lib/softhsm/libsofthsm2.so\"."},
      {"QVD_PKCS11_MODULE", FDir.Path() + "nenhum.so",
       "Não foi possível carregar o módulo PKCS#11 \"" + FDir.Path() + "nenhum.so\"."},
      {"QVD_PKCS11_TOKEN", "NENHUM",
       "Token PKCS#11 \"NENHUM\" não encontrado no módulo \"/usr/lib/softhsm/libsofthsm2.so\"."},
  };
  for (const auto& loja : lojas) {
    SCOPED_TRACE(loja.Variavel);
    // SetEnv is not used here, because TearDown would remove the variable, while the next case and
    // the shared token need its former value back.
    const char* antes = std::getenv(loja.Variavel);
    // Copied into a string at once, since the pointer from getenv may no longer be valid after
    // setenv.
    const std::string valorAntes = antes ? antes : "";
    ::setenv(loja.Variavel, loja.Valor.c_str(), 1);
    TRun run = Run(Prologue() + calls);
    // Restored before the assertions, so a failure in one case does not disturb what follows. A
    // variable that was not set before is removed, not set to empty.
    if (antes)
      ::setenv(loja.Variavel, valorAntes.c_str(), 1);
    else
      ::unsetenv(loja.Variavel);
    ASSERT_EQ(run.Status, 0) << run.Err;
    EXPECT_EQ(run.Out, "");
    // The host's error lines, past their script-and-line prefix (a PKCS#11 module may write lines of its
    // own).
    std::string erros;
    // Keeps the host's own error lines and cuts them to the message: "<stdin>:9: error 0x8000FFFF:
    // x" becomes "error 0x8000FFFF: x". The line number drops out, so the two calls give identical
    // text.
    for (const std::string& linha : ::qvd::SplitLines(run.Err))
      if (const size_t at = linha.find(": error 0x");
          linha.starts_with("<stdin>:") && at != std::string::npos)
        erros += linha.substr(at + 2) + "\n";
    const std::string erro = "error 0x8000FFFF: " + loja.Causa + " " + configure + "\n";
    EXPECT_EQ(erros, erro + erro);
  }

  // The store listed and removed from is the user's whatever the kind of certificate chosen: a smart card or
  // an Active Directory kind answers from it too.
  const ::qvd::test::TqvdTestIdentity& emissor = ::qvd::test::TqvdTestPki::Shared().Issuer();
  token.Import(emissor, "a1");
  SetEnv("QVD_PKCS11_TOKEN", ::qvd::test::TqvdTestToken::kLabel);
  SetEnv("QVD_PKCS11_PIN", ::qvd::test::TqvdTestToken::kUserPin);
  std::string script = Prologue();
  // For each kind the script lists the store and then tries to remove an unknown name, with and
  // without "CN=". The certificate is listed again for the next kind, which shows that the failed
  // removals took nothing away.
  for (int tipo = 0; tipo <= 4; ++tipo)
    script += "nf.TipoCertificado = " + std::to_string(tipo) +
              "\nprint nf.ListarCertificados(\"|\")\nprint nf.RemoverCertificado(\"CN=Ninguem\")\n"
              "print nf.RemoverCertificado(\"Ninguem\")\n";
  TRun run = Run(script);
  token.Delete("a1");
  ASSERT_EQ(run.Status, 0) << run.Err;
  // An empty error output shows that False is an answer and not an error the host reported.
  EXPECT_EQ(run.Err, "");
  const std::string subject =
      ::qvd::TqvdCertificate(::qvd::TqvdX509Ptr(X509_dup(emissor.Cert.get())), nullptr).SubjectText();
  std::string expected;
  for (int tipo = 0; tipo <= 4; ++tipo)
    expected += subject + "\nFalse\nFalse\n";
  EXPECT_EQ(run.Out, expected);
}

// A value of blanks set in TX2 is the value of the batch's element, as the writer writes it and the XML
// reader reads it back, not an empty element.
TEST_F(qvdFiscoraHost, AValueOfBlanksReachesTheBatchWhole) {
  std::string tx2 = dataset::test::TSampleSteps().Tx2("9");
  // The search includes the line break before the name, so it matches a whole field name at the
  // start of a line and not the end of a longer one.
  const size_t nome = tx2.find("\r\nxNome_dest=");
  ASSERT_NE(nome, std::string::npos);
  // The searched text is 13 characters long, so nome + 13 is where the value starts. It is
  // replaced up to the next line break with a single blank.
  tx2.replace(nome + 13, tx2.find("\r\n", nome + 13) - (nome + 13), " ");
  const std::string arquivo = FDir.Path() + "nota.tx2";
  std::ofstream(arquivo, std::ios::binary) << tx2;
  const std::string esquemas = std::filesystem::path(QVD_ESQUEMAS_DIR).parent_path().string();
  TRun run = Run(Prologue() + "nf.DiretorioEsquemas = \"" + esquemas + "\"\nprint nf.ConverterTx2ParaXml(\"" +
                 arquivo + "\")\n");
  ASSERT_EQ(run.Status, 0) << run.Err;
  EXPECT_NE(run.Out.find("<xNome> </xNome>"), std::string::npos) << run.Out;
}

// The road a scripting host takes, every member reached by name: configuration through the properties, the
// document converted (or taken as it is), signed, sent (100) with its events shown, queried (100), its
// DANFE-COM exported, cancelled (135, with the cancellation's recipient XML) and queried again (101).
TEST_F(qvdFiscoraHost, TheWholeRoadRunsByNameFromEachInputForm) {
  auto& pki = ::qvd::test::TqvdTestPki::Shared();
  // OpenSSL takes its trusted authorities from this file, so the host accepts the local
  // authority's TLS certificate.
  SetEnv("SSL_CERT_FILE", pki.Ca().CertFile);
  SetEnv("QVD_SECRET_KEY_FILE", FDir.Path() + "secret.key");
  // The document's access key: the queries, the cancellation and the names of the recipient XML
  // files all use it.
  const std::string chave = "41250311222333000181620010000001231012345679";
  const std::string sample = ReadTestFile(dataset::test::kSamplePath);
  const size_t start = sample.find("<infNFCom");
  // The closing tag's length is added so that the cut includes the tag: the XML form hands over
  // the whole infNFCom element and nothing around it.
  const size_t end = sample.find("</infNFCom>") + std::string("</infNFCom>").size();
  const std::string esquemas = std::filesystem::path(QVD_ESQUEMAS_DIR).parent_path().string() + "/";
  // Conversao is a printf format with one %s for the document's path. "@" passes the file's
  // content itself, so the XML form goes to signing unconverted, while the other two call a
  // converter with the path.
  const struct {
    const char* Forma;
    std::string Conteudo;
    const char* Conversao;
  } formas[] = {
      {"xml", sample.substr(start, end - start), "lote = @%s\n"},
      {"tx2", dataset::test::TSampleSteps().Tx2("5"), "lote = nf.ConverterTx2ParaXml(\"%s\")\n"},
      {"json", dataset::test::TSampleSteps().Json("6"), "lote = nf.ConverterJsonParaXml(\"%s\")\n"}};
  for (const auto& forma : formas) {
    SCOPED_TRACE(forma.Forma);
    // A fresh authority each time: every form carries the same key.
    ::qvd::test::TqvdLocalAuthority authority;
    const std::string base = FDir.Path() + forma.Forma + "/";
    std::filesystem::create_directories(base);
    // The first servers file lists the local authority for PR; the second has just the section's
    // header, so it names no server.
    std::ofstream(base + "hom.ini") << authority.ServersFile("PR");
    std::ofstream(base + "prod.ini") << "[PR]\n";
    const std::string documento = base + "nota." + forma.Forma;
    std::ofstream(documento, std::ios::binary) << forma.Conteudo;
    // The path and the call around it have to fit in this buffer; snprintf would cut a longer line
    // short.
    char conversao[1024];
    std::snprintf(conversao, sizeof conversao, forma.Conversao, documento.c_str());
    const std::string pdf = base + "danfecom.pdf";
    // Must be the same folder that Prologue sets for DiretorioXmlDestinatario, since the script
    // reads from it the file that sending saved.
    const std::string destinatarios = base + "DiretorioXmlDestinatario/";
    std::string script = Prologue(base) + "events nf \"{4C1535CB-EC57-4A27-A7D5-5935C5F28F84}\"\n";
    const std::pair<const char*, std::string> textos[] = {
        {"UF", "PR"},
        {"CNPJ", "11222333000181"},
        {"ArquivoServidoresHom", base + "hom.ini"},
        {"ArquivoServidoresProd", base + "prod.ini"},
        {"CaminhoCertificado", pki.Issuer().PfxFile},
        {"SenhaCertificado", ::qvd::test::TqvdTestPki::PfxPassword()},
        {"DiretorioEsquemas", esquemas},
        {"DiretorioTemplates", base + "Templates/"},
        {"ModeloRetrato", std::string(QVD_BINARY_DIR) + "/bin/Templates/Vm10/DanfeCom/retrato.rtm"}};
    for (const auto& [propriedade, valor] : textos)
      script += "nf." + std::string(propriedade) + " = \"" + valor + "\"\n";
    // The second object comes from another of the registered libraries and is needed below to pick
    // the protocol number out of the reply.
    script += "nf.Ambiente = 2\nnf.TipoCertificado = 2\nnf.AtualizarArquivoServidores = false\n"
              "nf.ValidarEsquemaAntesEnvio = true\nutils = create Fiscogov.qvdGovUtils\n";
    script += conversao;
    // The steps depend on one another: the cancellation needs the protocol number from the sending
    // reply, and the export reads the recipient XML that sending left on disk. The "== " lines
    // separate the steps' output for the checks below.
    script += "assinado = nf.AssinarNFCom(lote)\nprint \"== envio\"\nretorno = nf.EnviarNFCom(assinado)\n"
              "print retorno\nprint nf.UltimoLogEnvio\n"
              "protocolo = utils.GetValueTag(\"nProt\", retorno, \"\", 0)\n"
              "print \"== consulta\"\nprint nf.ConsultarNFCom(\"" +
              chave +
              "\")\n"
              "call nf.ExportarNFCom(@" +
              destinatarios + chave + "-NFCom.xml, \"\", 1, \"" + pdf +
              "\")\n"
              "print \"== cancelamento\"\nprint nf.CancelarNFCom(\"" +
              chave +
              "\", protocolo, \"Cobrança em duplicidade\", \"2025-03-07T10:00:00\", \"1\", \"\")\n"
              "print \"== consulta\"\nprint nf.ConsultarNFCom(\"" +
              chave + "\")\n";
    TRun run = Run(script);
    ASSERT_EQ(run.Status, 0) << run.Err << run.Out;

    // Each step's output, in order: the events printed while its member ran, then its result.
    std::vector<std::string> passos;
    // Each piece runs from one "== " to just before the next, and adding 3 moves the search past
    // the mark just found. The last piece has no next mark, so its length exceeds what is left and
    // substr takes the rest.
    for (size_t at = 0; (at = run.Out.find("== ", at)) != std::string::npos; at += 3)
      passos.push_back(run.Out.substr(at, run.Out.find("\n== ", at + 3) - at));
    ASSERT_EQ(passos.size(), 4u) << run.Out;
    EXPECT_NE(passos[0].find("event 901: EnviarNFCom: "), std::string::npos) << passos[0];
    EXPECT_NE(passos[0].find("<cStat>100</cStat>"), std::string::npos) << passos[0];
    // The event carries the path of the saved recipient XML first, then its content.
    EXPECT_NE(passos[0].find("event 203: " + destinatarios + chave + "-NFCom.xml | "), std::string::npos);
    EXPECT_NE(passos[0].find("</nfcomProc> | 0\n"), std::string::npos) << passos[0];
    EXPECT_TRUE(passos[0].ends_with("-env-lot.xml")); // the send log's name, kept
    EXPECT_NE(passos[1].find("<cStat>100</cStat>"), std::string::npos) << passos[1];
    // rfind from position 0 tests the start of the file: a PDF begins with this mark.
    EXPECT_EQ(::qvd::ReadTestFile(pdf).rfind("%PDF", 0), 0u);
    EXPECT_NE(passos[2].find("<cStat>135</cStat>"), std::string::npos) << passos[2];
    EXPECT_NE(passos[2].find("event 203: " + destinatarios + chave + "-can.xml | "), std::string::npos)
        << passos[2];
    // The same query that gave 100 before the cancellation must now give 101, which shows that the
    // authority recorded the cancellation.
    EXPECT_NE(passos[3].find("<cStat>101</cStat>"), std::string::npos) << passos[3];
  }
}

} // namespace
} // namespace qvd::nfcom::ocx
