// Test double of a SOAP web service: an HTTPS server on 127.0.0.1 that demands a client certificate from the
// test CA and answers from a script. Also the tax authority's stand-in for the higher layers' tests.
#pragma once

#include <openssl/x509.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace qvd::test {

/// One scripted answer. The server hands out the queued answers in order and then the default answer.
struct TqvdScriptedAnswer {
  int Status = 200;
  std::string ContentType = "application/soap+xml; charset=utf-8";
  std::string Body;
  std::chrono::milliseconds Delay{
      0};                       // wait before answering (time-out tests); cut short when the server stops
  bool CloseConnection = false; // drop the connection without any answer
  /// >0: the body goes out one byte at a time, this long apart (its length announced in advance), as a server
  /// that keeps a client waiting without ever falling silent; cut short when the server stops.
  std::chrono::milliseconds DripInterval{0};
};

/// What the server saw of one request.
struct TqvdRecordedRequest {
  std::string Method;
  std::string Path;
  std::multimap<std::string, std::string> Headers; // names in lower case
  std::string Body;                                // empty for a multipart form: see FormParts
  struct TFormPart {
    std::string FileName, ContentType, Content;
  };
  std::map<std::string, TFormPart> FormParts; // multipart form parts by field name
  std::string ClientSubject; // one-line subject of the client certificate, empty when none was sent
  std::string ClientCertDer; // the client certificate, DER, empty when none was sent
  int RemotePort = 0;        // the client's port: requests on one connection share it
  std::string Header(const std::string& aLowerName) const;
  bool HasHeader(const std::string& aLowerName) const { return Headers.count(aLowerName) != 0; }
};

/// The HTTPS server, with the certificates of the shared test PKI (TqvdTestPki). Started by the constructor
/// on a free port of 127.0.0.1, stopped by the destructor. Thread-safe: the script and the record are guarded
/// by one mutex.
class TqvdHttpsTestServer {
public:
  enum TServerIdentity { siTestCa, siEvilCa };
  /// siTestCa: the PKI's server certificate; siEvilCa: a server certificate from the evil CA.
  /// aRequireClientCert: demand a client certificate issued by the test CA.
  explicit TqvdHttpsTestServer(TServerIdentity aIdentity = siTestCa, bool aRequireClientCert = true);
  ~TqvdHttpsTestServer();
  TqvdHttpsTestServer(const TqvdHttpsTestServer&) = delete;
  TqvdHttpsTestServer& operator=(const TqvdHttpsTestServer&) = delete;

  int Port() const { return FPort; }
  /// "https://127.0.0.1:<port>" + aPath.
  std::string Url(const std::string& aPath = "/ws") const;

  /// The next aCount TLS handshakes refuse the client's certificate (a secure-channel failure for the
  /// client), whatever it is.
  void RefuseClientCertificates(int aCount) { FRefusals = aCount; }

  void Enqueue(TqvdScriptedAnswer aAnswer);
  void SetDefault(TqvdScriptedAnswer aAnswer);
  /// Computes the answer of every request that finds the queue empty, in place of the default answer. Runs on
  /// the server's threads, outside the server's lock; several requests may run it at once.
  using TResponder = std::function<TqvdScriptedAnswer(const TqvdRecordedRequest&)>;
  void SetResponder(TResponder aResponder);
  std::vector<TqvdRecordedRequest> Requests() const;
  TqvdRecordedRequest LastRequest() const;

  /// A SOAP 1.2 envelope whose Body holds aBodyContent.
  static std::string Soap12Envelope(const std::string& aBodyContent);
  /// A SOAP 1.1 fault envelope with aFaultString; a SOAP 1.2 fault envelope with aReason.
  static std::string Soap11Fault(const std::string& aFaultString);
  static std::string Soap12Fault(const std::string& aReason);

private:
  /// The queued answer, when there is one; else false and aResponder gets the responder (may be empty).
  bool NextAnswer(TqvdScriptedAnswer& aAnswer, TResponder& aResponder);

  static int VerifyClientChain(X509_STORE_CTX* aContext, void* aSelf);

  std::atomic<int> FRefusals{0};
  std::unique_ptr<httplib::Server> FServer;
  std::thread FThread;
  int FPort = 0;
  mutable std::mutex FLock;
  std::condition_variable FStopSignal;
  bool FStopping = false;
  std::deque<TqvdScriptedAnswer> FQueue;
  TqvdScriptedAnswer FDefault;
  TResponder FResponder;
  std::vector<TqvdRecordedRequest> FRequests;
};

} // namespace qvd::test
