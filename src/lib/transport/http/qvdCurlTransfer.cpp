#include "qvd/transport/qvdCurlTransfer.h"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>

#include "qvd/foundation/qvdEncoding.h"
#include "qvd/foundation/qvdStrUtils.h"
#include "qvdCurlPtr.h"

namespace qvd::http {

namespace {

constexpr int32_t cDefaultConnectMs = 60000;
constexpr int32_t cDefaultReadMs = 30000;

std::mutex gCurlGlobalLock;
int gCurlGlobalHolders = 0;

struct TTransfer {
  const TqvdCurlRequest* Request = nullptr;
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

// WinINet and WinHTTP time-outs limit each wait for the network, not the whole exchange: a reply that keeps
// flowing is never cut. The idle clock starts once the connection (handshake included) is up.
int OnProgress(void* aUser, curl_off_t, curl_off_t aDown, curl_off_t, curl_off_t aUp) {
  auto* t = static_cast<TTransfer*>(aUser);
  if (!t->IdleClock())
    return 0;
  auto now = std::chrono::steady_clock::now();
  if (!t->Connected) {
    curl_off_t appConnect = 0, connect = 0;
    curl_easy_getinfo(t->Handle, CURLINFO_APPCONNECT_TIME_T, &appConnect);
    curl_easy_getinfo(t->Handle, CURLINFO_CONNECT_TIME_T, &connect);
    bool https = StartsText(t->Response.Url, "https:");
    if ((https ? appConnect : connect) == 0)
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

void AddCaFile(SSL_CTX* aCtx, const std::string& aCaFile) {
  // CURLOPT_CAINFO would replace the system bundle; the authority's chain is added beside it instead.
  X509_STORE* store = SSL_CTX_get_cert_store(aCtx);
  TqvdBioPtr bio(BIO_new_file(aCaFile.c_str(), "r"));
  if (!bio)
    return;
  while (X509* ca = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
    X509_STORE_add_cert(store, ca);
    X509_free(ca);
  }
  ERR_clear_error();
}

// OpenSSL's own convention for more trusted certificates, which libcurl, built with the system bundle as its
// CA file, never reads: an administrator's or a test's SSL_CERT_FILE (PEM) and SSL_CERT_DIR (hashed folders,
// ":"-separated).
void AddEnvironmentTrust(SSL_CTX* aCtx) {
  if (const char* file = std::getenv("SSL_CERT_FILE"); file && *file)
    AddCaFile(aCtx, file);
  if (const char* dir = std::getenv("SSL_CERT_DIR"); dir && *dir) {
    X509_STORE_load_locations(SSL_CTX_get_cert_store(aCtx), nullptr, dir);
    ERR_clear_error();
  }
}

void OnTlsMessage(int aWrite, int, int aContentType, const void* aBuf, size_t aLen, SSL*, void* aUser) {
  auto* t = static_cast<TTransfer*>(aUser);
  if (aWrite)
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
  SSL_CTX_set_msg_callback_arg(ctx, t);
  if (!req.Trust.IgnoreInvalidCertificates) {
    AddEnvironmentTrust(ctx);
    if (!req.Trust.CaFile.empty())
      AddCaFile(ctx, req.Trust.CaFile);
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
  TqvdCurlPtr curl(curl_easy_init());
  if (!curl)
    throw EqvdCurlFailure(CURLE_FAILED_INIT, "curl_easy_init failed", 0);
  CURL* h = curl.get();
  TTransfer t;
  t.Request = &aRequest;
  t.Handle = h;
  char errbuf[CURL_ERROR_SIZE] = {};

  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, aRequest.Protocols.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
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

std::optional<TqvdUrlParts> ParseUrl(const std::string& aUrl) {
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
