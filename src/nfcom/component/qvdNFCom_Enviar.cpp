// Sending of a signed document, the batch checks, schema validation by command and the SOAP envelope.
#include <filesystem>
#include <sstream>
#include <utility>

#include "qvd/foundation/qvdEncoding.h"
#include "qvd/foundation/qvdFileStamp.h"
#include "qvd/foundation/qvdRegional.h"
#include "qvd/nfcom/qvdNFCom.h"
#include "qvd/nfcom/qvdNFComGovUtils.h"
#include "qvd/nfcom/qvdNFComUtils.h"
#include "qvdNFComChave.h"
#include "qvdNFComVeredito.h"

namespace qvd::nfcom {

namespace {

constexpr const char* cNamespaceNFCom = "http://www.portalfiscal.inf.br/nfcom";
constexpr const char* cNamespaceNFe = "http://www.portalfiscal.inf.br/nfe";

// The key of a batch names its logs and its temporary key file: its one document must carry "NFCom" and 44
// digits as its Id before it names a file.
std::string ChaveDoLote(const gov::IqvdGovUtilsClient& aUtils, const std::string& aXml) {
  std::vector<std::string> ids;
  if (!aUtils.XPathSelectNodes(aXml, "//*[local-name()=\"infNFCom\"]/@Id", ids, "", true))
    ids.clear();
  // The synchronous service authorises one document per request and answers for that one only: a second
  // document of the batch would never be sent while its key file waited for an answer.
  if (ids.size() > 1)
    throw EqvdNFComCheckParamsException::CreateFmt(
        "O lote possui %s NFCom: o envio síncrono aceita uma única NFCom por lote.",
        {std::to_string(ids.size())});
  for (const std::string& id : ids)
    if (!id.starts_with("NFCom") || !ChaveDeArquivo(id.substr(5)))
      throw EqvdNFComFalhaEsquemaException("ID da nota precisa ter 44 dígitos");
  if (ids.empty())
    throw EqvdNFComFalhaEsquemaException("ID da nota precisa ter 44 dígitos");
  return ids.front().substr(5);
}

// The batch size counts UTF-16 code units, as the limit was always measured.
size_t UnidadesUtf16(const std::string& aText) {
  size_t units = 0;
  for (size_t at = 0; at < aText.size();) {
    // An ASCII run counts its bytes: looked at eight bytes at a time, not one.
    const size_t run = AsciiRunEnd(aText, at);
    units += run - at;
    for (at = run; at < aText.size() && static_cast<unsigned char>(aText[at]) >= 0x80; ++at) {
      const auto c = static_cast<unsigned char>(aText[at]);
      if ((c & 0xC0) != 0x80)
        ++units;
      if (c >= 0xF0)
        ++units; // a character outside the basic plane takes two units
    }
  }
  return units;
}

// A size in thousands of characters in its shortest decimal form ("2048,001", "3000,5", "4000").
std::string TamanhoKB(size_t aUnits) {
  std::string text = FormatFloatBR(static_cast<double>(aUnits) / 1000.0, 3, false);
  while (text.back() == '0')
    text.pop_back();
  if (text.back() == ',')
    text.pop_back();
  return text;
}

} // namespace

std::string TqvdNFCom::EnviarNFCom(const std::string& aXmlNFCom) {
  const TqvdOperacao op{"EnviarNFCom", nullptr, nullptr, rlPropriaClasse};
  // A send expands its settings' names a dozen times: the program's folder is looked for at the first.
  const TqvdPastaDoProgramaNaChamada pasta;
  std::string key, logName, logs;
  return Operacao<EqvdNFComEnviarNFComException>(
      op,
      [&] {
        if (aXmlNFCom.empty())
          throw EqvdNFComCheckParamsException("Favor preencher o parâmetro aXmlNFCom");
        CheckConfig();
        UpdateIniServidores();
        const gov::IqvdGovUtilsClient& utils = Utils();
        key = ChaveDoLote(utils, aXmlNFCom);
        Passo(op, "Chave = " + key);
        // The host's text as it is, not an accent-replaced copy: what is validated, logged and later joined
        // with the protocol is the very document the authority receives.
        Passo(op, "Iniciando validação do lote");
        ValidarLoteParaEnvio(aXmlNFCom);
        logName = utils.GetLogFileName("env-lot", key);
        // The folder is looked for once before the post: the writer makes it again if it goes meanwhile.
        logs = GetDiretorioLog();
        utils.Log(aXmlNFCom, "env-lot", key, logName, logs);
        SaveFileChavesTemporario(logName, key);
      },
      [&] {
        const gov::IqvdGovUtilsClient& utils = Utils();
        std::string nfcom = GetValueTagCompleta("NFCom", aXmlNFCom);
        if (nfcom.empty())
          throw EqvdNFComEnviarNFComException("O lote não contém o elemento NFCom a enviar.");
        const std::string logSinc = utils.GetLogFileName("env-lot-sinc", key);
        // The compression takes the text's 8-bit form: characters beyond ASCII travel as references, so
        // the authority reads the very characters that were signed. The document's copy goes as soon as
        // it is compressed, before the answer and the recipient XML take their own.
        std::string payload = utils.CompressBase64Gz(ReferenciasNumericas(std::exchange(nfcom, {})));
        const std::string envelope = EnveloparSoap(std::exchange(payload, {}), "envioSinc.soap");
        utils.Log(envelope, "env-lot-sinc", key, logSinc, logs);
        Passo(op, "Iniciando comunicação");
        const std::string answer = PostNFCom("NFComRecepcao", envelope);
        // From here on the authority has decided: a local failure must not hide what it decided, and the
        // recipient XML is still attempted when the answer's log cannot be written.
        std::string falha;
        LogDaResposta(answer, "ret-env-lot-sinc", key, &falha, logs);
        Passo(op, "Comunicação realizada");
        try {
          if (ProtocoloAutorizado(answer, key)) {
            Passo(op, "Iniciando geração do XML Destinatário");
            // Folders removed while the answer was awaited are made again: the send's log and its key file
            // are what the recipient XML is built from.
            logs = GetDiretorioLog();
            FixSlash(logs);
            std::error_code ignored;
            if (!std::filesystem::exists(logs + logName, ignored))
              utils.Log(aXmlNFCom, "env-lot", key, logName, GetDiretorioLog());
            // The key file is read once, and its folder, where the recipient XML goes too, looked up once:
            // the recipient XML is built from the send the key file names.
            const std::string destino = IncludeTrailingPathDelimiter(GetDiretorioXmlDestinatario());
            std::string sendLog = GetTempNameLogEnv(key, destino, logs);
            if (sendLog.empty()) {
              SaveFileTemporario(key, logName);
              sendLog = logs + logName;
            }
            GerarXMLDestinatarioDoLog(key, toConsultaSituacao, answer, &sendLog, destino, &aXmlNFCom);
          }
        } catch (const std::exception& e) {
          falha = falha.empty() ? e.what() : falha + " " + e.what();
        }
        if (!falha.empty())
          throw EqvdNFComEnviarNFComException(ComVeredito(falha, VereditoDe(answer, key)));
        return answer;
      });
}

void TqvdNFCom::ValidarLoteParaEnvio(const std::string& aXmlLote) {
  Operacao({"ValidarLoteParaEnvio"}, [&] {
    CheckCertificate();
    ValidarTamanhoArquivoEnvio(aXmlLote);
    ValidaAssinatura(aXmlLote);
    if (FValidarEsquemaAntesEnvio)
      ValidarXMLNFCom(aXmlLote, "ENVIO");
  });
}

void TqvdNFCom::ValidarTamanhoArquivoEnvio(const std::string& aXml) {
  Operacao({"ValidarTamanhoArquivoEnvio"}, [&] {
    if (aXml.empty())
      throw EqvdNFComTamanhoLoteException("O Lote de NFComs informado está vazio");
    const size_t units = UnidadesUtf16(aXml);
    // Strictly greater: a batch of exactly the limit passes.
    if (units > static_cast<size_t>(std::max<int32_t>(FMaxSizeLoteEnvio, 0)) * 1000)
      throw EqvdNFComTamanhoLoteException::CreateFmt(
          "O Lote de NFComs possui %s KB ultrapassando o limite de %s KB.",
          {TamanhoKB(units), std::to_string(FMaxSizeLoteEnvio)});
  });
}

void TqvdNFCom::ValidaAssinatura(const std::string& aXml) {
  try {
    if (Utils().GetValueTag("Signature", aXml, "", 0).empty())
      throw EqvdNFComAssinaturaException("O NFCom não possui assinatura");
  } catch (const EqvdNFComAssinaturaException&) {
    throw;
  } catch (const std::exception&) {
    throw EqvdRIDudAMLInvalidoException("XML inválido");
  }
}

void TqvdNFCom::ValidarXMLNFCom(const std::string& aXml, const std::string& aComando) {
  const std::string uri = aComando == "CONSULTACADASTRO" ? cNamespaceNFe : cNamespaceNFCom;
  const gov::IqvdGovUtilsClient& utils = Utils();
  try {
    utils.ValidateSchema(aXml, uri, GetXSDFileName(aComando));
  } catch (const std::exception& e) {
    FErrosValidador.clear();
    std::istringstream lines(utils.GetValidatorErrors());
    for (std::string line; std::getline(lines, line);) {
      if (!line.empty() && line.back() == '\r')
        line.pop_back();
      if (!line.empty())
        FErrosValidador.push_back(line);
    }
    throw EqvdNFComFalhaEsquemaException(e.what());
  }
}

std::string TqvdNFCom::GetXSDFileName(const std::string& aComando) {
  // Finding the mapping file and reading its stamp are one look at it: nothing here writes.
  const ::qvd::TqvdOneLookPerName looks;
  const std::string mapping = GetMappingFile();
  struct stat info {};
  if (::qvd::LookAt(mapping, info) != 0 || !S_ISREG(info.st_mode))
    throw EqvdNFComArquivoNaoEncontradoException::CreateFmt(
        "Arquivo %s utilizado na validação de esquema, não foi encontrado", {mapping});
  const std::string xsd = TqvdIniFile(mapping).ReadString("ValidarXML", aComando, "");
  if (xsd.empty())
    throw EqvdNFComCheckParamsException::CreateFmt("Não foi encontrado mapeamento de XSD para o comando %s ",
                                                   {aComando});
  return DiretorioEsquemasCompleto() + xsd;
}

std::string TqvdNFCom::EnveloparSoap(const std::string& aPayload, const std::string& aTemplate) {
  return Utils().CleanXml(Format(LoadTemplate(aTemplate), {aPayload}), false);
}

std::string TqvdNFCom::PostNFCom(const std::string& aServico, const std::string& aEnvelope) {
  const gov::IqvdGovXClient& gov = Gov();
  const std::string address = GetWSAddress(aServico);
  const std::string service = std::string(cNamespaceNFCom) + "/wsdl/" + aServico;
  return gov.PostSOAP(address, aEnvelope, service, "nfcomResultMsg", service);
}

void TqvdNFCom::LogDaResposta(const std::string& aResposta, const std::string& aSufixo,
                              const std::string& aChave, std::string* aFalha, const std::string& aPastaLog) {
  try {
    Utils().Log(aResposta, aSufixo, aChave, "", aPastaLog.empty() ? GetDiretorioLog() : aPastaLog);
  } catch (const std::exception& e) {
    if (!aFalha)
      throw;
    *aFalha = e.what();
  }
}

} // namespace qvd::nfcom
