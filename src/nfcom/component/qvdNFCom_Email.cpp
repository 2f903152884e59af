// E-mail of documents: the attachments (the XML, the DANFE-COM PDF, the host's files), the settings check and
// test, and the OAuth2 sign-in of the mail account.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "qvd/com/qvdComError.h"
#include "qvd/com/qvdStrings.h"
#include "qvd/foundation/qvdPaths.h"
#include "qvd/foundation/qvdStrUtils.h"
#include "qvd/foundation/qvdTextFiles.h"
#include "qvd/foundation/qvdXMLUtils.h"
#include "qvd/nfcom/qvdNFCom.h"
#include "qvd/nfcom/qvdNFComUtils.h"
#include "qvdNFComChave.h"

namespace qvd::nfcom {

namespace {

namespace fs = std::filesystem;

// The 44 characters that name the files of a send. Anything else (a path, a shorter Id) would let the
// document choose where its files land.
std::string ChaveDeNome(const std::string& aId) {
  // A longer Id gives only its tail: "NFCom" plus 44 digits is 49 characters, so the text from
  // position 5 is kept. A shorter text goes whole to the check below.
  const std::string chave = aId.size() >= 44 ? aId.substr(aId.size() - 44) : aId;
  if (!ChaveDeArquivo(chave))
    throw EqvdRIDudAMLInvalidoException("O xml informado é inválido");
  return chave;
}

// A folder of its own (mode 0700) inside the component's temporary folder for one send, removed with
// everything in it when the send ends, whatever way it ends.
class TPastaEnvio {
public:
  // Only the parent path is kept here, and nothing is created, so an operation that fails before
  // its first Caminho() leaves nothing on disk. The path must already end in "/", because the
  // folder's name is appended to it directly.
  explicit TPastaEnvio(const std::string& aPai) : FPai(aPai) {}
  // The error_code form of remove_all matters: an exception leaving a destructor would end the
  // program. An empty FPasta means no folder was made.
  ~TPastaEnvio() {
    std::error_code ignored;
    if (!FPasta.empty())
      fs::remove_all(FPasta, ignored);
  }
  // Two copies would hold the same path, and the first one destroyed would delete the folder under
  // the other.
  TPastaEnvio(const TPastaEnvio&) = delete;
  TPastaEnvio& operator=(const TPastaEnvio&) = delete;

  /// Made on first use; with "/".
  const std::string& Caminho() {
    if (FPasta.empty()) {
      std::error_code ignored;
      // A failure here needs no check of its own, since mkdtemp then fails in the missing parent
      // and raises the error.
      fs::create_directories(FPai, ignored);
      // mkdtemp overwrites the six X in place, so it needs a writable string; afterwards modelo
      // holds the name of the folder really made.
      std::string modelo = FPai + "email.XXXXXX";
      if (!::mkdtemp(modelo.data()))
        throw EqvdNFComException::CreateFmt("Não foi possível criar a pasta temporária %s", {modelo});
      // Set only once the folder exists, so a failed attempt is neither reused by a later call nor
      // deleted by the destructor.
      FPasta = modelo + "/";
    }
    return FPasta;
  }

private:
  std::string FPai;
  std::string FPasta;
};

// UTF-8 with a byte-order mark, CR LF line breaks and a final CR LF: what mail readers on every system open.
void GravarXmlAnexo(const std::string& aXml, const std::string& aArquivo) {
  std::ofstream out(aArquivo, std::ios::binary | std::ios::trunc);
  out << "\xEF\xBB\xBF";
  for (const std::string& line : SplitLines(aXml))
    out << line << "\r\n";
  if (!out)
    throw EqvdNFComException::CreateFmt("Não foi possível criar o arquivo \"%s\".", {aArquivo});
}

} // namespace

std::vector<std::string> TqvdNFCom::GetAnexos(const std::string& aOutros) {
  return Utils().ParseString(aOutros, ",");
}

// Builds the attachment list in a fixed order: the host's files, the XML, then the PDF if asked
// for. The host's files are checked before anything is written, so a missing one stops the send
// early. The result is the paths joined by CR LF, with none after the last, as
// EnviarEmailComAnexos hands them to the engine.
std::string TqvdNFCom::ProcessaAnexos(bool aAnexarPdf, const std::string& aOutros, const std::string& aXml,
                                      const std::string& aArquivoXml, const std::string& aArquivoPdf) {
  DoOnProgress("Processando anexos");
  std::vector<std::string> lista = GetAnexos(aOutros);
  // Blank entries are forgiven only at the two ends of the list. One left between two names stays
  // and fails the check in the loop.
  while (!lista.empty() && EmBranco(lista.front()))
    lista.erase(lista.begin());
  while (!lista.empty() && EmBranco(lista.back()))
    lista.pop_back();
  for (std::string& nome : lista) {
    // Spaces go first, then one pair of quotes, so spaces inside the quotes survive. The loop
    // works by reference: the cleaned name is the one checked and also the one attached.
    nome = std::string(TrimChars(nome, " \t\r\n"));
    if (nome.size() >= 2 && nome.front() == '"' && nome.back() == '"')
      nome = nome.substr(1, nome.size() - 2);
    std::error_code ignored;
    // With an error_code, a path that cannot be examined counts as not found instead of raising a
    // filesystem error. Folders are refused as well.
    if (nome.empty() || !fs::is_regular_file(nome, ignored))
      throw EqvdNFComArquivoNaoEncontradoException::CreateFmt(
          "O arquivo \"%s\" informado nos anexos não foi encontrado", {nome});
  }
  DoOnProgress("Anexando XML");
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
  DoOnProgress("Nome do arquivo temporário de XML = \"" + aArquivoXml + "\"");
  lista.push_back(aArquivoXml);
  GravarXmlAnexo(aXml, aArquivoXml);
  if (aAnexarPdf) {
    DoOnProgress("Anexando DANFCom PDF");
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    DoOnProgress("Nome do arquivo temporário de DANFCom PDF = \"" + aArquivoPdf + "\"");
    ExportarNFCom(aXml, "", fePDF, aArquivoPdf);
    lista.push_back(aArquivoPdf);
  }
  std::string text;
  for (size_t i = 0; i < lista.size(); ++i)
    text += (i ? "\r\n" : "") + lista[i];
  return text;
}

void TqvdNFCom::EnviaEmailXMLNFCom(const std::string& aArquivoXML, const std::string& aOutros,
                                   const std::string& aEmailDestinatario) {
  const TqvdOperacao op{"EnviaEmailXMLNFCom"};
  Operacao(op, [&] {
    DoOnProgress("Iniciando envio de email com os seguintes parâmetros: aArquivoXml=\"" + aArquivoXML +
                 "\", aOutros=\"" + aOutros + "\", aEmailDestinatario=\"" + aEmailDestinatario + "\"");
    std::error_code ignored;
    // The parameter is either a path or the XML itself. A mistyped path is therefore taken as
    // content and ends in the invalid XML error below, not in a missing file error.
    const std::string xml =
        fs::is_regular_file(aArquivoXML, ignored) ? Utils().LoadFromFile(aArquivoXML) : aArquivoXML;
    if (!IsValidXml(xml))
      throw EqvdRIDudAMLInvalidoException("O xml informado é inválido");
    std::string idEvento;
    // The event is looked for first and wins: if infEvento has an Id, infNFCom is not consulted,
    // and idEvento later decides the attachment's name and whether a PDF goes along.
    Utils().XPathSelectSingleNode(xml, "//*[local-name()=\"infEvento\"]/@Id", idEvento, "", true);
    std::string id = idEvento;
    if (idEvento.empty())
      Utils().XPathSelectSingleNode(xml, "//*[local-name()=\"infNFCom\"]/@Id", id, "", true);
    if (id.empty())
      throw EqvdRIDudAMLInvalidoException(
          "O xml informado é inválido pois não contém a tag infEvento nem a tag infNFCom");
    const std::string chave = ChaveDeNome(id);

    // Declared before the send and in the same scope, so the attachments stay on disk until
    // EnviarEmailComAnexos returns or throws.
    TPastaEnvio pasta(GetDiretorioTemporario());
    std::string arquivoXml = pasta.Caminho() + chave + "-NFCom.xml";
    const std::string arquivoPdf = pasta.Caminho() + chave + ".pdf";
    bool anexarPdf = false;
    if (!idEvento.empty()) {
      std::string tpEvento;
      // "110111" gives "-can.xml" and any other type "-enc.xml". An event without tpEvento keeps
      // the "-NFCom.xml" name set above.
      if (Utils().XPathSelectSingleNode(xml, "//*[local-name()=\"tpEvento\"]", tpEvento, "", true))
        arquivoXml = pasta.Caminho() + chave + (tpEvento == "110111" ? "-can.xml" : "-enc.xml");
    } else {
      // The PDF setting is read only for a document; an event leaves anexarPdf false, and
      // arquivoPdf is then never written.
      anexarPdf = GetEmailSettings()->GetAnexarDANFEComPDF();
    }
    EnviarEmailComAnexos(aEmailDestinatario, anexarPdf, aOutros, xml, arquivoXml, arquivoPdf);
  });
}

void TqvdNFCom::EnviaEmailXMLNFCom(const std::string& aChave, TTipoOperacaoNFCom aTipoOperacao,
                                   const std::string& aLogEnvio, const std::string& aLogRetorno,
                                   const std::string& aOutros, const std::string& aEmailDestinatario) {
  const TqvdOperacao op{"EnviaEmailXMLNFCom"};
  Operacao(op, [&] {
    DoOnProgress("Iniciando envio de email com os seguintes parâmetros: aChave=\"" + aChave +
                 "\", aTipoOperacao=\"" + TipoOperacaoToStr(aTipoOperacao) + "\", aOutros=\"" + aOutros +
                 "\", aEmailDestinatario=\"" + aEmailDestinatario + "\"");
    bool anexarPdf = GetEmailSettings()->GetAnexarDANFEComPDF();
    TPastaEnvio pasta(GetDiretorioTemporario());
    std::string xml;
    std::error_code ignored;
    // One log is enough to choose this branch, but both must then load as valid XML. Giving just
    // one does not fall back to the stored file.
    if (!aLogEnvio.empty() || !aLogRetorno.empty()) {
      DoOnProgress(fs::is_regular_file(aLogEnvio, ignored)
                       ? "Log de envio informado = \"" + aLogEnvio + "\""
                       : std::string("Log de envio informado em conteúdo"));
      const std::string envio = Utils().LoadLog(aLogEnvio);
      DoOnProgress(fs::is_regular_file(aLogRetorno, ignored)
                       ? "Log de retorno informado = \"" + aLogRetorno + "\""
                       : std::string("Log de retorno informado em conteúdo"));
      const std::string retorno = Utils().LoadLog(aLogRetorno);
      if (!IsValidXml(envio))
        throw EqvdRIDudAMLInvalidoException("Xml do log de envio é inválido");
      if (!IsValidXml(retorno))
        throw EqvdRIDudAMLInvalidoException("Xml do log de retorno é inválido");
      if (aTipoOperacao == toEnvio) {
        xml = GerarXMLDestinatarioNFCom(aChave, envio, retorno, pasta.Caminho() + "temp.xml");
      } else if (aTipoOperacao == toCancelamento) {
        xml = GerarXMLEventoDestinatarioNFCom(aChave, aTipoOperacao, envio, retorno);
        // Overrides the setting read at the top: a cancellation goes out without a PDF.
        anexarPdf = false;
      } else {
        throw EqvdNFComTipoOperacaoXMLDestinatarioException(
            "Operação não suportada para este método. Operações suportadas: (toEnvio, toCancelamento, "
            "toEncerramento)");
      }
    } else {
      // The key names a file of the recipient-XML folder: it must be a key, not a path.
      const std::string pastaXml = IncludeTrailingPathDelimiter(ExpandPath(GetDiretorioXmlDestinatario()));
      std::string origem;
      // The "-NFCom.xml" name has priority, as origem.empty() stops the search at the first hit. A
      // key that fails the check leaves origem empty and gets the same not found error.
      if (ChaveDeArquivo(aChave))
        for (const std::string& nome : {aChave + "-NFCom.xml", aChave + ".xml"})
          if (origem.empty() && fs::is_regular_file(pastaXml + nome, ignored))
            origem = pastaXml + nome;
      if (origem.empty())
        throw EqvdRIDudAMLInvalidoException::CreateFmt(
            "Xml da NFCom: %s na pasta XMLDestinatário não encontrado.", {aChave});
      // The work goes on from a copy, so the file in the recipient-XML folder is only read. The
      // copy may share its name with the attachment written later, which is harmless because xml
      // is already in memory.
      const std::string copia = pasta.Caminho() + aChave + "-NFCom.xml";
      fs::copy_file(origem, copia, fs::copy_options::overwrite_existing);
      xml = Utils().LoadFromFile(copia);
    }
    if (!IsValidXml(xml))
      throw EqvdRIDudAMLInvalidoException("O xml montado é inválido");
    // The attachments are named after the reference found in the XML, not after aChave, and it
    // passes the same key check as in the other overload.
    const std::string chave = ChaveDeNome(GetReferenceInfo(xml, aTipoOperacao == toCancelamento));
    const std::string arquivoXml =
        pasta.Caminho() + chave + (aTipoOperacao == toCancelamento ? "-can.xml" : "-NFCom.xml");
    const std::string arquivoPdf = pasta.Caminho() + chave + ".pdf";
    EnviarEmailComAnexos(aEmailDestinatario, anexarPdf, aOutros, xml, arquivoXml, arquivoPdf);
  });
}

// Common end of both EnviaEmailXMLNFCom overloads. Attachments are prepared outside the try, so a
// failure there leaves before the engine is asked to send. Once the send is attempted, the tokens
// are read back whether it works or not. The files themselves are removed by the caller's
// TPastaEnvio, not here.
void TqvdNFCom::EnviarEmailComAnexos(const std::string& aEmailDestinatario, bool aAnexarPdf,
                                     const std::string& aOutros, const std::string& aXml,
                                     const std::string& aArquivoXml, const std::string& aArquivoPdf) {
  const std::string destinatarios =
      aEmailDestinatario.empty() ? GetEmailSettings()->GetEmailDestinatario() : aEmailDestinatario;
  DoOnProgress("Email destinatário escolhido = \"" + destinatarios + "\"");
  const std::string anexos = ProcessaAnexos(aAnexarPdf, aOutros, aXml, aArquivoXml, aArquivoPdf);
  try {
    DoOnProgress("Anexos processados = " + anexos);
    Gov().SendEmail(destinatarios, anexos);
  } catch (...) {
    DoOnProgress("Apagando arquivos temporários");
    OAuth2ReadConfigsFromGov();
    throw;
  }
  DoOnProgress("Apagando arquivos temporários");
  OAuth2ReadConfigsFromGov();
}

// Reports only the first empty field, in the order tested. Port 0 counts as empty, and a password
// is not required when OAuth2 is in use.
void TqvdNFCom::ChecarConfiguracoesEmail() {
  TqvdEmailSettings& mail = *GetEmailSettings();
  const char* vazio = nullptr;
  if (mail.GetServidorSmtp().empty())
    vazio = "ServidorSmtp";
  else if (mail.GetPorta() == 0)
    vazio = "Porta";
  else if (mail.GetUsuario().empty())
    vazio = "Usuário";
  else if (mail.GetSenha().empty() && !mail.GetUseOAuth2())
    vazio = "Senha";
  else if (mail.GetAssunto().empty())
    vazio = "Assunto";
  else if (mail.GetMensagem().empty())
    vazio = "Mensagem";
  if (vazio)
    throw EqvdNFComException::CreateFmt("O campo %s da configuração de e-mail está vazio.", {vazio});
}

// Returns an empty string on success and the error text on failure: standard exceptions, a failed
// settings check included, are reported to the caller as text and not thrown.
std::string TqvdNFCom::TestarEmailConfig() {
  SendTelemetryPing("TestarEmailConfig");
  try {
    ChecarConfiguracoesEmail();
    TqvdEmailSettings& mail = *GetEmailSettings();
    const std::string assunto = mail.GetAssunto(), mensagem = mail.GetMensagem();
    try {
      // The test texts must be in place before Gov() is called, because each Gov() call delivers
      // the component's e-mail settings to the engine.
      mail.SetAssunto("Teste de configuração de e-mail do Componente NFCom");
      mail.SetMensagem("Se você recebeu este email é porque suas configurações estão corretas!");
      Gov().SendEmail(mail.GetEmailDestinatario(), "");
    } catch (...) {
      // The host's own texts are put back on this path too; the rethrow then reaches the outer
      // handler, which turns the error into the returned text.
      mail.SetAssunto(assunto);
      mail.SetMensagem(mensagem);
      OAuth2ReadConfigsFromGov();
      throw;
    }
    mail.SetAssunto(assunto);
    mail.SetMensagem(mensagem);
    OAuth2ReadConfigsFromGov();
    return {};
  } catch (const std::exception& e) {
    const std::string text = std::string("Erro ao testar configurações de email: ") + e.what();
    SendTelemetryException("TestarEmailConfig", NomeDaClasse(e), text);
    return text;
  }
}

std::string TqvdNFCom::OAuth2AuthorizationRequest(const std::string& aRedirectionEndpoint) {
  const std::string result = Gov().OAuth2AuthorizationRequest(aRedirectionEndpoint);
  OAuth2ReadConfigsFromGov();
  return result;
}

// The tokens obtained are held by the engine, so they are copied into the component's settings at
// once; the next Gov() call delivers those settings to the engine again.
void TqvdNFCom::OAuth2AuthCodeToTokens(const std::string& aAuthCode) {
  Gov().OAuth2AuthCodeToTokens(aAuthCode);
  OAuth2ReadConfigsFromGov();
}

void TqvdNFCom::OAuth2ReadConfigsFromGov() {
  // Uses FGov directly, not Gov(), which would create an engine if there were none and push the
  // component's older settings into it before the tokens could be read. Without an engine the
  // settings stay as they are.
  if (!FGov)
    return;
  const gov::IEmailSettingsClient engine = FGov.GetEmailSettings();
  TqvdEmailSettings& mail = *GetEmailSettings();
  mail.SetRefreshToken(engine.GetRefreshToken());
  mail.SetAccessToken(engine.GetAccessToken());
  mail.SetExpireIn(engine.GetExpireIn());
}

} // namespace qvd::nfcom
