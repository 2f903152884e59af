// Fiscogov: TqvdGovX, the engine object (coclass qvdGovX).
#pragma once

#include <memory>

#include "qvd/com/qvdConnectionPoint.h"
#include "qvd/engine/qvdGovMain.h"
#include "qvd/gov/qvdFiscogovTlb.h"
#include "qvdEmailSettings.h"
#include "qvdPrintSettings.h"

namespace qvd::gov {

/// The engine object. Each member converts its COM values, calls the worker TqvdGovMain with the components
/// the object owns and converts the result back; any failure reaches the client as E_UNEXPECTED with the
/// message. One call at a time per object (threading model Both, no locks of its own).
class TqvdGovX final : public TqvdAutoObject<IqvdGovX, IConnectionPointContainer> {
public:
  TqvdGovX();
  ~TqvdGovX() override;
  void Initialize() override;

  // IConnectionPointContainer
  HRESULT EnumConnectionPoints(IEnumConnectionPoints** aEnum) override;
  HRESULT FindConnectionPoint(REFIID aIid, IConnectionPoint** aPoint) override;

  /// Raises OnProgress on the connected sink, if any; a sink failure is thrown with the sink's message.
  void DoProgress(const std::string& aLogMessage);

#define QVD_MEMBER(aId, aName, aKind, aParams) HRESULT QVD_SLOT_##aKind(aName) aParams override;
#include "qvd/gov/IqvdGovX.def"
#undef QVD_MEMBER

private:
  std::unique_ptr<TqvdGovMain> FqvdGovMain;
  std::unique_ptr<TqvdEmail> FEmail;
  TqvdComPtr<TEmailSettings> FEmailSettings;
  std::unique_ptr<TqvdCustomGovPrint> FPrintRB;
  TqvdComPtr<TPrintSettings> FPrintSettings;
  std::string FComponente;
  bool FDiagnosticMode = true;
  TqvdComPtr<IqvdGovXEvents> FEvents;
  std::unique_ptr<TqvdConnectionPoint> FConnectionPoint;
};

} // namespace qvd::gov
