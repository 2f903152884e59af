// Test peers of the mail tests.
#include "qvdMailTestPeers.h"
#include "qvdTestHelpers.h"

#include <httplib.h>
#include <openssl/sha.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

// POSIX leaves this declaration to the program; through it the Python peer started below inherits
// the test's environment.
extern char** environ;

namespace qvd::test {

namespace fs = std::filesystem;

namespace {

// Goes through the shell, which the output redirections of the callers need. A throw inside
// MailTestPki leaves its static unset, so the next call tries to build the PKI again.
void Run(const std::string& aCommand) {
  if (std::system(aCommand.c_str()) != 0)
    throw std::runtime_error("test PKI command failed: " + aCommand);
}

// URL-safe Base64 without padding, the form a PKCE S256 challenge has. Used bits stay in value and
// the mask picks the six wanted, so unsigned wraparound does no harm. The single byte 0xFF gives
// 255 >> 2 = 63, "_", then its last two bits shifted up to 48, "w", so "_w". A 32-byte digest
// gives 43 characters.
std::string Base64Url(const unsigned char* aData, size_t aSize) {
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  unsigned value = 0;
  int bits = 0;
  for (size_t i = 0; i < aSize; ++i) {
    value = (value << 8) | aData[i];
    bits += 8;
    while (bits >= 6) {
      out += alphabet[(value >> (bits - 6)) & 63];
      bits -= 6;
    }
  }
  if (bits > 0)
    out += alphabet[(value << (6 - bits)) & 63];
  return out;
}

} // namespace

// The directory is declared before the PKI, so it is built first and destroyed last, and the
// returned paths hold until the statics go at process exit. The paths enter the shell commands
// unquoted, so the temporary directory's path must hold no spaces.
const TqvdMailTestPki& MailTestPki() {
  static TqvdTempDir dir;
  static const TqvdMailTestPki pki = [] {
    const std::string d = dir.Path().substr(0, dir.Path().size() - 1); // without its trailing "/"
    const std::string quiet = " >/dev/null 2>&1";
    Run("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=qvd-mail-test-ca -keyout " + d +
        "/ca.key -out " + d + "/ca.pem" + quiet);
    // The temporary stream closes at the end of this statement, so the file is complete before
    // openssl reads it. The names are given at signing because "openssl x509 -req" does not take
    // extensions from the request by default; without them a client that checks the host name
    // refuses "localhost".
    std::ofstream(d + "/ext.cnf") << "subjectAltName=DNS:localhost,IP:127.0.0.1\n"
                                     "extendedKeyUsage=serverAuth\n";
    Run("openssl req -newkey rsa:2048 -nodes -subj /CN=localhost -keyout " + d + "/server.key -out " + d +
        "/server.csr" + quiet);
    Run("openssl x509 -req -days 2 -in " + d + "/server.csr -CA " + d + "/ca.pem -CAkey " + d +
        "/ca.key -CAcreateserial -extfile " + d + "/ext.cnf -out " + d + "/server.pem" + quiet);
    return TqvdMailTestPki{d + "/ca.pem", d + "/server.pem", d + "/server.key"};
  }();
  return pki;
}

TqvdSmtpTestServer::TqvdSmtpTestServer(TqvdSmtpServerOptions aOptions) {
  const auto& pki = MailTestPki();
  std::vector<std::string> args{"/usr/bin/python3",
                                std::string(QVD_SOURCE_DIR) + "/tests/support/smtp_test_server.py",
                                "--dir",
                                FDir.Path(),
                                "--mode",
                                aOptions.Mode,
                                "--cert",
                                pki.ServerCert,
                                "--key",
                                pki.ServerKey,
                                "--user",
                                aOptions.User,
                                "--password",
                                aOptions.Password,
                                "--token",
                                aOptions.Token,
                                "--deny-message",
                                aOptions.DenyMessage,
                                "--lifetime",
                                "240"};
  if (!aOptions.RequireAuth)
    args.push_back("--no-auth");
  // posix_spawn takes mutable C strings and a closing null. The pointers lead into the strings of
  // args, so args must not change from here on.
  std::vector<char*> argv;
  for (auto& a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  if (posix_spawn(&FPid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
    throw std::runtime_error("cannot start the SMTP test server");
  // The peer picks the port and reports it in a file of the shared directory, whose appearance
  // also means it has started. The wait gives up after 15 seconds, or earlier if the child exits.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (!fs::exists(FDir.File("port"))) {
    if (std::chrono::steady_clock::now() > deadline || waitpid(FPid, nullptr, WNOHANG) == FPid) {
      kill(FPid, SIGKILL);
      waitpid(FPid, nullptr, 0);
      FPid = -1;
      throw std::runtime_error("the SMTP test server did not start");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  FPort = std::stoi(ReadTestFile(FDir.File("port")));
}

TqvdSmtpTestServer::~TqvdSmtpTestServer() {
  if (FPid > 0) {
    // Waiting after the signal reaps the child and keeps FDir, which is destroyed after this body,
    // in place until the process is gone.
    kill(FPid, SIGTERM);
    waitpid(FPid, nullptr, 0);
  }
}

std::vector<nlohmann::json> TqvdSmtpTestServer::Messages(size_t aAtLeast, int aWaitMs) const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(aWaitMs);
  // Each round reads again from msg-1 and stops at the first missing number. The .eml file signals
  // a message but the .json is what gets parsed, so the peer must have finished the .json by then.
  // With aAtLeast 0 the first round returns; on timeout the result is shorter than asked, without
  // an exception, so callers check the count.
  for (;;) {
    std::vector<nlohmann::json> messages;
    for (size_t n = 1; fs::exists(FDir.File("msg-" + std::to_string(n) + ".eml")); ++n)
      messages.push_back(
          nlohmann::json::parse(ReadTestFile(FDir.File("msg-" + std::to_string(n) + ".json"))));
    if (messages.size() >= aAtLeast || std::chrono::steady_clock::now() > deadline)
      return messages;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::vector<std::string> TqvdSmtpTestServer::AuthLog() const {
  std::vector<std::string> lines;
  std::istringstream in(ReadTestFile(FDir.File("auth.log")));
  for (std::string line; std::getline(in, line);)
    if (!line.empty())
      lines.push_back(line);
  return lines;
}

// Decodes standard Base64, skipping line breaks, "=" and other characters outside the alphabet.
// "TWE=" gives 19, 22 and 4: after "W" twelve bits are held and the top eight make 77, "M"; "E"
// brings the count to ten and yields 97, "a"; the two bits left over are dropped.
std::string PartBytes(const nlohmann::json& aPart) {
  const std::string text = aPart.at("payload_b64").get<std::string>();
  std::string out;
  unsigned value = 0;
  int bits = 0;
  for (char c : text) {
    int v = -1;
    if (c >= 'A' && c <= 'Z')
      v = c - 'A';
    else if (c >= 'a' && c <= 'z')
      v = c - 'a' + 26;
    else if (c >= '0' && c <= '9')
      v = c - '0' + 52;
    else if (c == '+')
      v = 62;
    else if (c == '/')
      v = 63;
    if (v < 0)
      continue;
    value = (value << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      out += static_cast<char>((value >> (bits - 8)) & 0xFF);
      bits -= 8;
    }
  }
  return out;
}

// Keeps the HTTP server type out of the header. The certificate and key come from the shared PKI,
// so a client has to trust its CAFile to connect.
struct TqvdFakeOAuth2Provider::TImpl {
  TImpl() : Server(MailTestPki().ServerCert.c_str(), MailTestPki().ServerKey.c_str()) {}
  httplib::SSLServer Server;
  int Port = 0;
  std::thread Worker;
};

TqvdFakeOAuth2Provider::TqvdFakeOAuth2Provider() : FImpl(std::make_unique<TImpl>()) {
  auto& server = FImpl->Server;
  server.Get("/auth", [this](const httplib::Request& aRequest, httplib::Response& aResponse) {
    {
      std::lock_guard lock(FLock);
      // Kept for the later /token request. A visit without a challenge stores an empty string,
      // which switches the verifier check off again.
      FChallenge = aRequest.get_param_value("code_challenge");
    }
    const std::string state = ForgeState ? "forjado" : aRequest.get_param_value("state");
    // Code and state are percent-encoded because a bare "+", as in the default Code, would reach
    // the client as a space.
    aResponse.set_redirect(aRequest.get_param_value("redirect_uri") +
                           "/?code=" + httplib::detail::encode_query_param(Code) +
                           "&state=" + httplib::detail::encode_query_param(state));
  });
  server.Post("/token", [this](const httplib::Request& aRequest, httplib::Response& aResponse) {
    std::map<std::string, std::string> form;
    for (const auto& [name, value] : aRequest.params)
      form[name] = value;
    std::lock_guard lock(FLock);
    // Recorded before any check, so refused requests and those given a canned reply are listed
    // too. It also precedes the form[...] lookups below, which insert empty fields for missing
    // names and would otherwise show up in the record.
    FTokenRequests.push_back(form);
    if (!ReplyBody.empty()) {
      aResponse.status = ReplyStatus;
      aResponse.set_content(ReplyBody, "application/json");
      return;
    }
    bool ok = form["client_id"] == ClientID;
    if (form["grant_type"] == "authorization_code") {
      ok = ok && form["code"] == Code;
      // The client proves it began the flow: the SHA-256 of its verifier, encoded like the
      // challenge, must equal what /auth received. A missing verifier is hashed as an empty string
      // and so fails against a real challenge.
      if (!FChallenge.empty()) {
        unsigned char digest[SHA256_DIGEST_LENGTH];
        const std::string& verifier = form["code_verifier"];
        SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
        ok = ok && Base64Url(digest, sizeof digest) == FChallenge;
      }
    } else if (form["grant_type"] == "refresh_token") {
      ok = ok && form["refresh_token"] == RefreshToken;
    } else {
      ok = false;
    }
    if (!ok) {
      aResponse.status = 400;
      aResponse.set_content(R"({"error":"invalid_grant"})", "application/json");
      return;
    }
    // Numbered from the count before the insertion: the first token is "token-1", and a refresh
    // then gives "token-2", so tests can tell them apart.
    FIssued.push_back("token-" + std::to_string(FIssued.size() + 1));
    nlohmann::json reply{
        {"access_token", FIssued.back()}, {"token_type", "Bearer"}, {"expires_in", ExpiresIn}};
    // A refresh answer carries no new refresh token, so the client has to keep the one it holds.
    if (form["grant_type"] == "authorization_code")
      reply["refresh_token"] = RefreshToken;
    aResponse.set_content(reply.dump(), "application/json");
  });
  // Binding before the thread starts makes the port known at once; the loop below then holds the
  // constructor until the server accepts requests.
  FImpl->Port = server.bind_to_any_port("127.0.0.1");
  FImpl->Worker = std::thread([this] { FImpl->Server.listen_after_bind(); });
  while (!FImpl->Server.is_running())
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TqvdFakeOAuth2Provider::~TqvdFakeOAuth2Provider() {
  // The handlers use FLock and the lists through this, so the worker must have ended before the
  // members are destroyed. Destroying a thread not yet joined would also end the program.
  FImpl->Server.stop();
  FImpl->Worker.join();
}

std::string TqvdFakeOAuth2Provider::AuthorizationEndpoint() const {
  // Uses the name rather than the address; the certificate covers both.
  return "https://localhost:" + std::to_string(FImpl->Port) + "/auth";
}

std::string TqvdFakeOAuth2Provider::TokenEndpoint() const {
  return "https://localhost:" + std::to_string(FImpl->Port) + "/token";
}

std::vector<std::map<std::string, std::string>> TqvdFakeOAuth2Provider::TokenRequests() const {
  // The copy is made under the lock, so a test can walk it while the worker thread appends.
  std::lock_guard lock(FLock);
  return FTokenRequests;
}

std::vector<std::string> TqvdFakeOAuth2Provider::IssuedTokens() const {
  std::lock_guard lock(FLock);
  return FIssued;
}

} // namespace qvd::test
