// The authority's decision on one document as its answers state it: authorisation protocols, registered
// cancellations, and the text that names them in a failure.
#include "qvdNFComVeredito.h"

#include <vector>

#include "qvd/foundation/qvdFormat.h"
#include "qvd/foundation/qvdXMLUtils.h"
#include "qvd/foundation/qvdXmlKeptDocument.h"

namespace qvd::nfcom {

namespace {

constexpr const char* cNamespaceNFCom = "http://www.portalfiscal.inf.br/nfcom";

// Names are compared with their namespace: an element of another namespace that borrows the name is not the
// authority's.
bool Elemento(const TqvdXmlNode& aNode, const char* aLocalName, bool aNFCom = true) {
  return aNode.IsElement() && aNode.LocalName() == aLocalName &&
         (!aNFCom || aNode.NamespaceURI() == cNamespaceNFCom);
}

// Looks at direct children only and gives the first match. With no match the node returned is a
// default one, which the callers test as false.
TqvdXmlNode Filho(const TqvdXmlNode& aNode, const char* aLocalName, bool aNFCom = true) {
  for (const TqvdXmlNode& child : aNode.ChildNodes())
    if (Elemento(child, aLocalName, aNFCom))
      return child;
  return {};
}

std::string Texto(const TqvdXmlNode& aNode, const char* aLocalName, bool aNFCom = true) {
  const TqvdXmlNode child = Filho(aNode, aLocalName, aNFCom);
  return child ? child.Text() : std::string();
}

// Every element named aLocalName at or below aNode, in document order.
void Elementos(const TqvdXmlNode& aNode, const char* aLocalName, std::vector<TqvdXmlNode>& aFound,
               bool aNFCom = true) {
  // The starting node is tested too, so a root that is itself a protNFCom is found, and the walk
  // goes on below a match, so nested elements of the same name are added after it.
  if (Elemento(aNode, aLocalName, aNFCom))
    aFound.push_back(aNode);
  for (const TqvdXmlNode& child : aNode.ChildNodes())
    if (child.IsElement())
      Elementos(child, aLocalName, aFound, aNFCom);
}

std::vector<TqvdXmlNode> Elementos(const TqvdXmlNode& aNode, const char* aLocalName, bool aNFCom = true) {
  std::vector<TqvdXmlNode> found;
  Elementos(aNode, aLocalName, found, aNFCom);
  return found;
}

// A send asks one answer several times whether it grants the document (on receipt, before the recipient XML,
// while building it): the thread keeps the answer's tree for the next question. A text that does not load
// has no root.
TqvdXmlNode Raiz(const std::string& aText) {
  TqvdXmlDocumentPtr document;
  try {
    document = KeptTreeOnThisThread(aText);
  } catch (const std::exception&) {
    return {};
  }
  return document ? TqvdXPath(document).GetNode() : TqvdXmlNode();
}

// All four conditions must hold: the exact key, one of the two statuses, a protocol number and a
// digest. An infProt with cStat 100 and the right key but an empty digVal is refused.
bool Autoriza(const TqvdXmlNode& aInfProt, const std::string& aChave) {
  const std::string cStat = Texto(aInfProt, "cStat");
  return Texto(aInfProt, "chNFCom") == aChave && (cStat == "100" || cStat == "150") &&
         !Texto(aInfProt, "nProt").empty() && !Texto(aInfProt, "digVal").empty();
}

// Judges the authority's reply, so it also asks for the status and a protocol number; Cancela
// below judges the event alone and checks just the key and the event type.
bool RegistraCancelamento(const TqvdXmlNode& aRetEvento, const std::string& aChave) {
  const TqvdXmlNode inf = Filho(aRetEvento, "infEvento");
  return inf && Texto(inf, "chNFCom") == aChave && Texto(inf, "tpEvento") == "110111" &&
         Texto(inf, "cStat") == "135" && !Texto(inf, "nProt").empty();
}

bool Cancela(const TqvdXmlNode& aEvento, const std::string& aChave) {
  const TqvdXmlNode inf = Filho(aEvento, "infEvento");
  return inf && Texto(inf, "chNFCom") == aChave && Texto(inf, "tpEvento") == "110111";
}

} // namespace

// aVeredito may be null; it is written only when a protocol is found, so after nullopt it still
// holds what the caller put there.
std::optional<std::string> ProtocoloAutorizado(const std::string& aAnswer, const std::string& aChave,
                                               TqvdVeredito* aVeredito) {
  const TqvdXmlNode root = Raiz(aAnswer);
  if (!root)
    return std::nullopt;
  const auto found = [&](const TqvdXmlNode& aProtocol, const TqvdXmlNode& aInfProt) {
    if (aVeredito)
      *aVeredito = {aChave, Texto(aInfProt, "cStat"), Texto(aInfProt, "nProt"), Texto(aInfProt, "digVal")};
    return aProtocol.Xml();
  };
  for (const TqvdXmlNode& protocol : Elementos(root, "protNFCom"))
    if (const TqvdXmlNode inf = Filho(protocol, "infProt"); inf && Autoriza(inf, aChave))
      return found(protocol, inf);
  if (Elemento(root, "infProt") && Autoriza(root, aChave))
    return found(root, root);
  return std::nullopt;
}

bool CancelamentoRegistrado(const std::string& aAnswer, const std::string& aChave) {
  const TqvdXmlNode root = Raiz(aAnswer);
  // Only the root counts: a retEventoNFCom nested in a procEventoNFCom gives false here and is
  // left to CancelamentoDaSituacao.
  return root && Elemento(root, "retEventoNFCom") && RegistraCancelamento(root, aChave);
}

bool EventoDeCancelamento(const std::string& aEvento, const std::string& aChave) {
  const TqvdXmlNode root = Raiz(aEvento);
  return root && Elemento(root, "eventoNFCom") && Cancela(root, aChave);
}

std::optional<std::pair<std::string, std::string>> CancelamentoDaSituacao(const std::string& aAnswer,
                                                                          const std::string& aChave) {
  const TqvdXmlNode root = Raiz(aAnswer);
  if (!root)
    return std::nullopt;
  for (const TqvdXmlNode& proc : Elementos(root, "procEventoNFCom")) {
    const TqvdXmlNode evento = Filho(proc, "eventoNFCom"), retorno = Filho(proc, "retEventoNFCom");
    // Event and reply must come from the same procEventoNFCom and both name aChave, so the pair
    // returned is never put together from two different events.
    if (evento && retorno && Cancela(evento, aChave) && RegistraCancelamento(retorno, aChave))
      return std::make_pair(evento.Xml(), retorno.Xml());
  }
  return std::nullopt;
}

// CStat comes from the first cStat in document order: with 104 near the root and 100 inside a
// later infProt it reads 104. An answer that does not load still yields the key, with the other
// texts empty.
TqvdVeredito VereditoDe(const std::string& aAnswer, const std::string& aChave) {
  TqvdVeredito veredito{aChave, {}, {}, {}};
  const TqvdXmlNode root = Raiz(aAnswer);
  if (!root)
    return veredito;
  // What the answer says, whatever namespace it came in: this only names it.
  if (const auto statuses = Elementos(root, "cStat", false); !statuses.empty())
    veredito.CStat = statuses.front().Text();
  // infProt is searched before infEvento, and the first entry for aChave with a protocol number
  // ends the filling, so that NProt and DigVal come from the same element.
  for (const char* part : {"infProt", "infEvento"})
    for (const TqvdXmlNode& inf : Elementos(root, part, false))
      if (Texto(inf, "chNFCom", false) == aChave && veredito.NProt.empty()) {
        veredito.NProt = Texto(inf, "nProt", false);
        veredito.DigVal = Texto(inf, "digVal", false);
      }
  if (veredito.NProt.empty())
    if (const auto numbers = Elementos(root, "nProt", false); !numbers.empty())
      veredito.NProt = numbers.front().Text();
  if (veredito.DigVal.empty())
    if (const auto digests = Elementos(root, "digVal", false); !digests.empty())
      veredito.DigVal = digests.front().Text();
  return veredito;
}

std::string ComVeredito(const std::string& aMensagem, const TqvdVeredito& aVeredito) {
  std::string texto = Format("Retorno da SEFAZ: chave %s, cStat %s, nProt %s",
                             {aVeredito.Chave, aVeredito.CStat, aVeredito.NProt});
  if (!aVeredito.DigVal.empty())
    texto += ", digVal " + aVeredito.DigVal;
  texto += ".";
  // The text is added once only: a message that already carries this exact verdict, as when it
  // passes through here twice, comes back unchanged.
  if (aMensagem.find(texto) != std::string::npos)
    return aMensagem;
  // "Falha" with key K, cStat 100, nProt 7 and no digest becomes "Falha Retorno da SEFAZ: chave K,
  // cStat 100, nProt 7."; an empty message gets no leading blank.
  return aMensagem + (aMensagem.empty() || aMensagem.back() == ' ' ? "" : " ") + texto;
}

} // namespace qvd::nfcom
