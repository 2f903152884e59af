// Fiscora: TqvdFiscora, the control (coclass qvdFiscora) over one TqvdNFCom.
#pragma once

#include <memory>
#include <string>

#include "qvd/com/qvdAutoObject.h"
#include "qvd/com/qvdConnectionPoint.h"
#include "qvd/nfcom/ocx/qvdFiscoraTlb.h"
#include "qvd/nfcom/qvdNFCom.h"

namespace qvd::nfcom::ocx {

/// Every member converts its COM values and calls the owned component; a failure becomes the member's error
/// result (the code of a failed COM call, else E_UNEXPECTED) with the message, the ProgID as source and
/// IqvdFiscora's IID. Text results are cleared first. The component's progress and recipient-XML events reach
/// the connected sink on the calling thread; a failure the sink returns travels up through the operation.
class TqvdFiscora final : public com::TqvdAutoObject<IqvdFiscora, com::TqvdEventSource<IqvdFiscoraEvents>> {
public:
  ~TqvdFiscora() override;
  /// Makes the component and hooks its progress, log and recipient-XML events.
  void Initialize() override;

  static com::TqvdErrorOrigin ErrorOrigin() noexcept {
    return {IqvdFiscora::Iid, "Fiscora.qvdFiscora", true};
  }

#define QVD_MEMBER(aId, aName, aKind, aParams) com::HRESULT QVD_SLOT_##aKind(aName) aParams override;
#include "qvd/nfcom/ocx/IqvdFiscora.def"
#undef QVD_MEMBER

private:
  TqvdNFCom& NFCom() {
    return *FNFCom;
  }
  void DoLog(const std::string& aSufix, const std::string& aFilename);

  std::unique_ptr<TqvdNFCom> FNFCom;
  std::string fUltimoLogEnvio;
  std::string fUltimoLogConsRecibo;
  std::string fUltimoLogCancelamento;
};

} // namespace qvd::nfcom::ocx
