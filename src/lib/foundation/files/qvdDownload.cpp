/*
 * Fetches an http or https resource into a temporary file and renames it to the destination only
 * once the transfer, flush and close have succeeded, so a failed download leaves an existing
 * destination as it was. Extra certificate authorities come from one process-wide file name
 * guarded by a mutex. Each download copies that name before it starts, so a later
 * SetDownloadCAFile affects only later downloads.
 */
#include "qvd/foundation/qvdDownload.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <unistd.h>

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "qvd/foundation/qvdFreeWith.h"

namespace qvd {
namespace {

using TCurlPtr = std::unique_ptr<CURL, TqvdFreeWith<curl_easy_cleanup>>;
using TFilePtr = std::unique_ptr<std::FILE, TqvdFreeWith<std::fclose>>;

void CurlGlobalInit() {
  static std::once_flag once;
  // Runs before the first handle is made, since curl_easy_init would otherwise do this setup
  // itself, perhaps in two threads at once.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::mutex& CAFileLock() {
  static std::mutex m;
  return m;
}
std::string& CAFile() {
  static std::string value;
  return value;
}

// The extra authorities join the store before libcurl adds the system bundle, so both are trusted.
CURLcode AddExtraCA(CURL*, void* aSslCtx, void* aFile) {
  // A result other than CURLE_OK ends the connection, so an extra file that cannot be loaded fails
  // the download.
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(aSslCtx));
  return X509_STORE_load_file(store, static_cast<const std::string*>(aFile)->c_str()) == 1
             ? CURLE_OK
             : CURLE_SSL_CACERT_BADFILE;
}

size_t WriteBody(char* aData, size_t aSize, size_t aCount, void* aUser) {
  // fwrite counts items but libcurl expects bytes; a total below what it handed over stops the
  // transfer with a write error.
  return std::fwrite(aData, aSize, aCount, static_cast<std::FILE*>(aUser)) * aSize;
}

} // namespace

void SetDownloadCAFile(std::string aCAFile) {
  std::lock_guard lock(CAFileLock());
  CAFile() = std::move(aCAFile);
}

bool DownloadFile(const std::string& aUrlResource, const std::string& aPathDestiny) {
  CurlGlobalInit();
  TCurlPtr curl(curl_easy_init());
  if (!curl || aPathDestiny.empty())
    return false;
  // Same folder as the destination, so the rename stays within one file system; process id and
  // handle address keep simultaneous downloads apart.
  const std::string temp = aPathDestiny + ".part" + std::to_string(::getpid()) + "-" +
                           std::to_string(reinterpret_cast<uintptr_t>(curl.get()));
  TFilePtr file(std::fopen(temp.c_str(), "wb"));
  if (!file)
    return false;
  CURL* h = curl.get();
  curl_easy_setopt(h, CURLOPT_URL, aUrlResource.c_str());
  curl_easy_setopt(h, CURLOPT_USERAGENT, "DownloadResource");
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, 60L);
  // "Receive 30 s per read": a transfer that moves nothing for 30 s is given up.
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, 30L);
  // Keeps libcurl's timeouts from using signals, which would disturb a program with several
  // threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);
  // AddExtraCA gets a pointer to this copy, so it must live until curl_easy_perform returns.
  std::string caFile;
  {
    std::lock_guard lock(CAFileLock());
    caFile = CAFile();
  }
  if (!caFile.empty()) {
    curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, AddExtraCA);
    curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, &caFile);
    curl_easy_setopt(h, CURLOPT_CA_CACHE_TIMEOUT, 0L);
  }
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, WriteBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, file.get());
  const CURLcode rc = curl_easy_perform(h);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  const bool flushed = std::fflush(file.get()) == 0 && !std::ferror(file.get());
  // release() gives up ownership first, so the smart pointer does not close the file a second
  // time.
  const bool closed = std::fclose(file.release()) == 0;
  // The rename comes last in the chain and runs only if all earlier checks passed. A status of 0
  // means no response arrived.
  if (rc != CURLE_OK || status < 100 || status >= 400 || !flushed || !closed ||
      std::rename(temp.c_str(), aPathDestiny.c_str()) != 0) {
    std::remove(temp.c_str());
    return false;
  }
  return true;
}

} // namespace qvd
