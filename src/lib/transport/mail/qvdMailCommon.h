// qvd transport, mail: helpers shared by the mailer and the OAuth2 client (not public).
#pragma once

#include <curl/curl.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qvd::mail {

struct TCurlEasyDeleter {
  void operator()(CURL* aHandle) const { curl_easy_cleanup(aHandle); }
};
using TCurlEasy = std::unique_ptr<CURL, TCurlEasyDeleter>;

struct TCurlSlistDeleter {
  void operator()(curl_slist* aList) const { curl_slist_free_all(aList); }
};
using TCurlSlist = std::unique_ptr<curl_slist, TCurlSlistDeleter>;

struct TCurlMimeDeleter {
  void operator()(curl_mime* aMime) const { curl_mime_free(aMime); }
};
using TCurlMime = std::unique_ptr<curl_mime, TCurlMimeDeleter>;

/// A fresh easy handle, for a caller that holds an http::TqvdCurlGlobal for the handle's whole life; throws
/// std::runtime_error when libcurl cannot make one.
TCurlEasy NewCurlEasy();
/// Trusts aCAFile besides the system bundle (CAINFO alone would replace the bundle).
void ApplyCAFile(CURL* aHandle, const std::string& aCAFile);

/// Local time as a TDateTime (days since 1899-12-30).
double LocalNow();

std::string Trim(std::string_view aText);
bool ContainsNoCase(std::string_view aText, std::string_view aPart);
/// Splits at every CR LF, LF or CR.
std::vector<std::string> SplitLines(std::string_view aText);
/// RFC 3986 percent-encoding; only unreserved characters stay as they are.
std::string PercentEncode(std::string_view aText);
/// Base64 without line breaks; aUrl selects the URL-safe alphabet without padding.
std::string Base64(std::string_view aBytes, bool aUrl = false);

} // namespace qvd::mail
