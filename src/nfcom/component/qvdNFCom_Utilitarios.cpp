// TqvdNFCom: the certificate store and the request to the local updater service.
#include <unistd.h>

#include "qvd/foundation/qvdPaths.h"
#include "qvd/nfcom/qvdNFCom.h"
#include "qvd/nfcom/qvdNFComUtils.h"

namespace qvd::nfcom {

namespace {

// The updater service listens on this machine only.
constexpr const char* cEnderecoAtualizador = "http://127.0.0.1:3210/";
constexpr int32_t cTimeoutAtualizador = 1000000000;

// Up to and including the last path separator or drive colon.
std::string PastaDe(const std::string& aArquivo) {
  // "C:\ini\prod.ini" gives "C:\ini\" and "C:prod.ini" gives "C:". A bare "prod.ini" gives an
  // empty string, which the caller takes as no folder to send.
  const size_t at = aArquivo.find_last_of("/\\:");
  return at == std::string::npos ? std::string() : aArquivo.substr(0, at + 1);
}

} // namespace

// The caller owns the list, and its previous content is replaced, not added to. A null pointer is
// refused before the store is asked, though the first progress line has gone out by then.
void TqvdNFCom::ListarCertificados(std::vector<std::string>* aList) {
  DoOnProgress("ListarCertificados: Listando certificados");
  if (!aList)
    throw EqvdNFComCheckParamsException("A lista do certificado não foi instanciada. ");
  *aList = Gov().ListCertificates();
  DoOnProgress("ListarCertificados: Certificados listados");
}

bool TqvdNFCom::RemoverCertificado(const std::string& aCertificateName) {
  if (aCertificateName.empty())
    throw EqvdNFComCheckParamsException("Favor informar o nome do certificado");
  return Gov().RemoveCertificate(aCertificateName);
}

std::string TqvdNFCom::RequestAutoUpdaterLocal(const std::string& aVersao, const std::string& aDocumento,
                                               const std::string& aContent, const std::string& aMethod,
                                               const std::string& aURL, int32_t aTimeout, int32_t aPid) {
  return Gov().RequestAutoUpdaterLocal(aVersao, aDocumento, aContent, aMethod, aURL, aTimeout, aPid);
}

// Checks the version, the servers file of the current environment and the two folders, then sends
// the settings to the updater as key=value lines. The result is true when the updater's answer is
// not empty; what the answer says is not examined. Failures inside the try are sent to telemetry
// and thrown on.
bool TqvdNFCom::AtualizarVersao(const std::string& aVersao, TAutoUpdaterNFComOptions aOpcoes) {
  SendTelemetryPing("AtualizarVersao");
  // The folders as the host configured them: resolving them below fills an empty setting with its default.
  const std::string esquemas = FDiretorioEsquemas;
  const std::string templates = FDiretorioTemplates;
  try {
    if (Trim(aVersao).empty())
      throw EqvdNFComAutoUpdaterException("Favor preencher o parâmetro aVersao");
    if (!ValidarVersao(aVersao))
      throw EqvdNFComAutoUpdaterException("Parâmetro aVersao com valor inválido.");
    // A missing production file matters only when the environment is production; the homologation
    // test below mirrors this.
    if (!qvdFileExists(GetArquivoServidoresProd()) && GetAmbiente() == akProducao)
      throw EqvdNFComAutoUpdaterException::CreateFmt(
          "Caminho do arquivo de servidor de Produção inválido. %s", {GetArquivoServidoresProd()});
    if (!qvdFileExists(GetArquivoServidoresHom()) && GetAmbiente() == akHomologacao)
      throw EqvdNFComAutoUpdaterException::CreateFmt(
          "Caminho do arquivo de servidor de Homologação inválido. %s", {GetArquivoServidoresHom()});
    if (!qvdDirectoryExists(GetDiretorioEsquemas()))
      throw EqvdNFComAutoUpdaterException::CreateFmt("Caminho da pasta Esquemas inválido. %s",
                                                     {GetDiretorioEsquemas()});
    if (!qvdDirectoryExists(GetDiretorioTemplates()))
      throw EqvdNFComAutoUpdaterException::CreateFmt("Caminho da pasta Templates inválido. %s",
                                                     {GetDiretorioTemplates()});
    std::string conteudo;
    const auto linha = [&](const std::string& aChave, const std::string& aValor) {
      conteudo += aChave + "=" + aValor + "\r\n";
    };
    // Uses the copy taken at the start, because the getter called by the checks above would return
    // the default. A folder the host never set is thus left out of the request.
    if (!esquemas.empty())
      linha("pastaEsquemas", esquemas);
    if (!templates.empty())
      linha("pastaTemplates", templates);
    // Anything other than homologation takes the production file's folder: "/opt/ini/prod.ini" is
    // sent as "pastaInis=/opt/ini/".
    const std::string pastaInis =
        PastaDe(GetAmbiente() == akHomologacao ? GetArquivoServidoresHom() : GetArquivoServidoresProd());
    if (!pastaInis.empty())
      linha("pastaInis", pastaInis);
    const auto opcao = [&](TAutoUpdaterNFComOption aOpcao) {
      // aOpcoes is a bit set, and each option is tested by its own bit. The three lines below are
      // written whether the option is on or off, as "1" or "0".
      return (aOpcoes & AutoUpdaterOptionBit(aOpcao)) ? "1" : "0";
    };
    linha("reiniciarAplicacao", opcao(auNFComReiniciarAplicacao));
    linha("naoAtualizarRTMs", opcao(auNFComNaoAtualizarRTMs));
    linha("naoMostrarProgresso", opcao(auNFComNaoMostrarProgresso));
    // The process id goes along so that the request names the running application.
    return !RequestAutoUpdaterLocal(aVersao, "NFCOM", conteudo, "GET", cEnderecoAtualizador,
                                    cTimeoutAtualizador, static_cast<int32_t>(::getpid()))
                .empty();
  } catch (const std::exception& e) {
    SendTelemetryException("AtualizarVersao", NomeDaClasse(e), e.what());
    // A bare throw keeps the exception's own type, so the host can still catch
    // EqvdNFComAutoUpdaterException.
    throw;
  }
}

} // namespace qvd::nfcom
