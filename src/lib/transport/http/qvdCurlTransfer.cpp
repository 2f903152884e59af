#include "qvd/transport/qvdCurlTransfer.h"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <list>
#include <memory>
#include <mutex>

#include "qvd/foundation/qvdEncoding.h"
#include "qvd/foundation/qvdStrUtils.h"
#include "qvdCurlPtr.h"
#include "qvdTrustStore.h"

namespace qvd::http {

namespace {

constexpr int32_t cDefaultConnectMs = 60000;
constexpr int32_t cDefaultReadMs = 30000;

std::mutex gCurlGlobalLock;
int gCurlGlobalHolders = 0;

// What a request presents to the server, learnt before its connection is chosen: what ClientCertificate
// and then the hook put into a TLS context. A failure is kept for the handshake, where it always surfaced.
struct TPresented {
  TqvdClientCertificatePtr Certificate; // never null when nothing failed
  std::exception_ptr HookFailure;
  bool Refused = false; // OpenSSL refused ClientCertificate
  bool Failed() const { return HookFailure || Refused; }
};

struct TTransfer;

// The TLS messages of a connection are watched for the transfer that uses it now; a kept connection
// outlives the transfer that opened it.
struct TTlsWatch {
  TTransfer* Current = nullptr;
};

struct TTransfer {
  const TqvdCurlRequest* Request = nullptr;
  TqvdTrustStorePtr Trust;               // null: nothing is verified
  const TPresented* Presented = nullptr; // set: presented in place of ClientCertificate and the hook
  TTlsWatch* Watch = nullptr;
  TqvdCurlResponse Response;
  size_t Sent = 0;
  CURL* Handle = nullptr;
  // Idle clock of the send and receive time-outs: the last moment bytes moved (or the connection came up).
  std::chrono::steady_clock::time_point LastActivity;
  curl_off_t LastUp = -1, LastDown = -1;
  bool Connected = false;
  bool IdleTimedOut = false;
  int32_t IdleLimitMs = 0;
  // What the TLS layer saw: under TLS 1.3 the server judges our certificate after the handshake, and its
  // verdict may be lost behind a reset; these tell such a failure from an ordinary broken connection.
  bool TlsAlertReceived = false;
  bool CertificateRequested = false;
  bool GotStatusLine = false;
  // The reply being read is a redirect that is followed: its body is nobody's.
  long HopStatus = 0;
  bool HopHasLocation = false;
  std::exception_ptr HookFailure;

  bool IdleClock() const { return Request->LowSpeedTimeS <= 0 && Request->TotalTimeoutMs <= 0; }
  bool DropsBody() const { return Request->MaxRedirects > 0 && HopStatus / 100 == 3 && HopHasLocation; }
  // A new hop starts from a clean slate, as a new transfer would.
  void StartHop(std::string aUrl) {
    Response = {};
    Response.Url = std::move(aUrl);
    Sent = 0;
    LastUp = LastDown = -1;
    Connected = IdleTimedOut = TlsAlertReceived = CertificateRequested = GotStatusLine = false;
    HopStatus = 0;
    HopHasLocation = false;
  }
};

size_t OnWrite(char* aData, size_t aSize, size_t aCount, void* aUser) {
  auto* t = static_cast<TTransfer*>(aUser);
  const size_t n = aSize * aCount;
  if (t->DropsBody())
    return n;
  if (t->Request->BodySink)
    return t->Request->BodySink(std::string_view(aData, n)) ? n : 0;
  t->Response.Body.append(aData, n);
  return n;
}

size_t OnRead(char* aBuffer, size_t aSize, size_t aCount, void* aUser) {
  auto* t = static_cast<TTransfer*>(aUser);
  const std::string& body = t->Request->Body;
  size_t room = aSize * aCount;
  if (t->Request->PieceSize > 0)
    room = std::min(room, t->Request->PieceSize);
  size_t n = std::min(room, body.size() - t->Sent);
  std::memcpy(aBuffer, body.data() + t->Sent, n);
  t->Sent += n;
  return n;
}

size_t OnHeader(char* aData, size_t aSize, size_t aCount, void* aUser) {
  auto* t = static_cast<TTransfer*>(aUser);
  std::string_view line(aData, aSize * aCount);
  if (line.starts_with("HTTP/")) {
    t->GotStatusLine = true;
    // A new status line (after a 100 Continue, say) starts a new reply.
    t->Response.ContentType.clear();
    t->HopHasLocation = false;
    auto sp1 = line.find(' ');
    auto sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
    t->Response.StatusText = sp2 == std::string_view::npos ? std::string() : Trim(line.substr(sp2 + 1));
    t->HopStatus =
        sp1 == std::string_view::npos ? 0 : std::atol(std::string(line.substr(sp1 + 1, 3)).c_str());
  } else if (line.size() > 13 && StartsText(line, "content-type:")) {
    t->Response.ContentType = Trim(line.substr(13));
  } else if (line.size() > 9 && StartsText(line, "location:")) {
    t->HopHasLocation = !Trim(line.substr(9)).empty();
  }
  return aSize * aCount;
}

// WinINet and WinHTTP time-outs limit each wait for the network. The idle clock starts once the connection
// (handshake included) is up.
int OnProgress(void* aUser, curl_off_t, curl_off_t aDown, curl_off_t, curl_off_t aUp) {
  auto* t = static_cast<TTransfer*>(aUser);
  if (!t->IdleClock())
    return 0;
  auto now = std::chrono::steady_clock::now();
  if (!t->Connected) {
    // Set once the connection is up, handshake included, and also when a kept one is taken again.
    curl_off_t ready = 0;
    curl_easy_getinfo(t->Handle, CURLINFO_PRETRANSFER_TIME_T, &ready);
    if (ready == 0)
      return 0;
    t->Connected = true;
    t->LastActivity = now;
  }
  if (aUp != t->LastUp || aDown != t->LastDown) {
    t->LastUp = aUp;
    t->LastDown = aDown;
    t->LastActivity = now;
    return 0;
  }
  const bool sending = t->Sent < t->Request->Body.size();
  int32_t limit = sending ? t->Request->SendTimeoutMs : t->Request->ReceiveTimeoutMs;
  if (limit <= 0)
    limit = cDefaultReadMs;
  if (now - t->LastActivity > std::chrono::milliseconds(limit)) {
    t->IdleTimedOut = true;
    t->IdleLimitMs = limit;
    return 1;
  }
  return 0;
}

// Each wait alone would let a peer that sends one byte now and then hold the caller for ever: the whole
// exchange also ends when the connect, send and receive time-outs together have run out.
int64_t WholeExchangeMs(const TqvdCurlRequest& aRequest) {
  const auto orDefault = [](int32_t aMs, int32_t aDefault) { return int64_t{aMs > 0 ? aMs : aDefault}; };
  const int64_t total = orDefault(aRequest.ConnectTimeoutMs, cDefaultConnectMs) +
                        orDefault(aRequest.SendTimeoutMs, cDefaultReadMs) +
                        orDefault(aRequest.ReceiveTimeoutMs, cDefaultReadMs);
  return std::min<int64_t>(total, LONG_MAX);
}

void OnTlsMessage(int aWrite, int, int aContentType, const void* aBuf, size_t aLen, SSL*, void* aUser) {
  auto* t = static_cast<TTlsWatch*>(aUser)->Current;
  if (aWrite || !t)
    return;
  const auto* bytes = static_cast<const unsigned char*>(aBuf);
  if (aContentType == SSL3_RT_ALERT && aLen >= 2 && bytes[0] == SSL3_AL_FATAL)
    t->TlsAlertReceived = true;
  else if (aContentType == SSL3_RT_HANDSHAKE && aLen > 0 && bytes[0] == SSL3_MT_CERTIFICATE_REQUEST)
    t->CertificateRequested = true;
}

CURLcode OnSslContext(CURL*, void* aSslCtx, void* aUser) {
  auto* t = static_cast<TTransfer*>(aUser);
  auto* ctx = static_cast<SSL_CTX*>(aSslCtx);
  const auto& req = *t->Request;
  SSL_CTX_set_msg_callback(ctx, OnTlsMessage);
  SSL_CTX_set_msg_callback_arg(ctx, t->Watch);
  if (t->Trust)
    SSL_CTX_set1_cert_store(ctx, t->Trust->Store);
  if (t->Presented) {
    t->HookFailure = t->Presented->HookFailure;
    const bool installed = !t->Presented->Failed() && t->Presented->Certificate->InstallInto(ctx);
    return installed ? CURLE_OK : CURLE_SSL_CERTPROBLEM;
  }
  if (req.ClientCertificate && !req.ClientCertificate->InstallInto(ctx))
    return CURLE_SSL_CERTPROBLEM;
  if (req.AttachClientCertificate) {
    try {
      req.AttachClientCertificate(ctx);
    } catch (...) {
      t->HookFailure = std::current_exception();
      return CURLE_SSL_CERTPROBLEM;
    }
  }
  return CURLE_OK;
}

// ---- kept connections ----

// A certificate no request presents: put into the scratch context first, it is still there when nothing
// else was attached. Signed, so that OpenSSL's security checks take it.
X509* NothingPresented() {
  static const TqvdX509Ptr certificate = [] {
    TqvdX509Ptr cert(X509_new());
    TqvdPKeyPtr key(EVP_EC_gen("P-256"));
    X509_set_version(cert.get(), X509_VERSION_3);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 60);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(cert.get()), "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("none"), -1, -1, 0);
    X509_set_issuer_name(cert.get(), X509_get_subject_name(cert.get()));
    X509_set_pubkey(cert.get(), key.get());
    X509_sign(cert.get(), key.get(), EVP_sha256());
    return cert;
  }();
  return certificate.get();
}

// A TLS context of this thread that only ever receives client certificates, holding NothingPresented.
SSL_CTX* ScratchContext() {
  struct TScratch {
    SSL_CTX* Context = nullptr;
    ~TScratch() { SSL_CTX_free(Context); }
  };
  thread_local TScratch scratch;
  if (scratch.Context && SSL_CTX_use_certificate(scratch.Context, NothingPresented()) == 1)
    return scratch.Context;
  // A context that would not take it is replaced by one that holds no certificate at all.
  SSL_CTX_free(scratch.Context);
  scratch.Context = SSL_CTX_new(TLS_client_method());
  return scratch.Context;
}

// What the request's ClientCertificate and hook put into a TLS context, run once before the connection is
// chosen (the hook may load the certificate: it decides which one, whatever the holder's rules are).
TPresented Presented(const TqvdCurlRequest& aRequest) {
  TPresented presented;
  SSL_CTX* ctx = ScratchContext();
  if (!ctx) {
    presented.Refused = true;
    return presented;
  }
  SSL_CTX_clear_chain_certs(ctx);
  if (aRequest.ClientCertificate && !aRequest.ClientCertificate->InstallInto(ctx))
    presented.Refused = true;
  else if (aRequest.AttachClientCertificate) {
    try {
      aRequest.AttachClientCertificate(ctx);
    } catch (...) {
      presented.HookFailure = std::current_exception();
    }
  }
  X509* cert = SSL_CTX_get0_certificate(ctx);
  const bool attached = !presented.Failed() && cert && cert != NothingPresented();
  // Made here and shared with no one yet: the chain can still be added.
  auto certificate = std::const_pointer_cast<TqvdClientCertificate>(TqvdClientCertificate::FromObjects(
      attached ? cert : nullptr, attached ? SSL_CTX_get0_privatekey(ctx) : nullptr));
  if (attached) {
    STACK_OF(X509)* chain = nullptr;
    SSL_CTX_get0_chain_certs(ctx, &chain);
    for (int i = 0; chain && i < sk_X509_num(chain); ++i) {
      X509* extra = sk_X509_value(chain, i);
      if (X509_up_ref(extra) == 1)
        certificate->Chain.emplace_back(extra);
    }
  }
  SSL_CTX_clear_chain_certs(ctx);
  ERR_clear_error();
  presented.Certificate = std::move(certificate);
  return presented;
}

// The certificate's and the key's content: a certificate loaded again from the same bytes rides the same
// connection, any other never does.
std::string Digests(const TqvdClientCertificate& aPresented) {
  std::string print;
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (aPresented.Certificate && X509_digest(aPresented.Certificate.get(), EVP_sha256(), md, &length) == 1)
    print.append(reinterpret_cast<const char*>(md), length);
  print += '|';
  // A key that is the certificate's own adds nothing the certificate's digest does not already say, and
  // encoding it costs more than the rest of the key together.
  if (aPresented.Certificate && aPresented.Key &&
      EVP_PKEY_eq(X509_get0_pubkey(aPresented.Certificate.get()), aPresented.Key.get()) == 1) {
    ERR_clear_error();
    return print + "=";
  }
  unsigned char* der = nullptr;
  const int derLength = aPresented.Key ? i2d_PUBKEY(aPresented.Key.get(), &der) : 0;
  if (derLength > 0 &&
      EVP_Digest(der, static_cast<size_t>(derLength), md, &length, EVP_sha256(), nullptr) == 1)
    print.append(reinterpret_cast<const char*>(md), length);
  else if (aPresented.Key)
    print += std::to_string(reinterpret_cast<uintptr_t>(aPresented.Key.get()));
  OPENSSL_free(der);
  ERR_clear_error();
  return print;
}

// A thread presents the very same certificate and key objects post after post, and digesting them again
// cost as much as the rest of choosing the connection. The last ones presented are held with their print,
// so that no other certificate can come back at their address and pass for them.
std::string Fingerprint(const TqvdClientCertificatePtr& aPresented) {
  struct TLast {
    TqvdClientCertificatePtr Presented;
    std::string Print;
  };
  thread_local TLast last;
  if (!last.Presented || last.Presented->Certificate.get() != aPresented->Certificate.get() ||
      last.Presented->Key.get() != aPresented->Key.get())
    last = {aPresented, Digests(*aPresented)};
  return last.Print;
}

// Everything a kept connection was opened with: the server's address, what we presented, what we trusted,
// the TLS and proxy settings.
std::string ConnectionKey(const TqvdCurlRequest& aRequest, const TTransfer& aTransfer) {
  const size_t host = aRequest.Url.find("://");
  const size_t path = aRequest.Url.find_first_of("/?#", host == std::string::npos ? 0 : host + 3);
  std::string key = aRequest.Url.substr(0, path);
  key += '\n' + (aTransfer.Presented ? Fingerprint(aTransfer.Presented->Certificate) : std::string());
  key += '\n' + std::to_string(aTransfer.Trust ? aTransfer.Trust->Generation : 0);
  key += aRequest.Trust.IgnoreInvalidCertificates ? " ignored" : " verified";
  key += '\n' + aRequest.Protocols + (aRequest.Tls12Only ? " 1.2" : "") + '\n' + aRequest.CipherList;
  key += aRequest.NoProxy ? "\ndirect" : "\n";
  for (const char* name :
       {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
    const char* value = std::getenv(name);
    key += '\n' + std::string(value ? value : "");
  }
  return key;
}

// A handle with the connection it keeps; its watch lives as long as the connection's TLS context.
struct TKeptHandle {
  std::string Key;
  TTlsWatch Watch;
  TqvdCurlPtr Handle;
};

// The handles of one thread, most recently used first.
class TKeptHandles {
public:
  static constexpr size_t cMaxKept = 8;

  /// The handle kept under aKey, or a new one; null when none can be made.
  std::unique_ptr<TKeptHandle> Take(const std::string& aKey) {
    for (auto it = FHandles.begin(); it != FHandles.end(); ++it)
      if ((*it)->Key == aKey) {
        std::unique_ptr<TKeptHandle> kept = std::move(*it);
        FHandles.erase(it);
        return kept;
      }
    auto made = std::make_unique<TKeptHandle>();
    made->Key = aKey;
    made->Handle.reset(curl_easy_init());
    return made->Handle ? std::move(made) : nullptr;
  }
  /// Keeps aHandle with its connection, forgetting every option of the transfer that used it (they point into
  /// that transfer).
  void Give(std::unique_ptr<TKeptHandle> aHandle) {
    aHandle->Watch.Current = nullptr;
    curl_easy_reset(aHandle->Handle.get());
    FHandles.push_front(std::move(aHandle));
    if (FHandles.size() > cMaxKept)
      FHandles.pop_back();
  }

private:
  TqvdCurlGlobal FGlobal; // outlives the handles
  std::list<std::unique_ptr<TKeptHandle>> FHandles;
};

TKeptHandles& ThreadKeptHandles() {
  thread_local TKeptHandles handles;
  return handles;
}

[[noreturn]] void ThrowFailure(CURL* aHandle, const TTransfer& aTransfer, CURLcode aCode,
                               const char* aErrorBuffer) {
  long verify = 0;
  curl_easy_getinfo(aHandle, CURLINFO_SSL_VERIFYRESULT, &verify);
  if (aTransfer.IdleTimedOut)
    throw EqvdCurlFailure(CURLE_OPERATION_TIMEDOUT,
                          "Operation timed out: no data for " + std::to_string(aTransfer.IdleLimitMs) +
                              " milliseconds",
                          verify);
  const std::string text = aErrorBuffer[0] ? aErrorBuffer : curl_easy_strerror(aCode);
  if (aTransfer.TlsAlertReceived)
    throw EqvdCurlFailure(aCode, text, verify, " (TLS alert received)");
  if (aTransfer.CertificateRequested && !aTransfer.GotStatusLine)
    throw EqvdCurlFailure(aCode, text, verify,
                          " (TLS: closed after the server asked for a client certificate)");
  throw EqvdCurlFailure(aCode, text, verify);
}

} // namespace

TqvdCurlGlobal::TqvdCurlGlobal() {
  std::lock_guard lock(gCurlGlobalLock);
  if (gCurlGlobalHolders++ == 0)
    curl_global_init(CURL_GLOBAL_DEFAULT);
}

TqvdCurlGlobal::~TqvdCurlGlobal() {
  std::lock_guard lock(gCurlGlobalLock);
  if (--gCurlGlobalHolders == 0)
    curl_global_cleanup();
}

TqvdCurlResponse Perform(const TqvdCurlRequest& aRequest) {
  TqvdCurlGlobal global;
  TTransfer t;
  t.Request = &aRequest;
  TTlsWatch ownWatch;
  const bool tls = StartsText(aRequest.Url, "https:") || aRequest.MaxRedirects > 0;
  if (tls && !aRequest.Trust.IgnoreInvalidCertificates)
    t.Trust = CurrentTrustStore(aRequest.Trust.CaFile);
  TPresented presented;
  std::unique_ptr<TKeptHandle> kept;
  if (aRequest.KeepConnection) {
    if (tls) {
      presented = Presented(aRequest);
      t.Presented = &presented;
    }
    // A request whose certificate failed opens a connection of its own, to fail the handshake as before.
    if (!presented.Failed())
      kept = ThreadKeptHandles().Take(ConnectionKey(aRequest, t));
  }
  TqvdCurlPtr own;
  if (!kept) {
    own.reset(curl_easy_init());
    if (!own)
      throw EqvdCurlFailure(CURLE_FAILED_INIT, "curl_easy_init failed", 0);
  }
  // The handle goes back to the thread's kept ones however the transfer ends.
  auto giveBack = [](TKeptHandle* aKept) { ThreadKeptHandles().Give(std::unique_ptr<TKeptHandle>(aKept)); };
  std::unique_ptr<TKeptHandle, decltype(giveBack)> lent(kept.release(), giveBack);
  CURL* h = lent ? lent->Handle.get() : own.get();
  t.Handle = h;
  t.Watch = lent ? &lent->Watch : &ownWatch;
  t.Watch->Current = &t;
  char errbuf[CURL_ERROR_SIZE] = {};

  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, aRequest.Protocols.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  if (lent) {
    curl_easy_setopt(h, CURLOPT_MAXCONNECTS, 1L);
    // A new connection makes a whole handshake, as every one did before connections were kept: servers that
    // demand a client certificate need not take resumed sessions.
    curl_easy_setopt(h, CURLOPT_SSL_SESSIONID_CACHE, 0L);
  } else {
    curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
  }
  // The trusted certificates come from the process's one reading of them (OnSslContext), not from libcurl
  // reading the system bundle into every new TLS context.
  curl_easy_setopt(h, CURLOPT_CAINFO, nullptr);
  curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(h, CURLOPT_CA_CACHE_TIMEOUT, 0L);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, OnWrite);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, OnProgress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(
      h, CURLOPT_CONNECTTIMEOUT_MS,
      static_cast<long>(aRequest.ConnectTimeoutMs > 0 ? aRequest.ConnectTimeoutMs : cDefaultConnectMs));
  if (aRequest.LowSpeedTimeS > 0) {
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(aRequest.LowSpeedTimeS));
  }
  if (aRequest.TotalTimeoutMs > 0)
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(aRequest.TotalTimeoutMs));
  else if (aRequest.LowSpeedTimeS <= 0)
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(WholeExchangeMs(aRequest)));
  if (aRequest.NoProxy)
    curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, OnSslContext);
  curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, &t);
  if (aRequest.Trust.IgnoreInvalidCertificates) {
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 0L);
  }
  if (aRequest.Tls12Only)
    curl_easy_setopt(h, CURLOPT_SSLVERSION,
                     static_cast<long>(CURL_SSLVERSION_TLSv1_2) |
                         static_cast<long>(CURL_SSLVERSION_MAX_TLSv1_2));
  if (!aRequest.CipherList.empty())
    curl_easy_setopt(h, CURLOPT_SSL_CIPHER_LIST, aRequest.CipherList.c_str());

  curl_slist* raw = nullptr;
  for (const auto& line : aRequest.Headers)
    raw = curl_slist_append(raw, line.c_str());
  // curl would otherwise wait for a 100 Continue before larger bodies; the original clients never asked.
  raw = curl_slist_append(raw, "Expect:");
  TqvdCurlSlistPtr headers(raw);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());

  if (SameText(aRequest.Method, "GET")) {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(h, CURLOPT_READFUNCTION, OnRead);
    curl_easy_setopt(h, CURLOPT_READDATA, &t);
    if (SameText(aRequest.Method, "PUT")) {
      curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
      curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(aRequest.Body.size()));
    } else {
      curl_easy_setopt(h, CURLOPT_POST, 1L);
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(aRequest.Body.size()));
    }
  }

  // Redirects are followed here rather than by libcurl, so that each hop can be checked before it is taken.
  t.StartHop(aRequest.Url);
  for (int32_t hops = 0;; ++hops) {
    curl_easy_setopt(h, CURLOPT_URL, t.Response.Url.c_str());
    errbuf[0] = '\0';
    CURLcode rc = curl_easy_perform(h);
    if (t.HookFailure)
      std::rethrow_exception(t.HookFailure);
    if (rc != CURLE_OK)
      ThrowFailure(h, t, rc, errbuf);
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &t.Response.Status);
    char* redirect = nullptr;
    if (curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &redirect) == CURLE_OK && redirect)
      t.Response.RedirectUrl = redirect;
    if (t.Response.RedirectUrl.empty() || hops >= aRequest.MaxRedirects)
      return std::move(t.Response);
    std::string next = std::move(t.Response.RedirectUrl);
    if (aRequest.CheckRedirect)
      aRequest.CheckRedirect(next);
    t.StartHop(std::move(next));
  }
}

namespace {

std::optional<TqvdUrlParts> ReadUrl(const std::string& aUrl) {
  TqvdCurlUrlPtr url(curl_url());
  if (!url || curl_url_set(url.get(), CURLUPART_URL, aUrl.c_str(), 0) != CURLUE_OK)
    return std::nullopt;
  const auto part = [&](CURLUPart aPart, unsigned int aFlags, std::string& aValue) {
    char* value = nullptr;
    if (curl_url_get(url.get(), aPart, &value, aFlags) != CURLUE_OK || !value)
      return false;
    aValue = value;
    curl_free(value);
    return true;
  };
  TqvdUrlParts parts;
  if (!part(CURLUPART_SCHEME, 0, parts.Scheme) || !part(CURLUPART_HOST, 0, parts.Host) ||
      !part(CURLUPART_PORT, CURLU_DEFAULT_PORT, parts.Port))
    return std::nullopt;
  part(CURLUPART_PATH, 0, parts.Path);
  part(CURLUPART_QUERY, 0, parts.Query);
  return parts;
}

} // namespace

std::optional<TqvdUrlParts> ParseUrl(const std::string& aUrl) {
  // A thread posts to one address after another of the same few, and each post reads its address: the
  // reading depends on the text alone, so the last one is given again for the same text.
  struct TLast {
    std::string Url;
    std::optional<TqvdUrlParts> Parts;
  };
  thread_local std::optional<TLast> last;
  if (!last || last->Url != aUrl)
    last = TLast{aUrl, ReadUrl(aUrl)};
  return last->Parts;
}

std::string CharsetOf(std::string_view aContentType) {
  std::string lower = LowerCase(aContentType);
  auto pos = lower.find("charset=");
  if (pos == std::string::npos)
    return {};
  std::string value = lower.substr(pos + 8);
  value = value.substr(0, value.find(';'));
  value = Trim(value);
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
    value = value.substr(1, value.size() - 2);
  return value;
}

std::string DecodeReply(const std::string& aBytes, std::string_view aCharset) {
  if (aCharset.empty() || aCharset == "utf-8" || aCharset == "utf8")
    return IsValidUtf8(aBytes) ? aBytes : AnsiToUtf8(aBytes);
  if (aCharset == "iso-8859-1" || aCharset == "latin1" || aCharset == "windows-1252" ||
      aCharset == "cp1252" || aCharset == "us-ascii")
    return AnsiToUtf8(aBytes);
  // An unknown charset: keep the bytes when they are readable UTF-8, else read them as ANSI.
  return IsValidUtf8(aBytes) ? aBytes : AnsiToUtf8(aBytes);
}

} // namespace qvd::http
