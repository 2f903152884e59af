// The runtime's C API (qvdcom.h): the plain C names with the Windows SDK's signatures, each handing over to
// the C++ function of the same name. Both headers meet here, so this file also proves that they describe one
// layout: every size and offset a host relies on is checked against the C++ declarations at compile time.
#include <cstddef>

#include "qvd/com/qvdComError.h"
#include "qvd/com/qvdRegistry.h"
// After the C++ headers: the C header's names live in the global namespace, beside qvd::com's.
#include "qvdcom.h"

namespace {

namespace cpp = qvd::com;

// Compares size and alignment alone, which two structs with swapped members can also share; hence
// the offsetof checks for the structs.
template <class TC, class TCpp>
constexpr bool SameSize = sizeof(TC) == sizeof(TCpp) && alignof(TC) == alignof(TCpp);

// The Cpp casts below rest on these checks: a host's GUID is read in place through the C++ type,
// so a moved field would silently give another identity.
static_assert(SameSize<::GUID, cpp::GUID>);
static_assert(offsetof(::GUID, Data2) == offsetof(cpp::GUID, Data2));
static_assert(offsetof(::GUID, Data3) == offsetof(cpp::GUID, Data3));
static_assert(offsetof(::GUID, Data4) == offsetof(cpp::GUID, Data4));

static_assert(SameSize<::OLECHAR, cpp::OLECHAR> && SameSize<::BSTR, cpp::BSTR>);
static_assert(SameSize<::VARIANT_BOOL, cpp::VARIANT_BOOL> && SameSize<::DATE, cpp::DATE>);
static_assert(SameSize<::HRESULT, cpp::HRESULT> && SameSize<::DISPID, cpp::DISPID>);

// 24 is the 8-byte head (vt and three reserved words of 2 bytes each) plus the 16-byte union that
// reserved[2] sizes. rgvarg points to an array of these, so a different size would misplace the
// arguments after the first.
static_assert(SameSize<::VARIANT, cpp::VARIANT> && sizeof(::VARIANT) == 24);
static_assert(offsetof(::VARIANT, vt) == offsetof(cpp::VARIANT, vt));
static_assert(offsetof(::VARIANT, wReserved3) == offsetof(cpp::VARIANT, wReserved3));
static_assert(offsetof(::VARIANT, lVal) == offsetof(cpp::VARIANT, lVal) && offsetof(::VARIANT, lVal) == 8);
static_assert(offsetof(::VARIANT, fltVal) == offsetof(cpp::VARIANT, fltVal));
static_assert(offsetof(::VARIANT, dblVal) == offsetof(cpp::VARIANT, dblVal));
static_assert(offsetof(::VARIANT, bstrVal) == offsetof(cpp::VARIANT, bstrVal));
static_assert(offsetof(::VARIANT, punkVal) == offsetof(cpp::VARIANT, punkVal));
static_assert(offsetof(::VARIANT, byref) == offsetof(cpp::VARIANT, byref));

// No wrapper converts this struct: a host passes it straight to an object's Invoke, so the two
// declarations must agree field by field.
static_assert(SameSize<::DISPPARAMS, cpp::DISPPARAMS>);
static_assert(offsetof(::DISPPARAMS, rgdispidNamedArgs) == offsetof(cpp::DISPPARAMS, rgdispidNamedArgs));
static_assert(offsetof(::DISPPARAMS, cArgs) == offsetof(cpp::DISPPARAMS, cArgs));
static_assert(offsetof(::DISPPARAMS, cNamedArgs) == offsetof(cpp::DISPPARAMS, cNamedArgs));

// Padding counts here: with 8-byte pointers, wCode and wReserved take 4 bytes and bstrSource
// starts at 8.
static_assert(SameSize<::EXCEPINFO, cpp::EXCEPINFO>);
static_assert(offsetof(::EXCEPINFO, bstrSource) == offsetof(cpp::EXCEPINFO, bstrSource));
static_assert(offsetof(::EXCEPINFO, bstrDescription) == offsetof(cpp::EXCEPINFO, bstrDescription));
static_assert(offsetof(::EXCEPINFO, bstrHelpFile) == offsetof(cpp::EXCEPINFO, bstrHelpFile));
static_assert(offsetof(::EXCEPINFO, dwHelpContext) == offsetof(cpp::EXCEPINFO, dwHelpContext));
static_assert(offsetof(::EXCEPINFO, pfnDeferredFillIn) == offsetof(cpp::EXCEPINFO, pfnDeferredFillIn));
static_assert(offsetof(::EXCEPINFO, scode) == offsetof(cpp::EXCEPINFO, scode));

// A C++ interface object starts with its table pointer, the tables hold one pointer per operation, and the
// operations follow the C++ declaration order (slot order is checked at run time by the tests).
static_assert(sizeof(::IUnknown) == sizeof(void*) && sizeof(cpp::IUnknown) == sizeof(void*));
static_assert(sizeof(cpp::IDispatch) == sizeof(void*) && sizeof(cpp::IClassFactory) == sizeof(void*));
static_assert(sizeof(::IUnknownVtbl) == 3 * sizeof(void*));
// Seven slots are the three of IUnknown plus four of its own, so Invoke, the last, has index 6. An
// operation inserted before it would make existing hosts call the wrong slot.
static_assert(sizeof(::IDispatchVtbl) == 7 * sizeof(void*));
static_assert(offsetof(::IDispatchVtbl, Invoke) == 6 * sizeof(void*));
static_assert(sizeof(::IClassFactoryVtbl) == 5 * sizeof(void*));
static_assert(sizeof(::IErrorInfoVtbl) == 8 * sizeof(void*));
static_assert(sizeof(::IConnectionPointVtbl) == 8 * sizeof(void*));
static_assert(offsetof(::IConnectionPointVtbl, Advise) == 5 * sizeof(void*));
static_assert(offsetof(::IConnectionPointVtbl, Unadvise) == 6 * sizeof(void*));
static_assert(sizeof(::IConnectionPointContainerVtbl) == 5 * sizeof(void*));
static_assert(offsetof(::IConnectionPointContainerVtbl, FindConnectionPoint) == 4 * sizeof(void*));
static_assert(SameSize<::DWORD, uint32_t>); // the cookie of IConnectionPoint::Advise

// The C header's constants are enumerators; as plain int they compare with the C++ constants
// without mixing two enumeration types.
constexpr int Value(auto aConstant) {
  return static_cast<int>(aConstant);
}
static_assert(Value(::E_UNEXPECTED) == cpp::E_UNEXPECTED &&
              Value(::DISP_E_EXCEPTION) == cpp::DISP_E_EXCEPTION);
static_assert(Value(::VT_BSTR) == cpp::VT_BSTR && Value(::VT_BYREF) == cpp::VT_BYREF);
static_assert(Value(::VT_R4) == cpp::VT_R4);
static_assert(Value(::VT_UNKNOWN) == cpp::VT_UNKNOWN && Value(::VT_TYPEMASK) == cpp::VT_TYPEMASK);
static_assert(Value(::DISPATCH_PROPERTYPUT) == cpp::DISPATCH_PROPERTYPUT);
static_assert(Value(::DISPID_PROPERTYPUT) == cpp::DISPID_PROPERTYPUT);
static_assert(Value(::CLSCTX_INPROC_SERVER) == static_cast<int>(cpp::CLSCTX_INPROC_SERVER));

const cpp::GUID& Cpp(const ::GUID& aGuid) {
  return reinterpret_cast<const cpp::GUID&>(aGuid);
}
cpp::GUID* Cpp(::GUID* aGuid) {
  return reinterpret_cast<cpp::GUID*>(aGuid);
}
cpp::VARIANT* Cpp(::VARIANT* aValue) {
  return reinterpret_cast<cpp::VARIANT*>(aValue);
}
const cpp::VARIANT* Cpp(const ::VARIANT* aValue) {
  return reinterpret_cast<const cpp::VARIANT*>(aValue);
}
// Copies field by field because a reinterpret_cast is not allowed in a constant expression, which
// the constinit IIDs below need.
constexpr ::GUID ToC(const cpp::GUID& aGuid) {
  return {aGuid.Data1,
          aGuid.Data2,
          aGuid.Data3,
          {aGuid.Data4[0], aGuid.Data4[1], aGuid.Data4[2], aGuid.Data4[3], aGuid.Data4[4], aGuid.Data4[5],
           aGuid.Data4[6], aGuid.Data4[7]}};
}
// An interface pointer is the object's address in both languages: only the static type changes.
template <class TCpp, class TC> TCpp* Cpp(TC* aObject) {
  // TCpp cannot be deduced, so a caller spells it out; a bare Cpp call picks one of the overloads
  // above. The reference count is left alone.
  return reinterpret_cast<TCpp*>(aObject);
}

} // namespace

extern "C" {

// constinit fills the IIDs before any constructor runs, so a host may use them in its own static
// initialisers. They have external linkage although const, because qvdcom.h declares them extern
// first.
constinit const IID IID_NULL = {};
constinit const IID IID_IUnknown = ToC(cpp::IID_IUnknown);
constinit const IID IID_IDispatch = ToC(cpp::IID_IDispatch);
constinit const IID IID_IClassFactory = ToC(cpp::IID_IClassFactory);
constinit const IID IID_IErrorInfo = ToC(cpp::IID_IErrorInfo);
constinit const IID IID_IConnectionPointContainer = ToC(cpp::IID_IConnectionPointContainer);
constinit const IID IID_IConnectionPoint = ToC(cpp::IID_IConnectionPoint);

// The cpp:: qualifier matters in each wrapper: without it the name would find the wrapper itself
// and recurse without end. A null psz gives a null BSTR.
BSTR SysAllocString(const OLECHAR* psz) {
  return cpp::SysAllocString(psz);
}
// ui counts UTF-16 units, and embedded NULs are kept. A null strIn gives ui zero units.
BSTR SysAllocStringLen(const OLECHAR* strIn, uint32_t ui) {
  return cpp::SysAllocStringLen(strIn, ui);
}
void SysFreeString(BSTR bstrString) {
  cpp::SysFreeString(bstrString);
}
uint32_t SysStringLen(BSTR pbstr) {
  return cpp::SysStringLen(pbstr);
}
// Bytes, not units, without the closing NUL: a BSTR holding "ab" gives 4 here and 2 from
// SysStringLen.
uint32_t SysStringByteLen(BSTR bstr) {
  return cpp::SysStringByteLen(bstr);
}

void VariantInit(VARIANTARG* pvarg) {
  cpp::VariantInit(Cpp(pvarg));
}
HRESULT VariantClear(VARIANTARG* pvarg) {
  return cpp::VariantClear(Cpp(pvarg));
}
HRESULT VariantCopy(VARIANTARG* pvargDest, const VARIANTARG* pvargSrc) {
  return cpp::VariantCopy(Cpp(pvargDest), Cpp(pvargSrc));
}
HRESULT VariantChangeType(VARIANTARG* pvargDest, const VARIANTARG* pvarSrc, uint16_t wFlags, VARTYPE vt) {
  return cpp::VariantChangeType(Cpp(pvargDest), Cpp(pvarSrc), wFlags, vt);
}

HRESULT CoInitialize(void* pvReserved) {
  return cpp::CoInitialize(pvReserved);
}
void CoUninitialize(void) {
  cpp::CoUninitialize();
}
HRESULT CLSIDFromProgID(LPCOLESTR lpszProgID, CLSID* lpclsid) {
  return cpp::CLSIDFromProgID(lpszProgID, Cpp(lpclsid));
}
HRESULT CLSIDFromString(LPCOLESTR lpsz, CLSID* pclsid) {
  return cpp::CLSIDFromString(lpsz, Cpp(pclsid));
}
// REFCLSID and REFIID are references here and pointers in C. Both are passed as an address, so one
// exported symbol serves C and C++ callers.
HRESULT CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, void* pvReserved, REFIID riid, void** ppv) {
  return cpp::CoGetClassObject(Cpp(rclsid), dwClsContext, pvReserved, Cpp(riid), ppv);
}
HRESULT CoCreateInstance(REFCLSID rclsid, IUnknown* pUnkOuter, DWORD dwClsContext, REFIID riid, void** ppv) {
  return cpp::CoCreateInstance(Cpp(rclsid), Cpp<cpp::IUnknown>(pUnkOuter), dwClsContext, Cpp(riid), ppv);
}

// The host receives the reference the thread's slot held and must release it; a second call in a
// row gives S_FALSE and null.
HRESULT GetErrorInfo(ULONG dwReserved, IErrorInfo** pperrinfo) {
  return cpp::GetErrorInfo(dwReserved, reinterpret_cast<cpp::IErrorInfo**>(pperrinfo));
}
HRESULT SetErrorInfo(ULONG dwReserved, IErrorInfo* perrinfo) {
  return cpp::SetErrorInfo(dwReserved, Cpp<cpp::IErrorInfo>(perrinfo));
}

} // extern "C"
