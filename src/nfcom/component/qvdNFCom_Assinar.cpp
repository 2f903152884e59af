// Signing of documents and events, and the QR-code supplement of a document.
#include <libxml/tree.h>

#include <algorithm>
#include <cctype>
#include <optional>

#include "qvd/foundation/qvdStrUtils.h"
#include "qvd/foundation/qvdXMLUtils.h"
#include "qvd/foundation/qvdXmlKeptDocument.h"
#include "qvd/nfcom/qvdNFCom.h"
#include "qvd/nfcom/qvdNFComConsts.h"
#include "qvd/nfcom/qvdNFComUtils.h"
#include "qvdNFComChave.h"

namespace qvd::nfcom {

namespace {

// The transforms of an NFCom signature: enveloped signature and canonicalisation.
constexpr int32_t atBoth = 3;

// Every "NFCom" of an Id, in any case of its letters, taken away; nothing else changes case.
std::string SemPrefixoNFCom(const std::string& aId) {
  std::string key = aId;
  for (size_t at; (at = FindText(key, "nfcom")) != std::string::npos;)
    key.erase(at, 5);
  return key;
}

// An old signature leaves through the document tree: a text search for the engine's serialisation of the
// node can miss a signature written another way, and two signatures would then reach the authority.
std::string SemAssinaturas(const std::string& aXml) {
  auto document = std::make_shared<TqvdXmlDocument>();
  document->Load(aXml);
  TqvdXPath xpath(document);
  if (!xpath.SelectNodes("//*[local-name()=\"Signature\"][not(ancestor::*[local-name()=\"Signature\"])]"))
    return aXml;
  for (const TqvdXmlNode& node : xpath.GetSelectedNodes()) {
    xmlUnlinkNode(node.Handle());
    xmlFreeNode(node.Handle());
  }
  const std::string declaration = aXml.starts_with("<?xml") ? aXml.substr(0, aXml.find("?>") + 2) : "";
  return declaration + TqvdXmlNode(document, xmlDocGetRootElement(document->Handle())).Xml();
}

constexpr const char* cXPathEnvio = "//*[local-name()=\"enviNFCom\"]";
constexpr const char* cXPathAssinatura = "//*[local-name()=\"Signature\"]";

// What signing asks of a text, answered from one tree of it: each question to the engine carried the whole
// text across the runtime twice and, once the text changed, parsed it again.
struct TRespostas {
  bool Envio = false;
  bool Assinado = false;
  int32_t Notas = 0;
  std::optional<std::string> Id; // of the first infNFCom
  // Cutting the old supplement out of the text by its tags cuts exactly its element, which holds no document,
  // so the answers stand for the text without it.
  bool SuplementoSoSeCorta = false;
};

// The answers read from the text in one pass, without its tree (a large document's tree is many times the
// text). The supplement can only be cut by its tags when the document has one infNFComSupl, holding no
// infNFCom, and no comment, CDATA section or processing instruction: markup is then the only place a "<" is
// written, so its tags are the only text that can match.
class TLeitor : public TqvdXmlEvents {
public:
  void StartElement(const char* aLocalName, const char*, const char*, const std::vector<TNamespace>&,
                    const std::vector<TAttribute>& aAttributes) override {
    const std::string_view name = aLocalName;
    FRespostas.Envio = FRespostas.Envio || name == "enviNFCom";
    FRespostas.Assinado = FRespostas.Assinado || name == "Signature";
    if (name == "infNFCom") {
      FCortavel = FCortavel && FNoSuplemento == 0;
      if (FRespostas.Notas++ == 0)
        for (const TAttribute& attribute : aAttributes)
          if (!*attribute.Uri && std::string_view(attribute.LocalName) == "Id")
            FRespostas.Id = attribute.Value;
    }
    if (FNoSuplemento > 0)
      ++FNoSuplemento;
    if (name == "infNFComSupl") {
      FCortavel = FCortavel && ++FSuplementos == 1;
      FNoSuplemento = std::max(FNoSuplemento, 1);
    }
  }
  void EndElement() override {
    if (FNoSuplemento > 0)
      --FNoSuplemento;
  }
  void Characters(std::string_view, bool aCData) override { FCortavel = FCortavel && !aCData; }
  void Comment(std::string_view) override { FCortavel = false; }
  void ProcessingInstruction(const char*, const char*) override { FCortavel = false; }

  TRespostas Respostas() {
    FRespostas.SuplementoSoSeCorta = FCortavel && FSuplementos == 1;
    return std::move(FRespostas);
  }

private:
  TRespostas FRespostas;
  int FSuplementos = 0;
  int FNoSuplemento = 0; // depth inside the supplement
  bool FCortavel = true;
};

// Nothing when the text does not read here: the engine is asked instead and refuses it with its own message.
std::optional<TRespostas> Responde(const std::string& aXml) {
  TLeitor leitor;
  if (!ReadOnThisThread(aXml, leitor))
    return std::nullopt;
  return leitor.Respostas();
}

// Whether the engine would find a node of aXPath in aXml; aResposta is the tree's answer, when there is one.
bool Encontra(const gov::IqvdGovUtilsClient& aUtils, const std::string& aXml, const char* aXPath,
              const bool* aResposta) {
  if (aResposta)
    return *aResposta;
  std::string ignorado;
  return aUtils.XPathSelectSingleNode(aXml, aXPath, ignorado, "", false);
}

} // namespace

std::string TqvdNFCom::AssinarNFCom(std::string aXmlNFCom) {
  const TqvdOperacao op{"AssinarNFCom"};
  // The settings' names are expanded several times over a signing: the program's folder is looked for once.
  const TqvdPastaDoProgramaNaChamada pasta;
  return Operacao(op, [&] {
    CheckConfig();
    if (EmBranco(aXmlNFCom))
      throw EqvdNFComCheckParamsException("Favor informar o XML para assinatura");
    // Twice, as the operation always did: usage counting sees two checks per signing.
    CheckCertificate();
    CheckCertificate();
    Passo(op, "Iniciando assinatura do XML");
    Passo(op, "Configurando signer da GOV");
    ConfigurarAssinador("infNFCom");
    const gov::IqvdGovUtilsClient& utils = Utils();
    std::string text = utils.DynamicRemoveAccents(aXmlNFCom, FCaracteresRemoverAcentos);
    // The caller's copy is not read again: a large document is held once less while it is signed.
    std::string().swap(aXmlNFCom);
    text = utils.CompressXml(utils.Escape(text));

    // Asked again only of a text that changed; what the tree cannot answer goes to the engine.
    std::optional<TRespostas> respostas = Responde(text);
    if (!Encontra(utils, text, cXPathEnvio, respostas ? &respostas->Envio : nullptr)) {
      Passo(op, "Adicionando estrutura de envio");
      text = Format(LoadTemplate("estruturaEnvio.txt"), {VersaoManualToStr(FVersaoManual), text});
      respostas = Responde(text);
    }
    if (Encontra(utils, text, cXPathAssinatura, respostas ? &respostas->Assinado : nullptr)) {
      Passo(op, "Removendo assinatura já existente");
      text = SemAssinaturas(text);
      respostas = Responde(text);
    }
    Passo(op, "Validando quantidade de notas");
    if (!respostas || respostas->Notas < 1 || respostas->Notas > C_MAX_NOTAS)
      ValidaNumNotas(text);
    Passo(op, "Assinando XML");

    // The supplement lies outside the signed part: an old one is replaced, never kept beside the new one.
    if (const size_t start = text.find("<infNFComSupl>"); start != std::string::npos) {
      const size_t end = text.find("</infNFComSupl>", start);
      if (end != std::string::npos) {
        const std::string old = text.substr(start, end + 15 - start);
        for (size_t at; (at = text.find(old)) != std::string::npos;)
          text.erase(at, old.size());
        if (!respostas || !respostas->SuplementoSoSeCorta)
          respostas = Responde(text);
      }
    }
    // The Id is read once: inserting the supplement does not change it.
    const std::string id = respostas && respostas->Id ? *respostas->Id : GetReferenceInfo(text, false);
    const std::string key = SemPrefixoNFCom(id);
    std::string query = "chNFCom=" + key + "&tpAmb=" + GetTipoAmbiente();
    if (GetValueTag("tpEmis", text) == "2")
      query += "&sign=" + Gov().SignMessageRsaSha1Base64(key);
    const std::string address = GetWSAddress("NFComConsultaQrCode");
    // The address goes into a CDATA section, which its own end marker would cut short.
    if (address.find("]]>") != std::string::npos)
      throw EqvdNFComEnderecoNaoEncontradoException::CreateFmt(
          "Servidor para %s inválido no arquivo: %s", {"NFComConsultaQrCode", GetServersIni().FileName()});
    const size_t end = FindText(text, "</infnfcom>");
    if (end == std::string::npos)
      throw EqvdRIDudAMLInvalidoException("Tag de fechamento do infNFCom não encontrada na NFCom");
    text.insert(end + 11, Format("<infNFComSupl><qrCodNFCom><![CDATA[%s?%s]]></qrCodNFCom></infNFComSupl>",
                                 {address, query}));

    // The engine takes the text as its own copy: this one goes first, so that a large document is not held
    // once more beside the engine's tree of it.
    const com::TqvdBStr xml(text);
    std::string().swap(text);
    com::TqvdBStr signed_;
    com::OleCheck(GetGov()->SignXmlById(xml.Get(), com::TqvdBStr(id).Get(), signed_.Out()));
    Passo(op, "Assinatura concluída");
    return signed_.Utf8();
  });
}

std::string TqvdNFCom::AssinarEventoNFCom(const std::string& aXmlEvento) {
  const TqvdOperacao op{"AssinarEventoNFCom"};
  if (EmBranco(aXmlEvento))
    throw EqvdNFComCheckParamsException("Favor informar o XML para assinatura");
  CheckCertificate();
  Passo(op, "Iniciando processo de assinatura do Evento.");
  ConfigurarAssinador("infEvento");
  const gov::IqvdGovUtilsClient& utils = Utils();
  std::string text = utils.DynamicRemoveAccents(aXmlEvento, FCaracteresRemoverAcentos);
  text = utils.CompressXml(utils.Escape(text));
  std::string ignorado;
  bool found = utils.XPathSelectSingleNode(text, "//*[local-name()=\"eventoNFCom\"]", ignorado, "", false);
  if (!found) {
    text = Format(LoadTemplate("evento_envio.xml"), {VersaoManualToStr(FVersaoManual), text});
    Passo(op, "Adicionando a estrutura do XML para assinar.");
  }
  found = utils.XPathSelectSingleNode(text, "//*[local-name()=\"Signature\"]", ignorado, "", false);
  if (found)
    text = SemAssinaturas(text);
  std::string signed_ = Gov().SignXmlById(text, GetReferenceInfo(text, true));
  Passo(op, "XML de evento assinado.");
  return signed_;
}

void TqvdNFCom::ConfigurarAssinador(const std::string& aElemento) {
  const gov::ISignerSettingsClient signer = Gov().GetSignerSettings();
  signer.SetXmlElement(aElemento);
  signer.SetAllowedTransformations(atBoth);
}

std::string TqvdNFCom::CalculaChave(const TqvdChaveNFCom& aPartes) {
  return Operacao({"CalculaChave"}, [&] {
    // A CPF issuer takes the CNPJ field with three zeros in front.
    TqvdChaveNFCom partes = aPartes;
    if (partes.CNPJ.size() == 11)
      partes.CNPJ = "000" + partes.CNPJ;
    return ::qvd::nfcom::CalculaChave(partes);
  });
}

} // namespace qvd::nfcom
