// qvd transport: what the three HTTP back ends share — the client certificate they present, the server
// certificate policy, and the one rule that says which failure is a secure-channel failure.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "qvd/foundation/qvdException.h"
#include "qvd/transport/qvdOpenSsl.h"

namespace qvd {

/// The certificate and private key a back end presents to the server, plus the intermediate certificates
/// sent with it. The key may live in a PKCS#11 token: it is only ever handed to OpenSSL, never read.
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
};
using TqvdClientCertificatePtr = std::shared_ptr<const TqvdClientCertificate>;

/// How a back end treats the server's certificate. Verified by default against the system CA bundle plus
/// CaFile (the authority's chain, PEM, may be empty).
struct TqvdServerTrust {
  bool IgnoreInvalidCertificates = false;
  std::string CaFile;
};

/// Features a caller may ask a back end about instead of asking which back end it is.
enum TqvdHttpFeature : int32_t {
  hfClientCertificate = 0, // presents the client certificate
  hfResultExtraction = 1,  // reduces the reply to the result element itself
  hfPiecewiseBody = 2,     // sends large bodies in pieces
};

/// The face of one back end towards the HTTP layer: one SOAP post, its time-out, its identity.
class TqvdHttpBackend {
public:
  virtual ~TqvdHttpBackend() = default;
  /// The name in the back-end list ("wininet", "sbb", "winhttp").
  virtual const char* Name() const = 0;
  virtual bool Supports(TqvdHttpFeature aFeature) const = 0;
  /// Milliseconds; 0 or less = not set (connect 60 s, 30 s per read).
  virtual void SetTimeouts(int32_t aConnect, int32_t aSend, int32_t aReceive) = 0;
};

/// The system texts of the secure-channel error (12157) that move the HTTP layer to its next back end.
inline constexpr const char* cSecureChannelTextPt = "Erro no suporte a canais seguros";
inline constexpr const char* cSecureChannelTextEn = "An error occurred in the secure channel support";

/// The one rule: does this libcurl outcome (code and error-buffer text) mean that the TLS negotiation itself
/// failed (protocol, cipher, a rejected client certificate)? A server certificate that fails verification is
/// not one: it is reported as an invalid certificate, as the original platform did.
bool IsSecureChannelFailure(int aCurlCode, std::string_view aDetail);

/// Does the message carry one of the secure-channel texts (case-sensitive)?
bool HasSecureChannelText(std::string_view aMessage);

} // namespace qvd
