// Queries to the authority: the situation of a document, the status of the services and the taxpayer
// register of a state.
#include <filesystem>

#include "qvd/foundation/qvdTextUtils.h"
#include "qvd/foundation/qvdXMLConverter.h"
#include "qvd/nfcom/qvdNFCom.h"
#include "qvd/nfcom/qvdNFComUtils.h"
#include "qvdNFComChave.h"
#include "qvdNFComVeredito.h"

namespace qvd::nfcom {

namespace {

constexpr const char* cNamespaceNFCom = "http://www.portalfiscal.inf.br/nfcom";
constexpr const char* cNamespaceNFe = "http://www.portalfiscal.inf.br/nfe";

// The statuses of a situation answer that carry the document's protocol.
bool ComProtocolo(const std::string& aStatus) {
  return aStatus == "100" || aStatus == "101" || aStatus == "102" || aStatus == "150";
}

// The register query's search argument as its element; only the lengths are checked.
std::string ElementoDocumento(const std::string& aDocumento, const std::string& aTpDocumento) {
  const size_t length = CharLength(aDocumento);
  if (aTpDocumento == "CNPJ") {
    if (length != 14)
      throw EqvdNFComCheckParamsException::CreateFmt("O CNPJ %s deve conter exatamente 14 dígitos.",
                                                     {aDocumento});
  } else if (aTpDocumento == "CPF") {
    if (length != 11)
      throw EqvdNFComCheckParamsException::CreateFmt("O CPF %s deve conter exatamente 11 dígitos.",
                                                     {aDocumento});
  } else if (aTpDocumento == "IE") {
    if (length < 3)
      throw EqvdNFComCheckParamsException::CreateFmt(
          "A Inscrição Estadual %s deve conter pelo menos 3 dígitos.", {aDocumento});
  } else {
    throw EqvdNFComCheckParamsException::CreateFmt(
        "Tipo de Documento: %s inválido. Informe: [CNPJ, CPF ou IE]", {aTpDocumento});
  }
  return Format("<%s>%s</%s>", {aTpDocumento, XmlEscapeText(aDocumento), aTpDocumento});
}

} // namespace

std::string TqvdNFCom::ConsultarNFCom(const std::string& aChaveNFCom) {
  const TqvdOperacao op{"ConsultarNFCom"};
  return Operacao(
      op,
      [&] {
        Passo(op, "aChaveNFCom = " + aChaveNFCom);
        CheckConfig();
      },
      [&] {
        UpdateIniServidores();
        const gov::IqvdGovUtilsClient& utils = Utils();
        // The key names the logs and the recipient XML: ASCII digits only.
        if (!::qvd::IsNumber(aChaveNFCom))
          throw EqvdNFComCheckParamsException::CreateFmt("Chave da NFCom deve ter somente números: %s",
                                                         {aChaveNFCom});
        if (aChaveNFCom.size() != cTamanhoChave)
          throw EqvdNFComCheckParamsException::CreateFmt("ID da NFCom deve conter exatamente 44 dígitos: %s",
                                                         {aChaveNFCom});
        CheckCertificate();
        const std::string request =
            Format(LoadTemplate("pedido_consultasit.xml"),
                   {VersaoManualToStr(FVersaoManual), GetTipoAmbiente(), aChaveNFCom});
        utils.Log(request, "ped-sit", aChaveNFCom, "", GetDiretorioLog());
        Passo(op, "Iniciando validação do esquema");
        ValidarXMLNFCom(request, "CONSULTARNFCOM");
        Passo(op, "Iniciando comunicação");
        const std::string answer =
            PostNFCom("NFComConsulta", utils.CompressXml(EnveloparSoap(request, "pedido_consultasit.soap")));
        // From here on the authority has answered: the files are still attempted when the answer's log
        // cannot be written, and a local failure names what the authority decided.
        std::string falha;
        LogDaResposta(answer, "sit", aChaveNFCom, &falha);
        Passo(op, "Comunicação realizada");
        try {
          if (ComProtocolo(utils.GetValueTag("cStat", answer, "", 0))) {
            Passo(op, "Iniciando geração do XML Destinatário");
            GerarXMLDestinatarioNFCom(aChaveNFCom, toConsultaSituacao, answer);
            // The situation carries the registered cancellation: its proof is stored when the cancellation
            // itself could not store it.
            std::string folder = GetDiretorioXmlDestinatario();
            FixSlash(folder);
            std::error_code ignored;
            if (!std::filesystem::exists(folder + aChaveNFCom + "-can.xml", ignored))
              if (const auto cancelamento = CancelamentoDaSituacao(answer, aChaveNFCom))
                GerarXMLEventoDestinatarioNFCom(aChaveNFCom, toCancelamento, cancelamento->first,
                                                cancelamento->second);
          }
        } catch (const std::exception& e) {
          // A failure that names the decision already (the digest one) is raised as it is.
          if (falha.empty() && ComVeredito(e.what(), VereditoDe(answer, aChaveNFCom)) == e.what())
            throw;
          falha = falha.empty() ? e.what() : falha + " " + e.what();
        }
        if (!falha.empty())
          throw EqvdNFComException(ComVeredito(falha, VereditoDe(answer, aChaveNFCom)));
        return answer;
      });
}

std::string TqvdNFCom::StatusDoServicoNFCom() {
  const TqvdOperacao op{"StatusDoServicoNFCom"};
  return Operacao(
      op,
      [&] {
        Passo(op, "Iniciando consulta de status");
        CheckConfig();
      },
      [&] {
        UpdateIniServidores();
        CheckCertificate();
        const gov::IqvdGovUtilsClient& utils = Utils();
        const std::string request =
            Format(LoadTemplate("pedido_status.xml"), {VersaoManualToStr(FVersaoManual), GetTipoAmbiente()});
        utils.Log(request, "ped-sta", "", "", GetDiretorioLog());
        Passo(op, "Validando esquema");
        ValidarXMLNFCom(request, "STATUS");
        Passo(op, "Iniciando comunicação");
        const std::string answer =
            PostNFCom("NFComStatusServico", EnveloparSoap(request, "pedido_status.soap"));
        LogDaResposta(answer, "sta", "", nullptr);
        Passo(op, "Comunicação realizada");
        return answer;
      });
}

std::string TqvdNFCom::ConsultarCadastro(const std::string& aDocumento, const std::string& aTpDocumento,
                                         const std::string& aUF) {
  const TqvdOperacao op{"ConsultarCadastro", "ConsultaCadastro"};
  const std::string uf = aUF.empty() ? FUF : aUF;
  return Operacao(
      op, [&] { CheckCertificate(); },
      [&] {
        ::qvd::TqvdIniFile& servers = GetServersIni();
        std::string address = servers.ReadString(uf, "CadConsulta4", "");
        // An older servers file names only the version-3 address; the request keeps the version-4 form.
        if (address.empty())
          address = servers.ReadString(uf, "CadConsulta3", "");
        if (address.empty())
          throw EqvdNFComEnderecoNaoEncontradoException::CreateFmt(
              "Servidor Consulta Cadastro para %s não definido no arquivo: %s", {uf, servers.FileName()});
        const std::string element = ElementoDocumento(aDocumento, aTpDocumento);
        const std::string request =
            Format(LoadTemplate("pedido_consultacadastro.xml"), {XmlEscapeText(uf), element});
        ValidarXMLNFCom(request, "CONSULTACADASTRO");
        const gov::IqvdGovUtilsClient& utils = Utils();
        utils.Log(request, "ped-cad", "", "", GetDiretorioLog());

        std::string result;
        try {
          // The envelope form is a property of the caller's own state's servers, not of the state asked.
          const std::string form = GetWSAddress("CadConsulta4Soap");
          const std::string envelope = Format(LoadTemplate(form == "2" ? "pedido_consultacadastro4_2.soap"
                                                                       : "pedido_consultacadastro4_1.soap"),
                                              {utils.Escape(request)});
          const std::string service = std::string(cNamespaceNFe) + "/wsdl/CadConsultaCadastro4";
          result = Gov().PostSOAP(address, envelope, service + "/consultaCadastro", "consultaCadastro2Result",
                                  service);
          try {
            std::string node;
            const bool found = utils.XPathSelectSingleNode(
                result, "//*[local-name()=\"retConsCad\"]", node,
                Format("xmlns:soap=\"%s\"", {utils.GetXMLNamespace(result)}), false);
            if (found)
              result = node;
          } catch (const std::exception&) {
            // An answer that is no XML is returned as it came.
          }
        } catch (const std::exception& e) {
          throw EqvdNFComException("Erro ao consultar cadastro: " + std::string(e.what()));
        }
        utils.Log(result, "cad", "", "", GetDiretorioLog());
        return result;
      });
}

} // namespace qvd::nfcom
