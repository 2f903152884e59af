/*
 * Holds the SOAP envelopes and XML skeletons of the NFCom and taxpayer registry messages as text
 * with %s placeholders, and finds them by name. LoadTemplate hands out a copy with the
 * placeholders still open, so the number and order of the %s marks are a contract with whoever
 * fills them. Messages can be built in layers: a filled pedido_status.xml, for instance, fits the
 * single placeholder of pedido_status.soap.
 */
#include "qvd/nfcom/qvdNFComTemplates.h"

#include <array>

#include "qvd/foundation/qvdStrUtils.h"

namespace qvd::nfcom {

namespace {

// A macro and not a constant, because only literals join at compile time. A service namespace is
// made by appending "/wsdl/..." directly, so this text must not end in a slash.
#define QVD_NFCOM_NS "http://www.portalfiscal.inf.br/nfcom"
// The registry query templates use this namespace instead of the NFCom one.
#define QVD_NFE_NS "http://www.portalfiscal.inf.br/nfe"
// The declarations differ on purpose: peers and stored recipient files have always seen these exact forms.
#define QVD_DECL_A "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
#define QVD_DECL_B "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
// Differs from QVD_DECL_B only by the blank before the closing mark. eventoxml_dest.xml is its one
// user.
#define QVD_DECL_C "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>"
// Declares the soap12 prefix that the Body and Header tags in the table rely on, and must be
// paired with QVD_ENVELOPE_CLOSE.
#define QVD_ENVELOPE_OPEN                                                                                    \
  "<soap12:Envelope xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "                                \
  "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" xmlns:soap12=\"http://www.w3.org/2003/05/soap-envelope\">"
#define QVD_ENVELOPE_CLOSE "</soap12:Envelope>"

// Shared by estruturaenvioevento.txt and evento_envio.xml, so an edit changes both. The version
// fills the first placeholder and the event's XML the second.
constexpr const char* cEventoEnvio = "<eventoNFCom xmlns=\"" QVD_NFCOM_NS "\" versao=\"%s\">%s</eventoNFCom>";

// Both pointers refer to string literals, so nothing is owned or freed.
struct TTemplate {
  const char* Nome; // lower case
  const char* Conteudo;
};

// The size must equal the number of entries: a surplus slot would hold a null Nome, which
// LoadTemplate would compare against. In evento_cancelar.xml the fourth of eleven placeholders
// stands between tpAmb and chNFCom without a tag of its own, so its value must bring the whole
// element.
constexpr std::array<TTemplate, 16> cTemplates{{
    {"enviosinc.soap",
     QVD_ENVELOPE_OPEN "<soap12:Body><nfcomDadosMsg xmlns=\"" QVD_NFCOM_NS "/wsdl/NFComRecepcao\">%s"
                       "</nfcomDadosMsg></soap12:Body>" QVD_ENVELOPE_CLOSE},
    {"envioxml_dest.xml", QVD_DECL_B "<nfcomProc versao=\"%s\" xmlns=\"" QVD_NFCOM_NS "\">%s%s</nfcomProc>"},
    {"estruturaenvio.txt", "<enviNFCom xmlns=\"" QVD_NFCOM_NS "\" versao=\"%s\"><idLote>0</idLote>"
                           "<NFCom xmlns=\"" QVD_NFCOM_NS "\">%s</NFCom></enviNFCom>"},
    {"estruturaenvioevento.txt", cEventoEnvio},
    {"eventoxml_dest.xml",
     QVD_DECL_C "<procEventoNFCom versao=\"1.00\" xmlns=\"" QVD_NFCOM_NS "\">%s%s</procEventoNFCom>"},
    {"evento_cancelar.xml",
     "<infEvento Id=\"%s\"><cOrgao>%s</cOrgao><tpAmb>%s</tpAmb>%s<chNFCom>%s</chNFCom><dhEvento>%s</dhEvento>"
     "<tpEvento>%s</tpEvento><nSeqEvento>%s</nSeqEvento><detEvento versaoEvento=\"%s\"><evCancNFCom>"
     "<descEvento>Cancelamento</descEvento><nProt>%s</nProt><xJust>%s</xJust></evCancNFCom></detEvento>"
     "</infEvento>"},
    {"evento_envio.soap",
     QVD_ENVELOPE_OPEN "<soap12:Body><nfcomDadosMsg xmlns=\"" QVD_NFCOM_NS "/wsdl/NFComRecepcaoEvento\">%s"
                       "</nfcomDadosMsg></soap12:Body>" QVD_ENVELOPE_CLOSE},
    {"evento_envio.xml", cEventoEnvio},
    {"pedido_consultasit.soap", QVD_DECL_A QVD_ENVELOPE_OPEN
     "<soap12:Body><nfcomDadosMsg xmlns=\"" QVD_NFCOM_NS "/wsdl/NFComConsulta\">%s"
     "</nfcomDadosMsg></soap12:Body>" QVD_ENVELOPE_CLOSE},
    {"pedido_consultasit.xml", "<consSitNFCom versao=\"%s\" xmlns=\"" QVD_NFCOM_NS "\"><tpAmb>%s</tpAmb>"
                               "<xServ>CONSULTAR</xServ><chNFCom>%s</chNFCom></consSitNFCom>"},
    // The only template laid out with tabs, as the status service has always received it.
    {"pedido_status.soap", QVD_DECL_A QVD_ENVELOPE_OPEN
     "\t<soap12:Body>\t\t<nfcomDadosMsg xmlns=\"" QVD_NFCOM_NS
     "/wsdl/NFComStatusServico\">%s</nfcomDadosMsg>\t</soap12:Body>" QVD_ENVELOPE_CLOSE},
    {"pedido_status.xml", "<consStatServNFCom xmlns=\"" QVD_NFCOM_NS "\" versao=\"%s\"><tpAmb>%s</tpAmb>"
                          "<xServ>STATUS</xServ></consStatServNFCom>"},
    {"pedido_consultacadastro.xml", "<ConsCad xmlns=\"" QVD_NFE_NS "\" versao=\"2.00\"><infCons>"
                                    "<xServ>CONS-CAD</xServ><UF>%s</UF>%s</infCons></ConsCad>"},
    {"pedido_consultacadastro.soap", QVD_DECL_A QVD_ENVELOPE_OPEN
     "<soap12:Header><nfeCabecMsg xmlns=\"" QVD_NFE_NS "/wsdl/CadConsultaCadastro2\">"
     "<cUF>%s</cUF><versaoDados>2.00</versaoDados></nfeCabecMsg></soap12:Header>"
     "<soap12:Body><nfeDadosMsg xmlns=\"" QVD_NFE_NS "/wsdl/CadConsultaCadastro2\">%s"
     "</nfeDadosMsg></soap12:Body>" QVD_ENVELOPE_CLOSE},
    {"pedido_consultacadastro4_1.soap", QVD_DECL_A QVD_ENVELOPE_OPEN
     "<soap12:Header></soap12:Header><soap12:Body><consultaCadastro xmlns=\"" QVD_NFE_NS
     "/wsdl/CadConsultaCadastro4\"><nfeDadosMsg>%s</nfeDadosMsg></consultaCadastro>"
     "</soap12:Body>" QVD_ENVELOPE_CLOSE},
    {"pedido_consultacadastro4_2.soap", QVD_DECL_A QVD_ENVELOPE_OPEN
     "<soap12:Body><nfeDadosMsg xmlns=\"" QVD_NFE_NS "/wsdl/CadConsultaCadastro4\">%s"
     "</nfeDadosMsg></soap12:Body>" QVD_ENVELOPE_CLOSE},
}};

} // namespace

// Only the requested name is lowered, so a table name with a capital would never match.
// "Pedido_Status.XML" finds "pedido_status.xml".
std::string LoadTemplate(std::string_view aName) {
  const std::string name = LowerCase(aName);
  for (const auto& t : cTemplates)
    if (name == t.Nome)
      return t.Conteudo;
  // An unknown name gives empty text, not an exception. No entry in the table is empty, so callers
  // can take an empty result as not found.
  return {};
}

} // namespace qvd::nfcom
