#include <string>

#include "qvd/com/qvdComError.h"
#include "qvd/com/qvdConnectionPoint.h"
#include "qvd/com/qvdRegistry.h"
#include "qvd/nfcom/qvdNFCom.h"
#include "qvd/nfcom/qvdNFComGovUtils.h"

namespace qvd::nfcom {

using com::TqvdComPtr;

gov::IqvdGovX* TqvdNFCom::GetGov() {
  return Gov().Interface();
}

// Each write obtains its settings object afresh, as the engine may hand out another one at any time.
const gov::IqvdGovXClient& TqvdNFCom::Gov() {
  if (!FGov) {
    FGov = gov::IqvdGovXClient(com::CreateComObject<gov::IqvdGovX>(gov::CLASS_qvdGovX));
    // A kind the host or the settings file chose stands; only a kind never set becomes a certificate file.
    if (!FTipoCertificadoDefinido)
      FTipoCertificado = ckFile;
  }
  FGov.GetSignerSettings().SetCertificateType(FTipoCertificado);
  FGov.GetHttpSettings().SetCertificateType(FTipoCertificado);
  FGov.GetSignerSettings().SetCertificateName(FNomeCertificado);
  FGov.GetHttpSettings().SetCertificateName(FNomeCertificado);
  FGov.GetHttpSettings().SetPincode(FPinCode);
  FGov.GetSignerSettings().SetPincode(FPinCode);
  FGov.GetHttpSettings().SetTimeout(FTimeOut);
  // A path cleared later stays in the engine (which refuses an empty one). A path goes with the password as
  // it is now, empty included, so that the next load opens the file with exactly what the host configured.
  if (!FCaminhoCertificado.empty()) {
    FGov.GetHttpSettings().SetCertificatePath(FCaminhoCertificado);
    FGov.GetSignerSettings().SetCertificatePath(FCaminhoCertificado);
  }
  if (!FCaminhoCertificado.empty() || !FSenhaCertificado.empty()) {
    FGov.GetHttpSettings().SetCertificatePassword(FSenhaCertificado);
    FGov.GetSignerSettings().SetCertificatePassword(FSenhaCertificado);
  }
  // The component counts its own usage; the engine's counting stays off.
  FGov.SetDiagnosticMode(false);
  if (FHttpLibs.find_first_not_of(" \t\r\n") == std::string::npos)
    SetHttpLibs("wininet,sbb");
  FGov.Configure("HttpLibs", FHttpLibs);
  ConfigurarEmailSettings();
  return FGov;
}

gov::IqvdGovUtils* TqvdNFCom::GetGovUtils() {
  return Utils().Interface();
}

const gov::IqvdGovUtilsClient& TqvdNFCom::Utils() {
  if (!FUtils) {
    gov::IqvdGovUtilsClient utils = CreateGovUtils();
    auto sink = com::MakeComObject<com::TqvdEventSink>(
        gov::IGovUtilsEvents::Iid, [this](com::DISPID aDispId, const std::vector<com::TqvdVariant>& aArgs) {
          if (aDispId == gov::IGovUtilsEvents::OnLog && aArgs.size() == 3)
            DoOnLogGov(com::FromBStr(aArgs[0].bstrVal), com::FromBStr(aArgs[1].bstrVal),
                       OnLogFileName(com::FromBStr(aArgs[2].bstrVal)));
        });
    FUtilsCookie = com::ConnectEvents(utils.Interface(), gov::IGovUtilsEvents::Iid, sink.Get());
    FUtilsSink = TqvdComPtr<com::IDispatch>(sink.Get());
    FUtils = std::move(utils);
  }
  return FUtils;
}

void TqvdNFCom::ConfigurarEmailSettings() {
  if (!FGov) {
    GetGov(); // which ends with this copy
    return;
  }
  // EmailDestinatario and AnexarDANFEComPDF stay here.
  EntregarEmailAoMotor(FGov.GetEmailSettings());
}

double TqvdNFCom::GetVencimentoCertificado() {
  return Gov().CertificateExpiration();
}

} // namespace qvd::nfcom
