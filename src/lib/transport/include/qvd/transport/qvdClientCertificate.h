// qvd transport: the certificate and key a TLS client presents to the server.
#pragma once

#include <openssl/ssl.h>

#include <memory>
#include <string>
#include <vector>

#include "qvd/transport/qvdOpenSsl.h"

namespace qvd {

/// The certificate and private key presented to the server, plus the intermediate certificates sent with
/// it. The key may live in a PKCS#11 token: it is only ever handed to OpenSSL, never read.
/// Shared and immutable: a transfer holds its own reference until it ends.
struct TqvdClientCertificate {
  TqvdX509Ptr Certificate;
  TqvdPKeyPtr Key;
  std::vector<TqvdX509Ptr> Chain;

  /// Reads a PEM certificate (with any chain after it) and a PEM key. Throws EqvdException when a file
  /// cannot be read or the key does not match the certificate.
  static std::shared_ptr<const TqvdClientCertificate> FromPemFiles(const std::string& aCertFile,
                                                                   const std::string& aKeyFile);
  /// Takes new references to aCert and aKey (the caller keeps its own).
  static std::shared_ptr<const TqvdClientCertificate> FromObjects(X509* aCert, EVP_PKEY* aKey);
  /// Common name of the certificate's subject; empty when there is none.
  std::string SubjectCommonName() const;
  /// Puts certificate, key and chain into a TLS context before its handshake. Nothing happens when
  /// certificate or key is missing; false when OpenSSL refuses them.
  bool InstallInto(SSL_CTX* aContext) const;
};
using TqvdClientCertificatePtr = std::shared_ptr<const TqvdClientCertificate>;

} // namespace qvd
