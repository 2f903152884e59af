// One HTTP(S) exchange on libcurl, shared by the three back ends. Each back end keeps its own headers,
// time-outs, decoding and error texts; this file only moves bytes and reports what went wrong.
#pragma once

#include <openssl/ssl.h>

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "qvd/transport/qvdHttpBackend.h"

namespace qvd::http {

struct TqvdCurlRequest {
  std::string Method = "POST"; // POST, GET or PUT
  std::string Url;
  std::vector<std::string> Headers; // whole header lines; "Name:" with nothing after removes curl's own
  std::string Body;
  size_t PieceSize = 0;         // >0: the body is handed over in pieces of at most this size
  int32_t ConnectTimeoutMs = 0; // 0 or less: 60 s
  int32_t SendTimeoutMs = 0;    // idle limit while sending; 0 or less: 30 s
  int32_t ReceiveTimeoutMs = 0; // idle limit while waiting for or reading the reply; 0 or less: 30 s
  TqvdServerTrust Trust;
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
  std::string Body;        // bytes as received
};

/// A transfer that did not produce a reply. Code is the CURLcode, Detail the error buffer's text.
class EqvdCurlFailure : public std::runtime_error {
public:
  EqvdCurlFailure(int aCode, std::string aDetail, long aVerifyResult)
      : std::runtime_error(aDetail), Code(aCode), Detail(std::move(aDetail)), VerifyResult(aVerifyResult) {}
  int Code;
  std::string Detail;
  long VerifyResult; // OpenSSL verify result of the server certificate (0 = ok)
  bool IsSecureChannel() const { return IsSecureChannelFailure(Code, Detail); }
};

/// Performs the request on a fresh handle (connections are never reused: the client certificate is set
/// behind libcurl's back). Any HTTP status is a reply. Throws EqvdCurlFailure when no reply came.
TqvdCurlResponse Perform(const TqvdCurlRequest& aRequest);

/// The charset parameter of a Content-Type value, lower case, without quotes; empty when absent.
std::string CharsetOf(std::string_view aContentType);

/// Reply bytes as UTF-8 text: decoded once, by aCharset (UTF-8 when empty). Windows-1252 and ISO-8859-1
/// are decoded by the ANSI table; bytes that claim UTF-8 but are not are read as Windows-1252.
std::string DecodeReply(const std::string& aBytes, std::string_view aCharset);

/// WinINet/WinHTTP error number that the original platform gave for this failure, and its system text.
uint32_t PlatformErrorOf(const EqvdCurlFailure& aFailure);
std::string PlatformErrorText(uint32_t aError);

} // namespace qvd::http
