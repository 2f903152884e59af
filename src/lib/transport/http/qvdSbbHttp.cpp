/*
 * Turns one SOAP post, or a plain GET, PUT or web form, into a libcurl request with a fixed cipher
 * list and hands back the decoded reply text. PostSoap first copies the post's settings into the
 * object, then Send reads them from there, builds body and headers, and stores the HTTP status as
 * a side result. SOAP action, authorization and content type are not part of the post, so they
 * must be set on the object beforehand. A transfer failure becomes an exception whose text starts
 * with the error code's number, which the helpers at the end can write and read back.
 */
#include "qvdSbbHttp.h"

#include <curl/curl.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>

#include "qvd/foundation/qvdEncoding.h"
#include "qvd/foundation/qvdException.h"
#include "qvd/foundation/qvdFileUtils.h"
#include "qvd/foundation/qvdFormat.h"
#include "qvd/foundation/qvdStrUtils.h"

namespace qvd {

namespace {

// The fixed cipher set of this back end, in its order (TLS 1.2 and below; TLS 1.3 suites are not limited).
constexpr const char* cCipherList =
    "AES128-SHA:DHE-RSA-AES128-SHA:AES256-SHA:ECDHE-ECDSA-AES128-SHA:AES128-SHA256:DES-CBC3-SHA";
constexpr const char* cDefaultContentType = "application/soap+xml; charset=utf-8";
// The national NFS-e service answers text/xml requests on this path only when asked to accept text/xml.
constexpr const char* cNationalNfseContributorPath = "nfse.gov.br/contribuintes/";

// Decides in Send whether the body keeps its bytes or is converted to the ANSI code page; only
// these two spellings count as UTF-8.
bool DeclaresUtf8(const std::string& aContentType) {
  const std::string charset = http::CharsetOf(aContentType);
  return charset == "utf-8" || charset == "utf8";
}

// A regular file that opens; what it reads before a read error counts, as a stream's reading did.
bool ReadRegularFile(const std::string& aPath, std::string& aBytes) {
  // The error_code overload makes a missing or unreachable path answer false instead of throwing.
  std::error_code ec;
  return std::filesystem::is_regular_file(aPath, ec) &&
         ReadFileBytes(aPath, aBytes) != TqvdReadFile::rfCannotOpen;
}

} // namespace

void TqvdSbbHttp::TakeSettings(const TqvdHttpPost& aPost) {
  // Loaded into a local before anything is stored: if loading throws, the settings of the previous
  // request all stay as they were.
  TqvdClientCertificatePtr certificate = aPost.LoadClientCertificate();
  SetTimeout(aPost.Timeout);
  SetURL(aPost.Url);
  SetX509Certificate(std::move(certificate));
  // Replaces the whole policy, including values set earlier through SetCaFile or
  // SetIgnoreInvalidCertificates.
  FTrust = aPost.Trust;
}

std::string TqvdSbbHttp::PostSoap(const TqvdHttpPost& aPost) {
  TakeSettings(aPost);
  return aPost.ExtractResult(Send(aPost.Content));
}

std::string TqvdSbbHttp::FormBody(const std::string& aContent, const std::string& aFilename,
                                  const std::string& aBoundary) {
  std::string fileData;
  std::string fileType = "text/xml";
  // The literal name "null" gives a file part without content, labelled with the client's own
  // content type instead of text/xml.
  if (aFilename == "null") {
    fileType = FContentType;
  } else if (!ReadRegularFile(aFilename, fileData)) {
    // The original posted the file name itself when it named no file, and failed when it named a folder.
    std::error_code ec;
    if (!aFilename.empty() && std::filesystem::is_directory(aFilename, ec))
      throw Exception("Cannot open file \"" + aFilename + "\". É um diretório.");
    fileData = Utf8ToAnsi(aFilename);
  }
  std::string body;
  std::istringstream lines(Utf8ToAnsi(aContent));
  for (std::string line; std::getline(lines, line);) {
    // getline splits at the line feed only, so the carriage return of a CRLF ending would
    // otherwise end up in the field's value.
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    // Only the first equals sign splits: "a=b=c" gives field a with value "b=c", and a line "a"
    // gives field a with an empty value.
    auto eq = line.find('=');
    std::string name = eq == std::string::npos ? line : line.substr(0, eq);
    std::string value = eq == std::string::npos ? std::string() : line.substr(eq + 1);
    body += "--" + aBoundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value +
            "\r\n";
  }
  body += "--" + aBoundary + "\r\nContent-Disposition: form-data; name=\"f1\"; filename=\"" + aFilename +
          "\"\r\n";
  if (!fileType.empty())
    body += "Content-Type: " + fileType + "\r\n";
  body += "\r\n" + fileData + "\r\n--" + aBoundary + "--\r\n";
  return body;
}

std::string TqvdSbbHttp::Send(const std::string& aContent, const std::string& aMethod,
                              const std::string& aFilename) {
  http::TqvdCurlRequest req;
  const std::string contentType = FContentType.empty() ? cDefaultContentType : FContentType;
  if (aMethod.empty() || SameText(aMethod, "POST")) {
    req.Method = "POST";
  } else if (SameText(aMethod, "GET")) {
    req.Method = "GET";
  } else if (SameText(aMethod, "PUT")) {
    req.Method = "PUT";
  } else if (SameText(aMethod, "POSTWEB")) {
    req.Method = "POST";
  } else {
    // No exchange took place, so FStatus still holds the previous request's value.
    return {};
  }
  const bool webForm = SameText(aMethod, "POSTWEB");
  req.Url = FURL;
  req.ConnectTimeoutMs = FTimeout;
  req.SendTimeoutMs = FTimeout;
  req.ReceiveTimeoutMs = FTimeout;
  req.Trust = FTrust;
  req.ClientCertificate = FX509Certificate;
  req.CipherList = cCipherList;
  req.KeepConnection = true;
  if (webForm) {
    // Drawn anew for each form; the body and the Content-Type header must carry the same string,
    // or the server cannot split the parts.
    const std::string boundary = "----qvdFormBoundary" + std::to_string(std::random_device{}());
    req.Body = FormBody(aContent, aFilename, boundary);
    req.Headers.push_back("Content-Type: multipart/form-data; boundary=" + boundary);
  } else {
    // What the header announces as UTF-8 is sent as UTF-8; other content types get the ANSI code page.
    if (req.Method != "GET")
      req.Body = DeclaresUtf8(contentType) ? aContent : Utf8ToAnsi(aContent);
    req.Headers.push_back("Content-Type: " + contentType);
  }
  // These two headers go out with every method, GET and the web form included.
  req.Headers.push_back("SOAPAction: " + SoapAction());
  req.Headers.push_back("AUTHORIZATION: " + Authorization());
  // The content type must be exactly text/xml; one with a charset parameter does not match and
  // adds no Accept header.
  if (!FContentType.empty() && SameText(FContentType, "text/xml") &&
      ContainsText(FURL, cNationalNfseContributorPath))
    req.Headers.push_back("Accept: text/xml");

  http::TqvdCurlResponse resp;
  try {
    resp = http::Perform(req);
  } catch (const http::EqvdCurlFailure& failure) {
    throw Exception(Format("Erro de HTTP [%s]: Código %s",
                           {cErrorClassName, TqvdSbbHttpUtils::ErrorCodeDescription(failure.Code)}));
  }
  // Reached only after a completed exchange; a failed one leaves the earlier status in place.
  FStatus = static_cast<int32_t>(resp.Status);
  return http::DecodeReply(resp.Body, http::CharsetOf(resp.ContentType));
}

// Reads the code back from Send's message: the fixed text and class name before it hold no digits,
// so "Código 28 - ..." yields 28. A minus sign is not read.
int32_t TqvdSbbHttpUtils::GetErrorCodeFromExceptionMsg(const std::string& aMessage) {
  auto begin = std::find_if(aMessage.begin(), aMessage.end(), [](char c) { return c >= '0' && c <= '9'; });
  auto end = std::find_if(begin, aMessage.end(), [](char c) { return c < '0' || c > '9'; });
  // stol would throw invalid_argument on an empty run, which the handler below does not catch.
  if (begin == end)
    return 0;
  try {
    return static_cast<int32_t>(std::stol(std::string(begin, end)));
  } catch (const std::out_of_range&) {
    return 0;
  }
}

std::string TqvdSbbHttpUtils::ErrorCodeDescription(int32_t aErrorCode) {
  // The codes an HTTPS post meets; the explanation is libcurl's own sentence for the code.
  static const std::map<int32_t, const char*> cNames = {
      {CURLE_UNSUPPORTED_PROTOCOL, "CURLE_UNSUPPORTED_PROTOCOL"},
      {CURLE_URL_MALFORMAT, "CURLE_URL_MALFORMAT"},
      {CURLE_COULDNT_RESOLVE_PROXY, "CURLE_COULDNT_RESOLVE_PROXY"},
      {CURLE_COULDNT_RESOLVE_HOST, "CURLE_COULDNT_RESOLVE_HOST"},
      {CURLE_COULDNT_CONNECT, "CURLE_COULDNT_CONNECT"},
      {CURLE_WEIRD_SERVER_REPLY, "CURLE_WEIRD_SERVER_REPLY"},
      {CURLE_OPERATION_TIMEDOUT, "CURLE_OPERATION_TIMEDOUT"},
      {CURLE_SSL_CONNECT_ERROR, "CURLE_SSL_CONNECT_ERROR"},
      {CURLE_ABORTED_BY_CALLBACK, "CURLE_ABORTED_BY_CALLBACK"},
      {CURLE_GOT_NOTHING, "CURLE_GOT_NOTHING"},
      {CURLE_SEND_ERROR, "CURLE_SEND_ERROR"},
      {CURLE_RECV_ERROR, "CURLE_RECV_ERROR"},
      {CURLE_SSL_CERTPROBLEM, "CURLE_SSL_CERTPROBLEM"},
      {CURLE_SSL_CIPHER, "CURLE_SSL_CIPHER"},
      {CURLE_PEER_FAILED_VERIFICATION, "CURLE_PEER_FAILED_VERIFICATION"},
      {CURLE_SSL_CACERT_BADFILE, "CURLE_SSL_CACERT_BADFILE"},
      {CURLE_SSL_ISSUER_ERROR, "CURLE_SSL_ISSUER_ERROR"},
      {CURLE_HTTP2, "CURLE_HTTP2"},
      {CURLE_PARTIAL_FILE, "CURLE_PARTIAL_FILE"},
  };
  auto it = cNames.find(aErrorCode);
  // libcurl is asked for its sentence only for codes in the table, so the cast always meets a real
  // CURLcode. Code 7 gives "7 - (CURLE_COULDNT_CONNECT) " and that sentence.
  std::string text = it == cNames.end() ? std::string("Motivo desconhecido")
                                        : "(" + std::string(it->second) + ") " +
                                              curl_easy_strerror(static_cast<CURLcode>(aErrorCode));
  return std::to_string(aErrorCode) + " - " + text;
}

std::string TqvdSbbHttpUtils::PKCS12ErrorCodeDescription(int32_t aErrorCode) {
  const std::string code = std::to_string(aErrorCode);
  std::string text;
  // Tested before the range, which also contains 7955. For comparison, 7940 gives "7940 - (PKCS
  // #12 error 7940)" and 7936 gives "7936 - Motivo desconhecido".
  if (aErrorCode == 7955)
    text = "(SB_PKCS12_ERROR_INVALID_PASSWORD) Invalid password was specified. Can not decrypt certificate.";
  else if (aErrorCode >= 7937 && aErrorCode <= 7958)
    text = "(PKCS #12 error " + code + ")";
  else
    text = "Motivo desconhecido";
  return code + " - " + text;
}

} // namespace qvd
