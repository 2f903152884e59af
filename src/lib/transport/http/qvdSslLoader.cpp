// libssl is loaded the first time the transport calls it, as libcurl is: the transport only touches a TLS
// context around a transfer, inside libcurl's callbacks or just before it, and a host that only signs and
// validates would otherwise map it and bind its symbols at start-up. The functions called are
// defined here and forward to libssl's own; when libssl cannot be loaded they fail as libssl does.
#include <openssl/ssl.h>

#include "qvdLazyLibrary.h"

namespace {

QVD_LAZY_LIBRARY(Libssl, "libssl.so.3")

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
QVD_SSL_FORWARD(const SSL_METHOD*, TLS_client_method, (void), (), nullptr)
QVD_SSL_FORWARD(SSL_CTX*, SSL_CTX_new, (const SSL_METHOD* aMethod), (aMethod), nullptr)
QVD_SSL_FORWARD(void, SSL_CTX_free, (SSL_CTX * aCtx), (aCtx), void())
QVD_SSL_FORWARD(void, SSL_CTX_set1_cert_store, (SSL_CTX * aCtx, X509_STORE* aStore), (aCtx, aStore), void())
QVD_SSL_FORWARD(X509*, SSL_CTX_get0_certificate, (const SSL_CTX* aCtx), (aCtx), nullptr)
QVD_SSL_FORWARD(EVP_PKEY*, SSL_CTX_get0_privatekey, (const SSL_CTX* aCtx), (aCtx), nullptr)
QVD_SSL_FORWARD(int, SSL_CTX_use_PrivateKey, (SSL_CTX * aCtx, EVP_PKEY* aKey), (aCtx, aKey), 0)

} // extern "C"
