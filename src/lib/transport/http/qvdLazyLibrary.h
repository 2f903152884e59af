// Forwarders to a C library loaded the first time one of its functions is called: the library that holds
// the forwarders defines the functions itself, so nothing maps the real library until a caller needs it.
#pragma once

#include <dlfcn.h>

namespace qvd::http {

/// aName in aLibrary (a dlopen handle) as a function of type F; null when either is missing.
template <class F> F LazySymbol(void* aLibrary, const char* aName) {
  return aLibrary ? reinterpret_cast<F>(::dlsym(aLibrary, aName)) : nullptr;
}

} // namespace qvd::http

// Defines aFunction(), the dlopen handle of aSoName, opened on its first call (null when it cannot be
// loaded).
#define QVD_LAZY_LIBRARY(aFunction, aSoName)                                                                 \
  void* aFunction() {                                                                                        \
    static void* const handle = ::dlopen(aSoName, RTLD_NOW | RTLD_LOCAL);                                    \
    return handle;                                                                                           \
  }

// Defines RESULT NAME PARAMS, forwarding ARGS to the function of that name in the library aLibrary()
// answers, or answering FAILURE when the library or the function is not there.
#define QVD_LAZY_FORWARD(aLibrary, aResult, aName, aParams, aArgs, aFailure)                                 \
  aResult aName aParams {                                                                                    \
    static const auto real = ::qvd::http::LazySymbol<decltype(&aName)>(aLibrary(), #aName);                  \
    return real ? real aArgs : aFailure;                                                                     \
  }
