// Fiscogov: TqvdGovX, the engine object (coclass qvdGovX).
#pragma once

#include <memory>

#include "qvd/com/qvdAutoObject.h"
#include "qvd/com/qvdConnectionPoint.h"
#include "qvd/engine/qvdGovMain.h"
#include "qvd/engine/qvdGovMainUtils.h"
#include "qvd/gov/qvdFiscogovTlb.h"
#include "qvdEmailSettings.h"
#include "qvdHttpSettings.h"
#include "qvdObjectLock.h"
#include "qvdPrintSettings.h"
#include "qvdSignerSettings.h"

namespace qvd::gov {

/// The engine object. Each member converts its COM values, calls the worker TqvdGovMain with the components
/// the object owns and converts the result back; any failure reaches the client as E_UNEXPECTED with the
/// message. Threading model Both: every member runs under the object's lock, which its settings objects and
/// its certificate list view share, so calls from several threads take turns on the components.
class TqvdGovX final : public TqvdAutoObject<IqvdGovX, TqvdEventSource<IqvdGovXEvents>> {
public:
  TqvdGovX();
  ~TqvdGovX() override;
  void Initialize() override;

  /// Raises OnProgress on the connected sink, if any; a sink failure is thrown with the sink's message.
  void DoProgress(const std::string& aLogMessage);

#define QVD_MEMBER(aId, aName, aKind, aParams) HRESULT QVD_SLOT_##aKind(aName) aParams override;
#include "qvd/gov/IqvdGovX.def"
#undef QVD_MEMBER

private:
  /// Runs a signing operation after the loading-method step, then names the certificate used in
  /// SignerSettings.
  std::string SignWith(const std::function<std::string(TqvdSigner&)>& aOperation);

  // Made first and shared: a settings object may outlive this object and still takes the same lock.
  TqvdObjectLock FLock = NewObjectLock();
  std::unique_ptr<TqvdGovMain> FqvdGovMain;
  std::unique_ptr<TqvdEmail> FEmail;
  TqvdComPtr<TEmailSettings> FEmailSettings;
  std::unique_ptr<TqvdGovPrintSlot> FPrintRB;
  TqvdComPtr<TPrintSettings> FPrintSettings;
  // Shared with the settings objects, so that one outliving this object never reaches freed components.
  std::shared_ptr<TqvdSigner> FSigner;
  std::shared_ptr<TqvdHttp> FHttp;
  TqvdComPtr<TSignerSettings> FSignerSettings;
  TqvdComPtr<THttpSettings> FHttpSettings;
  // Made inside the engine library: a standard-library type made here would export its type information.
  TqvdStringListPtr FListarCertificados = TqvdGovMainUtils::NewStringList();
  TqvdComPtr<IStrings> FListarCertificadosView;
  std::string FComponente;
  bool FDiagnosticMode = true;
};

} // namespace qvd::gov
