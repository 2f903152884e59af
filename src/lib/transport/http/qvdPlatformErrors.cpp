#include "qvdPlatformErrors.h"

#include <curl/curl.h>
#include <openssl/x509_vfy.h>

#include <map>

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

} // namespace qvd

namespace qvd::http {

// WinINet and WinHTTP share these numbers for the errors a SOAP post meets.
uint32_t PlatformErrorOf(const EqvdCurlFailure& aFailure) {
  if (IsSecureChannelFailure(aFailure.Code, aFailure.Detail))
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
