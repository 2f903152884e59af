// libssl is loaded the first time the transport calls it, as libcurl is: the transport only touches a TLS
// context inside libcurl's callbacks, by which time libcurl has brought libssl in, and a host that only
// signs and validates would otherwise map it and bind its symbols at start-up. The functions called are
// defined here and forward to libssl's own; when libssl cannot be loaded they fail as libssl does.
#include <openssl/ssl.h>

#include "qvdLazyLibrary.h"

namespace {

void* Libssl() {
  static void* const handle = ::dlopen("libssl.so.3", RTLD_NOW | RTLD_LOCAL);
  return handle;
}

} // namespace

#define QVD_SSL_FORWARD(...) QVD_LAZY_FORWARD(Libssl, __VA_ARGS__)

extern "C" {

QVD_SSL_FORWARD(long, SSL_CTX_ctrl, (SSL_CTX * aCtx, int aCmd, long aLarg, void* aParg),
                (aCtx, aCmd, aLarg, aParg), 0)
QVD_SSL_FORWARD(X509_STORE*, SSL_CTX_get_cert_store, (const SSL_CTX* aCtx), (aCtx), nullptr)
QVD_SSL_FORWARD(void, SSL_CTX_set_msg_callback,
                (SSL_CTX * aCtx, void (*aCallback)(int, int, int, const void*, size_t, SSL*, void*)),
                (aCtx, aCallback), void())
QVD_SSL_FORWARD(int, SSL_CTX_use_certificate, (SSL_CTX * aCtx, X509* aCertificate), (aCtx, aCertificate), 0)
QVD_SSL_FORWARD(int, SSL_CTX_use_PrivateKey, (SSL_CTX * aCtx, EVP_PKEY* aKey), (aCtx, aKey), 0)

} // extern "C"
