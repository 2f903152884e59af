// Signing of documents and events, and the QR-code supplement of a document.
#include <libxml/tree.h>

#include <algorithm>
#include <cctype>

#include "qvd/foundation/qvdStrUtils.h"
#include "qvd/foundation/qvdXMLUtils.h"
#include "qvd/nfcom/qvdNFCom.h"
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

} // namespace

std::string TqvdNFCom::AssinarNFCom(const std::string& aXmlNFCom) {
  const TqvdOperacao op{"AssinarNFCom"};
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
    text = utils.CompressXml(utils.Escape(text));

    std::string ignorado;
    bool found = utils.XPathSelectSingleNode(text, "//*[local-name()=\"enviNFCom\"]", ignorado, "", false);
    if (!found) {
      Passo(op, "Adicionando estrutura de envio");
      text = Format(LoadTemplate("estruturaEnvio.txt"), {VersaoManualToStr(FVersaoManual), text});
    }
    found = utils.XPathSelectSingleNode(text, "//*[local-name()=\"Signature\"]", ignorado, "", false);
    if (found) {
      Passo(op, "Removendo assinatura já existente");
      text = SemAssinaturas(text);
    }
    Passo(op, "Validando quantidade de notas");
    ValidaNumNotas(text);
    Passo(op, "Assinando XML");

    // The supplement lies outside the signed part: an old one is replaced, never kept beside the new one.
    if (const size_t start = text.find("<infNFComSupl>"); start != std::string::npos) {
      const size_t end = text.find("</infNFComSupl>", start);
      if (end != std::string::npos) {
        const std::string old = text.substr(start, end + 15 - start);
        for (size_t at; (at = text.find(old)) != std::string::npos;)
          text.erase(at, old.size());
      }
    }
    // The Id is read once: inserting the supplement does not change it.
    const std::string id = GetReferenceInfo(text, false);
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

    std::string signed_ = Gov().SignXmlById(text, id);
    Passo(op, "Assinatura concluída");
    return signed_;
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
