#include "qvdSOAPClient.h"

#include <algorithm>
#include <cstdlib>

#include "qvd/foundation/qvdEncoding.h"
#include "qvd/foundation/qvdException.h"
#include "qvd/foundation/qvdFormat.h"
#include "qvd/foundation/qvdStrUtils.h"
#include "qvdPlatformErrors.h"

namespace qvd {

namespace {

// The original repeated a failed send once for one service provider's endpoints; no endpoint this system
// talks to is known to need it, so the fragment matches nothing until one is named here.
constexpr std::string_view cRepeatSendHostFragment = "";
// Government endpoints may carry certificates with an unusual key usage; ignoring invalid certificates there
// ignores that too.
constexpr std::string_view cGovernmentDomainSuffix = ".gov.br";

bool IsUtf8Name(const std::string& aEncoding) {
  return SameText(aEncoding, "UTF-8") || SameText(aEncoding, "UTF8");
}

bool IsTextContentType(const std::string& aValue) {
  return SameText(aValue, "text/plain") || SameText(aValue, "text/html");
}

} // namespace

TqvdSOAPClient::TqvdSOAPClient() : FInvokeOptions(soAutoCheckAccessPointViaUDDI) {}

std::string TqvdSOAPClient::PostSoap(const TqvdHttpPost& aPost) {
  SetTimeouts(aPost.Timeout, aPost.Timeout, aPost.Timeout);
  SetEncoding(aPost.Encoding);
  SetIgnoreWrongUsage(aPost.Trust.IgnoreInvalidCertificates && ContainsText(FURL, cGovernmentDomainSuffix));
  return Post(aPost.Content, false, aPost.Componente);
}

void TqvdSOAPClient::SetTimeouts(int32_t aConnect, int32_t aSend, int32_t aReceive) {
  FConnectTimeout = aConnect;
  FSendTimeout = aSend;
  FReceiveTimeout = aReceive;
}

std::string TqvdSOAPClient::SoapAction() const {
  if (FSoapAction.empty() && !(FInvokeOptions & soNoValueForEmptySOAPAction))
    return "\"\"";
  return FSoapAction;
}

void TqvdSOAPClient::SetURL(const std::string& aValue) {
  if (aValue.empty()) {
    FURLPort = 0;
    FURLHost.clear();
    FURLSite.clear();
    FURLScheme = 0;
    FURL.clear();
    return;
  }
  const auto url = http::ParseUrl(aValue);
  if (!url)
    throw Exception("SInvalidURL");
  int32_t schemeNo = SameText(url->Scheme, "http")    ? cSchemeHttp
                     : SameText(url->Scheme, "https") ? cSchemeHttps
                                                      : 0;
  if (schemeNo == 0)
    throw Exception("SInvalidURL");
  FURLPort = std::atoi(url->Port.c_str());
  FURLScheme = schemeNo;
  FURLHost = url->Host;
  FURLSite = url->Path;
  if (!url->Query.empty())
    FURLSite += "?" + url->Query;
  FURL = aValue;
}

std::string TqvdSOAPClient::RequestUrl() const {
  return std::string(FURLScheme == cSchemeHttp ? "http" : "https") + "://" + FURLHost + ":" +
         std::to_string(FURLPort) + FURLSite;
}

std::string TqvdSOAPClient::BuildSoapActionHeader() const {
  const std::string a = SoapAction();
  if (a.empty())
    return "SOAPAction:";
  if (a == "\"\"")
    return "SOAPAction: " + a;
  return "SOAPAction: \"" + a + "\"";
}

std::string TqvdSOAPClient::Post(const std::string& aXML, const std::string& aComponente) {
  // What the header announces as UTF-8 is sent as UTF-8, whatever Encoding says; other content types keep
  // the original rule (UTF-8 only when Encoding names it, else the ANSI code page).
  const bool utf8 = IsUtf8Name(FEncoding) || http::CharsetOf(FContentTypeUTF8) == "utf-8" ||
                    http::CharsetOf(FContentTypeUTF8) == "utf8";
  const std::string body = utf8 ? aXML : Utf8ToAnsi(aXML);
  std::string reply = SendRequest(body);
  if (FResultTag.empty())
    return reply;
  return ExtractSoapResult(reply, aComponente);
}

std::string TqvdSOAPClient::Post(const std::string& aXML, bool aRetry, const std::string& aComponente) {
  if (!aRetry)
    return Post(aXML, aComponente);
  try {
    return Post(aXML, aComponente);
  } catch (...) {
  }
  return Post(aXML, aComponente);
}

std::string TqvdSOAPClient::SendRequest(const std::string& aBody) {
  http::TqvdCurlRequest req;
  req.Method = "POST";
  req.Url = RequestUrl();
  req.Headers.push_back("User-Agent: " + FAgent);
  if (!(FInvokeOptions & soNoSOAPActionHeader)) {
    std::string line = BuildSoapActionHeader();
    // libcurl reads "Name:" as "drop the header"; "Name;" sends it with an empty value.
    if (line.back() == ':')
      line.back() = ';';
    req.Headers.push_back(line);
  }
  req.Headers.push_back("Content-Type: " + FContentTypeUTF8);
  // The request asks to keep its connection, as the original's did: the next post of this thread to the same
  // address with the same certificate rides it.
  req.KeepConnection = true;
  req.Body = aBody;
  if (static_cast<int64_t>(aBody.size()) > FMaxSinglePostSize)
    req.PieceSize = static_cast<size_t>(FMaxSinglePostSize);

  TqvdWinInetRequest options;
  options.ConnectTimeout = FConnectTimeout;
  options.SendTimeout = FSendTimeout;
  options.ReceiveTimeout = FReceiveTimeout;
  options.Trust.IgnoreInvalidCertificates = (FInvokeOptions & soIgnoreInvalidCerts) != 0;
  if (FOnGetCertificate)
    FOnGetCertificate(nullptr, &options);
  req.ConnectTimeoutMs = options.ConnectTimeout;
  req.SendTimeoutMs = options.SendTimeout;
  req.ReceiveTimeoutMs = options.ReceiveTimeout;
  req.Trust = options.Trust;
  req.ClientCertificate = options.ClientCertificate;
  req.AttachClientCertificate = options.AttachClientCertificate;

  http::TqvdCurlResponse resp;
  bool repeated = false;
  for (;;) {
    try {
      resp = http::Perform(req);
      break;
    } catch (const http::EqvdCurlFailure& failure) {
      if (!repeated && !cRepeatSendHostFragment.empty() && ContainsText(FURL, cRepeatSendHostFragment)) {
        repeated = true;
        continue;
      }
      const uint32_t error = http::PlatformErrorOf(failure);
      if (error == 12057)
        throw EqvdHTTPSecureCertRevFailedException::CreateFmt(
            "ERROR_WINHTTP_SECURE_CERT_REV_FAILED, URL:%s, SOAPAction:%s", {FURL, SoapAction()});
      throw Exception(
          Format("%s - URL:%s - SOAPAction:%s", {http::PlatformErrorText(error), FURL, SoapAction()}));
    }
  }

  // Status 500 carries the SOAP fault: it is read like any other reply.
  if (resp.Status >= 300 && resp.Status != 500)
    throw Exception(Format("%s (%d) - '%s'", {resp.StatusText, resp.Status, FURL}));
  FContentType = resp.ContentType;
  if (IsTextContentType(FContentType))
    throw Exception("SInvalidContentType");
  FLastResponse = http::DecodeReply(resp.Body, http::CharsetOf(FContentType));
  return FLastResponse;
}

} // namespace qvd
