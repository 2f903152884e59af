// qvd COM runtime: late binding driven by one member list per interface.
//
// Each interface lists its members once, in a .def file (no include guard), one line per vtable slot:
//   QVD_MEMBER(201, SignXmlById, mkFunction, (BSTR aXml, BSTR aId, BSTR* aResult))
// Kinds: mkMethod (no result), mkFunction (last parameter is [out, retval]), mkGet (get_Name, last parameter
// is the value), mkPut (put_Name, last parameter is the value). Lines are in vtable order; DISPIDs are
// written out and only ever appended. A parameter that carries a secret (a password, a PIN, a token, and a
// getter's value of one) is written with QVD_SECRET before its type:
//   QVD_MEMBER(269, SenhaCertificado, mkPut, (QVD_SECRET BSTR Value))
// It changes nothing in the vtable; the description marks it, and a trace of calls shows a mask in place of
// its value. Including qvdDeclareInterface.h with the list turns it into the
// abstract interface (the vtable), its member table (GetIDsOfNames, Invoke, the text description) and a
// compile-time check that no DISPID or name is repeated.
#pragma once

#include <cstring>
#include <span>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "qvd/com/qvdComError.h"
#include "qvd/com/qvdInterfaces.h"

// Empty in the declarations: the mark lives only in the list's text, which MemberParams reads.
#define QVD_SECRET

namespace qvd::com {

enum class TqvdMemberKind { mkMethod, mkFunction, mkGet, mkPut, mkEvent };

using TqvdInvokeThunk = HRESULT (*)(IDispatch* aSelf, DISPPARAMS* aParams, VARIANT* aResult,
                                    uint32_t* aArgErr);

struct TqvdMemberInfo {
  DISPID Id;
  const char* Name;
  TqvdMemberKind Kind;
  const char* Params;    // the parameter list as written in the member list, for the text description
  TqvdInvokeThunk Thunk; // null for the members of a dispinterface (events)
};

constexpr char AsciiLower(char aChar) {
  return aChar >= 'A' && aChar <= 'Z' ? static_cast<char>(aChar + 32) : aChar;
}
constexpr bool SameNameIgnoringCase(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b)
    if (AsciiLower(*a) != AsciiLower(*b))
      return false;
  return *a == *b;
}

/// A member list is sound when a DISPID is shared only by the get and put of one property, and a name only by
/// entries with the same DISPID.
/// The last entry is the end marker and is not checked.
template <size_t N> constexpr bool CheckMemberTable(const TqvdMemberInfo (&aMembers)[N]) {
  for (size_t i = 0; i + 1 < N; ++i)
    for (size_t j = i + 1; j + 1 < N; ++j) {
      const auto& a = aMembers[i];
      const auto& b = aMembers[j];
      bool sameName = SameNameIgnoringCase(a.Name, b.Name);
      if (a.Id == b.Id) {
        bool propertyPair =
            sameName && ((a.Kind == TqvdMemberKind::mkGet && b.Kind == TqvdMemberKind::mkPut) ||
                         (a.Kind == TqvdMemberKind::mkPut && b.Kind == TqvdMemberKind::mkGet));
        if (!propertyPair)
          return false;
      } else if (sameName) {
        return false;
      }
    }
  return true;
}

// ---- argument marshalling -------------------------------------------------------------------------------

template <class T>
inline constexpr bool IsInterfacePointer =
    std::is_pointer_v<T>&& std::is_base_of_v<IUnknown, std::remove_pointer_t<T>>;

/// The VARTYPE a value type travels as.
template <class T> constexpr VARTYPE VarTypeOf() {
  if constexpr (std::is_same_v<T, BSTR>)
    return VT_BSTR;
  else if constexpr (std::is_same_v<T, int32_t>)
    return VT_I4;
  else if constexpr (std::is_same_v<T, VARIANT_BOOL>)
    return VT_BOOL;
  else if constexpr (std::is_same_v<T, DATE>)
    return VT_DATE;
  else if constexpr (std::is_same_v<T, float>)
    return VT_R4;
  else if constexpr (std::is_same_v<T, double>)
    return VT_R8;
  else if constexpr (std::is_same_v<T, VARIANT>)
    return VT_VARIANT;
  else if constexpr (IsInterfacePointer<T>)
    return std::is_base_of_v<IDispatch, std::remove_pointer_t<T>> ? VT_DISPATCH : VT_UNKNOWN;
  else
    static_assert(sizeof(T) == 0, "type not allowed in a member list");
}

/// The value of a VARIANT as T (conversion done by the caller).
template <class T> T ValueOf(const VARIANT& aValue) {
  if constexpr (std::is_same_v<T, BSTR>)
    return aValue.bstrVal;
  else if constexpr (std::is_same_v<T, int32_t>)
    return aValue.lVal;
  else if constexpr (std::is_same_v<T, VARIANT_BOOL>)
    return aValue.boolVal;
  else if constexpr (std::is_same_v<T, DATE>)
    return DATE{aValue.date};
  else if constexpr (std::is_same_v<T, float>)
    return aValue.fltVal;
  else if constexpr (std::is_same_v<T, double>)
    return aValue.dblVal;
  else
    return static_cast<T>(static_cast<IUnknown*>(aValue.punkVal));
}

/// Moves aValue (owned) into aTarget, which takes over what it owns.
template <class T> void StoreValue(VARIANT& aTarget, T aValue) {
  VariantClear(&aTarget);
  aTarget.vt = VarTypeOf<T>();
  if constexpr (std::is_same_v<T, BSTR>)
    aTarget.bstrVal = aValue;
  else if constexpr (std::is_same_v<T, int32_t>)
    aTarget.lVal = aValue;
  else if constexpr (std::is_same_v<T, VARIANT_BOOL>)
    aTarget.boolVal = aValue;
  else if constexpr (std::is_same_v<T, DATE>)
    aTarget.date = aValue.Value;
  else if constexpr (std::is_same_v<T, float>)
    aTarget.fltVal = aValue;
  else if constexpr (std::is_same_v<T, double>)
    aTarget.dblVal = aValue;
  else if constexpr (std::is_base_of_v<IDispatch, std::remove_pointer_t<T>>)
    aTarget.pdispVal = static_cast<IDispatch*>(aValue);
  else
    aTarget.punkVal = static_cast<IUnknown*>(aValue);
}

/// Converts an argument VARIANT to interface I (DISPATCH or UNKNOWN, BYREF read through); null stays null.
QVD_COM_API HRESULT InterfaceFromVariant(const VARIANT& aValue, REFIID aIid, void** aResult) noexcept;

/// One in-parameter: converted into owned storage, handed to the member, freed afterwards.
template <class T> struct TqvdInArg {
  TqvdVariant Holder;
  // A text that comes as a text is the caller's own, lent to the member for the call as an in-parameter is:
  // a document of megabytes is not copied to be read. (An out-parameter's value comes by reference, and is
  // copied.)
  bool Lent = false;
  BSTR LentText = nullptr;
  HRESULT Load(VARIANT& aArg) {
    if constexpr (std::is_same_v<T, BSTR>) {
      if (aArg.vt == VT_BSTR) {
        Lent = true;
        LentText = aArg.bstrVal;
        return S_OK;
      }
    }
    if constexpr (IsInterfacePointer<T>) {
      IUnknown* object = nullptr;
      HRESULT hr =
          InterfaceFromVariant(aArg, IidOf<std::remove_pointer_t<T>>, reinterpret_cast<void**>(&object));
      if (Failed(hr))
        return hr;
      Holder.vt = VT_UNKNOWN;
      Holder.punkVal = object;
      return S_OK;
    } else {
      return VariantChangeType(&Holder, &aArg, 0, VarTypeOf<T>());
    }
  }
  T Get() {
    if constexpr (std::is_same_v<T, BSTR>)
      if (Lent)
        return LentText;
    return ValueOf<T>(Holder);
  }
  void Store() {}
};

/// One out or in-out parameter (a pointer in the member list): the caller passes it BYREF; the current value
/// is handed in and the member's value written back.
template <class T> struct TqvdOutArg {
  VARIANT* Target = nullptr;
  T Value{};
  TqvdInArg<T> Initial;
  HRESULT Load(VARIANT& aArg) {
    if (!(aArg.vt & VT_BYREF))
      return DISP_E_TYPEMISMATCH;
    VARTYPE base = aArg.vt & VT_TYPEMASK;
    bool fits = base == VT_VARIANT || base == VarTypeOf<T>();
    if constexpr (IsInterfacePointer<T>)
      fits = fits || base == VT_UNKNOWN || base == VT_DISPATCH;
    if (!fits)
      return DISP_E_TYPEMISMATCH;
    Target = &aArg;
    // In-out: the member starts from the caller's current value (conversion reads through BYREF).
    bool hasValue = base != VT_VARIANT || aArg.pvarVal->vt != VT_EMPTY;
    if (hasValue && Succeeded(Initial.Load(aArg))) {
      if constexpr (std::is_same_v<T, BSTR>)
        Value = std::exchange(Initial.Holder.bstrVal, nullptr);
      else if constexpr (IsInterfacePointer<T>)
        Value = static_cast<T>(std::exchange(Initial.Holder.punkVal, nullptr));
      else
        Value = Initial.Get();
      VariantClear(&Initial.Holder);
    }
    return S_OK;
  }
  T* Get() { return &Value; }
  void Store() {
    if ((Target->vt & VT_TYPEMASK) == VT_VARIANT) {
      StoreValue<T>(*Target->pvarVal, Value);
    } else if constexpr (std::is_same_v<T, BSTR>) {
      SysFreeString(*Target->pbstrVal);
      *Target->pbstrVal = Value;
    } else if constexpr (IsInterfacePointer<T>) {
      if (*Target->ppunkVal)
        (*Target->ppunkVal)->Release();
      *Target->ppunkVal = static_cast<IUnknown*>(Value);
    } else if constexpr (std::is_same_v<T, DATE>) {
      *Target->pdate = Value.Value;
    } else {
      *static_cast<T*>(Target->byref) = Value;
    }
    Value = T{};
  }
  ~TqvdOutArg() {
    // Holds a value here only when the member failed or never ran: drop it.
    if constexpr (std::is_same_v<T, BSTR>)
      SysFreeString(Value);
    else if constexpr (IsInterfacePointer<T>) {
      if (Value)
        Value->Release();
    }
  }
};

template <class T>
using TqvdArg = std::conditional_t<std::is_pointer_v<T> && !std::is_same_v<T, BSTR> && !IsInterfacePointer<T>,
                                   TqvdOutArg<std::remove_pointer_t<T>>, TqvdInArg<T>>;

/// Hands the retval slot to the member and moves what it wrote into the result VARIANT.
template <class T> struct TqvdRetVal {
  T Value{};
  T* Get() { return &Value; }
  void Store(VARIANT* aResult) {
    if (aResult)
      StoreValue<T>(*aResult, Value);
    else if constexpr (std::is_same_v<T, BSTR>)
      SysFreeString(Value);
    else if constexpr (IsInterfacePointer<T>) {
      if (Value)
        Value->Release();
    }
    Value = T{};
  }
};

QVD_COM_API HRESULT CheckInvokeShape(TqvdMemberKind aKind, DISPPARAMS* aParams, uint32_t aExpected) noexcept;

template <auto Method, TqvdMemberKind Kind> struct TqvdThunk;

template <class I, class... Args, HRESULT (I::*Method)(Args...), TqvdMemberKind Kind>
struct TqvdThunk<Method, Kind> {
  static constexpr bool HasRetVal = Kind == TqvdMemberKind::mkFunction || Kind == TqvdMemberKind::mkGet;
  static constexpr uint32_t ArgCount = sizeof...(Args) - (HasRetVal ? 1 : 0);

  static HRESULT Invoke(IDispatch* aSelf, DISPPARAMS* aParams, VARIANT* aResult, uint32_t* aArgErr) {
    HRESULT hr = CheckInvokeShape(Kind, aParams, ArgCount);
    if (Failed(hr))
      return hr;
    return Call(static_cast<I*>(aSelf), aParams, aResult, aArgErr, std::index_sequence_for<Args...>{});
  }

private:
  template <size_t... K>
  static HRESULT Call(I* aSelf, DISPPARAMS* aParams, VARIANT* aResult, uint32_t* aArgErr,
                      std::index_sequence<K...>) {
    using TTypes = std::tuple<Args...>;
    if constexpr (HasRetVal) {
      using TRet = std::remove_pointer_t<std::tuple_element_t<sizeof...(Args) - 1, TTypes>>;
      return CallWith<TRet>(aSelf, aParams, aResult, aArgErr,
                            std::make_index_sequence<sizeof...(Args) - 1>{});
    } else {
      return CallWith<void>(aSelf, aParams, aResult, aArgErr, std::index_sequence<K...>{});
    }
  }

  template <class TRet, size_t... K>
  static HRESULT CallWith(I* aSelf, DISPPARAMS* aParams, VARIANT* aResult, uint32_t* aArgErr,
                          std::index_sequence<K...>) {
    using TTypes = std::tuple<Args...>;
    std::tuple<TqvdArg<std::tuple_element_t<K, TTypes>>...> args;
    HRESULT hr = S_OK;
    // rgvarg holds the arguments in reverse order.
    ((Succeeded(hr) ? (hr = std::get<K>(args).Load(aParams->rgvarg[aParams->cArgs - 1 - K]),
                       Failed(hr) && aArgErr ? (*aArgErr = aParams->cArgs - 1 - K, 0) : 0)
                    : 0),
     ...);
    if (Failed(hr))
      return hr;
    if constexpr (std::is_void_v<TRet>) {
      hr = (aSelf->*Method)(std::get<K>(args).Get()...);
      if (Succeeded(hr))
        (std::get<K>(args).Store(), ...);
    } else {
      TqvdRetVal<TRet> ret;
      hr = (aSelf->*Method)(std::get<K>(args).Get()..., ret.Get());
      if (Succeeded(hr)) {
        (std::get<K>(args).Store(), ...);
        ret.Store(aResult);
      }
    }
    return hr;
  }
};

// ---- the IDispatch side of an object ---------------------------------------------------------------------

// The dispatch layer's own failures (an unknown name, a wrong call, an argument of the wrong type) keep their
// DISP_E_* result and also leave the thread's error object, whose description says what was wrong and where
// ("Type mismatch: argument 2 (aLength) of Czro"). EXCEPINFO is filled only for DISP_E_EXCEPTION, the failure
// of the member itself.

/// GetIDsOfNames over a member table: the first name ignoring case; parameter names are not offered.
QVD_COM_API HRESULT DispatchGetIDsOfNames(const char* aInterfaceName,
                                          std::span<const TqvdMemberInfo> aMembers, OLECHAR** aNames,
                                          uint32_t aCount, DISPID* aDispIds) noexcept;
/// Invoke over a member table: picks the entry by DISPID and call kind, runs its thunk, and turns a failing
/// member into DISP_E_EXCEPTION with the thread's error object in aExcepInfo. For an argument that cannot be
/// converted, aArgErr receives its index in DISPPARAMS (last argument first).
QVD_COM_API HRESULT DispatchInvoke(const char* aInterfaceName, std::span<const TqvdMemberInfo> aMembers,
                                   IDispatch* aSelf, DISPID aDispId, uint16_t aFlags, DISPPARAMS* aParams,
                                   VARIANT* aResult, EXCEPINFO* aExcepInfo, uint32_t* aArgErr) noexcept;

/// One parameter of a member, as its list writes it: the type ("BSTR", "int32_t*", "IStrings**", namespaces
/// dropped), the name, and whether the list marks it QVD_SECRET.
struct TqvdParamInfo {
  std::string Type;
  std::string Name;
  bool Secret = false;
};
/// The parameters of a member in declaration order (a function's and a getter's result last).
QVD_COM_API std::vector<TqvdParamInfo> MemberParams(const TqvdMemberInfo& aMember);
/// What a trace of calls shows in place of a secret value.
inline constexpr const char* cSecretMask = "***";

/// The text type description of one interface ("[id(201)] HRESULT SignXmlById(BSTR aXml, ...);" per member).
QVD_COM_API std::string DescribeMembers(const char* aInterfaceName, const GUID& aIid, const char* aBase,
                                        std::span<const TqvdMemberInfo> aMembers);

template <class I> std::string DescribeInterface() {
  return DescribeMembers(I::InterfaceName, I::Iid, I::BaseName, I::MemberTable());
}

#define QVD_SLOT_mkMethod(aName) aName
#define QVD_SLOT_mkFunction(aName) aName
#define QVD_SLOT_mkGet(aName) get_##aName
#define QVD_SLOT_mkPut(aName) put_##aName
#define QVD_STRINGIZE_(x) #x
#define QVD_STRINGIZE(x) QVD_STRINGIZE_(x)

} // namespace qvd::com
