// qvd transport: the "winhttp" back end — one synchronous SOAP POST per client object.
#pragma once

#include <cstdint>
#include <string>

#include "qvdHttpBackend.h"

namespace qvd {

/// Created by the HTTP layer for one post, configured, used for one Send and dropped.
class TqvdWinHttp : public TqvdHttpBackend {
public:
  TqvdWinHttp() = default;

  /// The layer's worker for this back end: the holder's certificate, time-out, URL, action, encoding and
  /// certificate policy, then Send(Content); the reply through the layer's extraction.
  std::string PostSoap(const TqvdHttpPost& aPost) override;

  const std::string& URL() const { return FURL; }
  void SetURL(std::string aValue) { FURL = std::move(aValue); }
  const TqvdClientCertificatePtr& X509Certificate() const { return FX509Certificate; }
  void SetX509Certificate(TqvdClientCertificatePtr aValue) { FX509Certificate = std::move(aValue); }
  /// Milliseconds for resolving, connecting, sending and each receive; 0 or less = not set.
  int32_t Timeout() const { return FTimeout; }
  void SetTimeout(int32_t aValue) { FTimeout = aValue; }
  /// Empty: two double quotes.
  std::string SoapAction() const { return FSoapAction.empty() ? "\"\"" : FSoapAction; }
  void SetSoapAction(std::string aValue) { FSoapAction = std::move(aValue); }
  const std::string& Encoding() const { return FEncoding; }
  void SetEncoding(std::string aValue) { FEncoding = std::move(aValue); }
  bool IgnoreInvalidCertificates() const { return FTrust.IgnoreInvalidCertificates; }
  void SetIgnoreInvalidCertificates(bool aValue) { FTrust.IgnoreInvalidCertificates = aValue; }
  const std::string& CaFile() const { return FTrust.CaFile; }
  void SetCaFile(std::string aValue) { FTrust.CaFile = std::move(aValue); }

  /// One POST of aContent (UTF-8, as the Content-Type announces); the reply text whatever its status.
  /// Throws EqvdWinHttpOleException (class name "EOleException") with the platform text of the failure (the
  /// secure-channel text for a failed TLS negotiation), and for a missing client certificate.
  std::string Send(const std::string& aContent);

private:
  std::string FURL;
  TqvdClientCertificatePtr FX509Certificate;
  int32_t FTimeout = 10000;
  std::string FSoapAction;
  std::string FEncoding;
  TqvdServerTrust FTrust;
};

} // namespace qvd
