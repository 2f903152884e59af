// Fiscogov: the HTTP settings objects, HttpSettings and its InvokeOptions, over the engine's HTTP layer.
#pragma once

#include <memory>
#include <string>

#include "qvd/com/qvdAutoObject.h"
#include "qvd/gov/qvdFiscogovTlb.h"
#include "qvdObjectLock.h"
#include "qvd/transport/qvdHttp.h"

namespace qvd::gov {

/// The four SOAP invoke flags of an HTTP layer. Shares the layer with its engine object, so it stays usable
/// after the engine object is gone. Made by its factory it wraps no layer, and every member fails.
class TInvokeOptions final : public com::TqvdAutoObject<IInvokeOptions> {
public:
  TInvokeOptions() = default;
  TInvokeOptions(std::shared_ptr<TqvdHttp> aHttp, com::TqvdObjectLock aLock)
      : FHttp(std::move(aHttp)), FLock(std::move(aLock)) {}

#define QVD_MEMBER(aId, aName, aKind, aParams) com::HRESULT QVD_SLOT_##aKind(aName) aParams override;
#include "qvd/gov/IInvokeOptions.def"
#undef QVD_MEMBER

private:
  com::HRESULT GetFlag(TSOAPInvokeOptions aFlag, VARIANT_BOOL* aValue);
  com::HRESULT PutFlag(TSOAPInvokeOptions aFlag, VARIANT_BOOL aValue);

  std::shared_ptr<TqvdHttp> FHttp;
  com::TqvdObjectLock FLock = com::NewObjectLock(); // the engine object's, when made by it
};

/// The HTTP layer's settings, plus Retry and Encoding, which live here. Shares the layer with its engine
/// object (see TInvokeOptions). Made by its factory it wraps no layer: Retry reads false, Encoding empty,
/// InvokeOptions no object, and every other member fails.
class THttpSettings final : public com::TqvdAutoObject<IHttpSettings> {
public:
  THttpSettings() = default;
  THttpSettings(std::shared_ptr<TqvdHttp> aHttp, com::TqvdObjectLock aLock);

  bool Retry() const {
    std::lock_guard<std::recursive_mutex> guard(*FLock);
    return FRetry != com::VARIANT_FALSE;
  }

  /// The property family reads and writes under the engine object's lock.
  std::unique_lock<std::recursive_mutex> PropertyLock() const { return HoldLock(FLock); }

#define QVD_MEMBER(aId, aName, aKind, aParams) com::HRESULT QVD_SLOT_##aKind(aName) aParams override;
#include "qvd/gov/IHttpSettings.def"
#undef QVD_MEMBER

private:
  TqvdHttp& Http() const;

  std::shared_ptr<TqvdHttp> FHttp;
  com::TqvdObjectLock FLock = com::NewObjectLock(); // the engine object's, when made by it
  VARIANT_BOOL FRetry = com::VARIANT_FALSE;
  std::string FEncoding;
  com::TqvdComPtr<IInvokeOptions> FInvokeOptions;
};

} // namespace qvd::gov
