// qvd foundation: owners of OpenSSL handles.
#pragma once

#include <memory>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include "qvd/foundation/qvdFreeWith.h"

namespace qvd {

using TqvdX509Ptr = std::unique_ptr<X509, TqvdFreeWith<X509_free>>;
using TqvdPKeyPtr = std::unique_ptr<EVP_PKEY, TqvdFreeWith<EVP_PKEY_free>>;
using TqvdBioPtr = std::unique_ptr<BIO, TqvdFreeWith<BIO_free_all>>;
using TqvdPkcs12Ptr = std::unique_ptr<PKCS12, TqvdFreeWith<PKCS12_free>>;
using TqvdMdCtxPtr = std::unique_ptr<EVP_MD_CTX, TqvdFreeWith<EVP_MD_CTX_free>>;
using TqvdPKeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, TqvdFreeWith<EVP_PKEY_CTX_free>>;
using TqvdCipherCtxPtr = std::unique_ptr<EVP_CIPHER_CTX, TqvdFreeWith<EVP_CIPHER_CTX_free>>;

} // namespace qvd
