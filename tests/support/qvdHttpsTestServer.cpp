#include "qvdHttpsTestServer.h"

#include <httplib.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/socket.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace qvd::test {

namespace {

// The openssl command is the quickest honest way to a small PKI; it runs once per test program.
const char* const cPkiScript = R"(set -e
cd "$1"
ext() { printf '%s\n' "$@" > "$EXT"; }
EXT=ext.cnf
# EC keys where the test does not care: they are made in no time.
EC="-newkey ec -pkeyopt ec_paramgen_curve:prime256v1"
mkca() { openssl req -x509 $EC -nodes -keyout "$1.key" -out "$1.pem" -days 30 -subj "$2" \
  -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null; }
mkleaf() { openssl req -new $KEY -nodes -keyout "$1.key" -out "$1.csr" -subj "$3" 2>/dev/null
  openssl x509 -req -in "$1.csr" -CA "$2.pem" -CAkey "$2.key" -CAcreateserial -out "$1.pem" -days 30 \
  -extfile "$EXT" 2>/dev/null; }
mkca ca "/C=BR/O=QVD Teste/CN=QVD Teste AC"
mkca evil-ca "/C=BR/O=Outra/CN=Outra AC"
KEY=$EC
ext "subjectAltName=IP:127.0.0.1,DNS:localhost" "extendedKeyUsage=serverAuth"
mkleaf server ca "/C=BR/O=QVD Teste/CN=localhost"
mkleaf evil-server evil-ca "/C=BR/O=Outra/CN=localhost"
KEY="-newkey rsa:2048"
ext "extendedKeyUsage=clientAuth" "keyUsage=critical,digitalSignature,keyEncipherment"
mkleaf client ca "/C=BR/ST=SP/L=SAO PAULO/O=ICP-Brasil/OU=Certificado PJ A1/CN=EMPRESA TESTE LTDA:11222333000181"
mkleaf evil-client evil-ca "/C=BR/O=Outra/CN=OUTRA EMPRESA:99888777000166"
)";

std::string OneLineSubject(X509* aCert) {
  char buf[512];
  X509_NAME_oneline(X509_get_subject_name(aCert), buf, sizeof buf);
  return buf;
}

std::string Lower(std::string aText) {
  for (auto& c : aText)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return aText;
}

} // namespace

TqvdHttpsTestPki::TqvdHttpsTestPki() {
  char templ[] = "/tmp/qvd-pki-XXXXXX";
  if (!mkdtemp(templ))
    throw std::runtime_error("mkdtemp failed");
  FFolder = templ;
  std::ofstream(FFolder + "/make.sh") << cPkiScript;
  const std::string cmd = "/bin/sh '" + FFolder + "/make.sh' '" + FFolder + "'";
  if (std::system(cmd.c_str()) != 0)
    throw std::runtime_error("test PKI could not be made in " + FFolder);
}

TqvdHttpsTestPki::~TqvdHttpsTestPki() {
  std::error_code ec;
  std::filesystem::remove_all(FFolder, ec);
}

const TqvdHttpsTestPki& TqvdHttpsTestPki::Shared() {
  static const TqvdHttpsTestPki pki;
  return pki;
}

std::string TqvdRecordedRequest::Header(const std::string& aLowerName) const {
  auto it = Headers.find(aLowerName);
  return it == Headers.end() ? std::string() : it->second;
}

TqvdHttpsTestServer::TqvdHttpsTestServer(TServerIdentity aIdentity, bool aRequireClientCert) {
  // A proxy from the environment must never see the loopback tests.
  setenv("NO_PROXY", "127.0.0.1,localhost", 1);
  setenv("no_proxy", "127.0.0.1,localhost", 1);
  const auto& pki = TqvdHttpsTestPki::Shared();
  const std::string name = aIdentity == siTestCa ? "server" : "evil-server";
  const std::string clientCa = aRequireClientCert ? pki.CaFile() : std::string();
  auto server =
      std::make_unique<httplib::SSLServer>(pki.Path(name + ".pem").c_str(), pki.Path(name + ".key").c_str(),
                                           clientCa.empty() ? nullptr : clientCa.c_str());
  if (!server->is_valid())
    throw std::runtime_error("test HTTPS server could not load its certificates");
  // Without it every loopback request waits ~50 ms on Nagle and delayed ACK.
  server->set_tcp_nodelay(true);
  auto handler = [this](const httplib::Request& aReq, httplib::Response& aRes) {
    TqvdRecordedRequest rec;
    rec.Method = aReq.method;
    rec.Path = aReq.path;
    for (const auto& [k, v] : aReq.headers)
      rec.Headers.emplace(Lower(k), v);
    rec.Body = aReq.body;
    if (aReq.ssl) {
      if (X509* peer = SSL_get1_peer_certificate(aReq.ssl)) {
        rec.ClientSubject = OneLineSubject(peer);
        X509_free(peer);
      }
    }
    TqvdScriptedAnswer answer;
    {
      std::lock_guard lock(FLock);
      FRequests.push_back(std::move(rec));
      answer = NextAnswer();
    }
    if (answer.Delay.count() > 0)
      std::this_thread::sleep_for(answer.Delay);
    if (answer.CloseConnection && aReq.ssl) {
      ::shutdown(SSL_get_fd(aReq.ssl), SHUT_RDWR);
      return;
    }
    aRes.status = answer.Status;
    aRes.set_content(answer.Body, answer.ContentType.c_str());
  };
  server->Post(".*", handler);
  server->Put(".*", handler);
  server->Get(".*", handler);
  FPort = server->bind_to_any_port("127.0.0.1");
  if (FPort <= 0)
    throw std::runtime_error("test HTTPS server could not bind");
  FServer = std::move(server);
  FThread = std::thread([this] { FServer->listen_after_bind(); });
  while (!FServer->is_running())
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TqvdHttpsTestServer::~TqvdHttpsTestServer() {
  FServer->stop();
  if (FThread.joinable())
    FThread.join();
}

std::string TqvdHttpsTestServer::Url(const std::string& aPath) const {
  return "https://127.0.0.1:" + std::to_string(FPort) + aPath;
}

void TqvdHttpsTestServer::Enqueue(TqvdScriptedAnswer aAnswer) {
  std::lock_guard lock(FLock);
  FQueue.push_back(std::move(aAnswer));
}

void TqvdHttpsTestServer::SetDefault(TqvdScriptedAnswer aAnswer) {
  std::lock_guard lock(FLock);
  FDefault = std::move(aAnswer);
}

std::vector<TqvdRecordedRequest> TqvdHttpsTestServer::Requests() const {
  std::lock_guard lock(FLock);
  return FRequests;
}

TqvdRecordedRequest TqvdHttpsTestServer::LastRequest() const {
  std::lock_guard lock(FLock);
  return FRequests.empty() ? TqvdRecordedRequest{} : FRequests.back();
}

TqvdScriptedAnswer TqvdHttpsTestServer::NextAnswer() {
  if (FQueue.empty())
    return FDefault;
  auto answer = std::move(FQueue.front());
  FQueue.pop_front();
  return answer;
}

std::string TqvdHttpsTestServer::Soap12Envelope(const std::string& aBodyContent) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
         "<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\"><soap:Body>" +
         aBodyContent + "</soap:Body></soap:Envelope>";
}

std::string TqvdHttpsTestServer::Soap11Fault(const std::string& aFaultString) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
         "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body><soap:Fault>"
         "<faultcode>soap:Server</faultcode><faultstring>" +
         aFaultString + "</faultstring></soap:Fault></soap:Body></soap:Envelope>";
}

std::string TqvdHttpsTestServer::Soap12Fault(const std::string& aReason) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
         "<env:Envelope xmlns:env=\"http://www.w3.org/2003/05/soap-envelope\"><env:Body><env:Fault>"
         "<env:Code><env:Value>env:Receiver</env:Value></env:Code>"
         "<env:Reason><env:Text xml:lang=\"pt-BR\">" +
         aReason + "</env:Text></env:Reason></env:Fault></env:Body></env:Envelope>";
}

} // namespace qvd::test
