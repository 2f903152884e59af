// qvd transport: OpenSSL start-up and owning handles shared by the certificate and signing units.
#pragma once

#include <memory>
#include <string>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

namespace qvd {

/// Loads the "legacy" and "default" OpenSSL providers once per process, so that PFX files protected with
/// RC2/3DES open as well as current ones. Must run before the first PFX is read; every loader calls it.
void EnsureOpenSslProviders();

/// Drains the calling thread's OpenSSL error queue into one line ("" when it is empty).
std::string OpenSslErrorText();

template <auto FreeFn> struct TqvdOpenSslFree {
  template <class T> void operator()(T* aPtr) const noexcept { FreeFn(aPtr); }
};

using TqvdX509Ptr = std::unique_ptr<X509, TqvdOpenSslFree<X509_free>>;
using TqvdPKeyPtr = std::unique_ptr<EVP_PKEY, TqvdOpenSslFree<EVP_PKEY_free>>;
using TqvdBioPtr = std::unique_ptr<BIO, TqvdOpenSslFree<BIO_free_all>>;
using TqvdPkcs12Ptr = std::unique_ptr<PKCS12, TqvdOpenSslFree<PKCS12_free>>;
using TqvdMdCtxPtr = std::unique_ptr<EVP_MD_CTX, TqvdOpenSslFree<EVP_MD_CTX_free>>;
using TqvdPKeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, TqvdOpenSslFree<EVP_PKEY_CTX_free>>;

} // namespace qvd
