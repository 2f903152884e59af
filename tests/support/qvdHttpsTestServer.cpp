/*
 * Runs a cpp-httplib TLS server on a thread of its own and answers each request from a script,
 * keeping a record of what arrived. One handler serves POST, PUT and GET: it records the request,
 * draws an answer from the queue, the responder or the default, and then plays it out with its
 * delay, dropped connection or slow body. The script, the record and the stop flag share one
 * mutex, and the waits on it end early when the destructor raises the flag.
 */
#include "qvdHttpsTestServer.h"

#include "qvdTestPki.h"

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

// A subject longer than 511 characters comes out cut to the buffer, closing zero included.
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

// Issued at the first call and kept for the process; the initialisation of a static local is safe
// between threads.
const TqvdTestIdentity& EvilServer() {
  static const TqvdTestIdentity identity = [] {
    TqvdTestCertRequest wanted;
    wanted.FileStem = "http-evil-server";
    wanted.CommonName = "localhost";
    wanted.Organization = "Outra";
    wanted.ServerAuth = true;
    return TqvdTestPki::Shared().Issue(wanted, &TqvdTestPki::Shared().EvilCa());
  }();
  return identity;
}

} // namespace

std::string TqvdRecordedRequest::Header(const std::string& aLowerName) const {
  auto it = Headers.find(aLowerName);
  return it == Headers.end() ? std::string() : it->second;
}

TqvdHttpsTestServer::TqvdHttpsTestServer(TServerIdentity aIdentity, bool aRequireClientCert) {
  // A proxy from the environment must never see the loopback tests.
  setenv("NO_PROXY", "127.0.0.1,localhost", 1);
  // Changes the environment of the whole process and outlasts this object.
  setenv("no_proxy", "127.0.0.1,localhost", 1);
  const auto& pki = TqvdTestPki::Shared();
  const TqvdTestIdentity& identity = aIdentity == siTestCa ? pki.Server() : EvilServer();
  const std::string clientCa = aRequireClientCert ? pki.Ca().CertFile : std::string();
  auto server = std::make_unique<httplib::SSLServer>(identity.CertFile.c_str(), identity.KeyFile.c_str(),
                                                     clientCa.empty() ? nullptr : clientCa.c_str());
  if (!server->is_valid())
    throw std::runtime_error("test HTTPS server could not load its certificates");
  // The callback takes the place of OpenSSL's own chain check, so VerifyClientChain has to run
  // that check itself; this goes along to reach FRefusals.
  if (aRequireClientCert)
    SSL_CTX_set_cert_verify_callback(server->ssl_context(), &TqvdHttpsTestServer::VerifyClientChain, this);
  // Without it every loopback request waits ~50 ms on Nagle and delayed ACK.
  server->set_tcp_nodelay(true);
  // Clients keep their connections, as to the authority: each one holds a thread of the server while it is
  // open, and is not cut after a handful of requests. An idle one is closed after a second, which is also
  // how long stopping the server may wait for it.
  server->new_task_queue = [] { return new httplib::ThreadPool(32); };
  server->set_keep_alive_max_count(100000);
  server->set_keep_alive_timeout(1);
  auto handler = [this](const httplib::Request& aReq, httplib::Response& aRes) {
    TqvdRecordedRequest rec;
    rec.Method = aReq.method;
    rec.Path = aReq.path;
    // Names are lowered because Header and HasHeader look them up exactly; a repeated header keeps
    // each of its values.
    for (const auto& [k, v] : aReq.headers)
      rec.Headers.emplace(Lower(k), v);
    rec.Body = aReq.body;
    rec.RemotePort = aReq.remote_port;
    for (const auto& [name, part] : aReq.files)
      rec.FormParts[name] = {part.filename, part.content_type, part.content};
    if (aReq.ssl) {
      // The get1 call hands over a reference of our own and i2d_X509 allocates the buffer, hence
      // both are freed below.
      if (X509* peer = SSL_get1_peer_certificate(aReq.ssl)) {
        rec.ClientSubject = OneLineSubject(peer);
        unsigned char* der = nullptr;
        const int length = i2d_X509(peer, &der);
        if (length > 0)
          rec.ClientCertDer.assign(reinterpret_cast<const char*>(der), static_cast<size_t>(length));
        OPENSSL_free(der);
        X509_free(peer);
      }
    }
    TqvdScriptedAnswer answer;
    TResponder responder;
    bool queued = false;
    {
      // Recording and drawing under one lock keeps them in step: the third recorded request got
      // the third queued answer.
      std::lock_guard lock(FLock);
      FRequests.push_back(rec);
      queued = NextAnswer(answer, responder);
    }
    // Runs without the lock, so a responder may take its time or call this server's own locking
    // methods.
    if (!queued && responder)
      answer = responder(rec);
    if (answer.Delay.count() > 0) {
      // Waiting releases the lock, so other requests go on during the delay.
      std::unique_lock lock(FLock);
      FStopSignal.wait_for(lock, answer.Delay, [this] { return FStopping; });
    }
    // With the socket shut both ways httplib can't deliver a response, so the client sees the
    // connection end without a status line.
    if (answer.CloseConnection && aReq.ssl) {
      ::shutdown(SSL_get_fd(aReq.ssl), SHUT_RDWR);
      return;
    }
    aRes.status = answer.Status;
    if (answer.DripInterval.count() > 0) {
      // httplib calls the provider until the announced size is sent, one byte each time: 200 bytes
      // at 10 ms take about two seconds. The body is copied into the lambda because answer is gone
      // by then.
      aRes.set_content_provider(answer.Body.size(), answer.ContentType.c_str(),
                                [this, body = answer.Body, interval = answer.DripInterval](
                                    size_t aOffset, size_t, httplib::DataSink& aSink) {
                                  std::unique_lock lock(FLock);
                                  if (FStopSignal.wait_for(lock, interval, [this] { return FStopping; }))
                                    return false;
                                  // A client slow to read must not hold up the other requests.
                                  lock.unlock();
                                  return aSink.write(body.data() + aOffset, 1);
                                });
      return;
    }
    aRes.set_content(answer.Body, answer.ContentType.c_str());
  };
  server->Post(".*", handler);
  server->Put(".*", handler);
  server->Get(".*", handler);
  // Binding before the thread starts makes the port known, and a failure to bind can still be
  // thrown to the caller.
  FPort = server->bind_to_any_port("127.0.0.1");
  if (FPort <= 0)
    throw std::runtime_error("test HTTPS server could not bind");
  FServer = std::move(server);
  FThread = std::thread([this] { FServer->listen_after_bind(); });
  // The constructor returns once the server is listening, so a test can connect at once.
  while (!FServer->is_running())
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TqvdHttpsTestServer::~TqvdHttpsTestServer() {
  {
    // Set under the lock, or a handler between its test of the flag and its sleep would miss the
    // notification and wait its full time.
    std::lock_guard lock(FLock);
    FStopping = true;
  }
  FStopSignal.notify_all();
  FServer->stop();
  if (FThread.joinable())
    FThread.join();
}

int TqvdHttpsTestServer::VerifyClientChain(X509_STORE_CTX* aContext, void* aSelf) {
  auto* self = static_cast<TqvdHttpsTestServer*>(aSelf);
  // With one refusal left, two simultaneous handshakes may both read 1, but fetch_sub gives them 1
  // and 0, so one is refused. The counter then stands at -1, which counts as none.
  if (self->FRefusals.load() > 0 && self->FRefusals.fetch_sub(1) > 0) {
    X509_STORE_CTX_set_error(aContext, X509_V_ERR_CERT_REJECTED);
    return 0;
  }
  return X509_verify_cert(aContext);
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

void TqvdHttpsTestServer::SetResponder(TResponder aResponder) {
  std::lock_guard lock(FLock);
  FResponder = std::move(aResponder);
}

// The caller holds FLock. A queued answer is used up, while the default and the responder are
// copied and stay for later requests.
bool TqvdHttpsTestServer::NextAnswer(TqvdScriptedAnswer& aAnswer, TResponder& aResponder) {
  if (FQueue.empty()) {
    aAnswer = FDefault;
    aResponder = FResponder;
    return false;
  }
  aAnswer = std::move(FQueue.front());
  FQueue.pop_front();
  return true;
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
