// Fiscogov: TqvdGovUtilsX, the utilities object (coclass qvdGovUtils).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "qvd/com/qvdAutoObject.h"
#include "qvd/com/qvdConnectionPoint.h"
#include "qvd/engine/qvdGovMainUtils.h"
#include "qvd/gov/qvdFiscogovTlb.h"
#include "qvdObjectLock.h"

namespace qvd::gov {

/// The utilities object. Each member converts its COM values, calls the worker operation of the same name and
/// converts the result back; any failure reaches the client as com::E_UNEXPECTED with the exception's
/// message. Events (OnLog, OnLogContent) go to the one advised sink, on the calling thread, inside Log.
/// Threading model Both: the per-object state (SaveLogToFile, ValidatorErrors, the ParseString and XPath
/// lists behind the IStrings views) is guarded by the object's lock, which the views share; the work of a
/// member (a validation, a log write) runs outside it.
class TqvdGovUtilsX final : public com::TqvdAutoObject<IqvdGovUtils, com::TqvdEventSource<IGovUtilsEvents>> {
public:
  void Initialize() override;

  /// Native callbacks beside the COM events; nothing in the library sets or calls them.
  TOnLogEvent OnLog;
  TOnLogContentEvent OnLogContent;

#define QVD_MEMBER(aId, aName, aKind, aParams) com::HRESULT QVD_SLOT_##aKind(aName) aParams override;
#include "qvd/gov/IqvdGovUtils.def"
#undef QVD_MEMBER

private:
  /// Runs aValidation, then copies the worker's error list under the lock, whether it failed or not.
  void Validate(const std::function<void()>& aValidation);

  com::TqvdObjectLock FLock = com::NewObjectLock();
  std::unique_ptr<TqvdGovMainUtils> FqvdGovMainUtils;
  TqvdGovMainUtils::TStringList FParseStringList;
  VARIANT_BOOL FSaveLogToFile = com::VARIANT_TRUE;
  std::string FValidatorErrors;
};

} // namespace qvd::gov
