// Fiscogov: TqvdGovUtilsX, the utilities object (coclass qvdGovUtils).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "qvd/com/qvdAutoObject.h"
#include "qvd/com/qvdConnectionPoint.h"
#include "qvd/engine/qvdGovMainUtils.h"
#include "qvd/gov/qvdFiscogovTlb.h"

namespace qvd::gov {

/// The utilities object. Each member converts its COM values, calls the worker operation of the same name and
/// converts the result back; any failure reaches the client as E_UNEXPECTED with the exception's message.
/// Events (OnLog, OnLogContent) go to the one advised sink, on the calling thread, inside Log.
/// One call at a time per object (threading model Both, no locks of its own).
class TqvdGovUtilsX final : public TqvdAutoObject<IqvdGovUtils, TqvdEventSource<IGovUtilsEvents>> {
public:
  void Initialize() override;

  /// Native callbacks beside the COM events; nothing in the library sets or calls them.
  TOnLogEvent OnLog;
  TOnLogContentEvent OnLogContent;

#define QVD_MEMBER(aId, aName, aKind, aParams) HRESULT QVD_SLOT_##aKind(aName) aParams override;
#include "qvd/gov/IqvdGovUtils.def"
#undef QVD_MEMBER

private:
  std::unique_ptr<TqvdGovMainUtils> FqvdGovMainUtils;
  TqvdGovMainUtils::TStringList FParseStringList;
  VARIANT_BOOL FSaveLogToFile = VARIANT_TRUE;
  std::string FValidatorErrors;
};

} // namespace qvd::gov
