#include "qvd/transport/qvdOpenSsl.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/provider.h>

namespace qvd {

namespace {

// The providers this copy of the code loaded, given back when the process ends (or the library holding this
// copy is unloaded). A loaded provider is only torn down, with the library context the legacy one makes for
// itself, once every reference taken on it is given back: OpenSSL's exit clean-up gives back its own only.
// Every copy (each of our libraries in a process has one) takes and gives back its own references.
class TqvdLoadedProviders {
public:
  TqvdLoadedProviders() {
    // Loading the configuration first makes OpenSSL register its exit clean-up before this object's
    // destructor is registered, so the destructor runs first, while OpenSSL still works.
    OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG, nullptr);
    // Loading "legacy" alone would switch the implicit default provider off, and every PFX would then fail
    // with a misleading MAC error: both are loaded together, before anything else uses OpenSSL.
    FLegacy = OSSL_PROVIDER_load(nullptr, "legacy");
    FDefault = OSSL_PROVIDER_load(nullptr, "default");
  }
  ~TqvdLoadedProviders() {
    // A host that called OPENSSL_cleanup itself has freed everything already: OpenSSL then refuses to start
    // again, and nothing may be touched.
    if (!OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG, nullptr))
      return;
    if (FDefault)
      OSSL_PROVIDER_unload(FDefault);
    if (FLegacy)
      OSSL_PROVIDER_unload(FLegacy);
  }
  TqvdLoadedProviders(const TqvdLoadedProviders&) = delete;
  TqvdLoadedProviders& operator=(const TqvdLoadedProviders&) = delete;

private:
  OSSL_PROVIDER* FLegacy = nullptr;
  OSSL_PROVIDER* FDefault = nullptr;
};

} // namespace

void EnsureOpenSslProviders() {
  static const TqvdLoadedProviders providers;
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
