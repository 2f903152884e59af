// Recipient XML (nfcomProc, procEventoNFCom), the temporary key files that link a send to its later
// protocol, and the helpers that split a document given together with its cancellation.
#include <libxml/tree.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>

#include "qvd/foundation/qvdFileUtils.h"
#include "qvd/foundation/qvdStrUtils.h"
#include "qvd/foundation/qvdXMLUtils.h"
#include "qvd/foundation/qvdXmlKeptDocument.h"
#include "qvd/nfcom/qvdNFCom.h"
#include "qvd/nfcom/qvdNFComUtils.h"
#include "qvdNFComChave.h"
#include "qvdNFComVeredito.h"

namespace qvd::nfcom {

namespace {

namespace fs = std::filesystem;

constexpr const char* cNamespaceNFCom = "http://www.portalfiscal.inf.br/nfcom";

// A value read back from a key file names a log in the log folder and nothing else.
bool NomeSimples(const std::string& aName) {
  return !aName.empty() && aName != "." && aName != ".." && aName.find_first_of("/\\") == std::string::npos;
}

// A marker the text does not contain, so that swapping it in and back out changes nothing else.
std::string MarcadorAusente(const std::string& aText, const std::string& aBase) {
  std::string marker = aBase;
  for (int i = 0; aText.find(marker) != std::string::npos; ++i)
    marker = aBase + std::to_string(i) + "_";
  return marker;
}

// Where the document element's children lie in a text read without its tree (a signed document's tree is
// many times the text), when the text is libxml2's own writing, the children are all elements and nothing
// follows the document element. A child's markup is then its text, with the declarations of the namespaces
// it takes from the document element added unless it takes none and has no attribute in one.
class TFilhos : public TqvdXmlEvents {
public:
  struct TFilho {
    size_t Inicio = 0, Fim = 0;
    bool SoOTexto = true; // its markup is exactly its text
  };

  explicit TFilhos(std::string_view aText) : FWritten(aText) {}

  void StartElement(const char* aLocalName, const char* aPrefix, const char* aUri,
                    const std::vector<TNamespace>& aNamespaces,
                    const std::vector<TAttribute>& aAttributes) override {
    FWritten.StartElement(aLocalName, aPrefix, aNamespaces, aAttributes);
    const size_t depth = FWritten.Depth();
    if (depth == 1)
      for (const TNamespace& ns : aNamespaces)
        FDaRaiz += std::string(ns.Prefix) + " " + ns.Uri + " ";
    if (depth < 2)
      return;
    if (depth == 2)
      FFilhos.push_back({FWritten.LastStart()});
    const bool soOTexto = FDoFilho.Enter(aPrefix, aUri, aNamespaces, aAttributes);
    FFilhos.back().SoOTexto = FFilhos.back().SoOTexto && soOTexto;
  }
  void EndElement() override {
    const size_t depth = FWritten.Depth();
    FWritten.EndElement();
    if (depth >= 2)
      FDoFilho.Leave();
    if (depth == 2)
      FFilhos.back().Fim = FWritten.At();
    FFim = FFim || depth == 1;
  }
  void Characters(std::string_view aText, bool aCData) override {
    FWritten.Characters(aText, aCData);
    FUsavel = FUsavel && FWritten.Depth() != 1;
  }
  void Comment(std::string_view aText) override {
    FWritten.Comment(aText);
    FUsavel = FUsavel && FWritten.Depth() != 1 && !FFim;
  }
  void ProcessingInstruction(const char*, const char*) override {
    FWritten.ProcessingInstruction();
    FUsavel = FUsavel && FWritten.Depth() != 1 && !FFim;
  }

  bool Usavel() const { return FUsavel && FWritten.Same(); }
  const std::vector<TFilho>& Filhos() const { return FFilhos; }
  /// The prefixes and namespaces the document element declares, which a child's markup may add.
  const std::string& DaRaiz() const { return FDaRaiz; }

private:
  TqvdXmlAsWritten FWritten;
  TqvdXmlNamespacesWithin FDoFilho; // the namespaces of the child being read
  std::vector<TFilho> FFilhos;
  std::string FDaRaiz;
  bool FUsavel = true;
  bool FFim = false;
};

// The XML of the first child of the root element whose XML contains aKey (any case); empty when the text is
// no document or no child holds it.
std::string FilhoComChave(const std::string& aXml, const std::string& aKey) {
  // The key is digits: in a child's markup it is in its text, or whole inside a declaration added to it.
  TFilhos filhos(aXml);
  if (ReadOnThisThread(aXml, filhos) && filhos.Usavel()) {
    const bool naRaiz = ContainsText(filhos.DaRaiz(), aKey);
    bool decidido = true;
    for (const TFilhos::TFilho& filho : filhos.Filhos()) {
      const std::string_view texto = std::string_view(aXml).substr(filho.Inicio, filho.Fim - filho.Inicio);
      if (filho.SoOTexto && ContainsText(texto, aKey))
        return std::string(texto);
      // Its markup is the tree's to write when it may hold the key.
      if (!filho.SoOTexto && (naRaiz || ContainsText(texto, aKey))) {
        decidido = false;
        break;
      }
    }
    if (decidido)
      return {};
  }
  // The document is this call's own, built by this thread's parser (the smaller tree), and its children's
  // markup is written without copying them: the text is a whole signed document.
  TqvdXmlDocumentPtr document;
  try {
    document = LoadOnThisThread(aXml);
  } catch (const std::exception&) {
    return {};
  }
  TqvdXPath xpath(document);
  for (const TqvdXmlNode& child : xpath.GetNode().ChildNodes()) {
    std::optional<std::string> markup;
    if (child.Handle()->type == XML_ELEMENT_NODE)
      markup = StandaloneElementXml(child.Handle(), true);
    const std::string xml = markup ? std::move(*markup) : child.Xml();
    if (ContainsText(xml, aKey))
      return xml;
  }
  return {};
}

// The answer as the builders read it: a file's text or the text itself, out of its SOAP envelope.
std::string TextoDaResposta(const gov::IqvdGovUtilsClient& aUtils, const std::string& aLogConsulta) {
  std::string answer = aUtils.LoadLog(aLogConsulta);
  if (ContainsText(answer, "<soap:Envelope"))
    answer = LimpaEnvelopeSoapRetorno(answer, std::string(cNamespaceNFCom) + "/wsdl/NFComRetRecepcao",
                                      "NFComRetRecepcaoResult");
  return answer;
}

// The text a send log's questions are asked of: aEnviado, the document a send logged and has already asked
// about (the thread keeps its tree), when the log holds exactly it as the log writer writes a text of one
// line, with the line break the writer ends it with. A parse gives both the same content, the break standing
// after the document element; anything else in the log is asked as it is.
const std::string& TextoDasPerguntas(const std::string& aLog, const std::string* aEnviado) {
  if (aEnviado && aLog.size() == aEnviado->size() + 2 && aLog.ends_with("\r\n") &&
      aLog.compare(0, aEnviado->size(), *aEnviado) == 0 && aEnviado->find('\r') == std::string::npos &&
      aEnviado->find('\n') == std::string::npos)
    return *aEnviado;
  return aLog;
}

// A key that names the recipient XML: its length first, then its digits, each with its own message.
void ConfereChave(const std::string& aChave) {
  if (aChave.size() != cTamanhoChave)
    throw EqvdNFComCheckParamsException::CreateFmt("Chave da NFCom deve ter exatamente 44 dígitos: %s",
                                                   {aChave});
  if (!ChaveDeArquivo(aChave))
    throw EqvdNFComCheckParamsException::CreateFmt("Chave da NFCom deve ter somente números: %s", {aChave});
}

} // namespace

// ---- temporary key files ----

void TqvdNFCom::SaveFileChavesTemporario(const std::string& aLogFileName, const std::string& aChave) {
  try {
    // The sender already holds the one key its batch carries: reading the log it has just written back
    // would parse the document a second time to learn the same key.
    if (!aChave.empty()) {
      SaveFileTemporario(aChave, aLogFileName);
      return;
    }
    std::string folder = ExpandPath(GetDiretorioLog());
    FixSlash(folder);
    std::vector<std::string> ids;
    ListaChavesLogEnv(folder + aLogFileName, ids);
    for (const std::string& id : ids)
      SaveFileTemporario(id.size() > 5 ? id.substr(5, 44) : std::string(), aLogFileName);
  } catch (const std::exception& e) {
    throw EqvdNFComChavesTemporariasException("Erro na criação da Chave Temporária, " +
                                              std::string(e.what()));
  }
}

void TqvdNFCom::SaveFileTemporario(const std::string& aChave, const std::string& aLogFileName) {
  if (!ChaveDeArquivo(aChave))
    throw EqvdNFComFalhaEsquemaException("ID da nota precisa ter 44 dígitos");
  std::string folder = GetDiretorioXmlDestinatario();
  FixSlash(folder);
  const std::string name = folder + aChave;
  const std::string text = "env-lot=" + aLogFileName + "\n";
  const auto write = [&] {
    return WriteFileAtomic(name, text, TqvdFileMode::KeptOrNew(0666), TqvdExistingFile::efReplace,
                           TqvdFlush::flCache);
  };
  // The folder is made again only when the write finds it gone: a look before every send costs a call into
  // the kernel of its own.
  bool written = write();
  if (!written) {
    std::error_code ignored;
    fs::create_directories(folder, ignored);
    written = write();
  }
  if (!written)
    throw EqvdNFComChavesTemporariasException("Não foi possível gravar o arquivo " + name);
}

void TqvdNFCom::ListaChavesLogEnv(const std::string& aLogFile, std::vector<std::string>& aLista) {
  const gov::IqvdGovUtilsClient& utils = Utils();
  const std::string text = utils.LoadLog(aLogFile);
  std::vector<std::string> ids;
  if (utils.XPathSelectNodes(text, ".//*[local-name()=\"infNFCom\"]/@Id", ids, "", true))
    for (std::string& id : ids)
      aLista.push_back(std::move(id));
}

std::string TqvdNFCom::GetTempNameLogEnv(const std::string& aChave, std::string aPastaChaves,
                                         std::string aPastaLogs) {
  if (!ChaveDeArquivo(aChave))
    return {};
  if (aPastaChaves.empty())
    aPastaChaves = IncludeTrailingPathDelimiter(GetDiretorioXmlDestinatario());
  std::ifstream file(aPastaChaves + aChave, std::ios::binary);
  if (!file)
    return {};
  std::string value;
  for (std::string line; std::getline(file, line);) {
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    const size_t equals = line.find('=');
    if (equals != std::string::npos && Win1252SameText(line.substr(0, equals), "env-lot")) {
      value = line.substr(equals + 1);
      break;
    }
  }
  if (!NomeSimples(value))
    return {};
  if (aPastaLogs.empty()) {
    aPastaLogs = GetDiretorioLog();
    FixSlash(aPastaLogs);
  }
  return aPastaLogs + value;
}

void TqvdNFCom::DeleteTempFileNameLogEnv(const std::string& aChave, std::string aPastaChaves) {
  if (!ChaveDeArquivo(aChave))
    return;
  if (aPastaChaves.empty())
    aPastaChaves = IncludeTrailingPathDelimiter(GetDiretorioXmlDestinatario());
  std::error_code ignored;
  fs::remove(aPastaChaves + aChave, ignored);
}

// ---- recipient XML of a document ----

std::string TqvdNFCom::GerarXMLDestinatarioNFCom(const std::string& aNumDoc, TTipoOperacaoNFCom aTipo,
                                                 const std::string& aLogConsulta) {
  return GerarXMLDestinatarioDoLog(aNumDoc, aTipo, aLogConsulta, nullptr);
}

std::string TqvdNFCom::GerarXMLDestinatarioDoLog(const std::string& aNumDoc, TTipoOperacaoNFCom aTipo,
                                                 const std::string& aLogConsulta, const std::string* aSendLog,
                                                 const std::string& aPasta, const std::string* aEnviado) {
  const TqvdOperacao op{"GerarXMLDestinatarioNFCom", nullptr,
                        "EqvdNFComTipoOperacaoXMLDestinatarioException"};
  return Operacao(op, [&]() -> std::string {
    PassoFmt(op, "aNumDoc = %s / aTipo = %s", {aNumDoc, TipoOperacaoToStr(aTipo)});
    if (aTipo != toConsultaRecibo && aTipo != toConsultaSituacao)
      throw EqvdNFComTipoOperacaoXMLDestinatarioException(
          "Não é possível gerar o XML destinatário com a operação informada: " + TipoOperacaoToStr(aTipo));
    // The key names the temporary key file and the recipient XML.
    ConfereChave(aNumDoc);
    // The folder is looked up once a call: each look stats it, and the key file and the recipient XML lie
    // in it side by side.
    const std::string folder =
        aPasta.empty() ? IncludeTrailingPathDelimiter(GetDiretorioXmlDestinatario()) : aPasta;
    const std::string sendLog = aSendLog ? *aSendLog : GetTempNameLogEnv(aNumDoc, folder);
    if (aTipo == toConsultaSituacao)
      return GerarDaSituacao(op, aNumDoc, sendLog, aLogConsulta, folder, aEnviado);
    if (sendLog.empty())
      return {};
    const std::string sendText = Utils().LoadLog(sendLog);
    const std::string id = GetReferenceInfo(sendText, false);
    const std::string key = id.size() > 44 ? id.substr(id.size() - 44) : id;
    Passo(op, "Iniciando geração com a chave: " + key);
    const std::string result =
        GerarXMLDestinatarioNFCom(key, sendText, aLogConsulta, folder + key + "-NFCom.xml");
    if (!result.empty()) {
      Passo(op, "XML destinatário gerado");
      DeleteTempFileNameLogEnv(aNumDoc, folder);
    }
    return result;
  });
}

std::string TqvdNFCom::GerarDaSituacao(const TqvdOperacao& aOp, const std::string& aChave,
                                       const std::string& aSendLog, const std::string& aLogConsulta,
                                       const std::string& aPasta, const std::string* aEnviado) {
  const gov::IqvdGovUtilsClient& utils = Utils();
  const std::string answer = TextoDaResposta(utils, aLogConsulta);
  const std::string salvarComo = aPasta + aChave + "-NFCom.xml";
  TqvdVeredito protocolo;
  // Only the document's own granted authorisation is stored; anything else leaves its key file waiting.
  if (!ProtocoloAutorizado(answer, aChave, &protocolo))
    return {};
  std::error_code ignored;
  // Without a key file the recipient XML is built again only when it is missing, from this program's own
  // send logs of the key; a document sent by another program has none.
  if (aSendLog.empty() && fs::exists(salvarComo, ignored))
    return {};
  // A same-key re-send of a changed document leaves the key file pointing at a send the authority never
  // authorised: the send whose digest it holds is looked for among all the key's send logs.
  const auto digest = [&](const std::string& aText) {
    return utils.GetValueTag("DigestValue", aText, "", 0);
  };
  // The chosen send's text, read once: it is what the recipient XML is built from.
  std::string sendText;
  const auto concede = [&](const std::string& aLog) {
    if (!fs::is_regular_file(aLog, ignored))
      return false;
    std::string text = utils.LoadLog(aLog);
    if (digest(TextoDasPerguntas(text, aEnviado)) != protocolo.DigVal)
      return false;
    sendText = std::move(text);
    return true;
  };
  // The key file's own send is the one granted on every send but a same-key re-send: the folder, which a
  // billing cycle fills with millions of logs, is listed only when it is not.
  std::string sendLog;
  if (!aSendLog.empty() && concede(aSendLog))
    sendLog = aSendLog;
  if (sendLog.empty()) {
    std::string logs = GetDiretorioLog();
    FixSlash(logs);
    const std::string suffix = "-" + aChave + "-env-lot.xml";
    std::vector<std::string> own;
    for (const auto& entry : fs::directory_iterator(logs, ignored))
      if (entry.path().filename().string().ends_with(suffix))
        own.push_back(entry.path().string());
    std::sort(own.rbegin(), own.rend()); // time-stamped names: the latest send first
    for (const std::string& candidate : own)
      if (candidate != aSendLog && concede(candidate)) {
        sendLog = candidate;
        break;
      }
  }
  if (sendLog.empty()) {
    if (aSendLog.empty())
      return {};
    throw EqvdNFComCheckParamsException(ComVeredito(
        Format("O digVal encontrado no Xml de Envio %s difere do digVal de processamento %s ",
               {fs::is_regular_file(aSendLog, ignored) ? digest(utils.LoadLog(aSendLog)) : std::string(),
                protocolo.DigVal}),
        VereditoDe(answer, aChave)));
  }
  Passo(aOp, "Iniciando geração com a chave: " + aChave);
  // The answer goes down as it was read here: read again, it would cross into the utilities object and be
  // looked for on the disk a second time.
  const std::string result = GerarXMLDestinatarioDoEnvio(
      aChave, [&] { return std::move(sendText); }, aLogConsulta, salvarComo, aEnviado, &answer, aPasta);
  if (!result.empty())
    Passo(aOp, "XML destinatário gerado");
  return result;
}

std::string TqvdNFCom::GerarXMLDestinatarioNFCom(const std::string& aChaveNFCom, const std::string& aLogEnvio,
                                                 const std::string& aLogConsulta,
                                                 const std::string& aSalvarComo) {
  return GerarXMLDestinatarioDoEnvio(
      aChaveNFCom, [&] { return Utils().LoadLog(aLogEnvio); }, aLogConsulta, aSalvarComo);
}

std::string TqvdNFCom::GerarXMLDestinatarioDoEnvio(const std::string& aChaveNFCom,
                                                   const std::function<std::string()>& aTextoEnvio,
                                                   const std::string& aLogConsulta,
                                                   const std::string& aSalvarComo,
                                                   const std::string* aEnviado, const std::string* aResposta,
                                                   const std::string& aPasta) {
  const TqvdOperacao op{"GerarXMLDestinatarioNFCom", nullptr, "EqvdNFComGerarXMLDestinatarioException"};
  return Operacao(op, [&]() -> std::string {
    const gov::IqvdGovUtilsClient& utils = Utils();
    std::string sendText = aTextoEnvio();
    std::string answer = aResposta ? *aResposta : TextoDaResposta(utils, aLogConsulta);
    const std::string versao = VersaoManualToStr(FVersaoManual);
    ConfereChave(aChaveNFCom);
    if (EmBranco(sendText))
      throw EqvdNFComCheckParamsException("Favor informar o conteúdo/caminho do log de envio");
    if (EmBranco(answer))
      throw EqvdNFComCheckParamsException("Favor informar o conteúdo/caminho do log de consulta");
    if (ContainsText(answer, "<qrCodNFCom>") && !ContainsText(answer, "<qrCodNFCom><![CDATA[")) {
      answer = ReplaceStr(ReplaceStr(answer, "<qrCodNFCom>", "<qrCodNFCom><![CDATA["), "</qrCodNFCom>",
                          "]]></qrCodNFCom>");
    }
    // The protocol stored is the document's own granted authorisation, in the authority's namespace, never
    // merely the first element that mentions the key.
    TqvdVeredito veredito;
    const std::optional<std::string> authorised = ProtocoloAutorizado(answer, aChaveNFCom, &veredito);
    if (!authorised)
      throw EqvdNFComGerarXMLDestinatarioException(
          "Erro ao manipular o log de consulta. Favor verificar o seu conteúdo.");
    if (!utils.CompareDigValLogs(TextoDasPerguntas(sendText, aEnviado), *authorised))
      throw EqvdNFComCheckParamsException(
          ComVeredito(Format("O digVal encontrado no Xml de Envio %s difere do digVal de processamento %s ",
                             {utils.GetValueTag("DigestValue", sendText, "", 0), veredito.DigVal}),
                      VereditoDe(answer, aChaveNFCom)));

    // "&quot;" and "&#39;" would come out of the tree as plain characters; they are kept as they were sent
    // behind markers that the document does not contain, so no text of the document itself is touched.
    const std::string quot = MarcadorAusente(sendText, "$qvdquot_"),
                      apos = MarcadorAusente(sendText, "$qvdapos_");
    // Each whole copy of the document goes once the next is made: a large document is held twice at most.
    std::string marked = ReplaceStr(ReplaceStr(std::exchange(sendText, {}), "&quot;", quot), "&#39;", apos);
    const std::string document = FilhoComChave(std::exchange(marked, {}), aChaveNFCom);
    if (document.empty())
      throw EqvdNFComGerarXMLDestinatarioException(
          "Erro ao manipular o log de envio. Favor verificar o seu conteúdo.");
    std::string protocol = *authorised;
    const std::string ownNamespace = std::string(" xmlns=\"") + cNamespaceNFCom + "\"";
    if (const size_t at = protocol.find(ownNamespace); at != std::string::npos)
      protocol.erase(at, ownNamespace.size());
    if (!ContainsText(protocol, "protNFCom"))
      protocol = Format("<protNFCom versao=\"%s\">%s</protNFCom>", {versao, protocol});

    std::string result = Format(LoadTemplate("envioxml_dest.xml"), {versao, document, protocol});
    result = ReplaceStr(ReplaceStr(result, quot, "&quot;"), apos, "&#39;");
    if (!aSalvarComo.empty()) {
      utils.SaveToFileUtf8(result, aSalvarComo);
      DoOnXmlDestinatario(aSalvarComo, result, tpEnvio);
      // The key file points to the send until the recipient XML lies in its own folder; a copy written
      // anywhere else (the e-mail's temporary one) leaves the link in place. The folder the caller looked
      // up in this call is not looked for again.
      const std::string folder =
          aPasta.empty() ? IncludeTrailingPathDelimiter(GetDiretorioXmlDestinatario()) : aPasta;
      // A name spelt inside the folder's own spelling lies in it without asking the disk (were the folder
      // gone, the key file would be gone with it).
      const bool spelt =
          aSalvarComo.starts_with(folder) && aSalvarComo.find('/', folder.size()) == std::string::npos;
      std::error_code ignored;
      if (spelt || fs::equivalent(fs::path(aSalvarComo).parent_path(), fs::path(folder), ignored))
        DeleteTempFileNameLogEnv(aChaveNFCom, folder);
    }
    return result;
  });
}

// ---- recipient XML of an event ----

std::string TqvdNFCom::GerarXMLEventoDestinatarioNFCom(const std::string& aChaveNFCom,
                                                       TTipoOperacaoNFCom aTipoEvento,
                                                       const std::string& aLogEnv,
                                                       const std::string& aLogRet) {
  const TqvdOperacao op{"GerarXMLEventoDestinatarioNFCom", nullptr,
                        "EqvdRIDudAMLEventoDestinatarioException"};
  return Operacao(op, [&] {
    PassoFmt(op, "Iniciando geração do XML Destinatario de Eventos. Chave=%s", {aChaveNFCom});
    // The key names the stored file.
    if (!ChaveDeArquivo(aChaveNFCom))
      throw EqvdNFComCheckParamsException("A chave deve contem exatamente 44 caracteres.");
    if (aTipoEvento != toCancelamento)
      throw EqvdNFComCheckParamsException(
          "Tipo de Operação informada incorretamente, informar toCancelamento.");
    const gov::IqvdGovUtilsClient& utils = Utils();
    const auto read = [&](const std::string& aLog) {
      std::error_code ignored;
      const std::string text = fs::is_regular_file(aLog, ignored) ? utils.LoadFromFile(aLog) : aLog;
      return utils.CleanXml(text, false);
    };
    const std::string evento = read(aLogEnv), retorno = read(aLogRet);
    // Only a registered cancellation of this very document is stored: anything else would replace (or
    // stand in for) the proof that it was cancelled.
    if (!EventoDeCancelamento(evento, aChaveNFCom))
      throw EqvdNFComCheckParamsException::CreateFmt("O evento informado não é o cancelamento da NFCom %s.",
                                                     {aChaveNFCom});
    if (!CancelamentoRegistrado(retorno, aChaveNFCom))
      throw EqvdNFComCheckParamsException::CreateFmt(
          "O retorno informado não registra o cancelamento da NFCom %s (retEventoNFCom com tpEvento 110111, "
          "cStat 135 e nProt).",
          {aChaveNFCom});
    const std::string result = Format(LoadTemplate("eventoxml_dest.xml"), {evento, retorno});
    std::string folder = GetDiretorioXmlDestinatario();
    FixSlash(folder);
    const std::string fileName = folder + aChaveNFCom + "-can.xml";
    try {
      PassoFmt(op, "Gerando XML destinatario. Arquivo=%s", {fileName});
      utils.SaveToFileUtf8(result, fileName);
      DoOnXmlDestinatario(fileName, result, tpCancelamento);
    } catch (const std::exception& e) {
      throw EqvdRIDudAMLEventoDestinatarioException("Não foi possível gerar o XML destinatário do evento: " +
                                                    std::string(e.what()));
    }
    PassoFmt(op, "Terminando geração do XML Destinatario de Evento. Chave=%s", {aChaveNFCom});
    return result;
  });
}

// ---- a document with its cancellation ----

bool TqvdNFCom::isXMLEnvioECancelamento(const std::string& aXml) {
  // Every print asks this of its whole text; an element named tpEvento cannot exist where its name is
  // nowhere to be read (only a declared entity could bring it in), and then no parse is needed. A search
  // for the whole word: a text of megabytes holds a "t" and a "<" every few bytes.
  if (FindBytes(aXml, "tpEvento") == std::string::npos && FindBytes(aXml, "<!ENTITY") == std::string::npos)
    return false;
  const gov::IqvdGovUtilsClient& utils = Utils();
  const std::string wrapped = "<root>" + aXml + "</root>";
  if (utils.GetValueTag("tpEvento", wrapped, "root", 0) != "110111")
    return false;
  // A street name shows that a document came along with the event.
  return !utils.GetValueTag("xLgr", wrapped, "root", 0).empty();
}

std::string TqvdNFCom::TratarXMLEnviCancelamento(const std::string& aXml) {
  std::string text = aXml;
  for (const char* declaration :
       {"<?xml version=\"1.0\" encoding=\"UTF-8\" ?>", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"}) {
    for (size_t at; (at = FindText(text, declaration)) != std::string::npos;)
      text.erase(at, std::string(declaration).size());
  }
  text = std::string(TrimChars(text, " \t\r\n"));
  const std::string wrapped = Format("<root xmlns=\"%s\">%s</root>", {cNamespaceNFCom, text});
  const gov::IqvdGovUtilsClient& utils = Utils();
  std::string protocolKey;
  utils.XPathSelectSingleNode(wrapped,
                              "//*[local-name()=\"nfcomProc\"]/*[local-name()=\"protNFCom\"]/"
                              "*[local-name()=\"infProt\"]/*[local-name()=\"chNFCom\"]",
                              protocolKey, "", false);
  std::string eventKey;
  utils.XPathSelectSingleNode(
      wrapped, "//*[local-name()=\"eventoNFCom\"]/*[local-name()=\"infEvento\"]/*[local-name()=\"chNFCom\"]",
      eventKey, "", true);
  if (eventKey.empty() || !ContainsText(protocolKey, eventKey))
    throw EqvdException("Erro ao comparar a chave do NFCom");
  std::string proc;
  utils.XPathSelectSingleNode(wrapped, "//*[local-name()=\"nfcomProc\"]", proc, "", false);
  return proc;
}

std::string TqvdNFCom::ReformatXml(const std::string& aXml) {
  return Operacao({"ReformatXml", nullptr, nullptr, rlPropriaClasse},
                  [&] { return Utils().ReformatXML(aXml); });
}

} // namespace qvd::nfcom
