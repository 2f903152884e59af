// qvd transport, mail: helpers shared by the mailer and the OAuth2 client.
#include "mail/qvdMailCommon.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "qvd/foundation/qvdClock.h"

namespace qvd::mail {

TqvdCurlPtr NewCurlEasy() {
  TqvdCurlPtr handle(curl_easy_init());
  if (!handle)
    throw std::runtime_error("libcurl: curl_easy_init falhou");
  return handle;
}

void ApplyCAFile(CURL* aHandle, const std::string& aCAFile) {
  if (aCAFile.empty())
    return;
  curl_easy_setopt(aHandle, CURLOPT_CAINFO, aCAFile.c_str());
  // OpenSSL reads CAPATH as well as CAINFO, so the system roots stay trusted.
  curl_easy_setopt(aHandle, CURLOPT_CAPATH, "/etc/ssl/certs");
}

double LocalNow() {
  return NowAsDateTime();
}

} // namespace qvd::mail
