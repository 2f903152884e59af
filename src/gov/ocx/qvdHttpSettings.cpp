/*
 * Exposes a shared HTTP layer's settings to COM hosts, plus a retry switch and an encoding name
 * kept in the settings object itself. Most calls take the engine object's lock, check that a layer
 * is present, then read or write it directly, so the layer's other holders see the same values.
 * The constructor builds the SOAP options object from FHttp and FLock, because its parameters have
 * been moved from by then; those two members must stay declared before FInvokeOptions.
 */
#include "qvdHttpSettings.h"

#include "qvd/com/qvdComProperty.h"
#include "qvd/foundation/qvdException.h"

namespace qvd::gov {

using namespace ::qvd::com;
namespace {

// Must run inside a guarded call body, where the exception for an absent layer turns into a
// failing HRESULT instead of reaching the host.
TqvdHttp& Bound(const std::shared_ptr<TqvdHttp>& aHttp, const char* aClass) {
  if (!aHttp)
    throw EqvdException::CreateFmt("%s não está ligado a um objeto qvdGovX.", {aClass});
  return *aHttp;
}

} // namespace

// ---- InvokeOptions
// -----------------------------------------------------------------------------------------

HRESULT TInvokeOptions::GetFlag(TSOAPInvokeOptions aFlag, VARIANT_BOOL* aValue) {
  return LockedCall(
      FLock, [&] { *aValue = ToVariantBool((Bound(FHttp, "InvokeOptions").InvokeOptions() & aFlag) != 0); });
}

HRESULT TInvokeOptions::PutFlag(TSOAPInvokeOptions aFlag, VARIANT_BOOL aValue) {
  // The option set is read, changed and written back under one lock; otherwise two threads setting
  // different flags could lose one change.
  return LockedCall(FLock, [&] {
    TqvdHttp& http = Bound(FHttp, "InvokeOptions");
    const TSOAPInvokeOptions options = http.InvokeOptions();
    // Only the bits of aFlag change, and any nonzero aValue sets them. With options 5 and a flag
    // of 2, true gives 5 | 2 = 7; false on 7 gives 7 & ~2 = 5.
    http.SetInvokeOptions(aValue ? (options | aFlag) : (options & ~aFlag));
  });
}

HRESULT TInvokeOptions::get_NoValueForEmptySOAPAction(VARIANT_BOOL* Value) {
  return GetFlag(soNoValueForEmptySOAPAction, Value);
}
HRESULT TInvokeOptions::put_NoValueForEmptySOAPAction(VARIANT_BOOL Value) {
  return PutFlag(soNoValueForEmptySOAPAction, Value);
}
HRESULT TInvokeOptions::get_IgnoreInvalidCerts(VARIANT_BOOL* Value) {
  return GetFlag(soIgnoreInvalidCerts, Value);
}
HRESULT TInvokeOptions::put_IgnoreInvalidCerts(VARIANT_BOOL Value) {
  return PutFlag(soIgnoreInvalidCerts, Value);
}
HRESULT TInvokeOptions::get_NoSOAPActionHeader(VARIANT_BOOL* Value) {
  return GetFlag(soNoSOAPActionHeader, Value);
}
HRESULT TInvokeOptions::put_NoSOAPActionHeader(VARIANT_BOOL Value) {
  return PutFlag(soNoSOAPActionHeader, Value);
}
HRESULT TInvokeOptions::get_AutoCheckAccessPointViaUDDI(VARIANT_BOOL* Value) {
  return GetFlag(soAutoCheckAccessPointViaUDDI, Value);
}
HRESULT TInvokeOptions::put_AutoCheckAccessPointViaUDDI(VARIANT_BOOL Value) {
  return PutFlag(soAutoCheckAccessPointViaUDDI, Value);
}

// ---- HttpSettings
// ------------------------------------------------------------------------------------------

THttpSettings::THttpSettings(std::shared_ptr<TqvdHttp> aHttp, TqvdObjectLock aLock)
    : FHttp(std::move(aHttp)), FLock(std::move(aLock)), FEncoding("UTF-8"),
      FInvokeOptions(MakeComObject<TInvokeOptions>(FHttp, FLock)) {}

TqvdHttp& THttpSettings::Http() const {
  return Bound(FHttp, "HttpSettings");
}

// Each property calls Http() anew, so the check for a layer is made on every access. The setter is
// named without arguments because the macro supplies the converted value.
QVD_PROPERTY(THttpSettings, ContentTypeUTF8, BSTR, Http().ContentTypeUTF8(), Http().SetContentTypeUTF8)
QVD_PROPERTY_GET(THttpSettings, LastResponse, BSTR, Http().LastResponse())
QVD_PROPERTY(THttpSettings, Timeout, int32_t, Http().TimeOut(), Http().SetTimeOut)
QVD_PROPERTY(THttpSettings, RemoveBOM, VARIANT_BOOL, Http().RemoveBOM(), Http().SetRemoveBOM)
QVD_PROPERTY(THttpSettings, IgnoreInvalidCertificates, VARIANT_BOOL, Http().IgnoreInvalidCertificates(),
             Http().SetIgnoreInvalidCertificates)
QVD_PROPERTY(THttpSettings, CertificateName, BSTR, Http().NomeCertificado(), Http().SetNomeCertificado)
QVD_PROPERTY(THttpSettings, Pincode, BSTR, Http().PinCode(), Http().SetPinCode)
QVD_PROPERTY(THttpSettings, Proxy, BSTR, Http().GetProxy(), Http().SetProxy)
QVD_PROPERTY(THttpSettings, ProxyUser, BSTR, Http().GetUsuario(), Http().SetUsuario)
QVD_PROPERTY(THttpSettings, ProxyPassword, BSTR, Http().GetSenha(), Http().SetSenha)
QVD_PROPERTY(THttpSettings, SecuredConnection, VARIANT_BOOL, Http().GetConexaoSegura(),
             Http().SetConexaoSegura)
QVD_PROPERTY(THttpSettings, CertificatePath, BSTR, Http().FilePathCertificate(),
             Http().SetFilePathCertificate)
QVD_PROPERTY(THttpSettings, CertificatePassword, BSTR, Http().PasswordCertificate(),
             Http().SetPasswordCertificate)
QVD_PROPERTY(THttpSettings, CaFile, BSTR, Http().CaFile(), Http().SetCaFile)

HRESULT THttpSettings::get_InvokeOptions(IInvokeOptions** Value) {
  // Needs no lock: FInvokeOptions is set at construction and not reassigned, so repeated calls
  // hand out the same object.
  return SafeCall([&] { FInvokeOptions.CopyTo(Value); }, Value);
}

HRESULT THttpSettings::get_Retry(VARIANT_BOOL* Value) {
  return LockedCall(FLock, [&] { *Value = FRetry; });
}
HRESULT THttpSettings::put_Retry(VARIANT_BOOL Value) {
  // Any nonzero Value counts as true, so a host passing 1 stores the same value as one passing -1.
  return LockedCall(FLock, [&] { FRetry = ToVariantBool(Value != VARIANT_FALSE); });
}

HRESULT THttpSettings::get_CertificateType(int32_t* Value) {
  return LockedCall(FLock, [&] {
    *Value = static_cast<int32_t>(Bound(FHttp, "HttpSettings").GetTipoCertificado()) & 0xFF;
  });
}
HRESULT THttpSettings::put_CertificateType(int32_t Value) {
  return LockedCall(FLock, [&] {
    // The mask wraps instead of rejecting: 257 is passed on as 1, and -1 as 255.
    Bound(FHttp, "HttpSettings").SetTipoCertificado(static_cast<TCertificadoKind>(Value & 0xFF));
  });
}

HRESULT THttpSettings::get_Encoding(BSTR* Value) {
  return LockedCall(
      FLock, [&] { *Value = ToBStr(FEncoding); }, Value);
}
HRESULT THttpSettings::put_Encoding(BSTR Value) {
  // The text is converted before it is assigned, so a failed conversion keeps the previous
  // encoding. The name itself is not checked.
  return LockedCall(FLock, [&] { FEncoding = FromBStr(Value); });
}

} // namespace qvd::gov
