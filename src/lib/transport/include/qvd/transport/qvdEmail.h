// qvd transport: the mailer. Sends one message over SMTP (libcurl) through either of two send paths, with
// password or XOAUTH2 authentication, and runs the OAuth2 loopback sign-in that obtains the tokens.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "qvd/foundation/qvdException.h"
#include "qvd/transport/qvdOAuth2.h"
#include "qvd/transport/qvdTransportExceptions.h"

namespace qvd {

namespace mail {
struct TSmtpConfig;
}

/// Progress callback: one line per step of a send.
using TonProgress = std::function<void(const std::string& aMessage)>;

/// Sends mail; one instance per engine object. Settings persist across sends; each send reconfigures the
/// connection from them and closes it at the end. Runs on the caller's thread; the OAuth2 loopback sign-in
/// adds listener threads for its duration only.
class TqvdEmail {
public:
  TqvdEmail();
  ~TqvdEmail();
  TqvdEmail(const TqvdEmail&) = delete;
  TqvdEmail& operator=(const TqvdEmail&) = delete;

  const std::string& Servidor() const { return FServidor; }
  void SetServidor(std::string aValue) { FServidor = std::move(aValue); }
  /// Authenticate (and, on path B, use TLS). Without it no login is attempted and no TLS is used.
  bool Autenticacao() const { return FAutenticacao; }
  void SetAutenticacao(bool aValue) { FAutenticacao = aValue; }
  /// The stored sender address.
  const std::string& EmailRemetente() const { return FEmailRemetente; }
  /// Splits aValue into nickname and address: "<Nick>addr", "Nick <addr>" or a bare address (which is also
  /// the nickname). A '<' without any '>' raises EqvdEmail_ApelidoException and stores nothing.
  void SetEmailRemetente(const std::string& aValue);
  const std::string& Apelido() const { return FApelido; }
  const std::string& Assunto() const { return FAssunto; }
  void SetAssunto(std::string aValue) { FAssunto = std::move(aValue); }
  const std::string& Mensagem() const { return FMensagem; }
  void SetMensagem(std::string aValue) { FMensagem = std::move(aValue); }
  const std::string& Usuario() const { return FUsuario; }
  void SetUsuario(std::string aValue) { FUsuario = std::move(aValue); }
  const std::string& Senha() const { return FSenha; }
  void SetSenha(std::string aValue) { FSenha = std::move(aValue); }
  /// 0 = 465 with Autenticacao, else 25.
  int32_t Porta() const { return FPorta; }
  void SetPorta(int32_t aValue) { FPorta = aValue; }
  std::vector<std::string>& CCList() { return FCClist; }
  const std::vector<std::string>& CCList() const { return FCClist; }
  std::vector<std::string>& BCCList() { return FBCClist; }
  const std::vector<std::string>& BCCList() const { return FBCClist; }
  /// Connect and server-response time-out in milliseconds; 0 or less = 60 s connect, 30 s per response.
  int32_t TimeOut() const { return FTimeOut; }
  void SetTimeOut(int32_t aValue) { FTimeOut = aValue; }
  bool isContentHTML() const { return FisContentHTML; }
  void SetisContentHTML(bool aValue) { FisContentHTML = aValue; }
  /// Attempts for connecting and for sending; 0 or less counts as one.
  int32_t QtdeTentativasEmail() const { return FQtdeTentativasEmail; }
  void SetQtdeTentativasEmail(int32_t aValue) { FQtdeTentativasEmail = aValue; }
  TIdUseTLS UseTLS() const { return FUseTLS; }
  void SetUseTLS(TIdUseTLS aValue) { FUseTLS = aValue; }
  bool UseSecureBlackBox() const { return FUseSecureBlackBox; }
  void SetUseSecureBlackBox(bool aValue) { FUseSecureBlackBox = aValue; }
  TqvdOAuth2& OAuth2() { return FqvdOAuth2; }
  const TqvdOAuth2& OAuth2() const { return FqvdOAuth2; }
  bool UseOAuth2() const { return FUseOAuth2; }
  void SetUseOAuth2(bool aValue) { FUseOAuth2 = aValue; }
  const std::string& TipoOAuth2() const { return FTipoOAuth2; }
  void SetTipoOAuth2(std::string aValue) { FTipoOAuth2 = std::move(aValue); }
  const TonProgress& OnProgress() const { return FOnProgress; }
  void SetOnProgress(TonProgress aValue) { FOnProgress = std::move(aValue); }

  /// Extra CA file trusted for the SMTP server and the token endpoint, besides the system bundle.
  const std::string& CAFile() const { return FCAFile; }
  void SetCAFile(std::string aValue);
  /// Program and leading arguments that open the sign-in URL (the URL is appended); run without a shell.
  const std::vector<std::string>& BrowserCommand() const { return FBrowserCommand; }
  void SetBrowserCommand(std::vector<std::string> aValue) { FBrowserCommand = std::move(aValue); }
  /// How long a loopback sign-in waits for the redirect (60000 ms), and the pause after it (500 ms).
  void SetOAuth2WaitForTesting(std::chrono::milliseconds aWait, std::chrono::milliseconds aGrace);

  /// Sends the message to aEmailDestinatario (addresses separated by commas, or by semicolons when there
  /// is no comma) with the files of aAnexos (one path per line). Raises EqvdEmail_CamposnullException for a
  /// missing recipient or sender, EqvdEmail_EnviarEmailException for everything else.
  void Enviar(const std::string& aEmailDestinatario, const std::string& aAnexos);

  /// With a redirect address: returns the URL the host shows the user. Without one: opens the browser on
  /// the URL, catches the redirect on a loopback listener, trades the code for tokens and returns "".
  std::string OAuth2AuthorizationRequest(const std::string& aRedirectionEndpoint);
  /// Trades an authorization code, received at RedirectionEndpoint, for tokens.
  void OAuth2AuthCodeToTokens(const std::string& aAuthCode);

  /// The provider record chosen by the last OAuth2 preparation.
  const TqvdMailProviderInfo& MailProvider() const { return FMailProvider; }

private:
  void Progress(const std::string& aMessage) const;
  void PrepareOAuth2();
  /// Server, port, login and credentials as both send paths take them (OAuth2: the provider's, with a
  /// fresh token); each path then sets its own TLS rules.
  mail::TSmtpConfig SmtpAccount();
  void SendPathA(const std::string& aEmailDestinatario, const std::string& aAnexos);
  void SendPathB(const std::string& aEmailDestinatario, const std::string& aAnexos);
  std::string LoopbackSignIn();
  void AuthCodeToTokensLocked(const std::string& aAuthCode);

  TonProgress FOnProgress;
  std::string FUsuario;
  std::string FAssunto;
  std::string FSenha;
  std::string FServidor;
  bool FAutenticacao = false;
  std::string FMensagem;
  std::string FEmailRemetente;
  std::string FApelido;
  std::vector<std::string> FCClist;
  std::vector<std::string> FBCClist;
  int32_t FPorta = 0;
  int32_t FTimeOut = 15000;
  bool FisContentHTML = false;
  int32_t FQtdeTentativasEmail = 3;
  TIdUseTLS FUseTLS = utUseRequireTLS;
  bool FUseSecureBlackBox = false;
  TqvdOAuth2 FqvdOAuth2;
  bool FUseOAuth2 = false;
  std::string FTipoOAuth2;
  TqvdMailProviderInfo FMailProvider;
  std::string FCAFile;
  std::vector<std::string> FBrowserCommand{"xdg-open"};
  std::chrono::milliseconds FOAuth2Wait{60000};
  std::chrono::milliseconds FOAuth2Grace{500};
  /// Guards the OAuth2 object while the loopback listener's threads may write it.
  mutable std::mutex FOAuth2Lock;
};

} // namespace qvd
