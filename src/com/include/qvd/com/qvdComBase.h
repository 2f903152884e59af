// qvd COM runtime: the binary types every library and host meets through (HRESULT, GUID, BSTR, DATE...).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The runtime's own API is visible both where it is defined and where it is used: a class compiled under
// -fvisibility=hidden would otherwise expect its members inside the using library.
#define QVD_COM_API __attribute__((visibility("default")))
/// Marks the entry points a deliverable library exports (everything else is hidden).
#define QVD_EXPORT extern "C" __attribute__((visibility("default")))

namespace qvd::com {

using HRESULT = int32_t;
using ULONG = uint32_t;
using DISPID = int32_t;
using LCID = uint32_t;
using VARTYPE = uint16_t;
using OLECHAR = char16_t;
/// Length-prefixed UTF-16 text; a null BSTR is the empty text. Own it with TqvdBStr.
using BSTR = OLECHAR*;

/// VARIANT_BOOL is its own type so the member tables can tell it from a 16-bit integer: true is -1.
enum VARIANT_BOOL : int16_t { VARIANT_FALSE = 0, VARIANT_TRUE = -1 };
inline VARIANT_BOOL ToVariantBool(bool aValue) {
  return aValue ? VARIANT_TRUE : VARIANT_FALSE;
}

/// OLE Automation date: days since 1899-12-30, fraction = time of day. A struct of one double, so it travels
/// exactly like a double, yet the member tables can tell it from an R8.
struct DATE {
  double Value = 0;
};

constexpr HRESULT MakeHResult(uint32_t aValue) {
  return static_cast<HRESULT>(aValue);
}
constexpr bool Succeeded(HRESULT aHr) {
  return aHr >= 0;
}
constexpr bool Failed(HRESULT aHr) {
  return aHr < 0;
}

#define QVD_HRESULT(aName, aValue, aText) inline constexpr HRESULT aName = MakeHResult(aValue);
#include "qvd/com/qvdHResults.def"
#undef QVD_HRESULT

/// The text of an HRESULT of the runtime's table ("" for others).
QVD_COM_API const char* HResultText(HRESULT aHr) noexcept;

struct GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
  friend constexpr bool operator==(const GUID&, const GUID&) = default;
};
using IID = GUID;
using CLSID = GUID;
using REFIID = const IID&;
using REFCLSID = const CLSID&;

/// Reads "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (braces optional) at compile time or run time.
constexpr bool TryParseGuid(std::string_view aText, GUID& aGuid) {
  if (aText.size() == 38 && aText.front() == '{' && aText.back() == '}')
    aText = aText.substr(1, 36);
  if (aText.size() != 36 || aText[8] != '-' || aText[13] != '-' || aText[18] != '-' || aText[23] != '-')
    return false;
  auto hex = [&](size_t aPos, size_t aCount, uint64_t& aOut) {
    aOut = 0;
    for (size_t i = aPos; i < aPos + aCount; ++i) {
      char c = aText[i];
      int v = c >= '0' && c <= '9'   ? c - '0'
              : c >= 'a' && c <= 'f' ? c - 'a' + 10
              : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                     : -1;
      if (v < 0)
        return false;
      aOut = aOut * 16 + static_cast<uint64_t>(v);
    }
    return true;
  };
  uint64_t v = 0;
  if (!hex(0, 8, v))
    return false;
  aGuid.Data1 = static_cast<uint32_t>(v);
  if (!hex(9, 4, v))
    return false;
  aGuid.Data2 = static_cast<uint16_t>(v);
  if (!hex(14, 4, v))
    return false;
  aGuid.Data3 = static_cast<uint16_t>(v);
  const size_t positions[8] = {19, 21, 24, 26, 28, 30, 32, 34};
  for (size_t i = 0; i < 8; ++i) {
    if (!hex(positions[i], 2, v))
      return false;
    aGuid.Data4[i] = static_cast<uint8_t>(v);
  }
  return true;
}

/// A GUID from a literal; a malformed literal fails the build when used in a constant expression.
consteval GUID MakeGuid(std::string_view aText) {
  GUID guid{};
  if (!TryParseGuid(aText, guid))
    throw "malformed GUID literal";
  return guid;
}

/// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in capitals, as the registry writes it.
QVD_COM_API std::string GuidToString(const GUID& aGuid);

inline constexpr IID IID_NULL{};
inline constexpr IID IID_IUnknown = MakeGuid("{00000000-0000-0000-C000-000000000046}");
inline constexpr IID IID_IDispatch = MakeGuid("{00020400-0000-0000-C000-000000000046}");
inline constexpr IID IID_IClassFactory = MakeGuid("{00000001-0000-0000-C000-000000000046}");
inline constexpr IID IID_IErrorInfo = MakeGuid("{1CF2B120-547D-101B-8E65-08002B2BD119}");
inline constexpr IID IID_ICreateErrorInfo = MakeGuid("{22F03340-547D-101B-8E65-08002B2BD119}");
inline constexpr IID IID_ISupportErrorInfo = MakeGuid("{DF0B3D60-548F-101B-8E65-08002B2BD119}");
inline constexpr IID IID_IConnectionPointContainer = MakeGuid("{B196B284-BAB4-101A-B69C-00AA00341D07}");
inline constexpr IID IID_IConnectionPoint = MakeGuid("{B196B286-BAB4-101A-B69C-00AA00341D07}");
inline constexpr IID IID_IEnumVARIANT = MakeGuid("{00020404-0000-0000-C000-000000000046}");

} // namespace qvd::com
