// qvd transport: the "sbb" back end — an HTTPS client with a fixed cipher set and a few extra headers — and
// the texts of its error codes.
#pragma once

#include <cstdint>
#include <string>

#include "qvdHttpBackend.h"

namespace qvd {

/// Posts (or gets, puts, posts a web form) over HTTPS with the client certificate. Owned by the HTTP layer,
/// one request at a time. Settings persist between requests until written again.
class TqvdSbbHttp : public TqvdHttpBackend {
public:
  /// The class name that the error messages name for a failed exchange.
  static constexpr const char* cErrorClassName = "EqvdHttpsClientError";

  TqvdSbbHttp() = default;

  /// The layer's worker for this back end: the holder's certificate, time-out, URL and certificate policy,
  /// then Send(Content) with the default method; the reply through the layer's extraction.
  std::string PostSoap(const TqvdHttpPost& aPost) override;
  /// The holder's certificate (loaded first), time-out, URL and certificate policy of aPost.
  void TakeSettings(const TqvdHttpPost& aPost);

  int32_t HttpVersion() const { return FHttpVersion; }
  void SetHttpVersion(int32_t aValue) { FHttpVersion = aValue; }
  int32_t Status() const { return FStatus; }
  const std::string& URL() const { return FURL; }
  void SetURL(std::string aValue) { FURL = std::move(aValue); }
  const TqvdClientCertificatePtr& X509Certificate() const { return FX509Certificate; }
  void SetX509Certificate(TqvdClientCertificatePtr aValue) { FX509Certificate = std::move(aValue); }
  /// Socket time-out in milliseconds; 0 or less = not set.
  int32_t Timeout() const { return FTimeout; }
  void SetTimeout(int32_t aValue) { FTimeout = aValue; }
  /// Empty: two double quotes.
  std::string SoapAction() const { return FSoapAction.empty() ? "\"\"" : FSoapAction; }
  void SetSoapAction(std::string aValue) { FSoapAction = std::move(aValue); }
  /// Empty: two double quotes.
  std::string Authorization() const { return FAuthorization.empty() ? "\"\"" : FAuthorization; }
  void SetAuthorization(std::string aValue) { FAuthorization = std::move(aValue); }
  const std::string& ContentType() const { return FContentType; }
  void SetContentType(std::string aValue) { FContentType = std::move(aValue); }
  bool IgnoreInvalidCertificates() const { return FTrust.IgnoreInvalidCertificates; }
  void SetIgnoreInvalidCertificates(bool aValue) { FTrust.IgnoreInvalidCertificates = aValue; }
  /// PEM file of the authority's chain, trusted beside the system bundle.
  const std::string& CaFile() const { return FTrust.CaFile; }
  void SetCaFile(std::string aValue) { FTrust.CaFile = std::move(aValue); }

  /// One request. aMethod (case ignored): empty or "POST", "GET" (nothing sent), "PUT", "POSTWEB" (aContent's
  /// lines as form fields plus the file part "f1" read from aFilename, or an empty part when aFilename is
  /// "null"); any other method makes no request and returns "". The reply text is returned whatever the
  /// status (see Status). A failed exchange throws Exception "Erro de HTTP [%s]: Código %s".
  std::string Send(const std::string& aContent, const std::string& aMethod = "",
                   const std::string& aFilename = "");

private:
  std::string FormBody(const std::string& aContent, const std::string& aFilename,
                       const std::string& aBoundary);

  int32_t FHttpVersion = 0;
  int32_t FStatus = 0;
  std::string FURL;
  TqvdClientCertificatePtr FX509Certificate;
  int32_t FTimeout = 0;
  std::string FSoapAction;
  std::string FAuthorization;
  std::string FContentType;
  TqvdServerTrust FTrust;
};

/// Error-code texts of the sbb back end.
class TqvdSbbHttpUtils {
public:
  /// The first run of decimal digits in aMessage as a number; 0 when there is none.
  static int32_t GetErrorCodeFromExceptionMsg(const std::string& aMessage);
  /// "<code> - <text>", the text "Motivo desconhecido" for a code without one. The codes are the transfer
  /// library's (libcurl) error codes.
  static std::string ErrorCodeDescription(int32_t aErrorCode);
  /// "<code> - <text>" for the PKCS #12 loading and saving errors 7937 to 7958: 7955 is the invalid password,
  /// every other one is named by its number; a code outside them gives "Motivo desconhecido".
  static std::string PKCS12ErrorCodeDescription(int32_t aErrorCode);
};

} // namespace qvd
