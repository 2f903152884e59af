#include "qvdHttpSettings.h"

#include "qvd/com/qvdClassFactory.h"
#include "qvd/foundation/qvdException.h"

namespace qvd::gov {
namespace {

const TqvdFactoryRegistration<TInvokeOptions> gInvokeOptions{CLASS_InvokeOptions, "InvokeOptions",
                                                             "InvokeOptions Object"};
const TqvdFactoryRegistration<THttpSettings> gHttpSettings{CLASS_HttpSettings, "HttpSettings",
                                                           "HttpSettings Object"};

TqvdHttp& Bound(const std::shared_ptr<TqvdHttp>& aHttp, const char* aClass) {
  if (!aHttp)
    throw EqvdException::CreateFmt("%s não está ligado a um objeto qvdGovX.", {aClass});
  return *aHttp;
}

VARIANT_BOOL ToVariantBool(bool aValue) {
  return aValue ? VARIANT_TRUE : VARIANT_FALSE;
}

} // namespace

// ---- InvokeOptions
// -----------------------------------------------------------------------------------------

HRESULT TInvokeOptions::GetFlag(TSOAPInvokeOptions aFlag, VARIANT_BOOL* aValue) {
  return LockedCall(
      FLock, [&] { *aValue = ToVariantBool((Bound(FHttp, "InvokeOptions").InvokeOptions() & aFlag) != 0); });
}

HRESULT TInvokeOptions::PutFlag(TSOAPInvokeOptions aFlag, VARIANT_BOOL aValue) {
  return LockedCall(FLock, [&] {
    TqvdHttp& http = Bound(FHttp, "InvokeOptions");
    const TSOAPInvokeOptions options = http.InvokeOptions();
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
      FInvokeOptions(
          TqvdComPtr<IInvokeOptions>::Attach(MakeComObject<TInvokeOptions>(FHttp, FLock).Detach())) {}

#define QVD_HTTP_TEXT(aName, aGet, aSet)                                                                     \
  HRESULT THttpSettings::get_##aName(BSTR* Value) {                                                          \
    return LockedCall(FLock, [&] { *Value = ToBStr(Bound(FHttp, "HttpSettings").aGet()); });                 \
  }                                                                                                          \
  HRESULT THttpSettings::put_##aName(BSTR Value) {                                                           \
    return LockedCall(FLock, [&] { Bound(FHttp, "HttpSettings").aSet(FromBStr(Value)); });                   \
  }
#define QVD_HTTP_BOOL(aName, aGet, aSet)                                                                     \
  HRESULT THttpSettings::get_##aName(VARIANT_BOOL* Value) {                                                  \
    return LockedCall(FLock, [&] { *Value = ToVariantBool(Bound(FHttp, "HttpSettings").aGet()); });          \
  }                                                                                                          \
  HRESULT THttpSettings::put_##aName(VARIANT_BOOL Value) {                                                   \
    return LockedCall(FLock, [&] { Bound(FHttp, "HttpSettings").aSet(Value != VARIANT_FALSE); });            \
  }

QVD_HTTP_TEXT(ContentTypeUTF8, ContentTypeUTF8, SetContentTypeUTF8)
QVD_HTTP_BOOL(RemoveBOM, RemoveBOM, SetRemoveBOM)
QVD_HTTP_BOOL(IgnoreInvalidCertificates, IgnoreInvalidCertificates, SetIgnoreInvalidCertificates)
QVD_HTTP_TEXT(CertificateName, NomeCertificado, SetNomeCertificado)
QVD_HTTP_TEXT(Pincode, PinCode, SetPinCode)
QVD_HTTP_TEXT(Proxy, GetProxy, SetProxy)
QVD_HTTP_TEXT(ProxyUser, GetUsuario, SetUsuario)
QVD_HTTP_TEXT(ProxyPassword, GetSenha, SetSenha)
QVD_HTTP_BOOL(SecuredConnection, GetConexaoSegura, SetConexaoSegura)
QVD_HTTP_TEXT(CertificatePath, FilePathCertificate, SetFilePathCertificate)
QVD_HTTP_TEXT(CertificatePassword, PasswordCertificate, SetPasswordCertificate)
QVD_HTTP_TEXT(CaFile, CaFile, SetCaFile)

#undef QVD_HTTP_TEXT
#undef QVD_HTTP_BOOL

HRESULT THttpSettings::get_LastResponse(BSTR* Value) {
  return LockedCall(
      FLock, [&] { *Value = ToBStr(Bound(FHttp, "HttpSettings").LastResponse()); }, Value);
}

HRESULT THttpSettings::get_Timeout(int32_t* Value) {
  return LockedCall(FLock, [&] { *Value = static_cast<int32_t>(Bound(FHttp, "HttpSettings").TimeOut()); });
}
HRESULT THttpSettings::put_Timeout(int32_t Value) {
  return LockedCall(FLock, [&] { Bound(FHttp, "HttpSettings").SetTimeOut(Value); });
}

HRESULT THttpSettings::get_InvokeOptions(IInvokeOptions** Value) {
  return LockedCall(
      FLock,
      [&] {
        *Value = FInvokeOptions.Get();
        if (*Value)
          (*Value)->AddRef();
      },
      Value);
}

HRESULT THttpSettings::get_Retry(VARIANT_BOOL* Value) {
  return LockedCall(FLock, [&] { *Value = FRetry; });
}
HRESULT THttpSettings::put_Retry(VARIANT_BOOL Value) {
  return LockedCall(FLock, [&] { FRetry = ToVariantBool(Value != VARIANT_FALSE); });
}

HRESULT THttpSettings::get_CertificateType(int32_t* Value) {
  return LockedCall(FLock, [&] {
    *Value = static_cast<int32_t>(Bound(FHttp, "HttpSettings").GetTipoCertificado()) & 0xFF;
  });
}
HRESULT THttpSettings::put_CertificateType(int32_t Value) {
  return LockedCall(FLock, [&] {
    Bound(FHttp, "HttpSettings").SetTipoCertificado(static_cast<TCertificadoKind>(Value & 0xFF));
  });
}

HRESULT THttpSettings::get_Encoding(BSTR* Value) {
  return LockedCall(
      FLock, [&] { *Value = ToBStr(FEncoding); }, Value);
}
HRESULT THttpSettings::put_Encoding(BSTR Value) {
  return LockedCall(FLock, [&] { FEncoding = FromBStr(Value); });
}

} // namespace qvd::gov
