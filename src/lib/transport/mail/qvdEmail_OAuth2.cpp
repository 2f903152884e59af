// qvd transport, mail: the mailer's OAuth2 operations and the loopback sign-in listener.
#include "qvd/transport/qvdEmail.h"

#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <thread>

#include "mail/qvdMailCommon.h"
#include "qvd/foundation/qvdStrUtils.h"
#include "qvd/foundation/qvdFileUtils.h"

namespace qvd {

using namespace qvd::mail;

namespace {

const char* const kSignedInPage =
    "<html><body><h1 style=\"font-family: Arial\">Autenticado com sucesso! Pode fechar essa aba.</h1></body>"
    "<script>setTimeout(function(){window.close()},5000);</script></html>";

/// The manual-reset sign-in signal.
class TSignal {
public:
  void Set() {
    {
      std::lock_guard lock(FLock);
      FSet = true;
    }
    FChanged.notify_all();
  }
  void WaitFor(std::chrono::milliseconds aTimeout) {
    std::unique_lock lock(FLock);
    FChanged.wait_for(lock, aTimeout, [this] { return FSet; });
  }

private:
  std::mutex FLock;
  std::condition_variable FChanged;
  bool FSet = false;
};

/// Starts the browser launcher without a shell; the child is reaped in the background.
void OpenBrowser(const std::vector<std::string>& aCommand, const std::string& aUrl) {
  if (aCommand.empty() || aCommand.front().empty())
    throw EqvdCheckParams("Comando para abrir o navegador não configurado");
  std::vector<std::string> args = aCommand;
  args.push_back(aUrl);
  pid_t pid = 0;
  if (const int rc = StartProgram(args, pid); rc != 0)
    throw EqvdCheckParams::CreateFmt("Não foi possível abrir o navegador (%s): %s",
                                     {aCommand.front(), std::strerror(rc)});
  std::thread([pid] { WaitProgram(pid); }).detach();
}

} // namespace

void TqvdEmail::PrepareOAuth2() {
  if (!FindMailProvider(FTipoOAuth2, FMailProvider))
    throw EqvdCheckParams("TipoOAuth2 inválido. Valores aceitos: " + MailProviderNames());
  if (Trim(FqvdOAuth2.ClientID()).empty())
    throw EqvdCheckParams("ClientID não informado");
  FqvdOAuth2.SetAuthorizationEndpoint(FMailProvider.AuthorizationEndpoint);
  FqvdOAuth2.SetAccessTokenEndpoint(FMailProvider.AccessTokenEndpoint);
  FqvdOAuth2.SetScope(FMailProvider.Scopes);
}

std::string TqvdEmail::OAuth2AuthorizationRequest(const std::string& aRedirectionEndpoint) {
  {
    std::lock_guard lock(FOAuth2Lock);
    PrepareOAuth2();
    if (!Trim(aRedirectionEndpoint).empty()) {
      // The host catches the redirect itself and hands in only the code, so no state can be checked here.
      FqvdOAuth2.EndPkce();
      FqvdOAuth2.SetRedirectionEndpoint(aRedirectionEndpoint);
      return FqvdOAuth2.AuthorizationRequestURI();
    }
  }
  return LoopbackSignIn();
}

void TqvdEmail::OAuth2AuthCodeToTokens(const std::string& aAuthCode) {
  std::lock_guard lock(FOAuth2Lock);
  AuthCodeToTokensLocked(aAuthCode);
}

void TqvdEmail::AuthCodeToTokensLocked(const std::string& aAuthCode) {
  PrepareOAuth2();
  if (Trim(aAuthCode).empty())
    throw EqvdCheckParams("AuthCode não informado");
  if (Trim(FqvdOAuth2.RedirectionEndpoint()).empty())
    throw EqvdCheckParams("RedirectionEndpoint não configurado, informe através da rotina de autenticação "
                          "\"OAuth2AuthorizationRequest\"");
  FqvdOAuth2.SetAuthCode(aAuthCode);
  FqvdOAuth2.ChangeAuthCodeToAccessToken();
}

std::string TqvdEmail::LoopbackSignIn() {
  httplib::Server listener;
  // Binding to port 0 and keeping the socket leaves no gap in which another program could take the port.
  const int port = listener.bind_to_any_port("127.0.0.1");
  if (port <= 0)
    throw EqvdCheckParams("Não foi possível abrir a porta local para a autenticação OAuth2");

  std::string url;
  std::string state;
  {
    std::lock_guard lock(FOAuth2Lock);
    FqvdOAuth2.SetRedirectionEndpoint("http://localhost:" + std::to_string(port));
    state = FqvdOAuth2.BeginPkce();
    url = FqvdOAuth2.AuthorizationRequestURI();
  }

  TSignal signedIn;
  listener.Get(".*", [&](const httplib::Request& aRequest, httplib::Response& aResponse) {
    if (aRequest.params.empty()) {
      // A request of the browser's own (a page icon) still ends the wait, as a redirect without a code does.
      aResponse.status = 204;
      signedIn.Set();
      return;
    }
    if (aRequest.get_param_value("state") != state) {
      // Not the answer to our request: a forged or stale redirect must not trade its code.
      aResponse.status = 400;
      aResponse.set_content("Requisição de autenticação inválida.", "text/plain; charset=utf-8");
      signedIn.Set();
      return;
    }
    try {
      std::lock_guard lock(FOAuth2Lock);
      AuthCodeToTokensLocked(aRequest.get_param_value("code"));
    } catch (const std::exception&) {
      aResponse.status = 500;
      aResponse.set_content("Falha na autenticação.", "text/plain; charset=utf-8");
      signedIn.Set();
      return;
    }
    aResponse.set_content(kSignedInPage, "text/html; charset=utf-8");
    signedIn.Set();
  });

  std::atomic<bool> ended{false};
  std::thread worker([&listener, &ended] {
    listener.listen_after_bind();
    ended = true;
  });
  // stop() before the loop has started would be lost and leave the worker running for ever.
  while (!listener.is_running() && !ended)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  auto finish = [&] {
    listener.stop();
    worker.join();
    std::lock_guard lock(FOAuth2Lock);
    FqvdOAuth2.EndPkce();
  };
  try {
    OpenBrowser(FBrowserCommand, url);
    signedIn.WaitFor(FOAuth2Wait);
    std::this_thread::sleep_for(FOAuth2Grace);
  } catch (...) {
    finish();
    throw;
  }
  finish();
  return {};
}

} // namespace qvd
