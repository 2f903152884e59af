// qvd transport, mail: the mailer's OAuth2 operations and the loopback sign-in listener.
#include "qvd/transport/qvdEmail.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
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

/// One query parameter's text: "+" is a blank and %XX the byte XX; a "%" without two hex digits stays.
std::string DecodeQueryText(std::string_view aText) {
  auto hex = [](char c) {
    return c >= '0' && c <= '9'   ? c - '0'
           : c >= 'a' && c <= 'f' ? c - 'a' + 10
           : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                  : -1;
  };
  std::string out;
  out.reserve(aText.size());
  for (size_t i = 0; i < aText.size(); ++i) {
    if (aText[i] == '+') {
      out += ' ';
    } else if (aText[i] == '%' && i + 2 < aText.size() && hex(aText[i + 1]) >= 0 && hex(aText[i + 2]) >= 0) {
      out += static_cast<char>(hex(aText[i + 1]) * 16 + hex(aText[i + 2]));
      i += 2;
    } else {
      out += aText[i];
    }
  }
  return out;
}

/// The sign-in redirect's answer.
struct TLoopbackAnswer {
  int Status = 200;
  std::string Content;
  std::string ContentType;
};

/// The loopback listener the provider redirects the browser to: plain HTTP on 127.0.0.1, GET only, each
/// connection answered once and closed. Written here rather than taken from an HTTP server library, whose
/// start-up work (it initialises OpenSSL when loaded) every host of the engine would pay at its first object.
class TLoopbackListener {
public:
  using THandler = std::function<TLoopbackAnswer(const std::map<std::string, std::string>& aParams)>;

  TLoopbackListener() = default;
  TLoopbackListener(const TLoopbackListener&) = delete;
  TLoopbackListener& operator=(const TLoopbackListener&) = delete;
  ~TLoopbackListener() { Stop(); }

  /// Binds to a free port of 127.0.0.1 and listens; the port, or 0 when none could be had.
  int Bind() {
    FSocket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (FSocket < 0)
      return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(FSocket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(FSocket, SOMAXCONN) != 0 ||
        ::getsockname(FSocket, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      return 0;
    return ntohs(address.sin_port);
  }

  /// Answers requests on a thread of its own until Stop.
  void Start(THandler aHandler) {
    FHandler = std::move(aHandler);
    FAccepting = std::thread([this] { Accept(); });
  }

  /// Stops accepting, ends the connections still open and waits for their threads.
  void Stop() {
    {
      std::lock_guard lock(FLock);
      FStopping = true;
      if (FSocket >= 0)
        ::shutdown(FSocket, SHUT_RDWR);
      for (int connection : FConnections)
        ::shutdown(connection, SHUT_RDWR);
    }
    if (FAccepting.joinable())
      FAccepting.join();
    for (std::thread& t : FAnswering)
      t.join();
    FAnswering.clear();
    if (FSocket >= 0)
      ::close(FSocket);
    FSocket = -1;
  }

private:
  void Accept() {
    for (;;) {
      const int connection = ::accept4(FSocket, nullptr, nullptr, SOCK_CLOEXEC);
      std::lock_guard lock(FLock);
      if (FStopping) {
        if (connection >= 0)
          ::close(connection);
        return;
      }
      if (connection < 0) {
        if (errno == EINTR || errno == ECONNABORTED)
          continue;
        return;
      }
      // A browser may open a connection it sends nothing on: each is answered on its own thread.
      FConnections.push_back(connection);
      FAnswering.emplace_back([this, connection] { Answer(connection); });
    }
  }

  void Answer(int aConnection) {
    std::string request;
    char buffer[4096];
    // The request line and headers: a redirect's fit easily, anything longer is refused.
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
      pollfd wait{aConnection, POLLIN, 0};
      if (::poll(&wait, 1, 30000) <= 0)
        break;
      const ssize_t got = ::recv(aConnection, buffer, sizeof buffer, 0);
      if (got <= 0)
        break;
      request.append(buffer, static_cast<size_t>(got));
    }
    TLoopbackAnswer answer;
    const size_t lineEnd = request.find("\r\n");
    if (request.find("\r\n\r\n") == std::string::npos || lineEnd == std::string::npos) {
      answer.Status = 400;
    } else {
      const std::string line = request.substr(0, lineEnd);
      const size_t space = line.find(' ');
      const size_t space2 = line.find(' ', space + 1);
      if (space == std::string::npos || space2 == std::string::npos || line.substr(0, space) != "GET") {
        answer.Status = line.starts_with("GET ") ? 400 : 404;
      } else {
        const std::string target = line.substr(space + 1, space2 - space - 1);
        std::map<std::string, std::string> params;
        if (const size_t query = target.find('?'); query != std::string::npos) {
          std::string_view rest = std::string_view(target).substr(query + 1);
          while (!rest.empty()) {
            const size_t amp = rest.find('&');
            const std::string_view pair = rest.substr(0, amp);
            rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
            if (pair.empty())
              continue;
            const size_t eq = pair.find('=');
            // The first of a repeated name counts, as the host reads one value per name.
            params.emplace(DecodeQueryText(pair.substr(0, eq)), eq == std::string_view::npos
                                                                    ? std::string()
                                                                    : DecodeQueryText(pair.substr(eq + 1)));
          }
        }
        answer = FHandler(params);
      }
    }
    static const std::map<int, const char*> reasons = {{200, "OK"},
                                                       {204, "No Content"},
                                                       {400, "Bad Request"},
                                                       {404, "Not Found"},
                                                       {500, "Internal Server Error"}};
    std::string reply =
        "HTTP/1.1 " + std::to_string(answer.Status) + ' ' + reasons.at(answer.Status) + "\r\n";
    if (answer.Status != 204) {
      if (!answer.ContentType.empty())
        reply += "Content-Type: " + answer.ContentType + "\r\n";
      reply += "Content-Length: " + std::to_string(answer.Content.size()) + "\r\n";
    }
    reply += "Connection: close\r\n\r\n" + answer.Content;
    for (size_t sent = 0; sent < reply.size();) {
      const ssize_t n = ::send(aConnection, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
      if (n <= 0)
        break;
      sent += static_cast<size_t>(n);
    }
    std::lock_guard lock(FLock);
    std::erase(FConnections, aConnection);
    ::close(aConnection);
  }

  int FSocket = -1;
  THandler FHandler;
  std::mutex FLock;
  bool FStopping = false;
  std::vector<int> FConnections;
  std::thread FAccepting;
  std::vector<std::thread> FAnswering;
};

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
  TLoopbackListener listener;
  // Binding to port 0 and keeping the socket leaves no gap in which another program could take the port.
  const int port = listener.Bind();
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
  listener.Start([&](const std::map<std::string, std::string>& aParams) -> TLoopbackAnswer {
    // Any answer ends the wait.
    struct TSetOnExit {
      TSignal& Signal;
      ~TSetOnExit() { Signal.Set(); }
    } setOnExit{signedIn};
    if (aParams.empty())
      // A request of the browser's own (a page icon) still ends the wait, as a redirect without a code does.
      return {204, {}, {}};
    auto value = [&](const char* aName) {
      const auto found = aParams.find(aName);
      return found == aParams.end() ? std::string() : found->second;
    };
    if (value("state") != state)
      // Not the answer to our request: a forged or stale redirect must not trade its code.
      return {400, "Requisição de autenticação inválida.", "text/plain; charset=utf-8"};
    try {
      std::lock_guard lock(FOAuth2Lock);
      AuthCodeToTokensLocked(value("code"));
    } catch (const std::exception&) {
      return {500, "Falha na autenticação.", "text/plain; charset=utf-8"};
    }
    return {200, kSignedInPage, "text/html; charset=utf-8"};
  });

  auto finish = [&] {
    listener.Stop();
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
