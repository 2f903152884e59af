#include "qvd/com/qvdDispatch.h"

namespace qvd::com {

HRESULT DispatchGetIDsOfNames(std::span<const TqvdMemberInfo> aMembers, OLECHAR** aNames, uint32_t aCount,
                              DISPID* aDispIds) noexcept {
  if (aCount == 0)
    return S_OK;
  if (!aNames || !aDispIds)
    return E_POINTER;
  for (uint32_t i = 0; i < aCount; ++i)
    aDispIds[i] = DISPID_UNKNOWN;
  try {
    std::string name = Utf16ToUtf8(aNames[0] ? std::u16string_view(aNames[0]) : std::u16string_view());
    for (const auto& member : aMembers)
      if (SameNameIgnoringCase(member.Name, name.c_str())) {
        aDispIds[0] = member.Id;
        // Parameter names are not offered: named arguments are not supported.
        return aCount == 1 ? S_OK : DISP_E_UNKNOWNNAME;
      }
  } catch (...) {
    return E_OUTOFMEMORY;
  }
  return DISP_E_UNKNOWNNAME;
}

HRESULT CheckInvokeShape(TqvdMemberKind aKind, DISPPARAMS* aParams, uint32_t aExpected) noexcept {
  if (!aParams)
    return E_POINTER;
  if (aKind == TqvdMemberKind::mkPut) {
    // The value travels as the one named argument DISPID_PROPERTYPUT; a caller that does not name it is
    // accepted.
    if (aParams->cNamedArgs > 1 ||
        (aParams->cNamedArgs == 1 && aParams->rgdispidNamedArgs[0] != DISPID_PROPERTYPUT))
      return DISP_E_NONAMEDARGS;
  } else if (aParams->cNamedArgs != 0) {
    return DISP_E_NONAMEDARGS;
  }
  if (aParams->cArgs != aExpected)
    return DISP_E_BADPARAMCOUNT;
  return S_OK;
}

HRESULT DispatchInvoke(std::span<const TqvdMemberInfo> aMembers, IDispatch* aSelf, DISPID aDispId,
                       uint16_t aFlags, DISPPARAMS* aParams, VARIANT* aResult, EXCEPINFO* aExcepInfo,
                       uint32_t* aArgErr) noexcept {
  const TqvdMemberInfo* method = nullptr;
  const TqvdMemberInfo* getter = nullptr;
  const TqvdMemberInfo* putter = nullptr;
  for (const auto& member : aMembers) {
    if (member.Id != aDispId || !member.Thunk)
      continue;
    switch (member.Kind) {
    case TqvdMemberKind::mkMethod:
    case TqvdMemberKind::mkFunction:
      method = &member;
      break;
    case TqvdMemberKind::mkGet:
      getter = &member;
      break;
    case TqvdMemberKind::mkPut:
      putter = &member;
      break;
    case TqvdMemberKind::mkEvent:
      break;
    }
  }
  const TqvdMemberInfo* chosen = nullptr;
  if (aFlags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF))
    chosen = putter;
  else if ((aFlags & DISPATCH_METHOD) && method)
    chosen = method;
  else if (aFlags & (DISPATCH_PROPERTYGET | DISPATCH_METHOD))
    chosen = getter;
  if (!chosen)
    return DISP_E_MEMBERNOTFOUND;

  DISPPARAMS none{nullptr, nullptr, 0, 0};
  // The result slot must hold a valid VARIANT; what it held before is released, not leaked.
  if (aResult)
    VariantClear(aResult);
  HRESULT hr = chosen->Thunk(aSelf, aParams ? aParams : &none, aResult, aArgErr);
  if (Failed(hr) && (hr & 0xFFFF0000) != 0x80020000) {
    // The member itself failed: its error object travels in the exception information.
    if (aExcepInfo) {
      std::string description = TakeErrorDescription();
      FillExcepInfo(aExcepInfo, hr, description.empty() ? HResultText(hr) : description);
    }
    return DISP_E_EXCEPTION;
  }
  return hr;
}

std::string DescribeMembers(const char* aInterfaceName, const GUID& aIid, const char* aBase,
                            std::span<const TqvdMemberInfo> aMembers) {
  bool events = std::string_view(aBase) == "dispinterface";
  std::string text =
      events ? std::string("dispinterface ") + aInterfaceName + " " + GuidToString(aIid) + "\n"
             : std::string("interface ") + aInterfaceName + " : " + aBase + " " + GuidToString(aIid) + "\n";
  for (const auto& member : aMembers) {
    const char* kind = "";
    switch (member.Kind) {
    case TqvdMemberKind::mkGet:
      kind = ", propget";
      break;
    case TqvdMemberKind::mkPut:
      kind = ", propput";
      break;
    default:
      break;
    }
    text += "  [id(" + std::to_string(member.Id) + ")" + kind + "] ";
    text += events ? "void " : "HRESULT ";
    text += member.Name;
    text += member.Params;
    text += member.Kind == TqvdMemberKind::mkFunction || member.Kind == TqvdMemberKind::mkGet
                ? "; // retval last\n"
                : ";\n";
  }
  return text;
}

HRESULT InterfaceFromVariant(const VARIANT& aValue, REFIID aIid, void** aResult) noexcept {
  if (!aResult)
    return E_POINTER;
  *aResult = nullptr;
  const VARIANT* value = &aValue;
  while (value->vt == (VT_BYREF | VT_VARIANT))
    value = value->pvarVal;
  IUnknown* object = nullptr;
  switch (value->vt) {
  case VT_EMPTY:
    return S_OK;
  case VT_DISPATCH:
  case VT_UNKNOWN:
    object = value->punkVal;
    break;
  case VT_BYREF | VT_DISPATCH:
  case VT_BYREF | VT_UNKNOWN:
    object = *value->ppunkVal;
    break;
  default:
    return DISP_E_TYPEMISMATCH;
  }
  if (!object)
    return S_OK;
  return Succeeded(object->QueryInterface(aIid, aResult)) ? S_OK : DISP_E_TYPEMISMATCH;
}

} // namespace qvd::com
