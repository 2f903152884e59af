// qvd NFCom component: TqvdNFCom, the object a host creates to issue NFCom documents. This header holds its
// spine: settings, folders, events, the binding to the engine library, the settings file, the servers files,
// the configuration checks, usage counting and the skeleton every public operation follows.
//
// The engine is reached only through the COM runtime: the engine object (qvdGovX) and the utilities object
// (qvdGovUtils) are created by class id on first use, kept for the component's life and released by its
// destructor. A component is used from one thread at a time.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "qvd/com/qvdComObject.h"
#include "qvd/foundation/qvdFormat.h"
#include "qvd/foundation/qvdIniFile.h"
#include "qvd/gov/qvdFiscogovTlb.h"
#include "qvd/nfcom/qvdNFComApi.h"
#include "qvd/nfcom/qvdNFComDataSetAdapter.h"
#include "qvd/nfcom/qvdNFComException.h"
#include "qvd/nfcom/qvdNFComTypes.h"
#include "qvd/nfcom/qvdNFComUtils.h"

namespace qvd::nfcom {

class TqvdNFComDANFECom;

/// How an operation hands on a failure of its guarded main steps, once it is counted.
enum TqvdRelancamento : int32_t {
  rlInalterado = 0,    // raised again unchanged
  rlPropriaClasse = 1, // raised as the operation's own class with the cause's message
  rlDescartar = 2,     // dropped: the operation returns normally
};

/// What the skeleton of one public operation needs to know about it.
struct TqvdOperacao {
  const char* Nome;                    // progress prefix and the operation counted with a failure
  const char* NomeContagem = nullptr;  // the ping's name where it differs from Nome
  const char* ClasseContada = nullptr; // the class counted with a failure instead of the failure's own
  TqvdRelancamento Relancamento = rlInalterado;
};

/// What an operation's main steps give back, always by value.
template <class TPrincipal> using TqvdResultado = std::remove_cvref_t<std::invoke_result_t<TPrincipal&>>;

/// The class name a failure is counted and logged under: the system's own name for the system's exceptions,
/// "EOleException" for a failure reported by a COM object, "Exception" for anything else.
std::string NomeDaClasse(const std::exception& aException);

/// Settings of the servers-file refresh, from the environment (empty when unset, which skips the refresh):
/// the addresses of the production and homologation archives (QVD_NFCOM_SERVIDORES_PROD_URL,
/// QVD_NFCOM_SERVIDORES_HOM_URL) and the address a sound servers file names after "endereco="
/// (QVD_NFCOM_SERVIDORES_SENTINELA).
std::string EnderecoServidoresProd();
std::string EnderecoServidoresHom();
std::string EnderecoSentinela();

class QVD_NFCOM_API TqvdNFCom {
public:
  static constexpr const char* cVersao = "2.1.4.21";
  /// The 50 accented characters the operations plain out of texts by default.
  static constexpr const char* cCaracteresRemoverAcentos =
      "áéíóúàèìòùâêîôûäëïöüãõñçÁÉÍÓÚÀÈÌÒÙÂÊÎÔÛÄËÏÖÜÃÕÑÇºª";

  TqvdNFCom();
  virtual ~TqvdNFCom();
  TqvdNFCom(const TqvdNFCom&) = delete;
  TqvdNFCom& operator=(const TqvdNFCom&) = delete;

  /// The class name the telemetry failure line prints; descendants name themselves.
  virtual const char* ClassName() const { return "TqvdNFCom"; }

  // ---- properties (getter returns the field and setter stores it, unless said otherwise) ----
  TModoOperacaoNFCom GetModoOperacao() const { return FModoOperacao; }
  void SetModoOperacao(TModoOperacaoNFCom aValue) { FModoOperacao = aValue; }
  const std::string& GetCNPJ() const { return FCNPJ; }
  void SetCNPJ(const std::string& aValue) { FCNPJ = aValue; }
  const std::string& GetUF() const { return FUF; }
  void SetUF(const std::string& aValue) { FUF = aValue; }
  TAmbienteKind GetAmbiente() const { return FAmbiente; }
  void SetAmbiente(TAmbienteKind aValue) { FAmbiente = aValue; }
  /// The field expanded against the host program's folder; empty stays empty.
  std::string GetArquivoServidoresHom() const;
  void SetArquivoServidoresHom(const std::string& aValue) { FArquivoServidoresHom = aValue; }
  std::string GetArquivoServidoresProd() const;
  void SetArquivoServidoresProd(const std::string& aValue) { FArquivoServidoresProd = aValue; }
  /// Folder getters: an empty field takes its default ("Log/", "LogErro/", "Temp/", "XmlDestinatario/",
  /// "Esquemas/", "Templates/"), the value is expanded against the host program's folder, then
  /// DiretorioLogErro and DiretorioTemporario gain a trailing "/"; the log, error-log, temporary and
  /// recipient-XML folders are created when missing (a failure is not reported here); DiretorioLog keeps the
  /// expanded path in its field.
  std::string GetDiretorioLog();
  void SetDiretorioLog(const std::string& aValue) { FDiretorioLog = aValue; }
  bool GetValidarEsquemaAntesEnvio() const { return FValidarEsquemaAntesEnvio; }
  void SetValidarEsquemaAntesEnvio(bool aValue) { FValidarEsquemaAntesEnvio = aValue; }
  int32_t GetTimeOut() const { return FTimeOut; }
  void SetTimeOut(int32_t aValue) { FTimeOut = aValue; }
  TVersaoManualNFCom GetVersaoManual() const { return FVersaoManual; }
  void SetVersaoManual(TVersaoManualNFCom aValue) { FVersaoManual = aValue; }
  std::string GetDiretorioXmlDestinatario();
  void SetDiretorioXmlDestinatario(const std::string& aValue) { FDiretorioXmlDestinatario = aValue; }
  const std::string& GetNomeCertificado() const { return FNomeCertificado; }
  void SetNomeCertificado(const std::string& aValue) { FNomeCertificado = aValue; }
  const std::string& GetPinCode() const { return FPinCode; }
  void SetPinCode(const std::string& aValue) { FPinCode = aValue; }
  /// Held and stored in the settings file; not handed to the engine.
  const std::string& GetProxy() const { return FProxy; }
  void SetProxy(const std::string& aValue) { FProxy = aValue; }
  const std::string& GetUsuarioProxy() const { return FUsuarioProxy; }
  void SetUsuarioProxy(const std::string& aValue) { FUsuarioProxy = aValue; }
  const std::string& GetSenhaProxy() const { return FSenhaProxy; }
  void SetSenhaProxy(const std::string& aValue) { FSenhaProxy = aValue; }
  const std::string& GetCaracteresRemoverAcentos() const { return FCaracteresRemoverAcentos; }
  void SetCaracteresRemoverAcentos(const std::string& aValue) { FCaracteresRemoverAcentos = aValue; }
  int32_t GetMaxSizeLoteEnvio() const { return FMaxSizeLoteEnvio; }
  void SetMaxSizeLoteEnvio(int32_t aValue) { FMaxSizeLoteEnvio = aValue; }
  std::string GetDiretorioEsquemas();
  void SetDiretorioEsquemas(const std::string& aValue) { FDiretorioEsquemas = aValue; }
  std::string GetDiretorioTemplates();
  void SetDiretorioTemplates(const std::string& aValue) { FDiretorioTemplates = aValue; }
  std::string GetDiretorioTemporario();
  void SetDiretorioTemporario(const std::string& aValue) { FDiretorioTemporario = aValue; }
  std::string GetDiretorioLogErro();
  /// Also moves the exception log of the whole process to what the getter then returns.
  void SetDiretorioLogErro(const std::string& aValue);
  /// ckMemory until the first engine use, which turns a kind never set into ckFile.
  TCertificadoKind GetTipoCertificado() const { return FTipoCertificado; }
  void SetTipoCertificado(TCertificadoKind aValue);
  const std::string& GetCaminhoCertificado() const { return FCaminhoCertificado; }
  void SetCaminhoCertificado(const std::string& aValue) { FCaminhoCertificado = aValue; }
  const std::string& GetSenhaCertificado() const { return FSenhaCertificado; }
  void SetSenhaCertificado(const std::string& aValue) { FSenhaCertificado = aValue; }
  /// The held DANFE-COM settings; never null.
  TDANFEComSettings* GetDANFEComSettings() const { return FDANFEComSettings.get(); }
  /// Takes ownership of aValue and frees the holder it replaces; the held holder again changes nothing.
  /// Throws EqvdNFComException for a null holder.
  void SetDANFEComSettings(TDANFEComSettings* aValue);
  /// Created on first read.
  TqvdEmailSettings* GetEmailSettings();
  const char* GetVersao() const { return cVersao; }
  /// Error lines of the last schema validation made through the engine by the operations.
  std::vector<std::string>& GetErrosValidador() { return FErrosValidador; }
  bool GetDiagnosticMode() const { return FDiagnosticMode; }
  void SetDiagnosticMode(bool aValue) { FDiagnosticMode = aValue; }
  bool GetAtualizarArquivoServidores() const { return FAtualizarArquivoServidores; }
  void SetAtualizarArquivoServidores(bool aValue) { FAtualizarArquivoServidores = aValue; }
  /// Empty until the first engine use sets "wininet,sbb" when blank.
  const std::string& GetHttpLibs() const { return FHttpLibs; }
  void SetHttpLibs(const std::string& aValue) { FHttpLibs = aValue; }

  // ---- events: raised on the calling thread; an exception of a handler reaches the operation ----
  TOnLogEventNFCom OnLog;
  TOnCheckCertificateEventNFCom OnCheckCertificate; // held for hosts; no operation raises it
  TOnProgressNFCom OnProgress;
  TOnXmlDestinatarioEventNFCom OnXmlDestinatario;

  // ---- engine binding ----
  /// The engine object, created on first use, with the component's certificate, time-out, HTTP back ends
  /// and e-mail settings written into it on every call. An engine failure raises with the engine's message
  /// and leaves the later settings unwritten.
  gov::IqvdGovX* GetGov();
  /// The utilities object, created on first use with its log event routed to OnLog.
  gov::IqvdGovUtils* GetGovUtils();
  /// Copies 23 e-mail settings into the engine's (every GetGov does this).
  void ConfigurarEmailSettings();
  /// The certificate's expiry as a local TDateTime, from the engine.
  double GetVencimentoCertificado();

  // ---- small helpers the operations share ----
  /// The schemas folder followed by "1.00/".
  std::string DiretorioEsquemasCompleto();
  std::string GetMappingFile();
  /// "1" production, "2" homologation: the tpAmb of the messages.
  std::string GetTipoAmbiente() const;
  /// The Id of the first infEvento (aEvento) or infNFCom element, in any namespace. Raises
  /// EqvdRIDudAMLInvalidoException when there is none.
  std::string GetReferenceInfo(const std::string& aXml, bool aEvento);
  /// The state code of an abbreviation (any case); raises EqvdNFComException "UF %s não encontrada.".
  int32_t ObterCodigoUF(const std::string& aUF);
  /// The code of the configured UF ("41" for "PR"); empty when it is no state of the table.
  std::string GetLocalCode() const;
  /// Copies a file; does nothing, silently, when the target exists or the source is missing.
  static void CopiaArquivo(const std::string& aOrigem, const std::string& aDestino);
  /// The state table "AC=12" ... "AN=91".
  const std::vector<std::string>& GetLocalList() const { return FLocalList; }
  /// The print parameter block of the last LoadConfiguracoesImpressao.
  const std::vector<std::string>& GetPrintSettings() const { return FPrintSettings; }
  void LoadConfiguracoesImpressao();

  // ---- event raisers ----
  void DoOnProgress(const std::string& aMessage);
  void DoOnProgressFmt(std::string_view aPattern, TqvdFormatArgs aArgs);
  void DoOnXmlDestinatario(const std::string& aFileName, const std::string& aXML, TTipoXMLDestinatario aTipo);
  void DoOnLogGov(const std::string& aSufix, const std::string& aId, const std::string& aFilename);

  // ---- built-in templates ----
  /// The named template; raises EqvdNFComArquivoNaoEncontradoException "Arquivo de template não
  /// encontrado: %s" for an unknown name.
  std::string LoadTemplate(const std::string& aName);

  // ---- settings file ----
  /// The settings file a name designates ("NFComConfig.ini" in the host program's folder for an empty one).
  std::string GetFilePath(const std::string& aName) const;
  void LoadConfig(const std::string& aConfigFile);
  void LoadConfig(::qvd::TqvdIniFile* aIniContent);
  void SaveConfig(const std::string& aConfigFile);
  void SaveConfig(::qvd::TqvdIniFile* aIniContent);
  void CarregaConfiguracoes(::qvd::TqvdIniFile& aIni);
  void SalvaConfiguracoes(::qvd::TqvdIniFile& aIni);
  /// One setting of the file: section, key, and how it is loaded, saved and handed to the engine.
  struct TConfiguracao;
  /// Every setting, in the order the file is written (qvdNFComConfiguracoes.def).
  static const std::vector<TConfiguracao>& Configuracoes();

  // ---- servers files and checks ----
  /// The address of a service for UF in the servers file of the current environment.
  std::string GetWSAddress(const std::string& aServico);
  /// The servers file of the current environment, opened (or kept) on first need.
  ::qvd::TqvdIniFile& GetServersIni();
  void LoadIniFile(const std::string& aFileName);
  /// Refreshes both servers files when one of them is 4 hours old or more; never raises.
  void UpdateIniServidores();
  void CheckConfig();
  void CheckCertificate();

  // ---- signing ----
  /// The document signed inside the batch structure (enviNFCom), with the QR-code supplement after infNFCom.
  /// An old signature and an old supplement are replaced. Raises EqvdNFComCheckParamsException for an empty
  /// text, the certificate and configuration checks' classes, EqvdRIDudAMLInvalidoException when infNFCom has
  /// no Id or no end tag, EqvdNFComEnderecoNaoEncontradoException without a usable QR-code address, and the
  /// engine's signing errors.
  std::string AssinarNFCom(std::string aXmlNFCom);
  /// The 44-digit access key of the parts; a CPF of 11 characters gets "000" in front.
  std::string CalculaChave(const TqvdChaveNFCom& aPartes);

  // ---- sending ----
  /// Sends the one signed document of the batch aXmlNFCom to the authority and returns its answer unchanged.
  /// An authorised document (cStat 100 in infProt) is stored as recipient XML; any other answer is returned
  /// as it is. The batch checks raise their own classes; a failure from the posting on (transport, SOAP,
  /// address, recipient XML) raises EqvdNFComEnviarNFComException with the cause's message, and then the
  /// temporary key file stays for a later situation query.
  std::string EnviarNFCom(const std::string& aXmlNFCom);
  /// Certificate, size, signature presence and (when ValidarEsquemaAntesEnvio) schema of a batch.
  void ValidarLoteParaEnvio(const std::string& aXmlLote);

  // ---- queries ----
  /// The authority's answer on the situation of the document aChaveNFCom (44 digits). An answer with status
  /// 100, 101, 102 or 150 also builds the recipient XML when the send left the key's temporary key file.
  std::string ConsultarNFCom(const std::string& aChaveNFCom);
  /// The authority's answer on whether the services of the component's UF are running.
  std::string StatusDoServicoNFCom();
  /// The taxpayer register of aUF (the component's UF when empty) on a document of type aTpDocumento
  /// ("CNPJ", "CPF" or "IE", exact case): the retConsCad element of the answer, or the answer as posted.
  std::string ConsultarCadastro(const std::string& aDocumento, const std::string& aTpDocumento,
                                const std::string& aUF);

  // ---- cancellation ----
  /// Cancels an authorised document by the event 110111 and returns the authority's answer. A registered
  /// event (status 135) is stored as recipient-XML folder + key + "-can.xml"; any other status is returned
  /// as a normal result and stores nothing. aDHEvento without an offset takes aFusoHorario ("-03:00" when
  /// empty).
  std::string CancelarNFCom(const std::string& aChaveNFCom, const std::string& aNumProtocolo,
                            const std::string& aJustificativa, const std::string& aDHEvento,
                            const std::string& aSequenciaEvento, const std::string& aFusoHorario);

  // ---- recipient XML and temporary key files ----
  /// Builds and stores the recipient XML of a document key from its temporary key file and an answer
  /// (content or file name); empty when the key has no temporary key file. aTipo must be
  /// toConsultaRecibo or toConsultaSituacao.
  std::string GerarXMLDestinatarioNFCom(const std::string& aNumDoc, TTipoOperacaoNFCom aTipo,
                                        const std::string& aLogConsulta);
  /// Builds the recipient XML from a send log and an answer (each content or file name); stores it under
  /// aSalvarComo when that is not empty (firing OnXmlDestinatario).
  std::string GerarXMLDestinatarioNFCom(const std::string& aChaveNFCom, const std::string& aLogEnvio,
                                        const std::string& aLogConsulta, const std::string& aSalvarComo);
  /// Builds and stores the event recipient XML (procEventoNFCom) of a cancellation.
  std::string GerarXMLEventoDestinatarioNFCom(const std::string& aChaveNFCom, TTipoOperacaoNFCom aTipoEvento,
                                              const std::string& aLogEnv, const std::string& aLogRet);
  /// The XML laid out one tag per line.
  std::string ReformatXml(const std::string& aXml);

  // ---- conversions ----
  /// JSON (a file name or the text) to TX2 through the engine. Every failure becomes a plain exception
  /// "Erro ao gerar XML por Json: " with the cause's message, its "tx2" and "TX2" written as "json" and
  /// "JSON".
  std::string ConverterJsonParaTx2(const std::string& aJsonFile);
  /// JSON to TX2, then ConverterTx2ParaXml; failures as ConverterJsonParaTx2.
  std::string ConverterJsonParaXml(const std::string& aJsonFile);
  /// TX2 (a file name or the text) to the enviNFCom batch, through the dataset control and the mapping file's
  /// section "XMLENVIO". The load's failures are raised in the component's dataset classes.
  std::string ConverterTx2ParaXml(const std::string& aTx2);
  /// The same for a host's text: the TX2 is lent to the dataset control as the host gave it, and the batch is
  /// the control's own text.
  com::TqvdBStr ConverterTx2ParaXml(com::BSTR aTx2);
  /// Raises the dataset class that the dataset control's message names, with that message.
  [[noreturn]] static void TrataExcecaoDataset(const std::exception& E);
  /// The adapter, created on first use, with DiretorioLogErro refreshed on every call.
  TFiscodata& GetNFComDataSet();

  // ---- certificates and version update ----
  /// Replaces aList with the certificates of the user's personal store; EqvdNFComCheckParamsException
  /// without a list.
  void ListarCertificados(std::vector<std::string>* aList);
  bool RemoverCertificado(const std::string& aCertificateName);
  /// Asks the local updater service for version aVersao (four dot-separated numbers); true when it answered.
  bool AtualizarVersao(const std::string& aVersao, TAutoUpdaterNFComOptions aOpcoes);
  /// The engine's request to the local updater service.
  virtual std::string RequestAutoUpdaterLocal(const std::string& aVersao, const std::string& aDocumento,
                                              const std::string& aContent, const std::string& aMethod,
                                              const std::string& aURL, int32_t aTimeout, int32_t aPid);

  // ---- DANFE-COM: print, preview, export, designer ----
  // aXML: one or more documents (nfcomProc or bare NFCom), or an nfcomProc followed by its cancellation
  // event (printed with the "CANCELADA" band). aArquivoRtm overrides the configured templates. A second print
  // operation on the same component while one runs (also one started from its progress event) fails with
  // EqvdNFComReportException; every other failure inside the run reaches the host as
  // EqvdNFComReportException.
  void ImprimirNFCom(const std::string& aXMLDestinatario, const std::string& aArquivoRtm,
                     const std::string& aImpressora);
  void VisualizarNFCom(const std::string& aXML, const std::string& aArquivoRtm);
  /// As VisualizarNFCom, with "PREVISÃO DE DANFCom" as the homologation phrase.
  void PreverNFCom(const std::string& aXML, const std::string& aArquivoRtm);
  void ExportarNFCom(const std::string& aXMLDestinatario, const std::string& aArquivoRtm,
                     TFormatoExportacaoNFCom aFormato, const std::string& aExportarParaArquivo);
  void EditarModeloNFCom(const std::string& aXML, const std::string& aArquivoRtm);
  /// The print bridge, made on first use and kept for the component's life.
  TqvdNFComDANFECom& GetNFComDANFECom();

  // ---- e-mail ----
  /// Mails an XML (a file name, or the XML itself) with, for a document, its DANFE-COM PDF when
  /// AnexarDANFEComPDF is set, after the comma-separated files of aOutros.
  void EnviaEmailXMLNFCom(const std::string& aArquivoXML, const std::string& aOutros,
                          const std::string& aEmailDestinatario);
  /// Mails the recipient XML of a key, built from the logs, or the one stored when both logs are empty.
  void EnviaEmailXMLNFCom(const std::string& aChave, TTipoOperacaoNFCom aTipoOperacao,
                          const std::string& aLogEnvio, const std::string& aLogRetorno,
                          const std::string& aOutros, const std::string& aEmailDestinatario);
  /// Empty when a test mail went out, else "Erro ao testar configurações de email: " and the cause.
  std::string TestarEmailConfig();
  void ChecarConfiguracoesEmail();
  std::string OAuth2AuthorizationRequest(const std::string& aRedirectionEndpoint);
  void OAuth2AuthCodeToTokens(const std::string& aAuthCode);
  void OAuth2ReadConfigsFromGov();

  // ---- usage counting ----
  bool Telemetry();
  void SendTelemetryPing(const std::string& aAcao);
  void SendTelemetryException(const std::string& aOperacao, const std::string& aClasse,
                              const std::string& aMensagem);

protected:
  /// GetGov and GetGovUtils as clients: what the operations call the engine through.
  const gov::IqvdGovXClient& Gov();
  const gov::IqvdGovUtilsClient& Utils();

  /// The skeleton of a public operation: counts it, runs aVerificacoes unguarded (their failures keep their
  /// class and are not counted), then aPrincipal in the guard. A failure there is counted under the
  /// operation with its class (or aOp.ClasseContada) and its message, then raised again as aOp.Relancamento
  /// says (ERelancar is the operation's own class). Returns what aPrincipal returns. An operation reads:
  ///
  ///   std::string TqvdNFCom::StatusDoServicoNFCom() {
  ///     const TqvdOperacao op{"StatusDoServicoNFCom"};
  ///     return Operacao(op, [&] { CheckConfig(); }, [&] {
  ///       UpdateIniServidores();
  ///       CheckCertificate();
  ///       Passo(op, "Iniciando consulta de status");
  ///       ...
  ///     });
  ///   }
  template <class ERelancar = EqvdNFComException, class TVerificacoes, class TPrincipal>
  auto Operacao(const TqvdOperacao& aOp, TVerificacoes&& aVerificacoes, TPrincipal&& aPrincipal)
      -> TqvdResultado<TPrincipal>;
  template <class ERelancar = EqvdNFComException, class TPrincipal>
  auto Operacao(const TqvdOperacao& aOp, TPrincipal&& aPrincipal) -> TqvdResultado<TPrincipal> {
    return Operacao<ERelancar>(
        aOp, [] {}, std::forward<TPrincipal>(aPrincipal));
  }
  // ---- pieces of the fiscal operations, shared with the queries and the cancellation ----
  std::string AssinarEventoNFCom(const std::string& aXmlEvento);
  void ConfigurarAssinador(const std::string& aElemento);
  void ValidarTamanhoArquivoEnvio(const std::string& aXml);
  void ValidaAssinatura(const std::string& aXml);
  /// Schema validation of a message by its command in the mapping file's section "ValidarXML"; a failure
  /// fills ErrosValidador and raises EqvdNFComFalhaEsquemaException.
  void ValidarXMLNFCom(const std::string& aXml, const std::string& aComando);
  std::string GetXSDFileName(const std::string& aComando);
  std::string EnveloparSoap(const std::string& aPayload, const std::string& aTemplate);
  /// Posts aEnvelope to the authority's NFCom service aServico (its address from the servers file).
  std::string PostNFCom(const std::string& aServico, const std::string& aEnvelope);
  /// Logs the authority's answer. By then the authority has decided: given aFalha, a failure to write the log
  /// is kept there, for the caller to name beside the decision, instead of thrown.
  /// aPastaLog is the log folder when the caller has already looked it up in this call; empty looks it up.
  void LogDaResposta(const std::string& aResposta, const std::string& aSufixo, const std::string& aChave,
                     std::string* aFalha, const std::string& aPastaLog = {});
  /// The event's checks before it is built, each raising EqvdNFComEventoCheckParamsException.
  void CheckParamsEvento(const std::string& aChave, const std::string& aFusoHorario,
                         const std::string& aDataHoraEvento, const std::string& aSequencia);
  /// Certificate, signature presence and (when ValidarEsquemaAntesEnvio) schema of a signed event.
  void ValidarEventoParaEnvio(const std::string& aXmlEvento);
  /// Sends a signed event to the event reception service, logging the envelope and the answer under the
  /// two suffixes ("env-lot" and "rec" when empty); returns the answer.
  /// With aFalhaLog, a failure to log the answer is handed back there instead of raised: the answer is what
  /// the caller must not lose.
  std::string EnviarEvento(const std::string& aChave, const std::string& aDescricao,
                           const std::string& aXmlEvento, const std::string& aSufixoEnvio,
                           const std::string& aSufixoRetorno, std::string* aFalhaLog = nullptr);
  /// One temporary key file per infNFCom Id of the logged batch aLogFileName (a name in the log folder), or
  /// for aChave alone when the caller knows the batch's one key.
  void SaveFileChavesTemporario(const std::string& aLogFileName, const std::string& aChave = {});
  void SaveFileTemporario(const std::string& aChave, const std::string& aLogFileName);
  void ListaChavesLogEnv(const std::string& aLogFile, std::vector<std::string>& aLista);
  /// The send log the key's temporary key file names, or empty. aPastaChaves is the recipient XML folder and
  /// aPastaLogs the log folder when the caller has already looked them up in this call (with their trailing
  /// "/"); empty looks them up.
  std::string GetTempNameLogEnv(const std::string& aChave, std::string aPastaChaves = {},
                                std::string aPastaLogs = {});
  void DeleteTempFileNameLogEnv(const std::string& aChave, std::string aPastaChaves = {});
  /// GerarXMLDestinatarioNFCom of a key whose send log the caller has just read from its key file (aSendLog,
  /// empty when it names none); null reads the key file. aPasta is the recipient XML folder when the caller
  /// has already looked it up in this call (with its trailing "/"); empty looks it up. aEnviado: the
  /// document the calling send logged and has already asked about, if any (see GerarDaSituacao).
  std::string GerarXMLDestinatarioDoLog(const std::string& aNumDoc, TTipoOperacaoNFCom aTipo,
                                        const std::string& aLogConsulta, const std::string* aSendLog,
                                        const std::string& aPasta = {},
                                        const std::string* aEnviado = nullptr);
  /// The recipient XML of aChave from a situation answer (or the send's answer) that grants its use: built
  /// from the key's send (aSendLog, the one its key file names, or another send of the key whose digest the
  /// authority holds) and stored in aPasta, the recipient XML folder looked up in this call (with its
  /// trailing "/"); empty when the answer grants nothing or the document was not sent from here. A send log
  /// whose text is exactly aEnviado as the log writer wrote it is asked its digest through aEnviado, whose
  /// tree the thread keeps: both read alike.
  std::string GerarDaSituacao(const TqvdOperacao& aOp, const std::string& aChave, const std::string& aSendLog,
                              const std::string& aLogConsulta, const std::string& aPasta,
                              const std::string* aEnviado = nullptr);
  /// GerarXMLDestinatarioNFCom of a send log whose text aTextoEnvio gives (within the operation); aEnviado
  /// as in GerarDaSituacao. aResposta: the answer aLogConsulta gave this call, out of its envelope, when the
  /// caller has read it already; null reads it. aPasta: the recipient XML folder when the caller has looked
  /// it up in this call (with its trailing "/"); empty looks it up.
  std::string GerarXMLDestinatarioDoEnvio(const std::string& aChaveNFCom,
                                          const std::function<std::string()>& aTextoEnvio,
                                          const std::string& aLogConsulta, const std::string& aSalvarComo,
                                          const std::string* aEnviado = nullptr,
                                          const std::string* aResposta = nullptr,
                                          const std::string& aPasta = {});
  bool isXMLEnvioECancelamento(const std::string& aXml);
  std::string TratarXMLEnviCancelamento(const std::string& aXml);

  /// The attachment list: aOutros' files, then the XML file written from aXml, then the PDF when asked.
  std::string ProcessaAnexos(bool aAnexarPdf, const std::string& aOutros, const std::string& aXml,
                             const std::string& aArquivoXml, const std::string& aArquivoPdf);
  std::vector<std::string> GetAnexos(const std::string& aOutros);

  /// One progress line of an operation: its name, ": " and the step.
  void Passo(const TqvdOperacao& aOp, std::string_view aPasso);
  void PassoFmt(const TqvdOperacao& aOp, std::string_view aPattern, TqvdFormatArgs aArgs);

private:
  /// GetDiretorioLog; aFeita tells whether the folder was found or made there just now.
  std::string PastaDeLog(bool& aFeita);
  /// Sends aXml (written to aArquivoXml) with the attachments to aEmailDestinatario, or to the settings'
  /// recipient when it is empty; the engine's OAuth2 tokens are read back whether the send worked or not.
  void EnviarEmailComAnexos(const std::string& aEmailDestinatario, bool aAnexarPdf,
                            const std::string& aOutros, const std::string& aXml,
                            const std::string& aArquivoXml, const std::string& aArquivoPdf);
  struct TImpressao;
  void Impressao(const TImpressao& aImpressao, const std::string& aXML, const std::string& aArquivoRtm,
                 const std::function<void(std::vector<std::string>&)>& aChaves);
  void LoadLocal();
  std::string PastaTelemetria();
  void EscreverFalhaTelemetria(const std::string& aMensagem);
  /// The e-mail settings the engine receives, in its documented order.
  void EntregarEmailAoMotor(const gov::IEmailSettingsClient& aMotor);
  std::string ConverterJson(const char* aOperacao, const std::string& aJsonFile, bool aAteXml);

  // The COM runtime for the component's life: the first member, so the last to go.
  struct TApartamento {
    TApartamento();
    ~TApartamento();
    TApartamento(const TApartamento&) = delete;
    TApartamento& operator=(const TApartamento&) = delete;
  } FApartamento;
  std::vector<std::string> FErrosValidador;
  gov::IqvdGovUtilsClient FUtils;
  com::TqvdComPtr<com::IDispatch> FUtilsSink;
  uint32_t FUtilsCookie = 0;
  gov::IqvdGovXClient FGov; // released before the utilities object
  TModoOperacaoNFCom FModoOperacao = moNormal;
  std::string FCNPJ;
  std::string FUF;
  TAmbienteKind FAmbiente = akHomologacao;
  std::string FArquivoServidoresHom, FArquivoServidoresProd;
  bool FValidarEsquemaAntesEnvio = false;
  int32_t FTimeOut = 0;
  TVersaoManualNFCom FVersaoManual = vm10;
  std::string FDiretorioXmlDestinatario, FProxy, FUsuarioProxy, FSenhaProxy, FCaracteresRemoverAcentos;
  int32_t FMaxSizeLoteEnvio = 2048;
  std::string FDiretorioEsquemas, FDiretorioTemplates, FDiretorioLog, FDiretorioTemporario, FDiretorioLogErro;
  std::string FCaminhoCertificado, FSenhaCertificado;
  std::unique_ptr<TDANFEComSettings> FDANFEComSettings;
  std::unique_ptr<TqvdEmailSettings> FEmailSettings;
  std::vector<std::string> FLocalList;
  std::unique_ptr<::qvd::TqvdIniFile> FServersIni;
  std::vector<std::string> FPrintSettings;
  TCertificadoKind FTipoCertificado = ckMemory;
  bool FTipoCertificadoDefinido =
      false; // set by the host or the settings file: the first engine use keeps it
  std::string FNomeCertificado, FPinCode;
  bool FAtualizarArquivoServidores = true, FDiagnosticMode = true;
  std::string FHttpLibs;
  std::unique_ptr<TqvdNFComDANFECom> FNFComDANFECom; // holds the engine's print settings
  std::unique_ptr<TFiscodata> FNFComDataSet;
  bool FImprimindo = false; // a print operation is running on this component
};

template <class ERelancar, class TVerificacoes, class TPrincipal>
auto TqvdNFCom::Operacao(const TqvdOperacao& aOp, TVerificacoes&& aVerificacoes, TPrincipal&& aPrincipal)
    -> TqvdResultado<TPrincipal> {
  SendTelemetryPing(aOp.NomeContagem ? aOp.NomeContagem : aOp.Nome);
  aVerificacoes();
  try {
    return aPrincipal();
  } catch (const std::exception& e) {
    SendTelemetryException(aOp.Nome, aOp.ClasseContada ? std::string(aOp.ClasseContada) : NomeDaClasse(e),
                           e.what());
    if (aOp.Relancamento == rlInalterado)
      throw;
    if (aOp.Relancamento == rlPropriaClasse)
      throw ERelancar(e.what());
  }
  if constexpr (!std::is_void_v<TqvdResultado<TPrincipal>>)
    return {};
}

} // namespace qvd::nfcom
