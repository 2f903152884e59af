// libssl is loaded the first time the transport calls it, as libcurl is: the transport only touches a TLS
// context inside libcurl's callbacks, by which time libcurl has brought libssl in, and a host that only
// signs and validates would otherwise map it and bind its symbols at start-up. The functions called are
// defined here and forward to libssl's own; when libssl cannot be loaded they fail as libssl does.
#include <dlfcn.h>
#include <openssl/ssl.h>

namespace {

template <class F> F Resolve(const char* aName) {
  static void* const library = ::dlopen("libssl.so.3", RTLD_NOW | RTLD_LOCAL);
  return library ? reinterpret_cast<F>(::dlsym(library, aName)) : nullptr;
}

} // namespace

// extern "C" RESULT NAME PARAMS forwarding ARGS, or FAILURE when libssl is not there.
#define QVD_SSL_FORWARD(aResult, aName, aParams, aArgs, aFailure)                                            \
  aResult aName aParams {                                                                                    \
    static const auto real = Resolve<decltype(&aName)>(#aName);                                              \
    return real ? real aArgs : aFailure;                                                                     \
  }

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
