// qvd NFCom model: the enumerations, event types and settings holders that the component and its control
// share, and the INI reader for long values. Ordinals are those of the component; the control converts by
// member name.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "qvd/foundation/qvdIniFile.h"
#include "qvd/foundation/qvdType.h"
#include "qvd/gov/qvdFiscogovTlb.h"

namespace qvd::nfcom {

/// ckMemory 0, ckLocalMachine 1, ckFile 2, ckActiveDiretory 3, ckSmartCard 4: the system's one certificate
/// kind.
using ::qvd::ckActiveDiretory;
using ::qvd::ckFile;
using ::qvd::ckLocalMachine;
using ::qvd::ckMemory;
using ::qvd::ckSmartCard;
using ::qvd::TCertificadoKind;

enum TAmbienteKind : int32_t { akProducao = 0, akHomologacao = 1 };

enum TModoOperacaoNFCom : int32_t { moNormal = 0, moContingencia = 1 };

enum TTipoXMLDestinatario : int32_t { tpEnvio = 0, tpCancelamento = 1 };

enum TVersaoManualNFCom : int32_t { vm10 = 0 };

enum TVersaoEsquemaNFCom : int32_t { pl00 = 0 };

/// toStatus 4 and toConsultaCadastro 5 here: the reverse of the control's type library.
enum TTipoOperacaoNFCom : int32_t {
  toEnvio = 0,
  toConsultaRecibo = 1,
  toConsultaSituacao = 2,
  toCancelamento = 3,
  toStatus = 4,
  toConsultaCadastro = 5,
};

/// TLS mode of the e-mail settings; the ordinals are those the engine's EmailSettings.UseTLS takes.
enum TUseTLS : int32_t {
  utNoTLSSupport = 0,
  utUseImplicitTLS = 1,
  utUseRequireTLS = 2,
  utUseExplicitTLS = 3,
};

enum TPrintView : int32_t { pvPrinter = 0, pvPreview = 1, pvDesigner = 2, pvPDF = 3, pvJPG = 4 };

enum TAutoUpdaterNFComOption : int32_t {
  auNFComReiniciarAplicacao = 0,
  auNFComNaoAtualizarRTMs = 1,
  auNFComNaoMostrarProgresso = 2,
};

/// A set of TAutoUpdaterNFComOption as a bit mask: option o is bit 1 << o.
using TAutoUpdaterNFComOptions = uint32_t;

constexpr TAutoUpdaterNFComOptions AutoUpdaterOptionBit(TAutoUpdaterNFComOption aOption) {
  return 1u << static_cast<uint32_t>(aOption);
}

/// Starts at 1: a stored 0 is no member.
enum TModeloImpressao : int32_t { miRetrato = 1, miPaisagem = 2 };

/// Starts at 1: a stored 0 is no member.
enum TFormatoExportacaoNFCom : int32_t { fePDF = 1, feHTML = 2 };

using TOnXmlDestinatarioEventNFCom =
    std::function<void(const std::string& aFileName, const std::string& aXML, TTipoXMLDestinatario aTipo)>;
using TOnLogEventNFCom =
    std::function<void(const std::string& aSufix, const std::string& aId, const std::string& aFilename)>;
/// The handler may replace the certificate name.
using TOnCheckCertificateEventNFCom = std::function<void(std::string& CertificateName)>;
using TOnProgressNFCom = std::function<void(const std::string& aMessage)>;

/// The component's e-mail settings. A new holder has empty texts, False flags, 0 numbers and utNoTLSSupport;
/// setters store their value unchanged.
class TqvdEmailSettings {
public:
  TqvdEmailSettings() = default;
  virtual ~TqvdEmailSettings() = default;

  // The twelve overridable accessors.
  virtual std::string GetAssunto() const { return FAssunto; }
  virtual bool GetAutenticacao() const { return FAutenticacao; }
  virtual std::string GetCC() const { return FCC; }
  virtual std::string GetCCo() const { return FCCo; }
  virtual std::string GetEmailDestinatario() const { return FEmailDestinatario; }
  virtual std::string GetEmailRemetente() const { return FEmailRemetente; }
  virtual std::string GetMensagem() const { return FMensagem; }
  virtual int32_t GetPorta() const { return FPorta; }
  virtual std::string GetSenha() const { return FSenha; }
  virtual std::string GetServidorSmtp() const { return FServidorSmtp; }
  virtual std::string GetUsuario() const { return FUsuario; }
  virtual int32_t GetTimeOut() const { return FTimeOut; }
  virtual void SetAssunto(const std::string& aValue) { FAssunto = aValue; }
  virtual void SetAutenticacao(bool aValue) { FAutenticacao = aValue; }
  virtual void SetCC(const std::string& aValue) { FCC = aValue; }
  virtual void SetCCo(const std::string& aValue) { FCCo = aValue; }
  virtual void SetEmailDestinatario(const std::string& aValue) { FEmailDestinatario = aValue; }
  virtual void SetEmailRemetente(const std::string& aValue) { FEmailRemetente = aValue; }
  virtual void SetMensagem(const std::string& aValue) { FMensagem = aValue; }
  virtual void SetPorta(int32_t aValue) { FPorta = aValue; }
  virtual void SetSenha(const std::string& aValue) { FSenha = aValue; }
  virtual void SetServidorSmtp(const std::string& aValue) { FServidorSmtp = aValue; }
  virtual void SetUsuario(const std::string& aValue) { FUsuario = aValue; }
  virtual void SetTimeOut(int32_t aValue) { FTimeOut = aValue; }

  // The other properties read and write their field directly.
  bool GetAnexarDANFEComPDF() const { return FAnexarDANFEComPDF; }
  void SetAnexarDANFEComPDF(bool aValue) { FAnexarDANFEComPDF = aValue; }
  bool GetConteudoHtml() const { return FConteudoHtml; }
  void SetConteudoHtml(bool aValue) { FConteudoHtml = aValue; }
  bool GetUseSecureBlackBox() const { return FUseSecureBlackBox; }
  void SetUseSecureBlackBox(bool aValue) { FUseSecureBlackBox = aValue; }
  int32_t GetQtdeTentativas() const { return FQtdeTentativas; }
  void SetQtdeTentativas(int32_t aValue) { FQtdeTentativas = aValue; }
  TUseTLS GetUseTLS() const { return FUseTLS; }
  void SetUseTLS(TUseTLS aValue) { FUseTLS = aValue; }
  const std::string& GetProvedorOAuth() const { return FProvedorOAuth; }
  void SetProvedorOAuth(const std::string& aValue) { FProvedorOAuth = aValue; }
  const std::string& GetRefreshToken() const { return FRefreshToken; }
  void SetRefreshToken(const std::string& aValue) { FRefreshToken = aValue; }
  const std::string& GetAccessToken() const { return FAccessToken; }
  void SetAccessToken(const std::string& aValue) { FAccessToken = aValue; }
  bool GetUseOAuth2() const { return FUseOAuth2; }
  void SetUseOAuth2(bool aValue) { FUseOAuth2 = aValue; }
  const std::string& GetExpireIn() const { return FExpireIn; }
  void SetExpireIn(const std::string& aValue) { FExpireIn = aValue; }
  const std::string& GetClientId() const { return FClientId; }
  void SetClientId(const std::string& aValue) { FClientId = aValue; }
  const std::string& GetClientSecret() const { return FClientSecret; }
  void SetClientSecret(const std::string& aValue) { FClientSecret = aValue; }
  const std::string& GetTenantId() const { return FTenantId; }
  void SetTenantId(const std::string& aValue) { FTenantId = aValue; }

private:
  std::string FEmailDestinatario;
  bool FAnexarDANFEComPDF = false;
  std::string FEmailRemetente;
  std::string FServidorSmtp;
  std::string FUsuario;
  std::string FSenha;
  std::string FAssunto;
  std::string FMensagem;
  int32_t FPorta = 0;
  bool FAutenticacao = false;
  std::string FCCo;
  std::string FCC;
  int32_t FTimeOut = 0;
  bool FConteudoHtml = false;
  bool FUseSecureBlackBox = false;
  int32_t FQtdeTentativas = 0;
  TUseTLS FUseTLS = utNoTLSSupport;
  std::string FRefreshToken;
  std::string FExpireIn;
  bool FUseOAuth2 = false;
  std::string FTenantId;
  std::string FAccessToken;
  std::string FClientId;
  std::string FClientSecret;
  std::string FProvedorOAuth;
};

/// The DANFE-COM print settings: one copy, "|" as line delimiter, portrait, everything else empty. The
/// utilities object is absent until the package build makes one; it is released with the holder.
class TDANFEComSettings {
public:
  TDANFEComSettings() = default;
  virtual ~TDANFEComSettings() = default;
  TDANFEComSettings(const TDANFEComSettings&) = delete;
  TDANFEComSettings& operator=(const TDANFEComSettings&) = delete;

  const std::string& GetModeloRetrato() const { return FModeloRetrato; }
  void SetModeloRetrato(const std::string& aValue) { FModeloRetrato = aValue; }
  const std::string& GetModeloPaisagem() const { return FModeloPaisagem; }
  void SetModeloPaisagem(const std::string& aValue) { FModeloPaisagem = aValue; }
  int32_t GetQtdeCopias() const { return FQtdeCopias; }
  void SetQtdeCopias(int32_t aValue) { FQtdeCopias = aValue; }
  const std::string& GetLogotipoEmitente() const { return FLogotipoEmitente; }
  void SetLogotipoEmitente(const std::string& aValue) { FLogotipoEmitente = aValue; }
  const std::string& GetFraseContingencia() const { return FFraseContingencia; }
  void SetFraseContingencia(const std::string& aValue) { FFraseContingencia = aValue; }
  const std::string& GetFraseHomologacao() const { return FFraseHomologacao; }
  void SetFraseHomologacao(const std::string& aValue) { FFraseHomologacao = aValue; }
  const std::string& GetLineDelimiter() const { return FLineDelimiter; }
  void SetLineDelimiter(const std::string& aValue) { FLineDelimiter = aValue; }
  TModeloImpressao GetModeloImpressao() const { return FModeloImpressao; }
  void SetModeloImpressao(TModeloImpressao aValue) { FModeloImpressao = aValue; }

protected:
  ::qvd::gov::IqvdGovUtilsClient FUtils;

private:
  std::string FLogotipoEmitente;
  std::string FModeloRetrato;
  std::string FModeloPaisagem;
  int32_t FQtdeCopias = 1;
  std::string FFraseContingencia;
  std::string FFraseHomologacao;
  std::string FLineDelimiter = "|";
  TModeloImpressao FModeloImpressao = miRetrato;
};

/// The system's INI file with the reader for long values (the settings file's OAuth2 tokens).
class TqvdIniFile : public ::qvd::TqvdIniFile {
public:
  using ::qvd::TqvdIniFile::TqvdIniFile;

  /// The value of Ident in Section, at most its first 100000 characters; Default when the key is missing.
  std::string ReadWideString(std::string_view Section, std::string_view Ident,
                             std::string_view Default) const {
    return ReadLongString(Section, Ident, Default);
  }
};

} // namespace qvd::nfcom
