// qvd COM runtime: property accessors. A property's get_ and put_ members read and write a value of the
// object's own side (a text, a Boolean, an integer, a date) through one family, so every library converts and
// reports failures the same way:
//   QVD_PROPERTY(THttpSettings, Proxy, BSTR, Http().GetProxy(), Http().SetProxy)
// defines get_Proxy (the expression, converted to the COM type) and put_Proxy (the setter, called with the
// COM value converted to the object's type). Both run under SafeCallFrom with the class's ErrorOrigin() (the
// engine's convention unless the class declares its own) and hold the class's PropertyLock() around the read
// or the write; a text result is cleared first.
#pragma once

#include <string>
#include <utility>

#include "qvd/com/qvdComError.h"
#include "qvd/com/qvdComString.h"

namespace qvd::com {

/// How a property's COM type meets the object's type: To for a get, From for a put.
template <class T> struct TqvdPropertyValue;

template <> struct TqvdPropertyValue<BSTR> {
  static BSTR To(std::string_view aValue) { return ToBStr(aValue); }
  static std::string From(BSTR aValue) { return FromBStr(aValue); }
};

/// Any non-zero value from the client counts as true.
template <> struct TqvdPropertyValue<VARIANT_BOOL> {
  static VARIANT_BOOL To(bool aValue) { return ToVariantBool(aValue); }
  static bool From(VARIANT_BOOL aValue) { return aValue != VARIANT_FALSE; }
};

template <> struct TqvdPropertyValue<int32_t> {
  template <class TInteger> static int32_t To(TInteger aValue) { return static_cast<int32_t>(aValue); }
  static int32_t From(int32_t aValue) { return aValue; }
};

template <> struct TqvdPropertyValue<DATE> {
  static DATE To(double aValue) { return DATE{aValue}; }
  static double From(DATE aValue) { return aValue.Value; }
};

/// Body of a get_ member: aRead() converted to T into *aValue.
template <class T, class TRead>
HRESULT GetProperty(const TqvdErrorOrigin& aOrigin, T* aValue, TRead&& aRead) noexcept {
  auto body = [&] { *aValue = TqvdPropertyValue<T>::To(aRead()); };
  if constexpr (std::is_same_v<T, BSTR>)
    return SafeCallFrom(aOrigin, body, aValue);
  else
    return SafeCallFrom(aOrigin, body);
}

/// Body of a put_ member: aWrite called with aValue converted to the object's type.
template <class T, class TWrite>
HRESULT PutProperty(const TqvdErrorOrigin& aOrigin, T aValue, TWrite&& aWrite) noexcept {
  return SafeCallFrom(aOrigin, [&] { aWrite(TqvdPropertyValue<T>::From(aValue)); });
}

} // namespace qvd::com

/// Defines aClass::get_aName from the expression aRead.
#define QVD_PROPERTY_GET(aClass, aName, aType, aRead)                                                        \
  ::qvd::com::HRESULT aClass::get_##aName(aType* Value) {                                                    \
    return ::qvd::com::GetProperty(ErrorOrigin(), Value, [&] {                                               \
      const auto guard = PropertyLock();                                                                     \
      return aRead;                                                                                          \
    });                                                                                                      \
  }
/// Defines aClass::put_aName, which passes the converted value to the callable expression aWrite.
#define QVD_PROPERTY_PUT(aClass, aName, aType, aWrite)                                                       \
  ::qvd::com::HRESULT aClass::put_##aName(aType Value) {                                                     \
    return ::qvd::com::PutProperty(ErrorOrigin(), Value, [&](auto&& aNew) {                                  \
      const auto guard = PropertyLock();                                                                     \
      aWrite(std::forward<decltype(aNew)>(aNew));                                                            \
    });                                                                                                      \
  }
/// Defines both accessors of a read-write property.
#define QVD_PROPERTY(aClass, aName, aType, aRead, aWrite)                                                    \
  QVD_PROPERTY_GET(aClass, aName, aType, aRead)                                                              \
  QVD_PROPERTY_PUT(aClass, aName, aType, aWrite)
