// Servers files: the shipped data, the address lookup, the configuration check and the automatic refresh
// through the real engine against download servers on 127.0.0.1.
#include <gtest/gtest.h>
#include <httplib.h>
#include <zip.h>

#include <filesystem>
#include <mutex>

#include "qvd/foundation/qvdIniFile.h"
#include "qvdHttpsTestServer.h"
#include "qvdLoopbackServer.h"
#include "qvdNFComFixture.h"
#include "qvdTestPki.h"

namespace qvd::nfcom {
namespace {

namespace fs = std::filesystem;
using test::MessageOf;
using test::WriteFile;

// The build tree must hold the assembled servers files under bin, as these tests read the shipped
// data from there and not from the source folder.
const std::string kShippedHom = std::string(QVD_BINARY_DIR) + "/bin/NFComServidoresHom.ini";
const std::string kShippedProd = std::string(QVD_BINARY_DIR) + "/bin/NFComServidoresProd.ini";
constexpr const char* kStates[] = {"AC", "AL", "AP", "AM", "BA", "CE", "DF", "ES", "GO",
                                   "MA", "MT", "MS", "MG", "PA", "PB", "PR", "PE", "PI",
                                   "RJ", "RN", "RS", "RO", "RR", "SC", "SP", "SE", "TO"};

// Each file is paired with a flag telling whether its addresses must belong to homologation, so
// one set of checks serves both and catches a test address in the production file as well as the
// reverse.
TEST(qvdNFComServidoresData, ShippedFilesNameEveryServiceOfEveryState) {
  for (const auto& [file, homologation] : {std::pair{kShippedHom, true}, std::pair{kShippedProd, false}}) {
    SCOPED_TRACE(file);
    ASSERT_TRUE(fs::exists(file));
    const ::qvd::TqvdIniFile ini(file);
    // The refresh tests below set this same address as the sentinel that a downloaded file must
    // carry.
    EXPECT_EQ(ini.ReadString("NFCOM", "endereco", ""), "https://dfe-portal.svrs.rs.gov.br/Nfcom/Servicos");
    for (const char* uf : kStates) {
      SCOPED_TRACE(uf);
      for (const char* service :
           {"NFComRecepcao", "NFComRecepcaoEvento", "NFComConsulta", "NFComStatusServico"}) {
        const std::string address = ini.ReadString(uf, service, "");
        EXPECT_EQ(address.rfind("https://", 0), 0u) << service;
        EXPECT_NE(address.find(service), std::string::npos);
        // Two spellings mark a homologation host: the word homologacao anywhere in the address, or
        // a host name starting with hnfcom. The "://" ties the second one to the start of the
        // host. In the production file neither may appear.
        const bool homologationHost = address.find("homologacao") != std::string::npos ||
                                      address.find("://hnfcom.") != std::string::npos;
        EXPECT_EQ(homologationHost, homologation) << address;
      }
      // The QR code address gets only the https check, because it need not contain the service's
      // name: the one for MG, pinned below, ends in qrcode.xhtml.
      EXPECT_EQ(ini.ReadString(uf, "NFComConsultaQrCode", "").rfind("https://", 0), 0u);
      EXPECT_FALSE(ini.ReadString(uf, "CadConsulta4Soap", "").empty());
    }
    EXPECT_EQ(ini.ReadString("RS", "NFComRecepcao", ""),
              homologation ? "https://nfcom-homologacao.svrs.rs.gov.br/WS/NFComRecepcao/NFComRecepcao.asmx"
                           : "https://nfcom.svrs.rs.gov.br/WS/NFComRecepcao/NFComRecepcao.asmx");
    // MG has one QR code page for both environments, so the expected value does not depend on the
    // flag.
    EXPECT_EQ(ini.ReadString("MG", "NFComConsultaQrCode", ""),
              "https://portalsped.fazenda.mg.gov.br/portalnfcom/sistema/qrcode.xhtml");
  }
}

// ---- lookups and checks ----

class qvdNFComServidores : public test::TqvdNFComFixture {
protected:
  // The clock is fixed at 3 June 2024, 10:00, before anything else is done with the component. The
  // name of the counts file and the ages of the servers files are worked out from this moment. The
  // two servers files give different addresses for the same service, so a lookup shows which file
  // answered.
  void SetUp() override {
    TqvdNFComFixture::SetUp();
    const auto at = FromDateTime(EncodeDateTime(2024, 6, 3, 10));
    SetNowForTesting([at] { return at; });
    WriteFile(FEnv.App() + "hom.ini", "[PR]\nNFComStatusServico=https://hom/status\n");
    WriteFile(FEnv.App() + "prod.ini", "[PR]\nNFComStatusServico=https://prod/status\n");
    FNFCom->SetUF("PR");
    FNFCom->SetCNPJ("11222333000181");
    FNFCom->SetArquivoServidoresHom("hom.ini");
    FNFCom->SetArquivoServidoresProd("prod.ini");
  }
  // The file name is tied to the date fixed in SetUp; changing that date can change the name under
  // which the counts are written.
  std::string Counted() { return ReadTestFile(FEnv.App() + "Log/diagnosticmode/nfcom/2024-06-2.ini"); }
};

// The lookup takes the file from the environment, the section from the state and the key from the
// service. Section and key match in any case: nfcomstatusservico and [pr] both find their entry. A
// missing key and a missing section raise the same exception, while a missing file raises another.
TEST_F(qvdNFComServidores, AddressOfTheStateInTheFileOfTheEnvironment) {
  EXPECT_EQ(FNFCom->GetWSAddress("NFComStatusServico"), "https://hom/status");
  EXPECT_EQ(FNFCom->GetServersIni().FileName(), FEnv.App() + "hom.ini");
  FNFCom->SetAmbiente(akProducao);
  EXPECT_EQ(FNFCom->GetWSAddress("nfcomstatusservico"), "https://prod/status");
  EXPECT_EQ(FNFCom->GetServersIni().FileName(), FEnv.App() + "prod.ini");
  // The file is read at every lookup.
  WriteFile(FEnv.App() + "prod.ini", "[pr]\nNFComStatusServico=https://prod/novo\n");
  EXPECT_EQ(FNFCom->GetWSAddress("NFComStatusServico"), "https://prod/novo");

  FNFCom->SetAmbiente(akHomologacao);
  EXPECT_EQ(
      MessageOf<EqvdNFComEnderecoNaoEncontradoException>([&] { FNFCom->GetWSAddress("NFComRecepcao"); }),
      "Servidor para NFComRecepcao não definido no arquivo: " + FEnv.App() + "hom.ini");
  // hom.ini has only a [PR] section, so for SP even a service that the file does name is not
  // found.
  FNFCom->SetUF("SP");
  EXPECT_THROW(FNFCom->GetWSAddress("NFComStatusServico"), EqvdNFComEnderecoNaoEncontradoException);
  FNFCom->SetArquivoServidoresHom("falta.ini");
  EXPECT_EQ(
      MessageOf<EqvdNFComArquivoNaoEncontradoException>([&] { FNFCom->GetWSAddress("NFComStatusServico"); }),
      "O arquivo de servidores informado não existe: " + FEnv.App() + "falta.ini");
  // An environment that is neither: the file already open stays; with none open the lookup refuses.
  FNFCom->SetArquivoServidoresHom("hom.ini");
  FNFCom->SetAmbiente(static_cast<TAmbienteKind>(5));
  // The lookup in falta.ini failed, so hom.ini is still the file that was last opened, and the
  // unknown environment 5 leaves it in place.
  EXPECT_EQ(FNFCom->GetServersIni().FileName(), FEnv.App() + "hom.ini");
  TqvdNFCom fresh;
  fresh.SetAmbiente(static_cast<TAmbienteKind>(-1));
  EXPECT_EQ(MessageOf<EqvdNFComCheckConfigException>([&] { fresh.GetServersIni(); }),
            "O Ambiente não pode ser vazio.");
}

// Each case changes one setting of an otherwise valid component and names the exact message
// expected. The CNPJ/CPF check looks at length alone, so 14 letters pass. It counts characters,
// not bytes: the 14 accented letters take 28 bytes in UTF-8 and still pass. A missing production
// file matters only when the environment is production.
TEST_F(qvdNFComServidores, ConfigurationChecksInOrder) {
  const std::string app = FEnv.App();
  // A folder with this name lets the case "hom is a folder" show that existing on disk is not
  // enough; the message then names the path with a trailing "/".
  fs::create_directory(app + "arquivo");
  // No folder can be created below a regular file, which makes um-arquivo/Log a log folder that is
  // sure to fail.
  WriteFile(app + "um-arquivo", "x");
  struct TCase {
    const char* Name;
    std::function<void(TqvdNFCom&)> Change;
    std::string Message; // empty: passes
  } cases[] = {
      {"valid", [](TqvdNFCom&) {}, ""},
      {"UF", [](TqvdNFCom& n) { n.SetUF(""); }, "O campo UF está vazio."},
      {"CNPJ", [](TqvdNFCom& n) { n.SetCNPJ(""); }, "O campo CNPJ está vazio."},
      {"12 digits", [](TqvdNFCom& n) { n.SetCNPJ("123456789012"); },
       "O CNPJ/CPF não possui 14 ou 11 digitos. 123456789012"},
      {"14 letters", [](TqvdNFCom& n) { n.SetCNPJ("ABCDEFGHIJKLMN"); }, ""},
      {"CPF", [](TqvdNFCom& n) { n.SetCNPJ("12345678901"); }, ""},
      {"14 accented", [](TqvdNFCom& n) { n.SetCNPJ("ÁÉÍÓÚÀÈÌÒÙÂÊÎÔ"); }, ""},
      {"hom empty", [](TqvdNFCom& n) { n.SetArquivoServidoresHom(""); },
       "O ArquivoServidoresHom não pode ser vazio."},
      {"prod empty", [](TqvdNFCom& n) { n.SetArquivoServidoresProd(""); },
       "O ArquivoServidoresProd não pode ser vazio."},
      {"environment", [](TqvdNFCom& n) { n.SetAmbiente(static_cast<TAmbienteKind>(-1)); },
       "O Ambiente não pode ser vazio."},
      {"log folder", [&](TqvdNFCom& n) { n.SetDiretorioLog(app + "um-arquivo/Log"); },
       "O diretório para salvar os Logs, é inválido. " + app + "um-arquivo/Log"},
      {"hom missing", [](TqvdNFCom& n) { n.SetArquivoServidoresHom("falta-hom.ini"); },
       "Caminho dos servidores de Homologação inválido. " + app + "falta-hom.ini"},
      {"hom is a folder", [](TqvdNFCom& n) { n.SetArquivoServidoresHom("arquivo"); },
       "Caminho dos servidores de Homologação inválido. " + app + "arquivo/"},
      {"prod missing in homologation", [](TqvdNFCom& n) { n.SetArquivoServidoresProd("falta.ini"); }, ""},
      {"prod missing in production",
       [](TqvdNFCom& n) {
         n.SetArquivoServidoresProd("falta.ini");
         n.SetAmbiente(akProducao);
       },
       "Caminho dos servidores de Produção inválido. " + app + "falta.ini"},
      {"batch size", [](TqvdNFCom& n) { n.SetMaxSizeLoteEnvio(0); },
       "O tamanho máximo para o lote está com valor menor que um."},
  };
  int failures = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // A new component for each case keeps one change from leaking into the next. They share the
    // fixture's program folder, so their counts add up in one file.
    TqvdNFCom nfcom;
    nfcom.SetUF("PR");
    nfcom.SetCNPJ("11222333000181");
    nfcom.SetArquivoServidoresHom("hom.ini");
    nfcom.SetArquivoServidoresProd("prod.ini");
    c.Change(nfcom);
    if (c.Message.empty()) {
      EXPECT_NO_THROW(nfcom.CheckConfig());
    } else {
      EXPECT_EQ(MessageOf<EqvdNFComCheckConfigException>([&] { nfcom.CheckConfig(); }), c.Message);
      // Counted here so that the expected totals below follow the table when a case is added. With
      // 16 cases, 11 of them refused, the file must say 15 checks and 10 exceptions, as the case
      // with the bad log folder is in neither number.
      ++failures;
    }
  }
  // The component whose log folder was refused could not count; all the others did.
  EXPECT_EQ(Counted(), "[DIAGNOSTIC]\r\nCheckConfig=" + std::to_string(std::size(cases) - 1) +
                           "\r\nCheckConfig.EqvdNFComCheckConfigException=" + std::to_string(failures - 1) +
                           "\r\n");
  // The count that could not be written is not lost silently: it leaves a telemetry message in the
  // exception log, and CheckConfig still throws its own configuration error.
  const std::string log = FEnv.ExceptionLog();
  EXPECT_NE(log.find(" - TqvdNFCom : Ocorreu um problema ao enviar dados para telemetria: "),
            std::string::npos);
}

// A log folder that is not there yet is made by the check, which then passes; one that cannot be made is
// refused. Named with and without the trailing "/", as its expansion asks the disk about it only without.
TEST_F(qvdNFComServidores, ConfigurationCheckMakesTheLogFolder) {
  const std::string app = FEnv.App();
  WriteFile(app + "um-arquivo", "x");
  for (const std::string& folder : {app + "nova/Log", app + "outra/Log/"}) {
    SCOPED_TRACE(folder);
    TqvdNFCom nfcom;
    nfcom.SetUF("PR");
    nfcom.SetCNPJ("11222333000181");
    nfcom.SetArquivoServidoresHom("hom.ini");
    nfcom.SetArquivoServidoresProd("prod.ini");
    nfcom.SetDiretorioLog(folder);
    EXPECT_NO_THROW(nfcom.CheckConfig());
    EXPECT_TRUE(fs::is_directory(folder));
    // The same component has just passed the check, so this shows that the folder is examined
    // again at the next call and an earlier success is not remembered.
    nfcom.SetDiretorioLog(app + "um-arquivo/Log");
    EXPECT_EQ(MessageOf<EqvdNFComCheckConfigException>([&] { nfcom.CheckConfig(); }),
              "O diretório para salvar os Logs, é inválido. " + app + "um-arquivo/Log");
  }
}

// ---- the automatic refresh ----

// A plain HTTP server on 127.0.0.1 handing out ZIP archives by path; 404 for the others.
class TArchiveServer {
public:
  TArchiveServer() {
    // The handler runs on the server's threads while the test publishes and counts, so archives
    // and counter are touched only under the lock. A request answered with 404 is counted too.
    FServer.Get(".*", [this](const httplib::Request& aReq, httplib::Response& aRes) {
      std::lock_guard lock(FLock);
      ++FRequests;
      auto found = FArchives.find(aReq.path);
      if (found == FArchives.end())
        aRes.status = 404;
      else
        aRes.set_content(found->second, "application/zip");
    });
    // Started last, once the route is registered; Url depends on it for the port.
    FRun = std::make_unique<::qvd::test::TqvdLoopbackRun>(FServer);
  }
  std::string Url(const std::string& aPath) const {
    return "http://127.0.0.1:" + std::to_string(FRun->Port()) + aPath;
  }
  // Builds a ZIP with a single entry on disk, loads it into memory and deletes it, so nothing is
  // left for Leftovers to find. Publishing to a path again replaces its archive, which is how a
  // test swaps a good archive for a bad one.
  void Publish(const std::string& aPath, const std::string& aEntry, const std::string& aContent,
               const std::string& aWorkDir) {
    const std::string file = aWorkDir + "archive.zip";
    int error = 0;
    zip_t* z = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(z, nullptr);
    // The last argument 0 means libzip neither copies nor frees the buffer. It reads the bytes at
    // zip_close, so aContent must stay alive and unchanged until then.
    zip_source_t* src = zip_source_buffer(z, aContent.data(), aContent.size(), 0);
    ASSERT_GE(zip_file_add(z, aEntry.c_str(), src, ZIP_FL_ENC_UTF_8), 0);
    ASSERT_EQ(zip_close(z), 0);
    std::lock_guard lock(FLock);
    FArchives[aPath] = ReadTestFile(file);
    fs::remove(file);
  }
  int Requests() {
    std::lock_guard lock(FLock);
    return FRequests;
  }

private:
  // Destroyed in reverse: the server stops before what its handler reads goes.
  std::mutex FLock;
  std::map<std::string, std::string> FArchives;
  int FRequests = 0;
  httplib::Server FServer;
  std::unique_ptr<::qvd::test::TqvdLoopbackRun> FRun;
};

// Runs the refresh against a local server, with TMPDIR inside the program folder so that forgotten
// temporary files show up. The usual course of a test is Prepare, then Age to make a file old,
// then UpdateIniServidores, then a look at contents, times, request count and leftovers.
class qvdNFComAtualizacao : public qvdNFComServidores {
protected:
  void SetUp() override {
    qvdNFComServidores::SetUp();
    fs::create_directory(FEnv.App() + "tmp");
    ::setenv("TMPDIR", (FEnv.App() + "tmp").c_str(), 1);
    FNFCom->SetArquivoServidoresHom("NFComServidoresHom.ini");
    FNFCom->SetArquivoServidoresProd("NFComServidoresProd.ini");
    Prepare();
  }
  /// Old servers files, both archives published, both addresses and the sentinel set.
  void Prepare() {
    // Writing a file gives it the real current time, not the test's, so Age must come after
    // Prepare. Tests also call Prepare midway to undo what they broke.
    WriteFile(Prod(), "antigo prod");
    WriteFile(Hom(), "antigo hom");
    ::setenv("QVD_NFCOM_SERVIDORES_PROD_URL", FServer.Url("/nfcomServidoresProd.zip").c_str(), 1);
    ::setenv("QVD_NFCOM_SERVIDORES_HOM_URL", FServer.Url("/nfcomServidoresHom.zip").c_str(), 1);
    ::setenv("QVD_NFCOM_SERVIDORES_SENTINELA", "https://dfe-portal.svrs.rs.gov.br/Nfcom/Servicos", 1);
    FServer.Publish("/nfcomServidoresProd.zip", "NFComServidoresProd.ini", kNovoProd, FEnv.App());
    FServer.Publish("/nfcomServidoresHom.zip", "NFComServidoresHom.ini", kNovoHom, FEnv.App());
  }
  void TearDown() override {
    ::unsetenv("TMPDIR");
    qvdNFComServidores::TearDown();
  }
  std::string Prod() const { return FEnv.App() + "NFComServidoresProd.ini"; }
  std::string Hom() const { return FEnv.App() + "NFComServidoresHom.ini"; }
  /// Sets a file's last change to aMinutes before the test's now.
  void Age(const std::string& aFile, int aMinutes) {
    // Measured from the test's fixed clock, since that is the one the component compares with. The
    // file clock may have another epoch, hence the conversion.
    fs::last_write_time(aFile, fs::file_time_type::clock::from_sys(Now() - std::chrono::minutes(aMinutes)));
  }
  std::chrono::system_clock::time_point Changed(const std::string& aFile) {
    return std::chrono::time_point_cast<std::chrono::system_clock::duration>(
        fs::file_time_type::clock::to_sys(fs::last_write_time(aFile)));
  }
  /// Everything in the program folder apart from the two servers files and what the test itself made.
  std::vector<std::string> Leftovers() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(FEnv.App())) {
      const std::string name = entry.path().filename().string();
      if (name != "NFComServidoresProd.ini" && name != "NFComServidoresHom.ini" && name != "Log" &&
          name != "LogErro" && name != "tmp" && name != "hom.ini" && name != "prod.ini" &&
          name != "secret.key")
        names.push_back(name);
    }
    return names;
  }

  // The key and the address are spelled in another case than the sentinel on purpose: the refresh
  // must accept this file, so the comparison has to ignore case. kNovoHom carries the usual
  // spelling.
  const std::string kNovoProd = "[NFCOM]\nENDERECO=https://dfe-portal.svrs.rs.gov.br/nfcom/servicos\n[PR]\n"
                                "NFComStatusServico=https://novo/prod\n";
  const std::string kNovoHom = "[NFCOM]\nendereco=https://dfe-portal.svrs.rs.gov.br/Nfcom/Servicos\n[PR]\n"
                               "NFComStatusServico=https://novo/hom\n";
  TArchiveServer FServer;
};

TEST_F(qvdNFComAtualizacao, FreshFilesStayAndAnOldOneRefreshesBoth) {
  // 3 * 60 + 59 is 239 minutes, one short of the four-hour limit, so neither file is old and the
  // server gets no request.
  Age(Prod(), 3 * 60 + 59);
  Age(Hom(), 60);
  FNFCom->UpdateIniServidores();
  EXPECT_EQ(FServer.Requests(), 0);
  EXPECT_EQ(ReadTestFile(Prod()), "antigo prod");

  // Exactly 240 minutes already counts as old. Only Hom has reached it, yet both files are
  // fetched, hence two requests.
  Age(Hom(), 4 * 60);
  FNFCom->UpdateIniServidores();
  EXPECT_EQ(FServer.Requests(), 2);
  EXPECT_EQ(ReadTestFile(Prod()), kNovoProd);
  EXPECT_EQ(ReadTestFile(Hom()), kNovoHom);
  // The new files carry the test's time, not the real one, which shows that the component sets it
  // from its own clock.
  const auto now = std::chrono::time_point_cast<std::chrono::seconds>(Now());
  EXPECT_EQ(std::chrono::time_point_cast<std::chrono::seconds>(Changed(Prod())), now);
  EXPECT_EQ(std::chrono::time_point_cast<std::chrono::seconds>(Changed(Hom())), now);
  EXPECT_TRUE(Leftovers().empty()) << Leftovers().front();
  EXPECT_TRUE(fs::is_empty(FEnv.App() + "tmp"));
  EXPECT_EQ(FNFCom->GetWSAddress("NFComStatusServico"), "https://novo/hom");
  // The new times start the next period: no download now.
  FNFCom->UpdateIniServidores();
  EXPECT_EQ(FServer.Requests(), 2);
  // All three calls are counted, including the two that downloaded nothing.
  EXPECT_EQ(Counted(), "[DIAGNOSTIC]\r\nUpdateIniServidores=3\r\n");
}

TEST_F(qvdNFComAtualizacao, MissingFileIsCreatedWithTheOther) {
  fs::remove(Hom());
  // Ten minutes is well within the period, so the missing Hom alone is what causes the download of
  // both.
  Age(Prod(), 10);
  FNFCom->UpdateIniServidores();
  EXPECT_EQ(ReadTestFile(Prod()), kNovoProd);
  EXPECT_EQ(ReadTestFile(Hom()), kNovoHom);
  EXPECT_TRUE(Leftovers().empty());
}

// The pair is replaced as a whole or not at all. In three of the cases the Prod archive is good
// and only Hom fails, so Prod must come back as well, with its old content and its old time. The
// failure must not reach the caller.
TEST_F(qvdNFComAtualizacao, FailedRefreshPutsThePreviousFilesBack) {
  struct TCase {
    const char* Name;
    std::function<void()> Break;
  } cases[] = {
      {"archive without the file",
       [this] { FServer.Publish("/nfcomServidoresHom.zip", "outro.ini", kNovoHom, FEnv.App()); }},
      {"file without the sentinel",
       [this] {
         FServer.Publish("/nfcomServidoresHom.zip", "NFComServidoresHom.ini", "[PR]\nNFComStatusServico=x\n",
                         FEnv.App());
       }},
      {"another sentinel address",
       [] { ::setenv("QVD_NFCOM_SERVIDORES_SENTINELA", "https://outro/Nfcom/Servicos", 1); }},
      {"archive missing",
       [] { ::setenv("QVD_NFCOM_SERVIDORES_HOM_URL", "http://127.0.0.1:1/nfcomServidoresHom.zip", 1); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // Restores archives, addresses and sentinel, so that each case fails only for its own reason.
    Prepare();
    c.Break();
    Age(Prod(), 5 * 60);
    Age(Hom(), 5 * 60);
    const auto before = Changed(Prod());
    EXPECT_NO_THROW(FNFCom->UpdateIniServidores());
    EXPECT_EQ(ReadTestFile(Prod()), "antigo prod");
    EXPECT_EQ(ReadTestFile(Hom()), "antigo hom");
    EXPECT_EQ(Changed(Prod()), before);
    EXPECT_TRUE(Leftovers().empty());
    EXPECT_TRUE(fs::is_empty(FEnv.App() + "tmp"));
    // The times were not reset: the next operation tries again.
    const int requests = FServer.Requests();
    FNFCom->UpdateIniServidores();
    // More requests, not an exact number: in the case with port 1 the Hom download never reaches
    // this server, so the count grows by less there.
    EXPECT_GT(FServer.Requests(), requests);
  }
}

// Backups have names of their own: a file that happens to carry the old fixed backup name is nobody's backup.
TEST_F(qvdNFComAtualizacao, ForeignBackupFileIsLeftAlone) {
  const std::string foreign = FEnv.App() + "bkp_NFComServidoresProd.ini";
  WriteFile(foreign, "de outro processo");
  FServer.Publish("/nfcomServidoresHom.zip", "NFComServidoresHom.ini", "sem sentinela", FEnv.App());
  // Only Prod is made old, which is enough to start the refresh of both; the Hom archive without
  // the sentinel then makes it fail after the backups matter.
  Age(Prod(), 5 * 60);
  FNFCom->UpdateIniServidores();
  EXPECT_EQ(ReadTestFile(Prod()), "antigo prod");
  EXPECT_EQ(ReadTestFile(foreign), "de outro processo");
  Prepare();
  Age(Prod(), 5 * 60);
  FNFCom->UpdateIniServidores();
  EXPECT_EQ(ReadTestFile(Prod()), kNovoProd);
  EXPECT_EQ(ReadTestFile(foreign), "de outro processo");
  // The foreign file is the one leftover allowed, so the component's own backups must be gone
  // after both the failed and the successful refresh.
  EXPECT_EQ(Leftovers(), std::vector<std::string>{"bkp_NFComServidoresProd.ini"});
}

TEST_F(qvdNFComAtualizacao, SecureDownloadFromAnUntrustedServerChangesNothing) {
  // The shared test PKI is made on first use under TMPDIR: it must not land in this test's folder.
  ::unsetenv("TMPDIR");
  ::qvd::test::TqvdTestPki::Shared();
  ::setenv("TMPDIR", (FEnv.App() + "tmp").c_str(), 1);
  ::qvd::test::TqvdHttpsTestServer secure(::qvd::test::TqvdHttpsTestServer::siTestCa, false);
  ::setenv("QVD_NFCOM_SERVIDORES_PROD_URL", secure.Url("/nfcomServidoresProd.zip").c_str(), 1);
  // This fixture does not add the test CA to the trusted roots, so the certificate of the secure
  // server is refused and the refresh ends like any other failed download.
  Age(Prod(), 5 * 60);
  EXPECT_NO_THROW(FNFCom->UpdateIniServidores());
  EXPECT_EQ(ReadTestFile(Prod()), "antigo prod");
  EXPECT_EQ(ReadTestFile(Hom()), "antigo hom");
  EXPECT_TRUE(Leftovers().empty());
}

TEST_F(qvdNFComAtualizacao, SwitchedOffOrWithoutAddressNothingIsFetched) {
  Age(Prod(), 24 * 60);
  FNFCom->SetAtualizarArquivoServidores(false);
  FNFCom->UpdateIniServidores();
  // Switched off, the call returns before it is even counted: no Log folder has appeared.
  EXPECT_FALSE(fs::exists(FEnv.App() + "Log"));
  FNFCom->SetAtualizarArquivoServidores(true);
  ::unsetenv("QVD_NFCOM_SERVIDORES_HOM_URL");
  // Prod is a day old and its address is still set, but with the one for Hom missing neither file
  // is asked for.
  FNFCom->UpdateIniServidores();
  EXPECT_EQ(FServer.Requests(), 0);
  EXPECT_EQ(ReadTestFile(Prod()), "antigo prod");
  // Nor without the files' names (a component that never loaded its settings).
  ::setenv("QVD_NFCOM_SERVIDORES_HOM_URL", FServer.Url("/nfcomServidoresHom.zip").c_str(), 1);
  TqvdNFCom semNomes;
  semNomes.UpdateIniServidores();
  EXPECT_EQ(FServer.Requests(), 0);
  // The call without the Hom address and the one without file names are counted; the switched-off
  // one is not.
  EXPECT_EQ(Counted(), "[DIAGNOSTIC]\r\nUpdateIniServidores=2\r\n");
}

} // namespace
} // namespace qvd::nfcom
