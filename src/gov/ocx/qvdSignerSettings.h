// Fiscogov: SignerSettings, the settings object over the engine's signer.
#pragma once

#include <memory>

#include "qvd/com/qvdAutoObject.h"
#include "qvd/gov/qvdFiscogovTlb.h"
#include "qvdObjectLock.h"
#include "qvd/transport/qvdSigner.h"

namespace qvd::gov {

/// Reads and writes the signer's settings. Shares the signer with its engine object, so it stays usable after
/// the engine object is gone. Made by its factory it wraps no signer, and every member fails.
class TSignerSettings final : public com::TqvdAutoObject<ISignerSettings> {
public:
  TSignerSettings() = default;
  TSignerSettings(std::shared_ptr<TqvdSigner> aSigner, com::TqvdObjectLock aLock)
      : FSigner(std::move(aSigner)), FLock(std::move(aLock)) {}

  /// The property family reads and writes under the engine object's lock.
  std::unique_lock<std::recursive_mutex> PropertyLock() const { return HoldLock(FLock); }

#define QVD_MEMBER(aId, aName, aKind, aParams) com::HRESULT QVD_SLOT_##aKind(aName) aParams override;
#include "qvd/gov/ISignerSettings.def"
#undef QVD_MEMBER

private:
  TqvdSigner& Signer() const;

  std::shared_ptr<TqvdSigner> FSigner;
  com::TqvdObjectLock FLock = com::NewObjectLock(); // the engine object's, when made by it
};

} // namespace qvd::gov
