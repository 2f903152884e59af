/*
 * Puts the NFCom engine behind a COM control. A typical method turns its BSTR arguments into
 * strings, calls the engine through NFCom() and writes the answer to the out parameter, all inside
 * SafeCallFrom, which turns an exception into an HRESULT. Initialize creates the engine and ties
 * its callbacks to the control's events and to DoLog, which keeps the last log names that the host
 * reads as properties. Enumerations are mapped where the two sides number them differently and
 * cast elsewhere. The origin given to a call, ErrorOrigin or PlainOrigin, decides how its failure
 * is reported.
 */
#include "qvdNFComImpl.h"

#include <algorithm>
#include <string>
#include <vector>

#include "qvd/com/qvdComError.h"
#include "qvd/com/qvdComProperty.h"
#include "qvd/com/qvdComString.h"
#include "qvd/com/qvdComVariant.h"
#include "qvd/foundation/qvdException.h"
#include "qvd/foundation/qvdMemory.h"
#include "qvd/foundation/qvdStrUtils.h"

namespace qvd::nfcom::ocx {

using namespace ::qvd::com;

namespace {

// The members marked plain report every failure as E_UNEXPECTED, a failed engine call included.
TqvdErrorOrigin PlainOrigin() noexcept {
  // This is a local copy, so switching the flag off does not touch the members that call with
  // ErrorOrigin.
  TqvdErrorOrigin origin = TqvdFiscora::ErrorOrigin();
  origin.KeepComErrorCodes = false;
  return origin;
}

std::string S(BSTR aText) {
  return FromBStr(aText);
}

// The library's operation types number toConsultaCadastro 4 and toStatus 5, the component the other way
// round; any other number is passed on for the component's own check.
::qvd::nfcom::TTipoOperacaoNFCom TipoOperacao(int32_t aTipo) {
  // The names without a namespace are the type library's and the returned ones are the
  // component's, so a 4 from the host leaves as the component's 5. A plain cast would swap the two
  // operations.
  if (aTipo == toConsultaCadastro)
    return ::qvd::nfcom::toConsultaCadastro;
  if (aTipo == toStatus)
    return ::qvd::nfcom::toStatus;
  return static_cast<::qvd::nfcom::TTipoOperacaoNFCom>(aTipo);
}

// The event type's one member becomes the cancellation; other numbers reach the component as operation types.
::qvd::nfcom::TTipoOperacaoNFCom TipoEventoParaOperacao(int32_t aTipo) {
  // The scope is needed: TipoXMLDestinatario has a tpCancelamento too, with the value 1, and the
  // bare name would pick that one and send the host's 0 down the cast.
  return aTipo == TipoEvento::tpCancelamento ? ::qvd::nfcom::toCancelamento
                                             : static_cast<::qvd::nfcom::TTipoOperacaoNFCom>(aTipo);
}

// Bit 1 asks not to update the report templates, bit 4 not to show progress; the restart has no bit.
TAutoUpdaterNFComOptions OpcoesAtualizador(int32_t aOpcoes) {
  // A request of 5, that is 1 + 4, sets both options, while 0 or an unlisted bit such as 2 adds
  // none. AutoUpdaterOptionBit gives the component's own bits, so the host's numbers need not
  // match them.
  TAutoUpdaterNFComOptions opcoes = 0;
  if (aOpcoes & 1)
    opcoes |= AutoUpdaterOptionBit(::qvd::nfcom::auNFComNaoAtualizarRTMs);
  if (aOpcoes & 4)
    opcoes |= AutoUpdaterOptionBit(::qvd::nfcom::auNFComNaoMostrarProgresso);
  return opcoes;
}

// The steps of the road on a large document leave the memory they used free in the heap, which keeps it:
// it goes back to the system once the result is made, beyond aKeptPerCharacter bytes a character.
HRESULT GivingBack(BSTR aText, BSTR* aResult, HRESULT aCode, size_t aKeptPerCharacter = 0) {
  ::qvd::GiveBackFreeMemory(std::max(SysStringLen(aText), aResult && *aResult ? SysStringLen(*aResult) : 0u),
                            aKeptPerCharacter);
  // The code came in as an argument, so the engine call had ended and *aResult was filled before
  // the lengths above were read. The longer of input and result sets the measure, and a null or
  // empty result counts as 0. With 16 bytes kept, a text of one million characters leaves up to 16
  // million bytes in the heap.
  return aCode;
}

// A conversion frees about twelve bytes a character of its batch: a billing run converts batch after batch,
// and each would otherwise write its datasets' tree and text into pages the system hands over anew, which
// cost a large batch more per item than a small one. The signing and the sending after it give it all back.
constexpr size_t cKeptForTheNextConversion = 16;

} // namespace

// Destroys the engine while the other members still exist: its callbacks hold this and write the
// log names, so one that fires during the teardown still finds them.
TqvdFiscora::~TqvdFiscora() {
  FNFCom.reset();
}

// Has to run before the first engine call, since FNFCom gets its object here; a second run would
// replace the engine and lose its settings. The handlers capture the control as a raw pointer, so
// the engine must not outlive it.
void TqvdFiscora::Initialize() {
  FNFCom = std::make_unique<TqvdNFCom>();
  NFCom().OnProgress = [this](const std::string& aMessage) {
    RaiseEvent(IqvdFiscoraEvents::OnProgress, {TqvdVariant(aMessage)});
  };
  // The unnamed middle argument of the engine's callback is not used; the suffix and the file name
  // are enough for DoLog.
  NFCom().OnLog = [this](const std::string& aSufix, const std::string&, const std::string& aFilename) {
    DoLog(aSufix, aFilename);
  };
  NFCom().OnXmlDestinatario = [this](const std::string& aFileName, const std::string& aXML,
                                     TTipoXMLDestinatario aTipo) {
    RaiseEvent(IqvdFiscoraEvents::OnXMLDestinatario,
               {TqvdVariant(aFileName), TqvdVariant(aXML), TqvdVariant(static_cast<int32_t>(aTipo))});
  };
}

// Sorts log file names by suffix into the three last-log properties. The suffixes pro-rec and sit
// share one field, so the later of the two wins: a pro-rec log followed by a sit log leaves the
// sit name. Any other suffix leaves all three names as they were.
void TqvdFiscora::DoLog(const std::string& aSufix, const std::string& aFilename) {
  if (aSufix == "env-lot")
    fUltimoLogEnvio = aFilename;
  else if (aSufix == "pro-rec" || aSufix == "sit")
    fUltimoLogConsRecibo = aFilename;
  else if (aSufix == "can-env")
    fUltimoLogCancelamento = aFilename;
}

// ---- the fiscal operations

HRESULT TqvdFiscora::ConverterTx2ParaXml(BSTR aTx2, BSTR* Value) {
  // Here the engine takes the BSTR itself, and Detach hands ownership of its finished string to
  // the host, so a large batch does not pass through S and ToBStr. The last argument lets the heap
  // keep memory for the batch that follows.
  return GivingBack(aTx2, Value,
                    SafeCallFrom(
                        ErrorOrigin(), [&] { *Value = NFCom().ConverterTx2ParaXml(aTx2).Detach(); }, Value),
                    cKeptForTheNextConversion);
}

HRESULT TqvdFiscora::AssinarNFCom(BSTR aXmlNFCom, BSTR* Value) {
  // With no amount given, GivingBack keeps nothing, so this call also returns what earlier
  // conversions were allowed to leave in the heap.
  return GivingBack(aXmlNFCom, Value,
                    SafeCallFrom(
                        ErrorOrigin(), [&] { *Value = ToBStr(NFCom().AssinarNFCom(S(aXmlNFCom))); }, Value));
}

HRESULT TqvdFiscora::EnviarNFCom(BSTR aXmlNFCom, BSTR* Value) {
  return GivingBack(aXmlNFCom, Value,
                    SafeCallFrom(
                        ErrorOrigin(), [&] { *Value = ToBStr(NFCom().EnviarNFCom(S(aXmlNFCom))); }, Value));
}

HRESULT TqvdFiscora::ConsultarNFCom(BSTR aChaveNFCom, BSTR* Value) {
  return SafeCallFrom(
      ErrorOrigin(), [&] { *Value = ToBStr(NFCom().ConsultarNFCom(S(aChaveNFCom))); }, Value);
}

HRESULT TqvdFiscora::CancelarNFCom(BSTR aChaveNFCom, BSTR aNumProtocolo, BSTR aJustificativa, BSTR aDHEvento,
                                   BSTR aSequenciaEvento, BSTR aFusoHorario, BSTR* Value) {
  // The six arguments are all texts, so the compiler would not notice two of them changing places;
  // their order must stay that of the engine's method.
  return SafeCallFrom(
      ErrorOrigin(),
      [&] {
        *Value = ToBStr(NFCom().CancelarNFCom(S(aChaveNFCom), S(aNumProtocolo), S(aJustificativa),
                                              S(aDHEvento), S(aSequenciaEvento), S(aFusoHorario)));
      },
      Value);
}

HRESULT TqvdFiscora::GerarXMLDestinatarioNFCom(BSTR aNumDoc, int32_t aTipo, BSTR aLogConsulta, BSTR* Value) {
  // aTipo arrives in the type library's numbering and needs TipoOperacao. The operation type also
  // selects the engine's overload: GerarXMLDestinatarioEnvioNFCom calls the same name with four
  // texts instead.
  return SafeCallFrom(
      ErrorOrigin(),
      [&] {
        *Value = ToBStr(NFCom().GerarXMLDestinatarioNFCom(S(aNumDoc), TipoOperacao(aTipo), S(aLogConsulta)));
      },
      Value);
}

HRESULT TqvdFiscora::EnviarEmailXmlNFCom(BSTR aArquivoXML, BSTR aOutros, BSTR aEmailDestinatario,
                                         BSTR* Value) {
  // The engine call gives no text back, so the lambda assigns nothing to Value, and the HRESULT is
  // what tells the host how the sending went.
  return SafeCallFrom(
      ErrorOrigin(), [&] { NFCom().EnviaEmailXMLNFCom(S(aArquivoXML), S(aOutros), S(aEmailDestinatario)); },
      Value);
}

HRESULT TqvdFiscora::EnviarEmailXMLDestinatarioNFCom(BSTR aChave, int32_t aTipo, BSTR aLogEnvio,
                                                     BSTR aLogRetorno, BSTR aOutros, BSTR aEmailDestinatario,
                                                     BSTR* Value) {
  return SafeCallFrom(
      ErrorOrigin(),
      [&] {
        // This is the engine method EnviarEmailXmlNFCom also calls, but the six arguments with an
        // operation type select its other overload.
        NFCom().EnviaEmailXMLNFCom(S(aChave), TipoOperacao(aTipo), S(aLogEnvio), S(aLogRetorno), S(aOutros),
                                   S(aEmailDestinatario));
      },
      Value);
}

HRESULT TqvdFiscora::ImprimirNFCom(BSTR aXMLDestinatario, BSTR aArquivoRtm, BSTR aImpressora) {
  return SafeCallFrom(ErrorOrigin(),
                      [&] { NFCom().ImprimirNFCom(S(aXMLDestinatario), S(aArquivoRtm), S(aImpressora)); });
}

HRESULT TqvdFiscora::ExportarNFCom(BSTR aXMLDestinatario, BSTR aArquivoRtm, int32_t aFormato,
                                   BSTR aExportarParaArquivo) {
  return SafeCallFrom(ErrorOrigin(), [&] {
    // The format is cast and not mapped, so the engine receives the host's number unchanged: 1 for
    // fePDF, 2 for feHTML.
    NFCom().ExportarNFCom(S(aXMLDestinatario), S(aArquivoRtm), static_cast<TFormatoExportacaoNFCom>(aFormato),
                          S(aExportarParaArquivo));
  });
}

HRESULT TqvdFiscora::GerarXMLDestinatarioEnvioNFCom(BSTR aChaveNFCom, BSTR aLogEnvio, BSTR aLogConsulta,
                                                    BSTR aSalvarComo, BSTR* Value) {
  return SafeCallFrom(
      ErrorOrigin(),
      [&] {
        *Value = ToBStr(
            NFCom().GerarXMLDestinatarioNFCom(S(aChaveNFCom), S(aLogEnvio), S(aLogConsulta), S(aSalvarComo)));
      },
      Value);
}

HRESULT TqvdFiscora::VisualizarNFCom(BSTR aXML, BSTR aArquivoRtm) {
  return SafeCallFrom(ErrorOrigin(), [&] { NFCom().VisualizarNFCom(S(aXML), S(aArquivoRtm)); });
}

HRESULT TqvdFiscora::EditarModeloNFCom(BSTR aXML, BSTR aArquivoRtm) {
  return SafeCallFrom(ErrorOrigin(), [&] { NFCom().EditarModeloNFCom(S(aXML), S(aArquivoRtm)); });
}

HRESULT TqvdFiscora::CalculaChave(BSTR aUF, BSTR aDtEmissao, BSTR aCNPJ, BSTR aModelo, BSTR aSerie,
                                  BSTR aNumNFCom, BSTR aTipoEmissao, BSTR aNumSiteAutoriz, BSTR aCodNFCom,
                                  BSTR* Value) {
  return SafeCallFrom(
      ErrorOrigin(),
      [&] {
        // Naming the fields matters because all nine are texts and the struct's order is not the
        // parameters': the issue date is second in the call and last in the struct. Designated
        // initializers must follow the order of declaration, so a new field has to be written in
        // the place the struct gives it.
        const TqvdChaveNFCom partes{.cUF = S(aUF),
                                    .CNPJ = S(aCNPJ),
                                    .Modelo = S(aModelo),
                                    .Serie = S(aSerie),
                                    .nNFCom = S(aNumNFCom),
                                    .tpEmis = S(aTipoEmissao),
                                    .nSiteAutoriz = S(aNumSiteAutoriz),
                                    .cNF = S(aCodNFCom),
                                    .dhEmi = S(aDtEmissao)};
        *Value = ToBStr(NFCom().CalculaChave(partes));
      },
      Value);
}

HRESULT TqvdFiscora::RemoverCertificado(BSTR aCertificateName, VARIANT_BOOL* Value) {
  // COM's true is -1 and not 1, so the engine's bool goes through ToVariantBool before it reaches
  // the host.
  return SafeCallFrom(ErrorOrigin(),
                      [&] { *Value = ToVariantBool(NFCom().RemoverCertificado(S(aCertificateName))); });
}

HRESULT TqvdFiscora::ListarCertificados(BSTR aDelimiter, BSTR* Value) {
  return SafeCallFrom(
      ErrorOrigin(),
      [&] {
        // One character as the host's language counts them: a UTF-16 unit ("§" is one, an emoji two).
        if (BStrView(aDelimiter).size() != 1)
          throw ::qvd::Exception("O delimitador deve ser um único caracter!");
        // An empty delimiter, or one of two units, has been refused by now, before the engine is
        // asked for anything. With a semicolon as delimiter, the names A B and C;D come out as A
        // B;"C;D".
        std::vector<std::string> nomes;
        NFCom().ListarCertificados(&nomes);
        // Subjects hold blanks: only the delimiter and a quote put a name in quotes.
        *Value = ToBStr(::qvd::JoinDelimitedText(nomes, S(aDelimiter), true, ::qvd::TqvdQuoteAlso::Nothing));
      },
      Value);
}

HRESULT TqvdFiscora::GetVencimentoCertificado(DATE* Value) {
  // Nothing is converted here, so the engine's value must already count as automation dates do:
  // days from 30 December 1899, with the time of day as the fraction. A value of 2.5 is noon on 1
  // January 1900.
  return SafeCallFrom(ErrorOrigin(), [&] { *Value = DATE{NFCom().GetVencimentoCertificado()}; });
}

HRESULT TqvdFiscora::StatusDoServicoNFCom(BSTR* Value) {
  return SafeCallFrom(
      ErrorOrigin(), [&] { *Value = ToBStr(NFCom().StatusDoServicoNFCom()); }, Value);
}

HRESULT TqvdFiscora::SaveConfig(BSTR aConfigFile) {
  return SafeCallFrom(ErrorOrigin(), [&] { NFCom().SaveConfig(S(aConfigFile)); });
}

HRESULT TqvdFiscora::LoadConfig(BSTR aConfigFile) {
  return SafeCallFrom(ErrorOrigin(), [&] { NFCom().LoadConfig(S(aConfigFile)); });
}

HRESULT TqvdFiscora::GerarXMLEventoDestinatarioNFCom(BSTR aChaveNFCom, int32_t aTipoEvento, BSTR aLogEnv,
                                                     BSTR aLogRet, BSTR* Value) {
  return SafeCallFrom(
      PlainOrigin(),
      [&] {
        *Value = ToBStr(NFCom().GerarXMLEventoDestinatarioNFCom(
            S(aChaveNFCom), TipoEventoParaOperacao(aTipoEvento), S(aLogEnv), S(aLogRet)));
      },
      Value);
}

HRESULT TqvdFiscora::ValidarLoteParaEnvio(BSTR aXmlLote) {
  return SafeCallFrom(ErrorOrigin(), [&] { NFCom().ValidarLoteParaEnvio(S(aXmlLote)); });
}

HRESULT TqvdFiscora::PreverNFCom(BSTR aXML, BSTR aArquivoRtm) {
  return SafeCallFrom(ErrorOrigin(), [&] { NFCom().PreverNFCom(S(aXML), S(aArquivoRtm)); });
}

HRESULT TqvdFiscora::ObterCodigoUF(BSTR aUF, int32_t* Value) {
  // The lambda alone writes Value, after the engine has answered, so when the engine throws no
  // code is stored and the host must go by the HRESULT.
  return SafeCallFrom(PlainOrigin(), [&] { *Value = NFCom().ObterCodigoUF(S(aUF)); });
}

HRESULT TqvdFiscora::ReformatXml(BSTR aXML, BSTR* Value) {
  return SafeCallFrom(
      PlainOrigin(), [&] { *Value = ToBStr(NFCom().ReformatXml(S(aXML))); }, Value);
}

HRESULT TqvdFiscora::TestarEmailConfig(BSTR* Value) {
  return SafeCallFrom(
      PlainOrigin(), [&] { *Value = ToBStr(NFCom().TestarEmailConfig()); }, Value);
}

HRESULT TqvdFiscora::ConverterJsonParaXml(BSTR aJsonFile, BSTR* Value) {
  // The argument can be much shorter than the XML made from it, which is where measuring the
  // result in GivingBack counts. Unlike ConverterTx2ParaXml, this conversion keeps no memory for a
  // next one.
  return GivingBack(
      aJsonFile, Value,
      SafeCallFrom(
          ErrorOrigin(), [&] { *Value = ToBStr(NFCom().ConverterJsonParaXml(S(aJsonFile))); }, Value));
}

HRESULT TqvdFiscora::ConverterJsonParaTx2(BSTR aJsonFile, BSTR* Value) {
  return SafeCallFrom(
      ErrorOrigin(), [&] { *Value = ToBStr(NFCom().ConverterJsonParaTx2(S(aJsonFile))); }, Value);
}

HRESULT TqvdFiscora::AtualizarVersao(BSTR aVersao, int32_t aOpcoes, VARIANT_BOOL* aValue) {
  return SafeCallFrom(ErrorOrigin(), [&] {
    *aValue = ToVariantBool(NFCom().AtualizarVersao(S(aVersao), OpcoesAtualizador(aOpcoes)));
  });
}

HRESULT TqvdFiscora::OAuth2AuthorizationRequest(BSTR aRedirectionEndpoint, BSTR* aResult) {
  // First step of the OAuth 2.0 authorization code flow: the authorization request has to be made
  // before there is a code for OAuth2AuthCodeToTokens to exchange, and the redirection endpoint is
  // where the provider sends that code.
  return SafeCallFrom(
      ErrorOrigin(), [&] { *aResult = ToBStr(NFCom().OAuth2AuthorizationRequest(S(aRedirectionEndpoint))); },
      aResult);
}

HRESULT TqvdFiscora::OAuth2AuthCodeToTokens(BSTR aAuthCode) {
  // Second step of the flow. The tokens are not handed back through this call, which reports just
  // success or failure.
  return SafeCallFrom(ErrorOrigin(), [&] { NFCom().OAuth2AuthCodeToTokens(S(aAuthCode)); });
}

HRESULT TqvdFiscora::ConsultarCadastro(BSTR Documento, BSTR aTpDocumento, BSTR aUF, BSTR* Value) {
  return SafeCallFrom(
      PlainOrigin(),
      [&] { *Value = ToBStr(NFCom().ConsultarCadastro(S(Documento), S(aTpDocumento), S(aUF))); }, Value);
}

// ---- the component's properties

QVD_PROPERTY_GET(TqvdFiscora, ModoOperacao, int32_t, NFCom().GetModoOperacao())
HRESULT TqvdFiscora::put_ModoOperacao(int32_t Value) {
  // A number other than 0 or 1 is dropped without an error and the mode stays as it was, so a host
  // that must be sure has to read the property back.
  return SafeCallFrom(ErrorOrigin(), [&] {
    if (Value == moNormal || Value == moContingencia)
      NFCom().SetModoOperacao(static_cast<TModoOperacaoNFCom>(Value));
  });
}
// QVD_PROPERTY takes the property's name, its COM type, the expression that reads it and the
// callable that stores it. Where a value needs checking or mapping first, QVD_PROPERTY_GET is
// paired with a put method written out by hand.
QVD_PROPERTY(TqvdFiscora, CNPJ, BSTR, NFCom().GetCNPJ(), NFCom().SetCNPJ)
QVD_PROPERTY(TqvdFiscora, UF, BSTR, NFCom().GetUF(), NFCom().SetUF)
QVD_PROPERTY_GET(TqvdFiscora, Ambiente, int32_t, NFCom().GetAmbiente() + 1)
HRESULT TqvdFiscora::put_Ambiente(int32_t Value) {
  // The getter adds 1 to the engine's number, so the two sides count from different bases and the
  // setter maps by name; a cast would be off by one. Zero raises an error, while a number such as
  // 3 matches neither branch and changes nothing.
  return SafeCallFrom(ErrorOrigin(), [&] {
    if (Value == 0)
      throw ::qvd::Exception(
          "O valor 0 para a propriedade Ambiente é invalido, informe 1 - Produção ou 2 - Homologação.");
    if (Value == akProducao)
      NFCom().SetAmbiente(::qvd::nfcom::akProducao);
    else if (Value == akHomologacao)
      NFCom().SetAmbiente(::qvd::nfcom::akHomologacao);
  });
}
QVD_PROPERTY(TqvdFiscora, ArquivoServidoresHom, BSTR, NFCom().GetArquivoServidoresHom(),
             NFCom().SetArquivoServidoresHom)
QVD_PROPERTY(TqvdFiscora, ArquivoServidoresProd, BSTR, NFCom().GetArquivoServidoresProd(),
             NFCom().SetArquivoServidoresProd)
QVD_PROPERTY(TqvdFiscora, DiretorioLog, BSTR, NFCom().GetDiretorioLog(), NFCom().SetDiretorioLog)
QVD_PROPERTY(TqvdFiscora, ValidarEsquemaAntesEnvio, VARIANT_BOOL, NFCom().GetValidarEsquemaAntesEnvio(),
             NFCom().SetValidarEsquemaAntesEnvio)
QVD_PROPERTY(TqvdFiscora, TimeOut, int32_t, NFCom().GetTimeOut(), NFCom().SetTimeOut)
QVD_PROPERTY_GET(TqvdFiscora, VersaoManual, int32_t, NFCom().GetVersaoManual())
HRESULT TqvdFiscora::put_VersaoManual(int32_t Value) {
  // The type library knows one version, number 0; any other number leaves the setting alone and
  // raises no error.
  return SafeCallFrom(ErrorOrigin(), [&] {
    if (Value == vm10)
      NFCom().SetVersaoManual(::qvd::nfcom::vm10);
  });
}
QVD_PROPERTY(TqvdFiscora, DiretorioXmlDestinatario, BSTR, NFCom().GetDiretorioXmlDestinatario(),
             NFCom().SetDiretorioXmlDestinatario)
QVD_PROPERTY(TqvdFiscora, NomeCertificado, BSTR, NFCom().GetNomeCertificado(), NFCom().SetNomeCertificado)
QVD_PROPERTY(TqvdFiscora, PinCode, BSTR, NFCom().GetPinCode(), NFCom().SetPinCode)
QVD_PROPERTY(TqvdFiscora, Proxy, BSTR, NFCom().GetProxy(), NFCom().SetProxy)
QVD_PROPERTY(TqvdFiscora, UsuarioProxy, BSTR, NFCom().GetUsuarioProxy(), NFCom().SetUsuarioProxy)
QVD_PROPERTY(TqvdFiscora, SenhaProxy, BSTR, NFCom().GetSenhaProxy(), NFCom().SetSenhaProxy)
QVD_PROPERTY(TqvdFiscora, CaracteresRemoverAcentos, BSTR, NFCom().GetCaracteresRemoverAcentos(),
             NFCom().SetCaracteresRemoverAcentos)
QVD_PROPERTY(TqvdFiscora, MaxSizeLoteEnvio, int32_t, NFCom().GetMaxSizeLoteEnvio(),
             NFCom().SetMaxSizeLoteEnvio)
QVD_PROPERTY(TqvdFiscora, DiretorioEsquemas, BSTR, NFCom().GetDiretorioEsquemas(),
             NFCom().SetDiretorioEsquemas)
QVD_PROPERTY(TqvdFiscora, DiretorioTemplates, BSTR, NFCom().GetDiretorioTemplates(),
             NFCom().SetDiretorioTemplates)
QVD_PROPERTY_GET(TqvdFiscora, TipoCertificado, int32_t, NFCom().GetTipoCertificado())
HRESULT TqvdFiscora::put_TipoCertificado(int32_t Value) {
  // The range test accepts 0 to 4 and works because the five kinds are numbered without a gap; 5
  // or -1 is ignored without an error. A kind added after ctSmartCard would have to move the upper
  // bound.
  return SafeCallFrom(ErrorOrigin(), [&] {
    if (Value >= ctMemory && Value <= ctSmartCard)
      NFCom().SetTipoCertificado(static_cast<TCertificadoKind>(Value));
  });
}
QVD_PROPERTY_GET(TqvdFiscora, Versao, BSTR, std::string(NFCom().GetVersao()))
QVD_PROPERTY(TqvdFiscora, DiretorioLogErro, BSTR, NFCom().GetDiretorioLogErro(), NFCom().SetDiretorioLogErro)
QVD_PROPERTY(TqvdFiscora, DiretorioTemporario, BSTR, NFCom().GetDiretorioTemporario(),
             NFCom().SetDiretorioTemporario)
QVD_PROPERTY(TqvdFiscora, CaminhoCertificado, BSTR, NFCom().GetCaminhoCertificado(),
             NFCom().SetCaminhoCertificado)
QVD_PROPERTY(TqvdFiscora, SenhaCertificado, BSTR, NFCom().GetSenhaCertificado(), NFCom().SetSenhaCertificado)
HRESULT TqvdFiscora::get_ErrosValidador(BSTR* Value) {
  return SafeCallFrom(
      ErrorOrigin(),
      [&] {
        // Each message ends with CRLF, the last one too: the messages a and b give a, CRLF, b,
        // CRLF, and an empty list gives an empty text.
        std::string linhas;
        for (const std::string& linha : NFCom().GetErrosValidador())
          linhas += linha + "\r\n";
        *Value = ToBStr(linhas);
      },
      Value);
}
QVD_PROPERTY(TqvdFiscora, DiagnosticMode, VARIANT_BOOL, NFCom().GetDiagnosticMode(),
             NFCom().SetDiagnosticMode)
HRESULT TqvdFiscora::get_AtualizarArquivoServidores(VARIANT_BOOL* Value) {
  // Calling GetProperty and PutProperty directly lets this pair name PlainOrigin as its error
  // origin; EmailUseSecureBlackBox below is built the same way.
  return GetProperty(PlainOrigin(), Value, [&] { return NFCom().GetAtualizarArquivoServidores(); });
}
HRESULT TqvdFiscora::put_AtualizarArquivoServidores(VARIANT_BOOL Value) {
  // The lambda takes a bool, so the engine's setter never sees the raw VARIANT_BOOL number.
  return PutProperty(PlainOrigin(), Value, [&](bool aNew) { NFCom().SetAtualizarArquivoServidores(aNew); });
}
QVD_PROPERTY(TqvdFiscora, HttpLibs, BSTR, NFCom().GetHttpLibs(), NFCom().SetHttpLibs)

// ---- DANFE-COM settings

#define QVD_DANFE_PROPERTY(aName, aType, aField)                                                             \
  QVD_PROPERTY(TqvdFiscora, aName, aType, NFCom().GetDANFEComSettings()->Get##aField(),                      \
               NFCom().GetDANFEComSettings()->Set##aField)
QVD_DANFE_PROPERTY(ModeloRetrato, BSTR, ModeloRetrato)
QVD_DANFE_PROPERTY(ModeloPaisagem, BSTR, ModeloPaisagem)
QVD_DANFE_PROPERTY(QtdeCopias, int32_t, QtdeCopias)
QVD_DANFE_PROPERTY(LogotipoEmitente, BSTR, LogotipoEmitente)
QVD_DANFE_PROPERTY(FraseContingencia, BSTR, FraseContingencia)
QVD_DANFE_PROPERTY(LineDelimiter, BSTR, LineDelimiter)
#undef QVD_DANFE_PROPERTY
QVD_PROPERTY_GET(TqvdFiscora, ModeloImpressao, int32_t, NFCom().GetDANFEComSettings()->GetModeloImpressao())
HRESULT TqvdFiscora::put_ModeloImpressao(int32_t Value) {
  // Accepts 1 and 2; any other number, 0 included, leaves the layout as it was without an error.
  return SafeCallFrom(ErrorOrigin(), [&] {
    if (Value == miRetrato || Value == miPaisagem)
      NFCom().GetDANFEComSettings()->SetModeloImpressao(static_cast<TModeloImpressao>(Value));
  });
}

// ---- e-mail settings

#define QVD_EMAIL_PROPERTY(aName, aType, aField)                                                             \
  QVD_PROPERTY(TqvdFiscora, aName, aType, NFCom().GetEmailSettings()->Get##aField(),                         \
               NFCom().GetEmailSettings()->Set##aField)
// The first name is the COM property's, the last is the one joined to Get and Set on the e-mail
// settings. They are equal for EmailRemetente, while UsuarioEmail goes to GetUsuario and
// SetUsuario. A new entry needs both accessors under the last name.
QVD_EMAIL_PROPERTY(EmailRemetente, BSTR, EmailRemetente)
QVD_EMAIL_PROPERTY(EmailDestinatario, BSTR, EmailDestinatario)
QVD_EMAIL_PROPERTY(ServidorSmtp, BSTR, ServidorSmtp)
QVD_EMAIL_PROPERTY(UsuarioEmail, BSTR, Usuario)
QVD_EMAIL_PROPERTY(SenhaEmail, BSTR, Senha)
QVD_EMAIL_PROPERTY(AssuntoEmail, BSTR, Assunto)
QVD_EMAIL_PROPERTY(MensagemEmail, BSTR, Mensagem)
QVD_EMAIL_PROPERTY(PortaEmail, int32_t, Porta)
QVD_EMAIL_PROPERTY(AutenticacaoEmail, VARIANT_BOOL, Autenticacao)
QVD_EMAIL_PROPERTY(EmailCCo, BSTR, CCo)
QVD_EMAIL_PROPERTY(EmailCC, BSTR, CC)
QVD_EMAIL_PROPERTY(EmailTimeOut, int32_t, TimeOut)
QVD_EMAIL_PROPERTY(AnexarDANFEComPDF, VARIANT_BOOL, AnexarDANFEComPDF)
QVD_EMAIL_PROPERTY(ConteudoHtmlEmail, VARIANT_BOOL, ConteudoHtml)
QVD_EMAIL_PROPERTY(EmailQtdeTentativas, int32_t, QtdeTentativas)
QVD_EMAIL_PROPERTY(EmailProvedorOAuth, BSTR, ProvedorOAuth)
QVD_EMAIL_PROPERTY(EmailRefreshToken, BSTR, RefreshToken)
QVD_EMAIL_PROPERTY(EmailAccessToken, BSTR, AccessToken)
QVD_EMAIL_PROPERTY(EmailUseOAuth2, VARIANT_BOOL, UseOAuth2)
QVD_EMAIL_PROPERTY(EmailClientId, BSTR, ClientId)
QVD_EMAIL_PROPERTY(EmailClientSecret, BSTR, ClientSecret)
QVD_EMAIL_PROPERTY(EmailTenantId, BSTR, TenantId)
QVD_EMAIL_PROPERTY(EmailExpireIn, BSTR, ExpireIn)
#undef QVD_EMAIL_PROPERTY
HRESULT TqvdFiscora::get_EmailUseSecureBlackBox(VARIANT_BOOL* Value) {
  return GetProperty(PlainOrigin(), Value,
                     [&] { return NFCom().GetEmailSettings()->GetUseSecureBlackBox(); });
}
HRESULT TqvdFiscora::put_EmailUseSecureBlackBox(VARIANT_BOOL Value) {
  return PutProperty(PlainOrigin(), Value,
                     [&](bool aNew) { NFCom().GetEmailSettings()->SetUseSecureBlackBox(aNew); });
}
QVD_PROPERTY_GET(TqvdFiscora, EmailUseTLS, int32_t, NFCom().GetEmailSettings()->GetUseTLS())
HRESULT TqvdFiscora::put_EmailUseTLS(int32_t Value) {
  // ModoOperacao and ModeloImpressao ignore an unknown number, but here one outside 0 to 3 raises
  // an error before the setting is touched, and PlainOrigin reports it as E_UNEXPECTED. The test
  // needs utNoTLSSupport to stay the lowest value and utUseExplicitTLS the highest.
  return SafeCallFrom(PlainOrigin(), [&] {
    if (Value < utNoTLSSupport || Value > utUseExplicitTLS)
      throw ::qvd::Exception(
          "UseTLS: 0-NoTLSSupport / 1-UseImplicitTLS / 2-UseRequireTLS / 3-UseExplicitTLS");
    NFCom().GetEmailSettings()->SetUseTLS(static_cast<TUseTLS>(Value));
  });
}

// ---- the control's own last-log names

QVD_PROPERTY(TqvdFiscora, UltimoLogEnvio, BSTR, fUltimoLogEnvio,
             [&](std::string aNew) { fUltimoLogEnvio = aNew; })
QVD_PROPERTY(TqvdFiscora, UltimoLogCancelamento, BSTR, fUltimoLogCancelamento,
             [&](std::string aNew) { fUltimoLogCancelamento = aNew; })
QVD_PROPERTY(TqvdFiscora, UltimoLogConsRecibo, BSTR, fUltimoLogConsRecibo,
             [&](std::string aNew) { fUltimoLogConsRecibo = aNew; })

} // namespace qvd::nfcom::ocx
