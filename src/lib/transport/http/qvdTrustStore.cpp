/*
 * Builds the OpenSSL certificate stores used to verify servers and caches them per combination of
 * file and folder names. A request first gathers those names from libcurl's defaults, the
 * environment and the caller, then stamps the files behind them with stat. Under one lock the
 * stamps are compared with those of the cached reading, and the store is rebuilt only on a
 * mismatch. Callers share the result through a reference-counted pointer, so a replaced reading
 * lives on until its last holder lets go.
 */
#include "qvdTrustStore.h"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <mutex>
#include <vector>

#include "qvd/foundation/qvdOpenSslPtr.h"
#include "qvd/transport/qvdCurlTransfer.h"
#include "qvdCurlPtr.h"

namespace qvd::http {

namespace {

struct TNames {
  std::string Bundle, BundleDir; // libcurl's own, as it was built
  std::string EnvFile, EnvDirs;  // SSL_CERT_FILE, SSL_CERT_DIR (":"-separated)
  std::string CaFile;
  // The line breaks keep neighbouring fields apart: Bundle "/a" with an empty BundleDir gives
  // another key than the reverse.
  std::string Joined() const {
    return Bundle + '\n' + BundleDir + '\n' + EnvFile + '\n' + EnvDirs + '\n' + CaFile;
  }
};

// The files libcurl would have read into every new TLS context.
const std::pair<std::string, std::string>& CurlDefaults() {
  static const std::pair<std::string, std::string> defaults = [] {
    // Declared before the handle so that it is destroyed after it; the strings getinfo returns
    // belong to the handle and are copied before it goes.
    TqvdCurlGlobal global;
    TqvdCurlPtr curl(curl_easy_init());
    std::pair<std::string, std::string> names;
    char* value = nullptr;
    if (curl && curl_easy_getinfo(curl.get(), CURLINFO_CAINFO, &value) == CURLE_OK && value)
      names.first = value;
    value = nullptr;
    if (curl && curl_easy_getinfo(curl.get(), CURLINFO_CAPATH, &value) == CURLE_OK && value)
      names.second = value;
    return names;
  }();
  return defaults;
}

std::string Env(const char* aName) {
  const char* value = std::getenv(aName);
  return value ? value : "";
}

// Name, time stamp and size of every file or folder read: what must stay the same for a reading to stand.
std::string Stamps(const TNames& aNames) {
  std::string stamps;
  const auto add = [&stamps](const std::string& aPath) {
    struct stat info {};
    // A missing file leaves a "-" line, so its later appearance changes the stamps and triggers a
    // new reading.
    if (aPath.empty() || ::stat(aPath.c_str(), &info) != 0) {
      stamps += "-\n";
      return;
    }
    stamps += std::to_string(info.st_ino) + ':' + std::to_string(info.st_size) + ':' +
              std::to_string(info.st_mtim.tv_sec) + '.' + std::to_string(info.st_mtim.tv_nsec) + '\n';
  };
  add(aNames.Bundle);
  add(aNames.BundleDir);
  add(aNames.EnvFile);
  // "/a:/b" has size 5: the passes add "/a" (start 0) and "/b" (start 3), then start 6 ends the
  // loop. An empty list still takes one pass and adds "-".
  for (size_t start = 0; start <= aNames.EnvDirs.size();) {
    const size_t colon = std::min(aNames.EnvDirs.find(':', start), aNames.EnvDirs.size());
    add(aNames.EnvDirs.substr(start, colon - start));
    start = colon + 1;
  }
  add(aNames.CaFile);
  return stamps;
}

// Every certificate of a PEM file, up to the first that cannot be read.
void AddPemFile(X509_STORE* aStore, const std::string& aFile) {
  TqvdBioPtr bio(BIO_new_file(aFile.c_str(), "r"));
  if (!bio)
    return;
  while (X509* ca = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
    X509_STORE_add_cert(aStore, ca);
    // The store took its own reference, so the one from the PEM reader must be released here.
    X509_free(ca);
  }
}

X509_STORE* ReadStore(const TNames& aNames) {
  X509_STORE* store = X509_STORE_new();
  if (!store)
    return nullptr;
  // The verification libcurl sets up: trusted certificates first, and a trusted intermediate is enough.
  X509_STORE_set_flags(store, X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN);
  if (!aNames.Bundle.empty())
    X509_STORE_load_file(store, aNames.Bundle.c_str());
  if (!aNames.BundleDir.empty())
    X509_STORE_load_path(store, aNames.BundleDir.c_str());
  if (!aNames.EnvFile.empty())
    AddPemFile(store, aNames.EnvFile);
  if (!aNames.EnvDirs.empty())
    X509_STORE_load_locations(store, nullptr, aNames.EnvDirs.c_str());
  if (!aNames.CaFile.empty())
    AddPemFile(store, aNames.CaFile);
  // Reading a PEM file to its end leaves an error in the thread's OpenSSL queue, which a later TLS
  // call could mistake for its own.
  ERR_clear_error();
  return store;
}

struct TReading {
  std::string Stamps;
  TqvdTrustStorePtr Store;
};

std::mutex gTrustLock;
std::map<std::string, TReading> gReadings; // by the names read
uint64_t gGenerations = 0;

} // namespace

TqvdTrustStore::~TqvdTrustStore() {
  X509_STORE_free(Store);
}

TqvdTrustStorePtr CurrentTrustStore(const std::string& aCaFile) {
  const auto& [bundle, bundleDir] = CurlDefaults();
  const TNames names{bundle, bundleDir, Env("SSL_CERT_FILE"), Env("SSL_CERT_DIR"), aCaFile};
  // Taken before the files are read: a change during the reading leaves old stamps behind, so the
  // next call reads again.
  std::string stamps = Stamps(names);
  std::lock_guard lock(gTrustLock);
  TReading& reading = gReadings[names.Joined()];
  if (!reading.Store || reading.Stamps != stamps) {
    auto store = std::make_shared<TqvdTrustStore>();
    store->Store = ReadStore(names);
    // Counted under the lock from 1, so 0 never marks a reading made here.
    store->Generation = ++gGenerations;
    reading = {std::move(stamps), std::move(store)};
  }
  return reading.Store;
}

} // namespace qvd::http
