// The shared test PKI is what every certificate, TLS and signing test stands on: check that it says what it
// claims.
#include <gtest/gtest.h>

#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include "qvdTestPki.h"

namespace qvd::test {
namespace {

// Trusts aRoot alone and offers no intermediates, so the leaf must be issued directly by that
// root. Returns the OpenSSL error code rather than a bool, which lets a test tell an expired
// certificate from an unknown issuer.
int VerifyAgainst(const TqvdTestIdentity& aLeaf, const TqvdTestIdentity& aRoot) {
  std::unique_ptr<X509_STORE, qvd::TqvdFreeWith<X509_STORE_free>> store(X509_STORE_new());
  X509_STORE_add_cert(store.get(), aRoot.Cert.get());
  std::unique_ptr<X509_STORE_CTX, qvd::TqvdFreeWith<X509_STORE_CTX_free>> ctx(X509_STORE_CTX_new());
  X509_STORE_CTX_init(ctx.get(), store.get(), aLeaf.Cert.get(), nullptr);
  if (X509_verify_cert(ctx.get()) == 1)
    return X509_V_OK;
  return X509_STORE_CTX_get_error(ctx.get());
}

TEST(TqvdTestPki, ChainsAndValidity) {
  auto& pki = TqvdTestPki::Shared();
  EXPECT_EQ(X509_V_OK, VerifyAgainst(pki.Issuer(), pki.Ca()));
  EXPECT_EQ(X509_V_OK, VerifyAgainst(pki.Server(), pki.Ca()));
  // The chain is built before the dates are checked, so this code also shows that the CA was found
  // as issuer.
  EXPECT_EQ(X509_V_ERR_CERT_HAS_EXPIRED, VerifyAgainst(pki.Expired(), pki.Ca()));
  // The next check verifies the same certificate against its own CA, so this refusal comes from
  // the root and not from a broken certificate.
  EXPECT_NE(X509_V_OK, VerifyAgainst(pki.EvilClient(), pki.Ca()));
  EXPECT_EQ(X509_V_OK, VerifyAgainst(pki.EvilClient(), pki.EvilCa()));
  EXPECT_EQ(1, X509_check_ip_asc(pki.Server().Cert.get(), "127.0.0.1", 0));
  EXPECT_EQ(1, X509_check_host(pki.Server().Cert.get(), "localhost", 0, 0, nullptr));
}

TEST(TqvdTestPki, PfxFilesOpenWithThePassword) {
  auto& pki = TqvdTestPki::Shared();
  for (const auto* id : {&pki.Issuer(), &pki.IssuerLegacy(), &pki.NoKey()}) {
    SCOPED_TRACE(id->PfxFile);
    qvd::TqvdBioPtr bio(BIO_new_file(id->PfxFile.c_str(), "rb"));
    qvd::TqvdPkcs12Ptr p12(d2i_PKCS12_bio(bio.get(), nullptr));
    ASSERT_TRUE(p12);
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
    STACK_OF(X509)* others = nullptr;
    ASSERT_EQ(1, PKCS12_parse(p12.get(), TqvdTestPki::PfxPassword().c_str(), &key, &cert, &others));
    // PKCS12_parse hands key and certificate over to the caller; owning them here frees them
    // however the checks below end.
    qvd::TqvdPKeyPtr keyOwner(key);
    qvd::TqvdX509Ptr certOwner(cert);
    // Without a key OpenSSL hands every certificate back in the "others" list.
    bool found = cert && X509_cmp(cert, id->Cert.get()) == 0;
    for (int i = 0; i < sk_X509_num(others); ++i)
      found = found || X509_cmp(sk_X509_value(others, i), id->Cert.get()) == 0;
    // The list stays null when there are no further certificates; the loop above then runs zero
    // times and this call does nothing.
    sk_X509_pop_free(others, X509_free);
    EXPECT_TRUE(found);
    EXPECT_EQ(id != &pki.NoKey(), key != nullptr);
  }
}

} // namespace
} // namespace qvd::test
