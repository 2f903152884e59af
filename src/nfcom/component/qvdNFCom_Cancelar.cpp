// Cancellation of an authorised document by the event 110111: its checks, its building and signing, and
// the sending of a signed event.
#include "qvd/foundation/qvdXMLConverter.h"
#include "qvd/nfcom/qvdNFCom.h"
#include "qvd/nfcom/qvdNFComUtils.h"
#include "qvdNFComChave.h"
#include "qvdNFComVeredito.h"

namespace qvd::nfcom {

namespace {

constexpr const char* cNamespaceNFCom = "http://www.portalfiscal.inf.br/nfcom";
constexpr const char* cTpEventoCancelamento = "110111";
// Used when the caller passes no offset. Given or default, the offset still goes through the time
// zone check in CheckParamsEvento.
constexpr const char* cFusoHorarioPadrao = "-03:00";

// The issuer's CPF or CNPJ element, its value escaped like every other value of the event.
std::string ElementoEmitente(TVersaoManualNFCom aVersao, const std::string& aCNPJ) {
  // The element's name is cut out of the tag text, from after its first character up to the first
  // closing bracket. With a tag that opens with CNPJ in brackets, the closing one is at index 5,
  // so 4 characters from index 1 give CNPJ.
  const std::string tag = GetTagCnpjCpf(aVersao, aCNPJ);
  const std::string name = tag.substr(1, tag.find('>') - 1);
  return "<" + name + ">" + XmlEscapeText(aCNPJ) + "</" + name + ">";
}

} // namespace

// Runs in two steps under Operacao: the configuration check, then the work itself. A rejection by
// the authority is returned as an ordinary answer, so the caller must read its status. Exceptions
// stand for bad parameters, a failure to build, sign or send, or a local failure after the answer
// came.
std::string TqvdNFCom::CancelarNFCom(const std::string& aChaveNFCom, const std::string& aNumProtocolo,
                                     const std::string& aJustificativa, const std::string& aDHEvento,
                                     const std::string& aSequenciaEvento, const std::string& aFusoHorario) {
  const TqvdOperacao op{"CancelarNFCom", nullptr, "EqvdNFComCancelarEventoException"};
  return Operacao(
      op,
      [&] {
        Passo(op, "Iniciando cancelamento por evento.");
        CheckConfig();
      },
      [&] {
        const std::string fusoHorario = aFusoHorario.empty() ? std::string(cFusoHorarioPadrao) : aFusoHorario;
        // A date and time without offset takes 19 characters, so anything longer is taken to carry
        // its own. For example 2024-05-10T14:30:00 becomes 2024-05-10T14:30:00-03:00, of 25
        // characters, while that longer form passes unchanged.
        const std::string dhEvento = CharLength(aDHEvento) > 19 ? aDHEvento : aDHEvento + fusoHorario;
        // Has to come before the event is built: it proves the key to be 44 digits, and the
        // template below receives the key without escaping.
        CheckParamsEvento(aChaveNFCom, fusoHorario, dhEvento, aSequenciaEvento);
        if (aNumProtocolo.empty())
          throw EqvdNFComEventosException("O Número do Protocolo precisa ser preenchido.");
        // Counted in characters, so an accented letter counts once however many bytes it takes.
        if (CharLength(aJustificativa) < 15)
          throw EqvdNFComCancelarEventoException(
              "A justificativa de cancelamento deve conter mais que 15 caracteres.");

        const gov::IqvdGovUtilsClient& utils = Utils();
        std::string signed_;
        try {
          Passo(op, "Criando XML de cancelamento.");
          // The letters ID, the 6 digits of the event code and the 44 of the key put 52 characters
          // before the sequence.
          const std::string id =
              std::string("ID") + cTpEventoCancelamento + aChaveNFCom + utils.Czro(aSequenciaEvento, 3);
          // The values fill the template by position, so their order must follow its placeholders.
          const std::string infEvento = Format(
              LoadTemplate("evento_cancelar.xml"),
              {XmlEscapeText(id), GetCodeUF(FUF), GetTipoAmbiente(), ElementoEmitente(FVersaoManual, FCNPJ),
               aChaveNFCom, XmlEscapeText(dhEvento), cTpEventoCancelamento, XmlEscapeText(aSequenciaEvento),
               VersaoManualToStr(FVersaoManual), XmlEscapeText(aNumProtocolo),
               XmlEscapeText(aJustificativa)});
          PassoFmt(op, "XML de cancelamento criado. ID=%s", {id});
          // Until this block ends nothing has been sent. Any failure in it, a refused certificate
          // included, becomes a cancellation error with the cause in its text, and the caller may
          // try again.
          signed_ = utils.CleanXml(AssinarEventoNFCom(infEvento), true);
        } catch (const std::exception& e) {
          throw EqvdNFComCancelarEventoException(
              "Houve um problema durante a geração do XML de cancelamento do NFCom. " +
              std::string(e.what()));
        }

        // Holds the text of a failure to log the answer. It is raised only at the end, after a
        // registered cancellation has been stored.
        std::string falha;
        const std::string answer =
            EnviarEvento(aChaveNFCom, "CANCELAMENTO", signed_, "can-env", "can-ret", &falha);
        // Serves the progress message only; whether the cancellation counts as registered is
        // decided by CancelamentoRegistrado.
        const std::string status = utils.GetValueTag("cStat", answer, "infEvento", 0);
        PassoFmt(op, "Status de retorno: %s.", {status});
        // Only the registration of this very cancellation is the recipient's; a rejection, or an answer about
        // anything else, is an answer like any other. A local failure from here on must not hide that the
        // authority registered it.
        try {
          if (CancelamentoRegistrado(answer, aChaveNFCom))
            GerarXMLEventoDestinatarioNFCom(aChaveNFCom, toCancelamento, signed_, answer);
        } catch (const std::exception& e) {
          // When both the logging and the storing failed, the two causes are joined in one message
          // so that neither is lost.
          const std::string causa = falha.empty() ? e.what() : std::string(e.what()) + " " + falha;
          throw EqvdRIDudAMLEventoDestinatarioException(ComVeredito(causa, VereditoDe(answer, aChaveNFCom)));
        }
        // Checked after the storing step, so a log failure costs the caller the returned answer
        // but not the recipient's XML of a registered cancellation.
        if (!falha.empty())
          throw EqvdNFComCancelarEventoException(ComVeredito(falha, VereditoDe(answer, aChaveNFCom)));
        PassoFmt(op, "Terminando o envio do cancelamento. Chave=%s", {aChaveNFCom});
        return answer;
      });
}

// Throws at the first rule broken and returns nothing when all hold. The certificate comes last,
// so a wrong parameter is reported before any trouble with the certificate.
void TqvdNFCom::CheckParamsEvento(const std::string& aChave, const std::string& aFusoHorario,
                                  const std::string& aDataHoraEvento, const std::string& aSequencia) {
  const gov::IqvdGovUtilsClient& utils = Utils();
  if (!utils.ValidateTimeZone(aFusoHorario))
    throw EqvdNFComEventoCheckParamsException(
        "Fuso Horário do evento inválido, o valor deve ser no formato -HH:MM");
  // Two shapes pass: without offset, or with one written with a minus sign. A plus sign matches
  // neither.
  if (!SeguePadrao(aDataHoraEvento, "####-##-##T##:##:##") &&
      !SeguePadrao(aDataHoraEvento, "####-##-##T##:##:##-##:##"))
    throw EqvdNFComEventoCheckParamsException(
        "Formato da data e hora do evento está incorreto. yyyy-mm-ddThh:mm:ss");
  if (Trim(aChave).empty())
    throw EqvdNFComEventoCheckParamsException("A chave da NFCom não pode estar vazio");
  // Counted in characters, so that a key of 44 with a letter beyond ASCII is told it must hold only numbers.
  if (CharLength(aChave) != cTamanhoChave)
    throw EqvdNFComEventoCheckParamsException("A chave da NFCom deve conter exatamente 44 dígitos.");
  // The key names the logs and the stored event: ASCII digits only, whatever else passes as a number.
  if (!ChaveDeArquivo(aChave))
    throw EqvdNFComEventoCheckParamsException("A chave da NFCom deve conter apenas números.");
  // The sequence closes the event's Id, so an empty one is refused before the Id is put together.
  if (aSequencia.empty())
    throw EqvdNFComEventoCheckParamsException("A sequencia do evento não pode ser vazio.");
  CheckCertificate();
}

void TqvdNFCom::ValidarEventoParaEnvio(const std::string& aXmlEvento) {
  const TqvdOperacao op{"ValidarEventoParaEnvio"};
  CheckCertificate();
  Passo(op, "Iniciando validação de esquema e de assinatura do evento de Evento.");
  ValidaAssinatura(aXmlEvento);
  Passo(op, "Validado assinatura do Evento.");
  // The schema check depends on the setting; the signature check above runs in either case.
  if (FValidarEsquemaAntesEnvio)
    ValidarXMLNFCom(aXmlEvento, "EVENTO");
  Passo(op, "Validado o esquema de evento para envio.");
  Passo(op, "Finalizado validação de esquema e de assinatura do evento de Evento.");
}

// Expects an event already signed. It validates, wraps, logs the request, posts it and logs the
// answer, in that order, so an event that fails validation is neither logged nor sent.
std::string TqvdNFCom::EnviarEvento(const std::string& aChave, const std::string& aDescricao,
                                    const std::string& aXmlEvento, const std::string& aSufixoEnvio,
                                    const std::string& aSufixoRetorno, std::string* aFalhaLog) {
  const TqvdOperacao op{"EnviarEvento"};
  PassoFmt(op, "Iniciando envio de evento de %s com a chaveNFCom=%s", {aDescricao, aChave});
  // An empty suffix falls back to a general one; the cancellation passes its own pair, can-env and
  // can-ret.
  const std::string sufixoEnvio = aSufixoEnvio.empty() ? "env-lot" : aSufixoEnvio;
  const std::string sufixoRetorno = aSufixoRetorno.empty() ? "rec" : aSufixoRetorno;
  ValidarEventoParaEnvio(aXmlEvento);
  const gov::IqvdGovUtilsClient& utils = Utils();
  // The signed event goes into the envelope as it is, because a change inside the signed part
  // would break its signature.
  const std::string envelope = Format(LoadTemplate("evento_envio.soap"), {aXmlEvento});
  // Logged before the post, so that the request is on record even when the communication fails.
  utils.Log(envelope, sufixoEnvio, aChave, "", GetDiretorioLog());
  PassoFmt(op, "Enviando evento para o servidor. ChaveNFCom=%s", {aChave});
  const std::string answer = PostNFCom("NFComRecepcaoEvento", envelope);
  // The authority has already decided by now. Handing a logging failure back through aFalhaLog
  // lets CancelarNFCom store the result before it reports the failure.
  LogDaResposta(answer, sufixoRetorno, aChave, aFalhaLog);
  Passo(op, "Comunicação realizada");
  return answer;
}

} // namespace qvd::nfcom
