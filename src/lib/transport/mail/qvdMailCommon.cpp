// qvd transport, mail: helpers shared by the mailer and the OAuth2 client.
#include "mail/qvdMailCommon.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "qvd/foundation/qvdClock.h"

namespace qvd::mail {

TCurlEasy NewCurlEasy() {
  TCurlEasy handle(curl_easy_init());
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

std::string Trim(std::string_view aText) {
  size_t first = 0;
  size_t last = aText.size();
  while (first < last && static_cast<unsigned char>(aText[first]) <= ' ')
    ++first;
  while (last > first && static_cast<unsigned char>(aText[last - 1]) <= ' ')
    --last;
  return std::string(aText.substr(first, last - first));
}

bool ContainsNoCase(std::string_view aText, std::string_view aPart) {
  auto lower = [](std::string_view s) {
    std::string r(s);
    std::transform(r.begin(), r.end(), r.begin(), [](unsigned char c) { return std::tolower(c); });
    return r;
  };
  return lower(aText).find(lower(aPart)) != std::string::npos;
}

std::vector<std::string> SplitLines(std::string_view aText) {
  std::vector<std::string> lines;
  std::string current;
  for (size_t i = 0; i < aText.size(); ++i) {
    const char c = aText[i];
    if (c == '\r' || c == '\n') {
      lines.push_back(std::move(current));
      current.clear();
      if (c == '\r' && i + 1 < aText.size() && aText[i + 1] == '\n')
        ++i;
    } else {
      current += c;
    }
  }
  lines.push_back(std::move(current));
  return lines;
}

std::string PercentEncode(std::string_view aText) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : aText) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string Base64(std::string_view aBytes, bool aUrl) {
  const char* alphabet = aUrl ? "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"
                              : "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  auto byte = [&](size_t k) { return static_cast<unsigned char>(aBytes[k]); };
  for (; i + 2 < aBytes.size(); i += 3) {
    const unsigned v = (byte(i) << 16) | (byte(i + 1) << 8) | byte(i + 2);
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += alphabet[v & 63];
  }
  const size_t rest = aBytes.size() - i;
  if (rest > 0) {
    const unsigned v = (byte(i) << 16) | (rest == 2 ? byte(i + 1) << 8 : 0);
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    if (rest == 2)
      out += alphabet[(v >> 6) & 63];
    if (!aUrl)
      out.append(rest == 1 ? "==" : "=");
  }
  return out;
}

} // namespace qvd::mail
