#include "qvd/transport/qvdOpenSsl.h"

#include <mutex>

#include <openssl/err.h>
#include <openssl/provider.h>

namespace qvd {

void EnsureOpenSslProviders() {
  static std::once_flag once;
  // Loading "legacy" alone would switch the implicit default provider off, and every PFX would then fail
  // with a misleading MAC error: both are loaded together, before anything else uses OpenSSL.
  std::call_once(once, [] {
    OSSL_PROVIDER_load(nullptr, "legacy");
    OSSL_PROVIDER_load(nullptr, "default");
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
