#include <gtest/gtest.h>

#include <cstdlib>

#include <openssl/crypto.h>
#include <openssl/provider.h>

#include "qvd/transport/qvdOpenSsl.h"

namespace qvd::test {
namespace {

// The providers loaded for old PFX files are given back at exit before OpenSSL's own clean-up runs: one
// reference kept past it keeps the legacy provider, and the library context it makes for itself, alive and
// lost. Checked in a process of its own, from an exit handler that runs between the two.
TEST(qvdOpenSsl, ProvidersAreGivenBackBeforeOpenSslCleansUp) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG, nullptr); // its clean-up is registered first, runs last
        std::atexit([] { std::_Exit(OSSL_PROVIDER_available(nullptr, "legacy") ? 3 : 0); });
        EnsureOpenSslProviders();
        std::exit(OSSL_PROVIDER_available(nullptr, "legacy") ? 0 : 2);
      },
      ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace qvd::test
