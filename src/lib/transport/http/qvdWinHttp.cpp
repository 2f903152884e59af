#include "qvdWinHttp.h"

#include "qvd/foundation/qvdStrUtils.h"
#include "qvd/transport/qvdTransportExceptions.h"
#include "qvdPlatformErrors.h"

namespace qvd {

namespace {

constexpr uint32_t cErrorClientAuthCertNeeded = 12044;

} // namespace

std::string TqvdWinHttp::PostSoap(const TqvdHttpPost& aPost) {
  TqvdClientCertificatePtr certificate = aPost.LoadClientCertificate();
  SetTimeout(aPost.Timeout);
  SetURL(aPost.Url);
  SetX509Certificate(std::move(certificate));
  SetSoapAction(aPost.SoapAction);
  SetEncoding(aPost.Encoding);
  FTrust = aPost.Trust;
  return aPost.ExtractResult(Send(aPost.Content));
}

std::string TqvdWinHttp::Send(const std::string& aContent) {
  // The original picked the certificate by its subject's common name from the user's store; without a
  // certificate there is nothing to pick, and the server would refuse us anyway.
  if (!FX509Certificate || !FX509Certificate->Certificate || !FX509Certificate->Key ||
      FX509Certificate->SubjectCommonName().empty())
    throw EqvdWinHttpOleException(http::PlatformErrorText(cErrorClientAuthCertNeeded),
                                  cErrorClientAuthCertNeeded);
  http::TqvdCurlRequest req;
  req.Method = "POST";
  req.Url = FURL;
  req.ConnectTimeoutMs = FTimeout;
  req.SendTimeoutMs = FTimeout;
  req.ReceiveTimeoutMs = FTimeout;
  req.Trust = FTrust;
  // Certificate errors are only ever ignored on a secure URL; a plain one has no certificate to judge.
  if (!StartsText(FURL, "https"))
    req.Trust.IgnoreInvalidCertificates = false;
  req.ClientCertificate = FX509Certificate;
  req.KeepConnection = true;
  req.Headers.push_back("Content-Type: application/soap+xml; charset=\"utf-8\"");
  req.Headers.push_back("SOAPAction: " + SoapAction());
  req.Body = aContent;
  http::TqvdCurlResponse resp;
  try {
    resp = http::Perform(req);
  } catch (const http::EqvdCurlFailure& failure) {
    const uint32_t error = http::PlatformErrorOf(failure);
    throw EqvdWinHttpOleException(http::PlatformErrorText(error), error);
  }
  // Decoded once, by the reply's own charset: Encoding no longer changes the reading of the bytes.
  return http::DecodeReply(resp.Body, http::CharsetOf(resp.ContentType));
}

} // namespace qvd
