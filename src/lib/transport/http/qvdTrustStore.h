// qvd transport, http: the certificates a transfer trusts, read from their files once per process and read
// again only when a file changes — loading the system bundle costs more than a kept-alive exchange.
#pragma once

#include <openssl/x509_vfy.h>

#include <cstdint>
#include <memory>
#include <string>

namespace qvd::http {

/// One reading of the trusted certificates: the system bundle and folder libcurl was built with, the files
/// that SSL_CERT_FILE and SSL_CERT_DIR name when set (OpenSSL's convention), and the caller's CaFile.
/// Shared and never changed after it was read: every TLS context that trusts it holds its own reference.
struct TqvdTrustStore {
  ~TqvdTrustStore();
  X509_STORE* Store = nullptr;
  /// Different for every reading in the process: a connection verified under one reading is not taken for
  /// one verified under another.
  uint64_t Generation = 0;
};
using TqvdTrustStorePtr = std::shared_ptr<const TqvdTrustStore>;

/// The reading for aCaFile (empty: none) and the environment as it is now; read again when a file's name,
/// time stamp or size changed since the last reading. Thread-safe.
TqvdTrustStorePtr CurrentTrustStore(const std::string& aCaFile);

} // namespace qvd::http
