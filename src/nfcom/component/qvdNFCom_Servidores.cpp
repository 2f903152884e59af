#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

#include "qvd/com/qvdComError.h"
#include "qvd/foundation/qvdClock.h"
#include "qvd/foundation/qvdFileStamp.h"
#include "qvd/foundation/qvdFileUtils.h"
#include "qvd/foundation/qvdPaths.h"
#include "qvd/foundation/qvdStrUtils.h"
#include "qvd/nfcom/qvdNFCom.h"
#include "qvd/nfcom/qvdNFComUtils.h"

namespace qvd::nfcom {

namespace {

namespace fs = std::filesystem;
using std::chrono::system_clock;

// Whole hours between now and the file's last change; a missing file counts as changed at the calendar's
// zero date, which makes it very old.
int64_t IdadeEmHoras(const std::string& aArquivo, system_clock::time_point aAgora) {
  system_clock::time_point alterado = FromDateTime(0.0);
  std::error_code ec;
  if (qvdFileExists(aArquivo)) {
    const auto escrito = fs::last_write_time(aArquivo, ec);
    if (!ec)
      alterado =
          std::chrono::time_point_cast<system_clock::duration>(fs::file_time_type::clock::to_sys(escrito));
  }
  const auto diferenca = std::chrono::duration_cast<std::chrono::milliseconds>(aAgora - alterado).count();
  return (diferenca < 0 ? -diferenca : diferenca) / 3600000;
}

std::string PastaDe(const std::string& aArquivo) {
  const std::string pasta = fs::path(aArquivo).parent_path().string();
  return pasta.empty() ? "." : pasta;
}

// A name of its own beside aArquivo, made by the system so that nobody else holds it.
std::string NomeUnico(const std::string& aArquivo, const std::string& aPrefixo, bool aPasta) {
  std::string modelo =
      (fs::path(PastaDe(aArquivo)) / (aPrefixo + fs::path(aArquivo).filename().string() + ".XXXXXX"))
          .string();
  if (!aPasta) {
    const std::string nome = CreateUniqueFile(modelo);
    if (nome.empty())
      throw EqvdException::CreateFmt("Não foi possível criar o arquivo %s", {modelo});
    return nome;
  }
  if (!::mkdtemp(modelo.data()))
    throw EqvdException::CreateFmt("Não foi possível criar a pasta temporária %s", {modelo});
  return modelo;
}

// One servers file during a refresh: where it is, where its download lands and where its backup sits.
struct TArquivoServidores {
  TArquivoServidores(std::string aCaminho, std::string aEndereco)
      : Caminho(std::move(aCaminho)), Endereco(std::move(aEndereco)) {}
  TArquivoServidores(const TArquivoServidores&) = delete;
  TArquivoServidores& operator=(const TArquivoServidores&) = delete;

  std::string Caminho;
  std::string Endereco;
  std::string PastaTemporaria;
  std::string Baixado;
  std::string Copia;

  ~TArquivoServidores() {
    std::error_code ignored;
    if (!Copia.empty())
      fs::remove(Copia, ignored);
    if (!PastaTemporaria.empty())
      fs::remove_all(PastaTemporaria, ignored);
  }
};

} // namespace

std::string EnderecoServidoresProd() {
  return GetEnvOr("QVD_NFCOM_SERVIDORES_PROD_URL", "");
}

std::string EnderecoServidoresHom() {
  return GetEnvOr("QVD_NFCOM_SERVIDORES_HOM_URL", "");
}

std::string EnderecoSentinela() {
  return GetEnvOr("QVD_NFCOM_SERVIDORES_SENTINELA", "");
}

std::string TqvdNFCom::GetWSAddress(const std::string& aServico) {
  // Expanding the servers file's name, finding the file and reading its stamp are one look at it.
  const ::qvd::TqvdOneLookPerName looks;
  ::qvd::TqvdIniFile& ini = GetServersIni();
  std::string address = ini.ReadString(FUF, aServico, "");
  if (address.empty())
    throw EqvdNFComEnderecoNaoEncontradoException::CreateFmt("Servidor para %s não definido no arquivo: %s",
                                                             {aServico, ini.FileName()});
  return address;
}

::qvd::TqvdIniFile& TqvdNFCom::GetServersIni() {
  if (FAmbiente == akProducao)
    LoadIniFile(GetArquivoServidoresProd());
  else if (FAmbiente == akHomologacao)
    LoadIniFile(GetArquivoServidoresHom());
  else if (!FServersIni)
    throw EqvdNFComCheckConfigException("O Ambiente não pode ser vazio.");
  return *FServersIni;
}

void TqvdNFCom::LoadIniFile(const std::string& aFileName) {
  // The getters hand over a name they have expanded: a file found by that name is the one a second
  // expansion would name, and asking the disk again would tell nothing new.
  const bool expanded =
      aFileName.starts_with('/') && aFileName.find('\\') == std::string::npos && qvdFileExists(aFileName);
  const std::string name = expanded ? aFileName : ExpandPath(aFileName);
  if (!expanded && !qvdFileExists(name))
    throw EqvdNFComArquivoNaoEncontradoException::CreateFmt(
        "O arquivo de servidores informado não existe: %s", {name});
  if (!FServersIni || FServersIni->FileName() != name)
    FServersIni = std::make_unique<::qvd::TqvdIniFile>(name);
}

void TqvdNFCom::UpdateIniServidores() {
  if (!FAtualizarArquivoServidores)
    return;
  Operacao({"UpdateIniServidores", nullptr, nullptr, rlDescartar}, [&] {
    const system_clock::time_point agora = Now();
    TArquivoServidores prod{GetArquivoServidoresProd(), EnderecoServidoresProd()};
    TArquivoServidores hom{GetArquivoServidoresHom(), EnderecoServidoresHom()};
    const int64_t idadeProd = IdadeEmHoras(prod.Caminho, agora);
    const int64_t idadeHom = IdadeEmHoras(hom.Caminho, agora);
    // Nothing is downloaded from nowhere, nor to nowhere: without both addresses and both names the files
    // stay as they are.
    if ((idadeProd < 4 && idadeHom < 4) || prod.Endereco.empty() || hom.Endereco.empty() ||
        prod.Caminho.empty() || hom.Caminho.empty())
      return;
    TArquivoServidores* arquivos[] = {&prod, &hom};
    try {
      // Each download lands in a private folder beside its file, under the file's own name (the engine takes
      // the archive's entry of that name), and replaces the file only once both passed the sentinel test.
      for (TArquivoServidores* a : arquivos) {
        a->PastaTemporaria = NomeUnico(a->Caminho, ".", true);
        a->Baixado = (fs::path(a->PastaTemporaria) / fs::path(a->Caminho).filename()).string();
        Gov().UpdateResource(a->Endereco, a->Baixado);
      }
      const std::string sentinela = "endereco=" + EnderecoSentinela();
      for (TArquivoServidores* a : arquivos) {
        if (!Win1252ContainsText(Utils().LoadFromFile(a->Baixado), sentinela))
          throw EqvdException("Arquivo de servidores sem a identificação esperada.");
      }
      for (TArquivoServidores* a : arquivos)
        if (qvdFileExists(a->Caminho)) {
          a->Copia = NomeUnico(a->Caminho, "bkp_", false);
          fs::copy_file(a->Caminho, a->Copia, fs::copy_options::overwrite_existing);
        }
      for (TArquivoServidores* a : arquivos) {
        fs::last_write_time(a->Baixado, fs::file_time_type::clock::from_sys(agora));
        fs::rename(a->Baixado, a->Caminho);
      }
    } catch (const std::exception&) {
      // The previous files come back and the operation goes on with them; the times were not reset, so the
      // next operation tries again.
      for (TArquivoServidores* a : arquivos)
        if (!a->Copia.empty()) {
          std::error_code ignored;
          fs::copy_file(a->Copia, a->Caminho, fs::copy_options::overwrite_existing, ignored);
        }
    }
  });
}

void TqvdNFCom::CheckConfig() {
  SendTelemetryPing("CheckConfig");
  const auto falha = [&](const std::string& aContada, const std::string& aLancada) {
    SendTelemetryException("CheckConfig", "EqvdNFComCheckConfigException", aContada);
    throw EqvdNFComCheckConfigException(aLancada);
  };
  const auto falhaCom = [&](const std::string& aContada, const std::string& aValor) {
    SendTelemetryException("CheckConfig", "EqvdNFComCheckConfigException", aContada);
    throw EqvdNFComCheckConfigException::CreateFmt(aContada + " %s", {aValor});
  };
  if (FUF.empty())
    falha("O campo UF está vazio.", "O campo UF está vazio.");
  if (FCNPJ.empty())
    falha("O campo CNPJ está vazio.", "O campo CNPJ está vazio.");
  const size_t tamanho = com::Utf8ToUtf16(FCNPJ).size(); // characters as the host counts them
  if (tamanho != 14 && tamanho != 11)
    falhaCom("O CNPJ/CPF não possui 14 ou 11 digitos.", FCNPJ);
  // Each name is expanded once, and each servers file looked at once: the expansion asks the disk whether
  // the name is a folder, and that same look tells whether it is a file. Their answers are taken before the
  // log folder is made, which cannot turn either name into a file.
  std::optional<::qvd::TqvdOneLookPerName> looks(std::in_place);
  const std::string hom = GetArquivoServidoresHom();
  if (hom.empty())
    falha("O ArquivoServidoresHom não pode ser vazio.", "O ArquivoServidoresHom não pode ser vazio.");
  const std::string prod = GetArquivoServidoresProd();
  if (prod.empty())
    falha("O ArquivoServidoresProd não pode ser vazio.", "O ArquivoServidoresProd não pode ser vazio.");
  const bool homExiste = qvdFileExists(hom);
  const bool prodExiste = FAmbiente != akProducao || qvdFileExists(prod);
  looks.reset();
  if (FAmbiente != akProducao && FAmbiente != akHomologacao)
    falha("O Ambiente não pode ser vazio.", "O Ambiente não pode ser vazio.");
  if (VersaoManualToStr(FVersaoManual).empty())
    falha("Versao Manual nao pode ser vazio.", "Versao Manual nao pode ser vazio.");
  // The folder's making has just found it there or made it: only a failure there needs another look.
  bool feita = false;
  const std::string log = PastaDeLog(feita);
  std::error_code ec;
  if (!feita && !qvdDirectoryExists(log) && !fs::create_directory(log, ec))
    falhaCom("O diretório para salvar os Logs, é inválido.", log);
  if (!homExiste)
    falhaCom("Caminho dos servidores de Homologação inválido.", hom);
  if (!prodExiste)
    falhaCom("Caminho dos servidores de Produção inválido.", prod);
  if (FMaxSizeLoteEnvio <= 0)
    falha("O tamanho máximo para o lote está com valor menor que um.",
          "O tamanho máximo para o lote está com valor menor que um.");
}

void TqvdNFCom::CheckCertificate() {
  Operacao<EqvdNFComChecaCertificadoException>(
      {"CheckCertificate", nullptr, "EqvdNFComChecaCertificadoException", rlPropriaClasse},
      [&] { Gov().CheckCertificate(); });
}

} // namespace qvd::nfcom
