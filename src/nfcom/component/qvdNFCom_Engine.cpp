#include <string>

#include "qvd/com/qvdComError.h"
#include "qvd/com/qvdConnectionPoint.h"
#include "qvd/com/qvdRegistry.h"
#include "qvd/nfcom/qvdNFCom.h"
#include "qvd/nfcom/qvdNFComGovUtils.h"
#include "qvdNFComGovCalls.h"

namespace qvd::nfcom {

namespace {

using com::OleCheck;
using com::TqvdBStr;
using com::TqvdComPtr;

// Each write obtains its settings object afresh, as the engine may hand out another one at any time.
TqvdComPtr<gov::ISignerSettings> Signer(gov::IqvdGovX* aGov) {
  TqvdComPtr<gov::ISignerSettings> settings;
  OleCheck(aGov->get_SignerSettings(settings.Out()));
  return settings;
}

TqvdComPtr<gov::IHttpSettings> Http(gov::IqvdGovX* aGov) {
  TqvdComPtr<gov::IHttpSettings> settings;
  OleCheck(aGov->get_HttpSettings(settings.Out()));
  return settings;
}

} // namespace

gov::IqvdGovX* TqvdNFCom::GetGov() {
  if (!FGov) {
    TqvdComPtr<gov::IqvdGovX> gov;
    OleCheck(com::CoCreateInstance(gov::CLASS_qvdGovX, nullptr, com::CLSCTX_INPROC_SERVER,
                                   com::IidOf<gov::IqvdGovX>, gov.OutVoid()));
    FGov = gov;
    // A kind the host or the settings file chose stands; only a kind never set becomes a certificate file.
    if (!FTipoCertificadoDefinido)
      FTipoCertificado = ckFile;
  }
  gov::IqvdGovX* gov = FGov.Get();
  OleCheck(Signer(gov)->put_CertificateType(FTipoCertificado));
  OleCheck(Http(gov)->put_CertificateType(FTipoCertificado));
  OleCheck(Signer(gov)->put_CertificateName(TqvdBStr(FNomeCertificado).Get()));
  OleCheck(Http(gov)->put_CertificateName(TqvdBStr(FNomeCertificado).Get()));
  OleCheck(Http(gov)->put_Pincode(TqvdBStr(FPinCode).Get()));
  OleCheck(Signer(gov)->put_Pincode(TqvdBStr(FPinCode).Get()));
  OleCheck(Http(gov)->put_Timeout(FTimeOut));
  // A path cleared later stays in the engine (which refuses an empty one). A path goes with the password as
  // it is now, empty included, so that the next load opens the file with exactly what the host configured.
  if (!FCaminhoCertificado.empty()) {
    OleCheck(Http(gov)->put_CertificatePath(TqvdBStr(FCaminhoCertificado).Get()));
    OleCheck(Signer(gov)->put_CertificatePath(TqvdBStr(FCaminhoCertificado).Get()));
  }
  if (!FCaminhoCertificado.empty() || !FSenhaCertificado.empty()) {
    OleCheck(Http(gov)->put_CertificatePassword(TqvdBStr(FSenhaCertificado).Get()));
    OleCheck(Signer(gov)->put_CertificatePassword(TqvdBStr(FSenhaCertificado).Get()));
  }
  // The component counts its own usage; the engine's counting stays off.
  OleCheck(gov->put_DiagnosticMode(com::VARIANT_FALSE));
  if (FHttpLibs.find_first_not_of(" \t\r\n") == std::string::npos)
    SetHttpLibs("wininet,sbb");
  govcall::Configure(gov, "HttpLibs", FHttpLibs);
  ConfigurarEmailSettings();
  return gov;
}

gov::IqvdGovUtils* TqvdNFCom::GetGovUtils() {
  if (!FUtils) {
    TqvdGovUtilsPtr utils = CreateGovUtils();
    auto sink = com::MakeComObject<com::TqvdEventSink>(
        gov::IGovUtilsEvents::Iid, [this](com::DISPID aDispId, const std::vector<com::TqvdVariant>& aArgs) {
          if (aDispId == gov::IGovUtilsEvents::OnLog && aArgs.size() == 3)
            DoOnLogGov(com::FromBStr(aArgs[0].bstrVal), com::FromBStr(aArgs[1].bstrVal),
                       OnLogFileName(com::FromBStr(aArgs[2].bstrVal)));
        });
    FUtilsCookie = com::ConnectEvents(utils.Get(), gov::IGovUtilsEvents::Iid, sink.Get());
    FUtilsSink = TqvdComPtr<com::IDispatch>(sink.Get());
    FUtils = utils;
  }
  return FUtils.Get();
}

void TqvdNFCom::ConfigurarEmailSettings() {
  if (!FGov) {
    GetGov(); // which ends with this copy
    return;
  }
  TqvdComPtr<gov::IEmailSettings> engine;
  OleCheck(FGov->get_EmailSettings(engine.Out()));
  // EmailDestinatario and AnexarDANFEComPDF stay here.
  EntregarEmailAoMotor(*engine.Get());
}

double TqvdNFCom::GetVencimentoCertificado() {
  return govcall::CertificateExpiration(GetGov());
}

} // namespace qvd::nfcom
