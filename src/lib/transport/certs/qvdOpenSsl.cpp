#include "qvd/transport/qvdOpenSsl.h"

#include <mutex>

#include <openssl/err.h>
#include <openssl/provider.h>

namespace qvd {

void EnsureOpenSslProviders() {
  static std::once_flag once;
  // Loading "legacy" alone would switch the implicit default provider off, and every PFX would then fail
  // with a misleading MAC error: both are loaded together, before anything else uses OpenSSL.
  // A provider some other copy of this code (another of our libraries in the same process) has loaded
  // already is left as it is: OpenSSL's exit clean-up drops one reference only, and a second one keeps the
  // legacy provider and its library context alive past it, lost.
  std::call_once(once, [] {
    for (const char* name : {"legacy", "default"})
      if (!OSSL_PROVIDER_available(nullptr, name))
        OSSL_PROVIDER_load(nullptr, name);
  });
}

std::string OpenSslErrorText() {
  std::string text;
  while (unsigned long code = ERR_get_error()) {
    char buffer[256];
    ERR_error_string_n(code, buffer, sizeof buffer);
    if (!text.empty())
      text += "; ";
    text += buffer;
  }
  return text;
}

} // namespace qvd
