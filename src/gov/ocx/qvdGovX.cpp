/*
 * Turns COM calls into operations on a signer, an HTTP client, a mailer and a print component that
 * the object creates in Initialize, which must run before a member that uses them. A typical
 * member enters LockedCall, converts its strings, lets the worker FqvdGovMain act on the component
 * it needs and converts the result back. Signing members go through SignWith, which, like
 * PostSOAP, writes the name of the certificate back to a settings object. Progress text travels
 * the other way, from the components through DoProgress to the connected client. The settings
 * objects work on the same components, so what a client sets there affects later calls.
 */
#include "qvdGovX.h"

#include "qvd/engine/qvdGovMainUtils.h"
#include "qvd/foundation/qvdException.h"

namespace qvd::gov {

// Leaves the component and settings pointers null; Initialize fills them.
TqvdGovX::TqvdGovX() = default;

// The body runs before any member is destroyed, so the components still exist while they are being
// disconnected. The null checks cover an object whose Initialize never ran or failed partway. The
// guard is released when the body ends, before the object's own reference to FLock goes away.
TqvdGovX::~TqvdGovX() {
  // A settings object busy on another thread finishes first; afterwards it finds its component gone.
  std::lock_guard<std::recursive_mutex> guard(*FLock);
  // A host may still hold the settings object: it must not reach the mailer that goes with this object.
  if (FEmailSettings)
    FEmailSettings->Detach();
  if (FPrintSettings)
    FPrintSettings->Detach();
  // The components may outlive this object inside its settings objects: they must not call back into it.
  if (FHttp)
    FHttp->SetLogFunction({});
  if (FSigner)
    FSigner->SetLogFunction({});
}

// Builds each component before the settings object that wraps it, because the settings object
// receives the component in its constructor call.
void TqvdGovX::Initialize() {
  FqvdGovMain = std::make_unique<TqvdGovMain>();
  FEmail = std::make_unique<TqvdEmail>();
  // This callback holds a bare pointer to the object. The destructor need not clear it, because
  // the mailer has no other owner and is destroyed with the object.
  FEmail->SetOnProgress([this](const std::string& aMessage) { DoProgress(aMessage); });
  // The mailer is passed as a plain pointer, as the print slot is below, which is why both
  // settings objects have to be detached in the destructor.
  FEmailSettings = MakeComObject<TEmailSettings>(FEmail.get(), FLock);
  // Connected as the type library promises, though no report operation fires the notification.
  FPrintRB = std::make_unique<TqvdGovPrintSlot>([this](TqvdCustomGovPrint& aPrint) {
    aPrint.SetOnAfterCarregarDados([this](void*) { RaiseEvent(IqvdGovXEvents::OnAfterLoadDataReport, {}); });
  });
  FPrintSettings = MakeComObject<TPrintSettings>(FPrintRB.get(), FLock);
  FSigner = TqvdGovMain::NewSigner();
  FHttp = TqvdGovMain::NewHttp();
  // Signer and HTTP lines arrive as the same OnProgress event, with nothing to tell them apart.
  // They are raised while the member that caused them is still running; the lock is recursive, so
  // a handler on that thread can call back into the object without deadlock.
  FSigner->SetLogFunction([this](const std::string& aLine) { DoProgress(aLine); });
  FHttp->SetLogFunction([this](const std::string& aLine) { DoProgress(aLine); });
  // The signer and HTTP settings objects take shared ownership instead, so they need no detaching,
  // only the removal of the log callbacks.
  FSignerSettings = MakeComObject<TSignerSettings>(FSigner, FLock);
  FHttpSettings = MakeComObject<THttpSettings>(FHttp, FLock);
  FDiagnosticMode = true;
}

// Takes no lock itself; a caller inside a locked member already holds it.
void TqvdGovX::DoProgress(const std::string& aLogMessage) {
  RaiseEvent(IqvdGovXEvents::OnProgress, {TqvdVariant(aLogMessage)});
}

// ---- certificates and signing ----------------------------------------------------------------------------

HRESULT TqvdGovX::SignXmlById(BSTR aXml, BSTR aId, BSTR* aResult) {
  // The result is assigned only after SignWith returns, so a failed signature leaves nothing
  // half-written by the lambda. The other signing members follow the same pattern and differ only
  // in the signer operation they choose.
  return LockedCall(
      FLock,
      [&] {
        *aResult = ToBStr(
            SignWith([&](TqvdSigner& aSigner) { return aSigner.AssinarXml(FromBStr(aXml), FromBStr(aId)); }));
      },
      aResult);
}
// Uses the signer overload without an id, so the choice of what to sign is left to the signer.
HRESULT TqvdGovX::SignXml(BSTR aXml, BSTR* aResult) {
  return LockedCall(
      FLock,
      [&] {
        *aResult = ToBStr(SignWith([&](TqvdSigner& aSigner) { return aSigner.AssinarXml(FromBStr(aXml)); }));
      },
      aResult);
}
HRESULT TqvdGovX::SignXmlNfse(BSTR aXml, BSTR aId, BSTR* aResult) {
  return LockedCall(
      FLock,
      [&] {
        *aResult = ToBStr(SignWith(
            [&](TqvdSigner& aSigner) { return aSigner.AssinarXmlNfse(FromBStr(aXml), FromBStr(aId)); }));
      },
      aResult);
}
HRESULT TqvdGovX::SignMessage(BSTR aMessage, BSTR* aResult) {
  return LockedCall(
      FLock,
      [&] {
        *aResult = ToBStr(
            SignWith([&](TqvdSigner& aSigner) { return aSigner.AssinarMensagemNfse(FromBStr(aMessage)); }));
      },
      aResult);
}
HRESULT TqvdGovX::SignMessageSAT(BSTR aMessage, BSTR* aResult) {
  return LockedCall(
      FLock,
      [&] {
        *aResult = ToBStr(
            SignWith([&](TqvdSigner& aSigner) { return aSigner.AssinarMensagemSAT(FromBStr(aMessage)); }));
      },
      aResult);
}
// Takes the same arguments as SignXmlById but selects the SHA-256 operation of the signer.
HRESULT TqvdGovX::SignXmlByIdSHA256(BSTR aXml, BSTR aId, BSTR* aResult) {
  return LockedCall(
      FLock,
      [&] {
        *aResult = ToBStr(SignWith(
            [&](TqvdSigner& aSigner) { return aSigner.AssinarXmlSHA256(FromBStr(aXml), FromBStr(aId)); }));
      },
      aResult);
}
HRESULT TqvdGovX::SignMessageRsaSha1Base64(BSTR aMessage, BSTR* aResult) {
  return LockedCall(
      FLock,
      [&] {
        *aResult = ToBStr(SignWith(
            [&](TqvdSigner& aSigner) { return aSigner.AssinarMensagemRsaSha1Base64(FromBStr(aMessage)); }));
      },
      aResult);
}
// Both list members refill one string list and hand out one view of it. A client that kept the
// view from an earlier call therefore sees the new contents, including a change from names alone
// to names with serials.
HRESULT TqvdGovX::ListCertificates(IStrings** aResult) {
  return LockedCall(
      FLock,
      [&] {
        FqvdGovMain->ListCertificates(*FSigner, *FListarCertificados, false, "");
        // The view is made on first use by either list member and reused afterwards; it gets the
        // object's lock so that reading it cannot overlap a refill.
        if (!FListarCertificadosView)
          FListarCertificadosView = TqvdComPtr<IStrings>::Attach(NewStringsView(FListarCertificados, FLock));
        FListarCertificadosView.CopyTo(aResult);
      },
      aResult);
}
HRESULT TqvdGovX::ListCertificatesWithSerial(BSTR aDelimiter, IStrings** aResult) {
  return LockedCall(
      FLock,
      [&] {
        FqvdGovMain->ListCertificates(*FSigner, *FListarCertificados, true, FromBStr(aDelimiter));
        if (!FListarCertificadosView)
          FListarCertificadosView = TqvdComPtr<IStrings>::Attach(NewStringsView(FListarCertificados, FLock));
        FListarCertificadosView.CopyTo(aResult);
      },
      aResult);
}
// The last argument selects the date: true for the end of validity, false for its start. An OLE
// DATE counts days from 30 December 1899, so 2.5 means noon on 1 January 1900.
HRESULT TqvdGovX::CertificateExpiration(DATE* aResult) {
  return LockedCall(FLock, [&] { *aResult = DATE{FqvdGovMain->CertificateDate(*FSigner, *FHttp, true)}; });
}
HRESULT TqvdGovX::CertificateValidFrom(DATE* aResult) {
  return LockedCall(FLock, [&] { *aResult = DATE{FqvdGovMain->CertificateDate(*FSigner, *FHttp, false)}; });
}
// There is no output value, so the client learns the outcome from the HRESULT alone.
HRESULT TqvdGovX::CheckCertificate() {
  return LockedCall(FLock, [&] { FqvdGovMain->CheckCertificate(*FSigner); });
}
// Calls the signer directly rather than the worker. The bool must be converted because
// VARIANT_TRUE is -1, not 1.
HRESULT TqvdGovX::RemoveCertificate(BSTR aName, VARIANT_BOOL* aResult) {
  return LockedCall(FLock, [&] { *aResult = ToVariantBool(FSigner->RemoverCertificado(FromBStr(aName))); });
}
HRESULT TqvdGovX::get_CertificateHash(BSTR* Value) {
  return LockedCall(
      FLock, [&] { *Value = ToBStr(DigestToStr(FSigner->HashCertificado())); }, Value);
}
// Reverses the text conversion of the getter, so the two must keep using the same digest format.
// SignerSettings.CertificateName is not touched here; it changes with the next signature.
HRESULT TqvdGovX::put_CertificateHash(BSTR Value) {
  return LockedCall(FLock, [&] { FSigner->SetHashCertificado(StrToDigest(FromBStr(Value))); });
}

// ---- settings objects
// --------------------------------------------------------------------------------------

HRESULT TqvdGovX::get_SignerSettings(ISignerSettings** Value) {
  // Each settings getter returns the one object made in Initialize, so changes made through it
  // persist between calls.
  return LockedCall(
      FLock, [&] { FSignerSettings.CopyTo(Value); }, Value);
}
HRESULT TqvdGovX::get_PrintSettings(IPrintSettings** Value) {
  return LockedCall(
      FLock, [&] { FPrintSettings.CopyTo(Value); }, Value);
}
HRESULT TqvdGovX::get_HttpSettings(IHttpSettings** Value) {
  return LockedCall(
      FLock, [&] { FHttpSettings.CopyTo(Value); }, Value);
}
HRESULT TqvdGovX::get_EmailSettings(IEmailSettings** Value) {
  return LockedCall(
      FLock, [&] { FEmailSettings.CopyTo(Value); }, Value);
}

// ---- posting and configuration
// -----------------------------------------------------------------------------

HRESULT TqvdGovX::PostSOAP(BSTR aURL, BSTR aContent, BSTR aSoapAction, BSTR aResultTag, BSTR aTargetNamespace,
                           BSTR* aResult) {
  return LockedCall(
      FLock,
      [&] {
        // The retry setting is read at the moment of the call, so a change in HttpSettings applies
        // from the next post. FComponente comes from the Componente property.
        std::string reply = FqvdGovMain->PostSOAP(
            *FHttp, *FSigner, FComponente, FromBStr(aURL), FromBStr(aContent), FromBStr(aSoapAction),
            FromBStr(aResultTag), FromBStr(aTargetNamespace), FHttpSettings->Retry());
        *aResult = ToBStr(reply);
        // HttpSettings.CertificateName names the certificate the post used.
        TqvdBStr name(FHttp->NomeCertificado());
        // Reached only when the post succeeded; after a failure the settings object keeps the name
        // from before.
        FHttpSettings->put_CertificateName(name.Get());
      },
      aResult);
}
// The worker is given only FHttp, the component that PostSOAP posts with and HttpSettings shares.
HRESULT TqvdGovX::Configure(BSTR aPropertyName, BSTR aValue, BSTR* Result) {
  return LockedCall(
      FLock, [&] { FqvdGovMain->Configure(*FHttp, FromBStr(aPropertyName), FromBStr(aValue)); }, Result);
}

// Must be called with the lock held, as the signing members do. If the operation throws, the
// certificate name in SignerSettings stays as it was.
std::string TqvdGovX::SignWith(const std::function<std::string(TqvdSigner&)>& aOperation) {
  std::string result = FqvdGovMain->Sign(*FSigner, aOperation);
  // SignerSettings.CertificateName names the certificate the signature used.
  TqvdBStr name(FSigner->NomeCertificado());
  FSignerSettings->put_CertificateName(name.Get());
  return result;
}

// ---- mail, reports, OAuth2, resources, updater -----------------------------------------------------------

HRESULT TqvdGovX::SendEmail(BSTR aEmailAddress, BSTR aAttachments) {
  // Sends with the same mailer that the OAuth2 members use.
  return LockedCall(
      FLock, [&] { FqvdGovMain->SendEmail(*FEmail, FromBStr(aEmailAddress), FromBStr(aAttachments)); });
}
// The four report members work on the component from the one print slot, the same slot
// PrintSettings was given, so settings made there apply to each of them.
HRESULT TqvdGovX::PrintReport() {
  return LockedCall(FLock, [&] { FqvdGovMain->PrintReport(FPrintRB->Get()); });
}
HRESULT TqvdGovX::PreviewReport() {
  return LockedCall(FLock, [&] { FqvdGovMain->PreviewReport(FPrintRB->Get()); });
}
HRESULT TqvdGovX::EditReport() {
  return LockedCall(FLock, [&] { FqvdGovMain->EditReport(FPrintRB->Get()); });
}
HRESULT TqvdGovX::ExportReport() {
  return LockedCall(FLock, [&] { FqvdGovMain->ExportReport(FPrintRB->Get()); });
}
// Uses none of the object's components, yet still holds the lock until the worker returns, so
// other locked calls wait for it.
HRESULT TqvdGovX::UpdateResource(BSTR aUrlResource, BSTR aResourceFilename) {
  return LockedCall(
      FLock, [&] { FqvdGovMain->UpdateResource(FromBStr(aUrlResource), FromBStr(aResourceFilename)); });
}
HRESULT TqvdGovX::GerarJsonParaTx2(BSTR aJSONContent, BSTR* aResult) {
  return LockedCall(
      FLock, [&] { *aResult = ToBStr(FqvdGovMain->JsonToTx2Linear(FromBStr(aJSONContent))); }, aResult);
}
// Timeout and process id are passed on unchanged; the worker decides what they mean.
HRESULT TqvdGovX::RequestAutoUpdaterLocal(BSTR aVersao, BSTR aDocumento, BSTR aContent, BSTR aMethod,
                                          BSTR aURL, int32_t aTimeout, int32_t aPid, BSTR* aResult) {
  return LockedCall(
      FLock,
      [&] {
        *aResult = ToBStr(FqvdGovMain->RequestAutoUpdaterLocal(FromBStr(aVersao), FromBStr(aDocumento),
                                                               FromBStr(aContent), FromBStr(aMethod),
                                                               FromBStr(aURL), aTimeout, aPid));
      },
      aResult);
}
// The two OAuth2 members talk to the mailer directly: the tokens they obtain stay in it, where the e-mail
// settings object reads them.
HRESULT TqvdGovX::OAuth2AuthorizationRequest(BSTR aRedirectionEndpoint, BSTR* aResult) {
  // First of two steps: the client takes the returned text, obtains an authorization code and
  // passes it to OAuth2AuthCodeToTokens on this same object, since the mailer holds the state.
  return LockedCall(
      FLock, [&] { *aResult = ToBStr(FEmail->OAuth2AuthorizationRequest(FromBStr(aRedirectionEndpoint))); },
      aResult);
}
HRESULT TqvdGovX::OAuth2AuthCodeToTokens(BSTR aAuthCode) {
  return LockedCall(FLock, [&] { FEmail->OAuth2AuthCodeToTokens(FromBStr(aAuthCode)); });
}

// ---- telemetry: reaches the worker only in diagnostic mode; sends nothing, keeps nothing
// -------------------

#define QVD_TELEMETRY_BODY(aName)                                                                            \
  return LockedCall(FLock, [&] {                                                                             \
    if (FDiagnosticMode)                                                                                     \
      FqvdGovMain->TelemetryOperation(#aName);                                                               \
  })

// The parameters are unnamed because their values are dropped; the macro turns the member's name
// into a string, and the worker receives just "TelemetryPageView". With diagnostic mode off, the
// call succeeds without reaching the worker.
HRESULT TqvdGovX::TelemetryPageView(BSTR, BSTR, BSTR, BSTR, BSTR, BSTR) {
  QVD_TELEMETRY_BODY(TelemetryPageView);
}
HRESULT TqvdGovX::TelemetryEvent(BSTR, BSTR, BSTR, BSTR, BSTR, BSTR, BSTR) {
  QVD_TELEMETRY_BODY(TelemetryEvent);
}
HRESULT TqvdGovX::TelemetryPing(BSTR, BSTR, BSTR, BSTR, BSTR, BSTR, BSTR, BSTR, BSTR) {
  QVD_TELEMETRY_BODY(TelemetryPing);
}
HRESULT TqvdGovX::TelemetryTiming(BSTR, BSTR, BSTR, BSTR, BSTR, BSTR, BSTR, BSTR, BSTR, BSTR, BSTR) {
  QVD_TELEMETRY_BODY(TelemetryTiming);
}
HRESULT TqvdGovX::TelemetryCommunicationResult(BSTR, BSTR, BSTR, BSTR, BSTR, BSTR, BSTR, BSTR, BSTR, BSTR,
                                               BSTR) {
  QVD_TELEMETRY_BODY(TelemetryCommunicationResult);
}
HRESULT TqvdGovX::TelemetryException(BSTR, BSTR, BSTR, BSTR, BSTR, BSTR, BSTR, BSTR, BSTR, BSTR, BSTR) {
  QVD_TELEMETRY_BODY(TelemetryException);
}
HRESULT TqvdGovX::TelemetryCommunicationResultXpath(BSTR, BSTR, BSTR, BSTR, BSTR, BSTR, BSTR, BSTR, BSTR,
                                                    BSTR, BSTR) {
  QVD_TELEMETRY_BODY(TelemetryCommunicationResultXpath);
}
// The parameter lists differ only to match the interface: thirteen strings here and five in
// TelemetrySystemMachine take the same path.
HRESULT TqvdGovX::TelemetryGenericHit(BSTR, BSTR, BSTR, BSTR, BSTR, BSTR, BSTR, BSTR, BSTR, BSTR, BSTR, BSTR,
                                      BSTR) {
  QVD_TELEMETRY_BODY(TelemetryGenericHit);
}
HRESULT TqvdGovX::TelemetrySystemMachine(BSTR, BSTR, BSTR, BSTR, BSTR) {
  QVD_TELEMETRY_BODY(TelemetrySystemMachine);
}
HRESULT TqvdGovX::TelemetryDataBaseInfo(BSTR, BSTR, BSTR, BSTR, BSTR, BSTR, BSTR, BSTR, BSTR) {
  QVD_TELEMETRY_BODY(TelemetryDataBaseInfo);
}
HRESULT TqvdGovX::TelemetryTimingObs(BSTR, BSTR, BSTR, BSTR, BSTR, BSTR, BSTR, BSTR, BSTR, BSTR, BSTR, BSTR) {
  QVD_TELEMETRY_BODY(TelemetryTimingObs);
}

#undef QVD_TELEMETRY_BODY

// ---- simple properties
// -------------------------------------------------------------------------------------

HRESULT TqvdGovX::get_Componente(BSTR* Value) {
  return LockedCall(
      FLock, [&] { *Value = ToBStr(FComponente); }, Value);
}
// Stored only; it takes effect at the next PostSOAP. Until it is set, the value is empty.
HRESULT TqvdGovX::put_Componente(BSTR Value) {
  return LockedCall(FLock, [&] { FComponente = FromBStr(Value); });
}
HRESULT TqvdGovX::get_DiagnosticMode(VARIANT_BOOL* Value) {
  return LockedCall(FLock, [&] { *Value = ToVariantBool(FDiagnosticMode); });
}
// Any nonzero value counts as true: a client that passes 1 turns the mode on and then reads back
// VARIANT_TRUE, which is -1.
HRESULT TqvdGovX::put_DiagnosticMode(VARIANT_BOOL Value) {
  return LockedCall(FLock, [&] { FDiagnosticMode = Value != VARIANT_FALSE; });
}
// Uses SafeCall without the lock because it touches no object state, so it answers at once even
// while another thread is in a long post.
HRESULT TqvdGovX::get_Version(BSTR* Value) {
  // Fixed by the type library's contract, whatever the library's own version says.
  return SafeCall([&] { *Value = ToBStr("3.0.0.0001"); }, Value);
}

} // namespace qvd::gov
