#include "qvdCurlTransfer.h"
#include "qvdCurlPtr.h"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <mutex>

#include "qvd/foundation/qvdEncoding.h"
#include "qvd/foundation/qvdStrUtils.h"

namespace qvd {

namespace {

// TLS failures that the original platform reported as its secure-channel error 12157: the handshake itself
// broke (protocol or cipher mismatch, the server refusing our certificate). Under TLS 1.3 a refused client
// certificate only shows after the handshake, as a send or receive error carrying the server's alert.
bool DetailShowsTlsAlert(std::string_view aDetail) {
  return aDetail.find("alert") != std::string_view::npos || aDetail.find("SSL") != std::string_view::npos ||
         aDetail.find("TLS") != std::string_view::npos;
}

} // namespace

bool IsSecureChannelFailure(int aCurlCode, std::string_view aDetail) {
  switch (aCurlCode) {
  case CURLE_SSL_CONNECT_ERROR:
  case CURLE_SSL_CIPHER:
    return true;
  case CURLE_SEND_ERROR:
  case CURLE_RECV_ERROR:
    return DetailShowsTlsAlert(aDetail);
  default:
    return false;
  }
}

bool HasSecureChannelText(std::string_view aMessage) {
  return aMessage.find(cSecureChannelTextPt) != std::string_view::npos ||
         aMessage.find(cSecureChannelTextEn) != std::string_view::npos;
}

std::shared_ptr<const TqvdClientCertificate>
TqvdClientCertificate::FromPemFiles(const std::string& aCertFile, const std::string& aKeyFile) {
  auto result = std::make_shared<TqvdClientCertificate>();
  TqvdBioPtr certBio(BIO_new_file(aCertFile.c_str(), "r"));
  if (!certBio)
    throw EqvdException("Arquivo de certificado não encontrado: " + aCertFile);
  result->Certificate.reset(PEM_read_bio_X509(certBio.get(), nullptr, nullptr, nullptr));
  if (!result->Certificate)
    throw EqvdException("Certificado inválido: " + aCertFile);
  while (X509* extra = PEM_read_bio_X509(certBio.get(), nullptr, nullptr, nullptr))
    result->Chain.emplace_back(extra);
  ERR_clear_error();
  TqvdBioPtr keyBio(BIO_new_file(aKeyFile.c_str(), "r"));
  if (keyBio)
    result->Key.reset(PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr));
  if (!result->Key || X509_check_private_key(result->Certificate.get(), result->Key.get()) != 1) {
    ERR_clear_error();
    throw EqvdException("Chave privada inválida para o certificado: " + aCertFile);
  }
  return result;
}

std::shared_ptr<const TqvdClientCertificate> TqvdClientCertificate::FromObjects(X509* aCert, EVP_PKEY* aKey) {
  auto result = std::make_shared<TqvdClientCertificate>();
  if (aCert && X509_up_ref(aCert) == 1)
    result->Certificate.reset(aCert);
  if (aKey && EVP_PKEY_up_ref(aKey) == 1)
    result->Key.reset(aKey);
  return result;
}

std::string TqvdClientCertificate::SubjectCommonName() const {
  if (!Certificate)
    return {};
  X509_NAME* name = X509_get_subject_name(Certificate.get());
  int idx = X509_NAME_get_index_by_NID(name, NID_commonName, -1);
  if (idx < 0)
    return {};
  ASN1_STRING* data = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, idx));
  unsigned char* utf8 = nullptr;
  int len = ASN1_STRING_to_UTF8(&utf8, data);
  if (len < 0)
    return {};
  std::string cn(reinterpret_cast<char*>(utf8), static_cast<size_t>(len));
  OPENSSL_free(utf8);
  return cn;
}

} // namespace qvd

namespace qvd::http {

namespace {

constexpr int32_t cDefaultConnectMs = 60000;
constexpr int32_t cDefaultReadMs = 30000;

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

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
  std::exception_ptr HookFailure;
};

size_t OnWrite(char* aData, size_t aSize, size_t aCount, void* aUser) {
  static_cast<TTransfer*>(aUser)->Response.Body.append(aData, aSize * aCount);
  return aSize * aCount;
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
    auto sp1 = line.find(' ');
    auto sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
    t->Response.StatusText = sp2 == std::string_view::npos ? std::string() : Trim(line.substr(sp2 + 1));
  } else if (line.size() > 13 && StartsText(line, "content-type:")) {
    t->Response.ContentType = Trim(line.substr(13));
  }
  return aSize * aCount;
}

// WinINet and WinHTTP time-outs limit each wait for the network, not the whole exchange: a reply that keeps
// flowing is never cut. The idle clock starts once the connection (handshake included) is up.
int OnProgress(void* aUser, curl_off_t, curl_off_t aDown, curl_off_t, curl_off_t aUp) {
  auto* t = static_cast<TTransfer*>(aUser);
  auto now = std::chrono::steady_clock::now();
  if (!t->Connected) {
    curl_off_t appConnect = 0, connect = 0;
    curl_easy_getinfo(t->Handle, CURLINFO_APPCONNECT_TIME_T, &appConnect);
    curl_easy_getinfo(t->Handle, CURLINFO_CONNECT_TIME_T, &connect);
    bool https = StartsText(t->Request->Url, "https:");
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
  if (!req.Trust.IgnoreInvalidCertificates && !req.Trust.CaFile.empty())
    AddCaFile(ctx, req.Trust.CaFile);
  if (const auto& cc = req.ClientCertificate; cc && cc->Certificate && cc->Key) {
    if (SSL_CTX_use_certificate(ctx, cc->Certificate.get()) != 1 ||
        SSL_CTX_use_PrivateKey(ctx, cc->Key.get()) != 1)
      return CURLE_SSL_CERTPROBLEM;
    for (const auto& extra : cc->Chain)
      SSL_CTX_add1_chain_cert(ctx, extra.get());
  }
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

} // namespace

TqvdCurlResponse Perform(const TqvdCurlRequest& aRequest) {
  GlobalInit();
  TqvdCurlPtr curl(curl_easy_init());
  if (!curl)
    throw EqvdCurlFailure(CURLE_FAILED_INIT, "curl_easy_init failed", 0);
  CURL* h = curl.get();
  TTransfer t;
  t.Request = &aRequest;
  t.Handle = h;
  char errbuf[CURL_ERROR_SIZE] = {};

  curl_easy_setopt(h, CURLOPT_URL, aRequest.Url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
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
  curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, OnSslContext);
  curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, &t);
  if (aRequest.Trust.IgnoreInvalidCertificates) {
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 0L);
  }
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

  CURLcode rc = curl_easy_perform(h);
  if (t.HookFailure)
    std::rethrow_exception(t.HookFailure);
  if (rc != CURLE_OK) {
    long verify = 0;
    curl_easy_getinfo(h, CURLINFO_SSL_VERIFYRESULT, &verify);
    if (t.IdleTimedOut)
      throw EqvdCurlFailure(
          CURLE_OPERATION_TIMEDOUT,
          "Operation timed out: no data for " + std::to_string(t.IdleLimitMs) + " milliseconds", verify);
    std::string detail = errbuf[0] ? errbuf : curl_easy_strerror(rc);
    if (t.TlsAlertReceived)
      detail += " (TLS alert received)";
    else if (t.CertificateRequested && !t.GotStatusLine)
      detail += " (TLS: closed after the server asked for a client certificate)";
    throw EqvdCurlFailure(rc, detail, verify);
  }
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &t.Response.Status);
  return std::move(t.Response);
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

// WinINet and WinHTTP share these numbers for the errors a SOAP post meets.
uint32_t PlatformErrorOf(const EqvdCurlFailure& aFailure) {
  if (aFailure.IsSecureChannel())
    return 12157;
  switch (aFailure.Code) {
  case CURLE_OPERATION_TIMEDOUT:
    return 12002;
  case CURLE_URL_MALFORMAT:
  case CURLE_UNSUPPORTED_PROTOCOL:
    return 12005;
  case CURLE_COULDNT_RESOLVE_HOST:
  case CURLE_COULDNT_RESOLVE_PROXY:
    return 12007;
  case CURLE_COULDNT_CONNECT:
    return 12029;
  case CURLE_GOT_NOTHING:
  case CURLE_RECV_ERROR:
    return 12030;
  case CURLE_SEND_ERROR:
    return 12031;
  case CURLE_WEIRD_SERVER_REPLY:
    return 12152;
  case CURLE_PEER_FAILED_VERIFICATION:
    switch (aFailure.VerifyResult) {
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID:
      return 12037;
    case X509_V_ERR_HOSTNAME_MISMATCH:
      return 12038;
    case X509_V_ERR_CERT_REVOKED:
    case X509_V_ERR_UNABLE_TO_GET_CRL:
      return 12057;
    default:
      // A name mismatch is found by curl after OpenSSL accepted the chain.
      if (aFailure.VerifyResult == X509_V_OK && aFailure.Detail.find("subject name") != std::string::npos)
        return 12038;
      return 12045;
    }
  case CURLE_SSL_CERTPROBLEM:
    return 12044;
  case CURLE_ABORTED_BY_CALLBACK:
    return 1223;
  default:
    return 12004;
  }
}

std::string PlatformErrorText(uint32_t aError) {
  static const std::map<uint32_t, const char*> cTexts = {
      {1223, "The operation was canceled by the user."},
      {12002, "The operation timed out"},
      {12004, "An internal error occurred in the Microsoft Internet extensions"},
      {12005, "The URL is invalid"},
      {12007, "The server name or address could not be resolved"},
      {12029, "A connection with the server could not be established"},
      {12030, "The connection with the server was terminated abnormally"},
      {12031, "The connection with the server was reset"},
      {12037, "The date in the certificate is invalid or has expired"},
      {12038, "The host name in the certificate is invalid or does not match"},
      {12044, "A certificate is required to complete client authentication"},
      {12045, "The certificate authority is invalid or incorrect"},
      {12057, "The certificate revocation status could not be checked"},
      {12152, "The server returned an invalid or unrecognized response"},
      {12157, cSecureChannelTextEn},
  };
  auto it = cTexts.find(aError);
  return it == cTexts.end() ? "Unknown error " + std::to_string(aError) : it->second;
}

} // namespace qvd::http
