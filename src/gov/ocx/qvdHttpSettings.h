// Fiscogov: the HTTP settings objects, HttpSettings and its InvokeOptions, over the engine's HTTP layer.
#pragma once

#include <memory>
#include <string>

#include "qvd/com/qvdAutoObject.h"
#include "qvd/gov/qvdFiscogovTlb.h"
#include "qvd/transport/qvdHttp.h"

namespace qvd::gov {

/// The four SOAP invoke flags of an HTTP layer. Shares the layer with its engine object, so it stays usable
/// after the engine object is gone. Made by its factory it wraps no layer, and every member fails.
class TInvokeOptions final : public TqvdAutoObject<IInvokeOptions> {
public:
  TInvokeOptions() = default;
  explicit TInvokeOptions(std::shared_ptr<TqvdHttp> aHttp) : FHttp(std::move(aHttp)) {}

#define QVD_MEMBER(aId, aName, aKind, aParams) HRESULT QVD_SLOT_##aKind(aName) aParams override;
#include "qvd/gov/IInvokeOptions.def"
#undef QVD_MEMBER

private:
  HRESULT GetFlag(TSOAPInvokeOptions aFlag, VARIANT_BOOL* aValue);
  HRESULT PutFlag(TSOAPInvokeOptions aFlag, VARIANT_BOOL aValue);

  std::shared_ptr<TqvdHttp> FHttp;
};

/// The HTTP layer's settings, plus Retry and Encoding, which live here. Shares the layer with its engine
/// object (see TInvokeOptions). Made by its factory it wraps no layer: Retry reads false, Encoding empty,
/// InvokeOptions no object, and every other member fails.
class THttpSettings final : public TqvdAutoObject<IHttpSettings> {
public:
  THttpSettings() = default;
  explicit THttpSettings(std::shared_ptr<TqvdHttp> aHttp);

  bool Retry() const { return FRetry != VARIANT_FALSE; }

#define QVD_MEMBER(aId, aName, aKind, aParams) HRESULT QVD_SLOT_##aKind(aName) aParams override;
#include "qvd/gov/IHttpSettings.def"
#undef QVD_MEMBER

private:
  TqvdHttp& Http() const;

  std::shared_ptr<TqvdHttp> FHttp;
  VARIANT_BOOL FRetry = VARIANT_FALSE;
  std::string FEncoding;
  TqvdComPtr<IInvokeOptions> FInvokeOptions;
};

} // namespace qvd::gov
