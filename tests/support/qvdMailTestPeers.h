// Test peers of the mail tests: a small PKI made with the openssl command, the SMTP server (aiosmtpd under
// /usr/bin/python3) and a fake OAuth2 provider (authorization redirect and token endpoint) over HTTPS.
// Every peer listens on 127.0.0.1 only and stops when its object goes away.
#pragma once

#include <nlohmann/json.hpp>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

#include "TqvdTempDir.h"

namespace qvd::test {

/// A CA and a server certificate for "localhost" and 127.0.0.1, made once per process.
struct TqvdMailTestPki {
  std::string CAFile;
  std::string ServerCert;
  std::string ServerKey;
};
const TqvdMailTestPki& MailTestPki();

struct TqvdSmtpServerOptions {
  std::string Mode = "starttls"; ///< "plain", "starttls" or "implicit"
  std::string User = "usuario";
  std::string Password = "s3nh@+forte";
  std::string Token;       ///< accepted XOAUTH2 bearer token; empty = XOAUTH2 refused
  std::string DenyMessage; ///< reply to a refused login instead of the default 535
  bool RequireAuth = true;
};

/// The aiosmtpd peer: started by the constructor (the port is known when it returns).
class TqvdSmtpTestServer {
public:
  explicit TqvdSmtpTestServer(TqvdSmtpServerOptions aOptions = {});
  ~TqvdSmtpTestServer();
  int Port() const { return FPort; }
  /// Summaries of the received messages (envelope, decoded headers, decoded parts), waiting up to
  /// aWaitMs for at least aAtLeast of them.
  std::vector<nlohmann::json> Messages(size_t aAtLeast = 0, int aWaitMs = 5000) const;
  /// One line per login attempt: "<mechanism> <user> ok|denied".
  std::vector<std::string> AuthLog() const;

private:
  TqvdTempDir FDir;
  pid_t FPid = -1;
  int FPort = 0;
};

/// Decoded bytes of a part summary.
std::string PartBytes(const nlohmann::json& aPart);

/// A fake OAuth2 provider: GET /auth redirects to redirect_uri with a code and the state; POST /token
/// answers both grants, checking the client, the code, the PKCE verifier and the refresh token.
class TqvdFakeOAuth2Provider {
public:
  TqvdFakeOAuth2Provider();
  ~TqvdFakeOAuth2Provider();
  std::string AuthorizationEndpoint() const;
  std::string TokenEndpoint() const;

  std::string ClientID = "cliente-1";
  std::string ClientSecret = "segredo+com&simbolos";
  std::string Code = "codigo+1/2";
  std::string RefreshToken = "refresh-1";
  bool ForgeState = false; ///< redirect with a state other than the one requested
  int ExpiresIn = 3600;
  /// Non-empty: the token endpoint answers this body with ReplyStatus instead.
  std::string ReplyBody;
  int ReplyStatus = 200;

  /// Every token request's decoded form fields, in order.
  std::vector<std::map<std::string, std::string>> TokenRequests() const;
  /// The access tokens handed out, in order.
  std::vector<std::string> IssuedTokens() const;

private:
  struct TImpl;
  std::unique_ptr<TImpl> FImpl;
  mutable std::mutex FLock;
  std::vector<std::map<std::string, std::string>> FTokenRequests;
  std::vector<std::string> FIssued;
  std::string FChallenge;
};

} // namespace qvd::test
