// Fiscogov: TPrintSettings, the print settings object (coclass PrintSettings) over the engine's report
// printer.
#pragma once

#include "qvd/com/qvdAutoObject.h"
#include "qvd/gov/qvdFiscogovTlb.h"
#include "qvdObjectLock.h"
#include "qvdReportModule.h"

namespace qvd::gov {

/// Reads and writes the values of the engine object's report printer; holds no value of its own. Made by the
/// engine object over its printer slot and returned for the engine's whole life; the first member used makes
/// the printer. An instance made by the class factory, or one whose engine object is gone, wraps no printer
/// and fails every member.
class TPrintSettings final : public TqvdAutoObject<IPrintSettings> {
public:
  TPrintSettings() = default;
  TPrintSettings(TqvdGovPrintSlot* aPrintRB, TqvdObjectLock aLock)
      : FPrintRB(aPrintRB), FLock(std::move(aLock)) {}
  /// Called by the engine object before its printer goes away.
  void Detach() { FPrintRB = nullptr; }

  /// The property family reads and writes under the engine object's lock.
  std::unique_lock<std::recursive_mutex> PropertyLock() const { return HoldLock(FLock); }

#define QVD_MEMBER(aId, aName, aKind, aParams) HRESULT QVD_SLOT_##aKind(aName) aParams override;
#include "qvd/gov/IPrintSettings.def"
#undef QVD_MEMBER

private:
  TqvdCustomGovPrint& PrintRB() const;
  TqvdGovPrintSlot* FPrintRB = nullptr;
  TqvdObjectLock FLock = NewObjectLock(); // the engine object's, when made by it
};

} // namespace qvd::gov
