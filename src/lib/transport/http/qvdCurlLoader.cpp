// libcurl is loaded the first time the transport calls it, not with the library that holds the transport:
// it brings some thirty libraries of its own (TLS, Kerberos, LDAP, SSH, IDN...), which a host that only signs
// and validates would otherwise map at start-up. The functions the transport calls are defined here and
// forward to libcurl's own; when libcurl cannot be loaded they fail as libcurl does when it cannot start.
#include <curl/curl.h>

#include <cstdarg>

#include "qvdLazyLibrary.h"

namespace {

QVD_LAZY_LIBRARY(Libcurl, "libcurl.so.4")

} // namespace

#define QVD_CURL_FORWARD(...) QVD_LAZY_FORWARD(Libcurl, __VA_ARGS__)

extern "C" {

QVD_CURL_FORWARD(CURLcode, curl_global_init, (long aFlags), (aFlags), CURLE_FAILED_INIT)
QVD_CURL_FORWARD(void, curl_global_cleanup, (void), (), void())
QVD_CURL_FORWARD(CURL*, curl_easy_init, (void), (), nullptr)
QVD_CURL_FORWARD(CURLcode, curl_easy_perform, (CURL * aCurl), (aCurl), CURLE_FAILED_INIT)
QVD_CURL_FORWARD(void, curl_easy_cleanup, (CURL * aCurl), (aCurl), void())
QVD_CURL_FORWARD(void, curl_easy_reset, (CURL * aCurl), (aCurl), void())
QVD_CURL_FORWARD(const char*, curl_easy_strerror, (CURLcode aCode), (aCode), "libcurl não pôde ser carregada")
QVD_CURL_FORWARD(void, curl_free, (void* aPointer), (aPointer), void())
QVD_CURL_FORWARD(curl_mime*, curl_mime_init, (CURL * aCurl), (aCurl), nullptr)
QVD_CURL_FORWARD(void, curl_mime_free, (curl_mime * aMime), (aMime), void())
QVD_CURL_FORWARD(curl_mimepart*, curl_mime_addpart, (curl_mime * aMime), (aMime), nullptr)
QVD_CURL_FORWARD(CURLcode, curl_mime_data, (curl_mimepart * aPart, const char* aData, size_t aSize),
                 (aPart, aData, aSize), CURLE_FAILED_INIT)
QVD_CURL_FORWARD(CURLcode, curl_mime_encoder, (curl_mimepart * aPart, const char* aEncoding),
                 (aPart, aEncoding), CURLE_FAILED_INIT)
QVD_CURL_FORWARD(CURLcode, curl_mime_filedata, (curl_mimepart * aPart, const char* aFile), (aPart, aFile),
                 CURLE_FAILED_INIT)
QVD_CURL_FORWARD(CURLcode, curl_mime_filename, (curl_mimepart * aPart, const char* aName), (aPart, aName),
                 CURLE_FAILED_INIT)
QVD_CURL_FORWARD(CURLcode, curl_mime_type, (curl_mimepart * aPart, const char* aType), (aPart, aType),
                 CURLE_FAILED_INIT)
QVD_CURL_FORWARD(curl_slist*, curl_slist_append, (curl_slist * aList, const char* aText), (aList, aText),
                 nullptr)
QVD_CURL_FORWARD(void, curl_slist_free_all, (curl_slist * aList), (aList), void())
QVD_CURL_FORWARD(CURLU*, curl_url, (void), (), nullptr)
QVD_CURL_FORWARD(void, curl_url_cleanup, (CURLU * aUrl), (aUrl), void())
QVD_CURL_FORWARD(CURLUcode, curl_url_get, (CURLU * aUrl, CURLUPart aWhat, char** aPart, unsigned int aFlags),
                 (aUrl, aWhat, aPart, aFlags), CURLUE_OUT_OF_MEMORY)
QVD_CURL_FORWARD(CURLUcode, curl_url_set,
                 (CURLU * aUrl, CURLUPart aWhat, const char* aPart, unsigned int aFlags),
                 (aUrl, aWhat, aPart, aFlags), CURLUE_OUT_OF_MEMORY)

// One value follows the option, of the type its number's range names (CURLOPTTYPE_*).
CURLcode curl_easy_setopt(CURL* aCurl, CURLoption aOption, ...) {
  static const auto real = qvd::http::LazySymbol<decltype(&curl_easy_setopt)>(Libcurl(), "curl_easy_setopt");
  if (!real)
    return CURLE_FAILED_INIT;
  va_list args;
  va_start(args, aOption);
  CURLcode rc;
  switch (aOption / 10000 * 10000) {
  case CURLOPTTYPE_LONG:
    rc = real(aCurl, aOption, va_arg(args, long));
    break;
  case CURLOPTTYPE_FUNCTIONPOINT:
    rc = real(aCurl, aOption, va_arg(args, void (*)()));
    break;
  case CURLOPTTYPE_OFF_T:
    rc = real(aCurl, aOption, va_arg(args, curl_off_t));
    break;
  default: // object, string, list, callback data and blob pointers
    rc = real(aCurl, aOption, va_arg(args, void*));
    break;
  }
  va_end(args);
  return rc;
}

// Every query writes through the one pointer that follows.
CURLcode curl_easy_getinfo(CURL* aCurl, CURLINFO aInfo, ...) {
  static const auto real =
      qvd::http::LazySymbol<decltype(&curl_easy_getinfo)>(Libcurl(), "curl_easy_getinfo");
  if (!real)
    return CURLE_FAILED_INIT;
  va_list args;
  va_start(args, aInfo);
  void* const result = va_arg(args, void*);
  va_end(args);
  return real(aCurl, aInfo, result);
}

} // extern "C"
