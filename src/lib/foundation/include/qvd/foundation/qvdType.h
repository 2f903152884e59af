// qvd foundation: shared enumerations, logging callbacks and the loggable root object.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace qvd {

// Ordinals are stored and compared by other units: only append.
enum TCertificadoKind : int32_t {
  ckMemory = 0,
  ckLocalMachine = 1,
  ckFile = 2,
  ckActiveDiretory = 3, // sic: the published name
  ckSmartCard = 4,
};

enum TqvdSignatureMethod : int32_t { smRSA_SHA1 = 0, smRSA_SHA256 = 1 };

enum TqvdDigestMethod : int32_t { dmSHA1 = 0, dmSHA256 = 1 };

/// Log sink of the engine's exception family and of TqvdLoggableObject. Level 1 marks an error.
/// An empty function is "not set"; callers test it before calling.
using TqvdOnLogEvent = std::function<void(const std::string& aMessage, int32_t aLogLevel)>;

/// Log sink of the signer, the XML signer and the HTTP layer.
using TqvdLogFunction = std::function<void(const std::string& aLogMessage)>;

/// Certificate-selection hook of the SOAP client: the request object and an opaque pointer.
using TOnGetValidCertificate = std::function<void(void* HTTPReqResp, void* Data)>;

/// Root of the engine's loggable classes; construction leaves OnLogEvent not set.
class TqvdLoggableObject {
public:
  TqvdLoggableObject() = default;
  virtual ~TqvdLoggableObject() = default;

  const TqvdOnLogEvent& OnLogEvent() const { return FOnLogEvent; }
  void SetOnLogEvent(TqvdOnLogEvent aValue) { FOnLogEvent = std::move(aValue); }

private:
  TqvdOnLogEvent FOnLogEvent;
};

} // namespace qvd
