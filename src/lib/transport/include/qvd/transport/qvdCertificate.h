// qvd transport: one X.509 certificate with (optionally) its private key, from a PFX or from a PKCS#11 token.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "qvd/transport/qvdOpenSsl.h"

namespace qvd {

class TqvdPkcs11Token;

/// MD5 of a certificate's DER encoding: the 16-byte hash that selects a certificate instead of its name.
using TqvdCertificateHash = std::array<uint8_t, 16>;

/// A certificate and the key that signs with it. A key read from a PFX lives in memory; a token key stays in
/// the token and is taken again whenever the token's login changed (a key handle dies with its session).
/// Copies share the underlying OpenSSL objects (both are reference counted and never modified).
class TqvdCertificate {
public:
  /// An empty certificate: no certificate, no key, dates 0.
  TqvdCertificate() = default;
  TqvdCertificate(TqvdX509Ptr aCert, TqvdPKeyPtr aKey);
  /// A certificate found in a token, whose key is looked up there by aId.
  TqvdCertificate(TqvdX509Ptr aCert, std::shared_ptr<TqvdPkcs11Token> aToken, std::vector<unsigned char> aId);

  enum class TPfxResult { Ok, WrongPassword, Unreadable };
  /// Reads a PFX. A wrong password and a damaged or unsupported container are told apart through aResult;
  /// neither throws. A container with certificates but no key gives the leaf certificate without key.
  static TqvdCertificate FromPfx(std::string_view aBytes, const std::string& aPassword, TPfxResult& aResult,
                                 std::string& aError);

  bool IsEmpty() const { return !FCert; }
  X509* Cert() const { return FCert.get(); }
  /// The signing key: the PFX key, or the token key (nullptr when the token is not logged in or has none).
  EVP_PKEY* PrivateKey() const;
  bool HasPrivateKey() const { return PrivateKey() != nullptr; }
  /// True when a key is present and it belongs to the certificate's public key.
  bool IsKeyValid() const;
  bool IsTokenCertificate() const { return FToken != nullptr; }
  const std::shared_ptr<TqvdPkcs11Token>& Token() const { return FToken; }
  const std::vector<unsigned char>& TokenId() const { return FTokenId; }

  std::string CommonName() const;
  std::string OrganizationalUnit() const;
  std::string Organization() const;
  std::string Country() const;
  std::string State() const;
  std::string Locality() const;
  std::string Email() const;
  std::string IssuerCommonName() const;
  /// Serial number bytes in the certificate's order, two uppercase hex digits each, separated by one blank.
  std::string SerialHex() const;
  /// "CN=%s, OU=%s, O=%s, C=%s, S=%s, L=%s, E=%s, SE=%s"; a common name holding a comma is double-quoted.
  std::string SubjectText() const;

  std::string Der() const;
  TqvdCertificateHash Md5Hash() const;
  /// Validity in UTC; the epoch of TDateTime's zero (1899-12-30) for an empty certificate.
  std::chrono::system_clock::time_point ValidFrom() const;
  std::chrono::system_clock::time_point ValidTo() const;

private:
  std::shared_ptr<X509> FCert;
  std::shared_ptr<EVP_PKEY> FKey;
  std::shared_ptr<TqvdPkcs11Token> FToken;
  std::vector<unsigned char> FTokenId;
};

/// The time point TDateTime 0 stands for (1899-12-30 00:00 UTC): "no date".
std::chrono::system_clock::time_point NoCertificateDate();

} // namespace qvd
