// qvd transport: the SOAP client of the "wininet" back end, and the SOAP result extraction every back end's
// reply goes through.
#pragma once

#include <openssl/ssl.h>

#include <cstdint>
#include <functional>
#include <string>

#include "qvd/foundation/qvdType.h"
#include "qvd/transport/qvdSOAPInvokeOptions.h"
#include "qvdHttpBackend.h"

namespace qvd {

/// What the request hook (OnGetCertificate) may set on a request before its body goes out. The hook gets a
/// pointer to it as its Data argument; the first argument is always null.
struct TqvdWinInetRequest {
  int32_t ConnectTimeout = 0;
  int32_t SendTimeout = 0;
  int32_t ReceiveTimeout = 0;
  TqvdClientCertificatePtr ClientCertificate;
  /// Attaches the client certificate to the TLS context; what it throws ends the post unchanged.
  std::function<void(SSL_CTX*)> AttachClientCertificate;
  TqvdServerTrust Trust;
};

/// Posts one SOAP envelope over HTTP(S) and returns the reply, reduced to the result element when ResultTag
/// is set. Not thread-safe: one post at a time. The connection stays open for the thread's next post to the
/// same address with the same client certificate and settings (see http::TqvdCurlRequest::KeepConnection).
class TqvdSOAPClient : public TqvdHttpBackend {
public:
  /// The scheme numbers of the URL parser.
  static constexpr int32_t cSchemeHttp = 3;
  static constexpr int32_t cSchemeHttps = 4;
  /// Bodies larger than this go out in pieces of this size.
  static constexpr int32_t cMaxSinglePostSize = 32768;

  TqvdSOAPClient();

  /// The layer's worker for this back end: its time-out, encoding and certificate policy, then
  /// Post(Content, false, Componente), which reduces the reply itself.
  std::string PostSoap(const TqvdHttpPost& aPost) override;

  void SetTimeouts(int32_t aConnect, int32_t aSend, int32_t aReceive);

  /// Empty action: two double quotes, or empty with soNoValueForEmptySOAPAction.
  std::string SoapAction() const;
  void SetSoapAction(std::string aValue) { FSoapAction = std::move(aValue); }
  TSOAPInvokeOptions InvokeOptions() const { return FInvokeOptions; }
  void SetInvokeOptions(TSOAPInvokeOptions aValue) { FInvokeOptions = aValue; }
  const TOnGetValidCertificate& OnGetCertificate() const { return FOnGetCertificate; }
  void SetOnGetCertificate(TOnGetValidCertificate aValue) { FOnGetCertificate = std::move(aValue); }
  const std::string& URL() const { return FURL; }
  /// Parses the URL; throws Exception "SInvalidURL" for a scheme other than http or https or an unparsable
  /// one.
  void SetURL(const std::string& aValue);
  const std::string& ResultTag() const { return FResultTag; }
  void SetResultTag(std::string aValue) { FResultTag = std::move(aValue); }
  const std::string& TargetNamespace() const { return FTargetNamespace; }
  void SetTargetNamespace(std::string aValue) { FTargetNamespace = std::move(aValue); }
  const std::string& ContentTypeUTF8() const { return FContentTypeUTF8; }
  void SetContentTypeUTF8(std::string aValue) { FContentTypeUTF8 = std::move(aValue); }
  const std::string& LastResponse() const { return FLastResponse; }
  void SetLastResponse(std::string aValue) { FLastResponse = std::move(aValue); }
  bool RemoveBOM() const { return FRemoveBOM; }
  void SetRemoveBOM(bool aValue) { FRemoveBOM = aValue; }
  int32_t ConnectTimeout() const { return FConnectTimeout; }
  void SetConnectTimeout(int32_t aValue) { FConnectTimeout = aValue; }
  int32_t SendTimeout() const { return FSendTimeout; }
  void SetSendTimeout(int32_t aValue) { FSendTimeout = aValue; }
  int32_t ReceiveTimeout() const { return FReceiveTimeout; }
  void SetReceiveTimeout(int32_t aValue) { FReceiveTimeout = aValue; }
  const std::string& Encoding() const { return FEncoding; }
  void SetEncoding(std::string aValue) { FEncoding = std::move(aValue); }
  bool IgnoreWrongUsage() const { return FIgnoreWrongUsage; }
  void SetIgnoreWrongUsage(bool aValue) { FIgnoreWrongUsage = aValue; }
  /// Content type of the last reply.
  const std::string& ContentType() const { return FContentType; }
  int32_t URLPort() const { return FURLPort; }
  int32_t URLScheme() const { return FURLScheme; }
  const std::string& URLHost() const { return FURLHost; }
  const std::string& URLSite() const { return FURLSite; }
  void SetUrlHost(std::string aValue) { FURLHost = std::move(aValue); }
  void SetUrlSite(std::string aValue) { FURLSite = std::move(aValue); }

  /// The SOAPAction header line: "SOAPAction:", "SOAPAction: \"\"" or "SOAPAction: \"<action>\"".
  std::string BuildSoapActionHeader() const;

  /// One post. Throws Exception "%s - URL:%s - SOAPAction:%s" (platform text) when the exchange fails,
  /// EqvdHTTPSecureCertRevFailedException for a revocation failure, Exception "%s (%d) - '%s'" for a status
  /// of 300 or more other than 500, Exception "SInvalidContentType" for a text/plain or text/html reply, and
  /// the extraction's EqvdException.
  std::string Post(const std::string& aXML, const std::string& aComponente);
  /// The same, repeated once at once when it fails and aRetry is set; the second failure propagates.
  std::string Post(const std::string& aXML, bool aRetry, const std::string& aComponente);

  /// Reduces a reply to the result element's first child (or a SOAP 1.1/1.2 fault's text element).
  /// Throws EqvdException "Não foi possível carregar o XML: ..." when the reply is not XML.
  std::string ExtractSoapResult(const std::string& aReply, const std::string& aComponente) const;

private:
  std::string SendRequest(const std::string& aBody);
  std::string RequestUrl() const;

  TSOAPInvokeOptions FInvokeOptions;
  int32_t FURLPort = 443;
  std::string FURL;
  std::string FURLHost;
  std::string FContentType;
  std::string FAgent = "Quarvellin SOAP Connector 1.2";
  std::string FURLSite;
  int32_t FURLScheme = cSchemeHttps;
  std::string FSoapAction;
  int32_t FMaxSinglePostSize = cMaxSinglePostSize;
  int32_t FReceiveTimeout = 0, FSendTimeout = 0, FConnectTimeout = 0;
  TOnGetValidCertificate FOnGetCertificate;
  std::string FResultTag = ".//soap:Body/*/*";
  std::string FTargetNamespace;
  std::string FContentTypeUTF8 = "application/soap+xml; charset=\"utf-8\"";
  std::string FLastResponse;
  bool FRemoveBOM = false;
  std::string FEncoding;
  bool FIgnoreWrongUsage = false;
};

/// The SOAP result extraction shared by every back end (see TqvdSOAPClient::ExtractSoapResult).
std::string ExtractSoapResult(const std::string& aReply, const std::string& aComponente, bool aRemoveBOM,
                              const std::string& aResultTag, const std::string& aTargetNamespace);

} // namespace qvd
