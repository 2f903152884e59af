// qvd transport: one HTTP(S) exchange on libcurl, the one transfer of the process — under the three HTTP back
// ends, the download, the local updater request and the OAuth2 token request. Each caller keeps its own
// headers, time-outs, decoding and error texts; this unit only moves bytes and reports what went wrong.
#pragma once

#include <openssl/ssl.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "qvd/transport/qvdClientCertificate.h"

namespace qvd {

/// How a transfer treats the server's certificate. Verified by default against the system CA bundle, the
/// files that SSL_CERT_FILE and SSL_CERT_DIR name when set (OpenSSL's convention), and CaFile (the
/// authority's chain, PEM, may be empty); they are read once per process and again when one of them changes.
struct TqvdServerTrust {
  bool IgnoreInvalidCertificates = false;
  std::string CaFile;
};

} // namespace qvd

namespace qvd::http {

/// Keeps libcurl's global state up while at least one holder lives: the first holder starts it, the last
/// one ends it. Whoever drives a libcurl handle holds one for the handle's whole life. Thread-safe.
class TqvdCurlGlobal {
public:
  TqvdCurlGlobal();
  ~TqvdCurlGlobal();
  TqvdCurlGlobal(const TqvdCurlGlobal&) = delete;
  TqvdCurlGlobal& operator=(const TqvdCurlGlobal&) = delete;
};

struct TqvdCurlRequest {
  std::string Method = "POST"; // POST, GET or PUT
  std::string Url;
  std::string Protocols = "http,https"; // schemes allowed for Url and for every redirect
  std::vector<std::string> Headers;     // whole header lines; "Name:" with nothing after removes curl's own
  std::string Body;
  size_t PieceSize = 0;         // >0: the body is handed over in pieces of at most this size
  int32_t ConnectTimeoutMs = 0; // 0 or less: 60 s
  // The idle clock: a wait for the network longer than this ends the transfer; 0 or less: 30 s. The whole
  // exchange ends, moving or not, once the connect, send and receive time-outs together have run out.
  int32_t SendTimeoutMs = 0;    // while sending
  int32_t ReceiveTimeoutMs = 0; // while waiting for or reading the reply
  // Either of these two replaces the idle clock and its bound on the whole exchange.
  int32_t LowSpeedTimeS = 0;  // >0: ended when less than one byte a second moved for this many seconds
  int32_t TotalTimeoutMs = 0; // >0: each hop ended after this many milliseconds, moving or not
  bool NoProxy = false;       // true: never through a proxy, whatever the environment names
  /// true: the connection stays open for the next request of this thread to the same address that presents
  /// the same client certificate (by content) with the same trust, TLS and proxy settings; a request that
  /// differs in any of them never rides it. The certificate ClientCertificate and the hook give is learnt
  /// before the connection is chosen, the hook running once per request.
  bool KeepConnection = false;
  /// Redirects followed, each hop sending the same request; 0: a redirect is a reply like any other. The
  /// body of a redirect that is followed (or would be, but for the limit) is dropped.
  int32_t MaxRedirects = 0;
  /// Called with the address of each redirect before it is followed; what it throws ends the transfer and
  /// is rethrown by Perform unchanged.
  std::function<void(const std::string& aUrl)> CheckRedirect;
  /// Set: receives the reply body piece by piece instead of TqvdCurlResponse::Body; false ends the transfer
  /// as a write failure.
  std::function<bool(std::string_view aPiece)> BodySink;
  TqvdServerTrust Trust;
  bool Tls12Only = false;                     // true: TLS 1.2 and nothing else
  TqvdClientCertificatePtr ClientCertificate; // may be null: no client certificate
  /// Called with the TLS context before the handshake (after ClientCertificate is set); what it throws
  /// ends the transfer and is rethrown by Perform unchanged.
  std::function<void(SSL_CTX*)> AttachClientCertificate;
  std::string CipherList; // TLS 1.2 cipher list; empty: OpenSSL's default
};

struct TqvdCurlResponse {
  long Status = 0;
  std::string StatusText;  // reason phrase of the status line
  std::string ContentType; // value of the Content-Type header, as sent
  std::string Body;        // bytes as received (empty when the request had a BodySink)
  std::string Url;         // the address that gave this reply: the request's, or the last redirect's
  std::string RedirectUrl; // where a redirect reply points when it was not followed; else empty
};

/// A transfer that did not produce a reply. Code is the CURLcode; what() is libcurl's text of the failure,
/// Detail the same with what the TLS layer saw, for telling secure-channel failures apart.
class EqvdCurlFailure : public std::runtime_error {
public:
  EqvdCurlFailure(int aCode, const std::string& aText, long aVerifyResult, std::string_view aTlsNote = {})
      : std::runtime_error(aText), Code(aCode), Detail(aText + std::string(aTlsNote)),
        VerifyResult(aVerifyResult) {}
  int Code;
  std::string Detail;
  long VerifyResult; // OpenSSL verify result of the server certificate (0 = ok)
};

/// Performs the request on a new connection, or on the one kept for it (KeepConnection). Any HTTP status is
/// a reply. Throws EqvdCurlFailure when no reply came.
TqvdCurlResponse Perform(const TqvdCurlRequest& aRequest);

/// The parts of an absolute URL as libcurl reads it (Port: the scheme's default when none is written).
struct TqvdUrlParts {
  std::string Scheme;
  std::string Host; // an IPv6 address keeps its brackets
  std::string Port;
  std::string Path;
  std::string Query;
};
/// Empty when the URL, its scheme, host or port cannot be read.
std::optional<TqvdUrlParts> ParseUrl(const std::string& aUrl);

/// The charset parameter of a Content-Type value, lower case, without quotes; empty when absent.
std::string CharsetOf(std::string_view aContentType);

/// Reply bytes as UTF-8 text: decoded once, by aCharset (UTF-8 when empty). Windows-1252 and ISO-8859-1
/// are decoded by the ANSI table; bytes that claim UTF-8 but are not are read as Windows-1252.
std::string DecodeReply(const std::string& aBytes, std::string_view aCharset);

} // namespace qvd::http
