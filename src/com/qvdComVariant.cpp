/*
 * Initialises, releases, copies and converts VARIANT values. A conversion first reads through a
 * by-reference wrapper into a borrowed copy, builds the new value in a local result, and replaces
 * the destination last. Numbers and dates pass through a double on the way, with small local
 * helpers for parsing and printing text and for calendar arithmetic. No state is shared between
 * calls, and failures come back as an HRESULT except in ToText, which throws.
 */
#include "qvd/com/qvdComVariant.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace qvd::com {

// Overwrites the value without releasing it, so a string or object still owned by aValue must go
// through VariantClear instead.
void VariantInit(VARIANT* aValue) noexcept {
  if (!aValue)
    return;
  std::memset(aValue, 0, sizeof(VARIANT));
  aValue->vt = VT_EMPTY;
}

HRESULT VariantClear(VARIANT* aValue) noexcept {
  if (!aValue)
    return E_POINTER;
  // A by-reference VARIANT points at somebody else's variable and owns nothing, so it is only
  // reset.
  if (!(aValue->vt & VT_BYREF)) {
    switch (aValue->vt) {
    case VT_BSTR:
      SysFreeString(aValue->bstrVal);
      break;
    case VT_DISPATCH:
    case VT_UNKNOWN:
      if (aValue->punkVal)
        aValue->punkVal->Release();
      break;
    default:
      break;
    }
  }
  VariantInit(aValue);
  return S_OK;
}

// Makes an independent copy: a string is duplicated and an object gains a reference. A
// by-reference source is copied as the bare pointer, so that copy is usable only while the
// variable it points at exists.
HRESULT VariantCopy(VARIANT* aDest, const VARIANT* aSource) noexcept {
  if (!aDest || !aSource)
    return E_POINTER;
  // Without this test the clear below would free the very value about to be copied.
  if (aDest == aSource)
    return S_OK;
  VariantClear(aDest);
  *aDest = *aSource;
  if (!(aSource->vt & VT_BYREF)) {
    if (aSource->vt == VT_BSTR && aSource->bstrVal) {
      // Copying by stored length keeps null characters inside the string.
      aDest->bstrVal = SysAllocStringLen(aSource->bstrVal, SysStringLen(aSource->bstrVal));
      if (!aDest->bstrVal) {
        // The failed copy is left as VT_EMPTY, so aDest can still be cleared or reused.
        VariantInit(aDest);
        return E_OUTOFMEMORY;
      }
    } else if ((aSource->vt == VT_DISPATCH || aSource->vt == VT_UNKNOWN) && aSource->punkVal) {
      aSource->punkVal->AddRef();
    }
  }
  return S_OK;
}

namespace {

// The value a VARIANT holds, BYREF read through (VT_BYREF|VT_VARIANT included).
VARIANT Dereference(const VARIANT& aValue) {
  // The result borrows the string or object: nothing is duplicated or given a reference here, so
  // the result must not be passed to VariantClear.
  if (!(aValue.vt & VT_BYREF))
    return aValue;
  VARTYPE base = aValue.vt & VT_TYPEMASK;
  // A referenced VARIANT may itself be by reference, hence the recursion. A null inner pointer
  // counts as an empty value.
  if (base == VT_VARIANT)
    return aValue.pvarVal ? Dereference(*aValue.pvarVal) : VARIANT{};
  VARIANT result{};
  result.vt = base;
  switch (base) {
  case VT_I2:
    result.iVal = *aValue.piVal;
    break;
  case VT_I4:
    result.lVal = *aValue.plVal;
    break;
  case VT_R4:
    result.fltVal = *aValue.pfltVal;
    break;
  case VT_R8:
    result.dblVal = *aValue.pdblVal;
    break;
  case VT_DATE:
    result.date = *aValue.pdate;
    break;
  case VT_BOOL:
    result.boolVal = *aValue.pboolVal;
    break;
  case VT_BSTR:
    result.bstrVal = *aValue.pbstrVal;
    break;
  case VT_DISPATCH:
  case VT_UNKNOWN:
    result.punkVal = *aValue.ppunkVal;
    break;
  default:
    // VT_ERROR marks a referenced type that is not supported; VariantChangeType turns it into
    // DISP_E_BADVARTYPE.
    result.vt = VT_ERROR;
    break;
  }
  return result;
}

// Accepts the text only if all of it is a number: "12" passes, while "12 " and "1.5" fail because
// from_chars stops before the end.
bool ParseInteger(std::string_view aText, int64_t& aValue) {
  if (aText.empty())
    return false;
  // from_chars does not take a leading plus sign, so it is stepped over; a lone "+" still fails.
  size_t start = aText[0] == '+' ? 1 : 0;
  auto [end, ec] = std::from_chars(aText.data() + start, aText.data() + aText.size(), aValue);
  return ec == std::errc() && end == aText.data() + aText.size() && start < aText.size();
}

// Same whole-text rule as ParseInteger. from_chars ignores the locale, so the decimal sign is a
// point everywhere, and a number beyond the range of double is refused.
bool ParseDouble(std::string_view aText, double& aValue) {
  if (aText.empty())
    return false;
  size_t start = aText[0] == '+' ? 1 : 0;
  auto [end, ec] = std::from_chars(aText.data() + start, aText.data() + aText.size(), aValue);
  return ec == std::errc() && end == aText.data() + aText.size() && start < aText.size();
}

// Days from 1899-12-30 for a civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // The year is counted from March, which puts the leap day at its end; January and February
  // therefore belong to the year before.
  y -= m <= 2;
  // Rounds down for negative years too: year -1 gives era -1 and year 399 within it, so yoe stays
  // in 0 to 399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // The term (153 * month + 2) / 5 is the number of days before a month counted from March: 0, 31,
  // 61 and so on. For 1899-12-30 the month is 9, giving 275 + 29 = 304.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468 + 25569; // 1970-01-01 is OLE day 25569
}

// The inverse of DaysFromCivil, through the same March-based year. Day 0 becomes 693899, which is
// era 4 and day 109511 within it, then year 299 and day 304, and so 1899-12-30.
void CivilFromDays(int64_t z, int& y, unsigned& m, unsigned& d) {
  z += 719468 - 25569;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // The corrections take out leap days before dividing by 365. Day 1460, the last of the first
  // four years, would otherwise give year 4 instead of 3.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = static_cast<int>(static_cast<int64_t>(yoe) + era * 400 + (m <= 2));
}

// "yyyy-mm-dd", optionally followed by "T" or " " and "hh:nn[:ss]".
bool ParseDate(std::string_view aText, double& aValue) {
  int y, mo, d, h = 0, mi = 0, s = 0;
  char sep = 0;
  // sscanf needs a terminated string, which a string_view does not promise.
  std::string text(aText);
  int n = std::sscanf(text.c_str(), "%4d-%2d-%2d%c%2d:%2d:%2d", &y, &mo, &d, &sep, &h, &mi, &s);
  // Three fields are a date alone, six add hours and minutes, and seven add seconds. Four or five
  // mean a separator or an hour without minutes, which is refused.
  if (n < 3 || (n > 3 && sep != 'T' && sep != ' ') || n == 4 || n == 5)
    return false;
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 59)
    return false;
  double days = static_cast<double>(DaysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)));
  // For "1899-12-29 06:00" days is -1 and time is 0.25, which is stored as -1.25.
  double time = (h * 3600.0 + mi * 60.0 + s) / 86400.0;
  // OLE dates before 1899-12-30 keep the time as a positive fraction after a negative day count.
  aValue = days >= 0 ? days + time : days - time;
  return true;
}

std::string DateText(double aValue) {
  double day = std::trunc(aValue);
  // The fraction is a time of day on either side of day zero: both 1.25 and -1.25 mean 06:00.
  double fraction = std::fabs(aValue - day);
  int64_t seconds = std::llround(fraction * 86400.0);
  // Rounding to whole seconds can fill up the day: 1.999999 rounds to 86400 seconds and becomes
  // midnight of day 2.
  if (seconds >= 86400) {
    seconds -= 86400;
    day += aValue >= 0 ? 1 : -1;
  }
  int y;
  unsigned m, d;
  CivilFromDays(static_cast<int64_t>(day), y, m, d);
  char buffer[40];
  // Midnight is written as a date alone, which ParseDate reads back with a time of zero.
  if (seconds == 0)
    std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02u", y, m, d);
  else
    std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02u %02d:%02d:%02d", y, m, d,
                  static_cast<int>(seconds / 3600), static_cast<int>(seconds / 60 % 60),
                  static_cast<int>(seconds % 60));
  return buffer;
}

// The shortest text that reads back as the same float (0.1f is "0.1", not its double's digits).
std::string FloatText(float aValue) {
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, aValue);
  return ec == std::errc() ? std::string(buffer, end) : std::string();
}

// to_chars without a precision gives the shortest digits that read back as the same double, so
// ParseDouble restores the exact value.
std::string DoubleText(double aValue) {
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, aValue);
  return ec == std::errc() ? std::string(buffer, end) : std::string();
}

// The numeric value of an empty, integer, Boolean, floating or date VARIANT; false for other types.
bool NumberOf(const VARIANT& aValue, double& aNumber) {
  switch (aValue.vt) {
  case VT_EMPTY:
    aNumber = 0;
    return true;
  case VT_I2:
    aNumber = aValue.iVal;
    return true;
  case VT_I4:
    aNumber = aValue.lVal;
    return true;
  case VT_R4:
    aNumber = aValue.fltVal;
    return true;
  case VT_BOOL:
    // A true VARIANT Boolean counts as -1, matching the "-1" that conversion to text gives.
    aNumber = aValue.boolVal ? -1 : 0;
    return true;
  case VT_R8:
    aNumber = aValue.dblVal;
    return true;
  case VT_DATE:
    aNumber = aValue.date;
    return true;
  default:
    return false;
  }
}

} // namespace

// The flags argument is ignored. Strings are parsed in each numeric case, since NumberOf refuses
// them.
HRESULT VariantChangeType(VARIANT* aDest, const VARIANT* aSource, uint16_t, VARTYPE aType) noexcept {
  if (!aDest || !aSource)
    return E_POINTER;
  try {
    const VARIANT source = Dereference(*aSource);
    const VARTYPE from = source.vt;
    if (from == VT_ERROR)
      return DISP_E_BADVARTYPE;
    VARIANT result{};
    result.vt = aType;
    switch (aType) {
    // Asking for VT_VARIANT only removes the by-reference level; the value keeps its own type.
    case VT_VARIANT:
      return VariantCopy(aDest, &source);
    case VT_BSTR: {
      std::string text;
      switch (from) {
      case VT_EMPTY:
        break;
      case VT_BSTR:
        result.bstrVal = SysAllocStringLen(source.bstrVal, SysStringLen(source.bstrVal));
        // A null result is an allocation failure only if there was a string to copy.
        if (source.bstrVal && !result.bstrVal)
          return E_OUTOFMEMORY;
        VariantClear(aDest);
        *aDest = result;
        return S_OK;
      case VT_I2:
        text = std::to_string(source.iVal);
        break;
      case VT_I4:
        text = std::to_string(source.lVal);
        break;
      case VT_R4:
        text = FloatText(source.fltVal);
        break;
      case VT_R8:
        text = DoubleText(source.dblVal);
        break;
      case VT_BOOL:
        text = source.boolVal ? "-1" : "0";
        break;
      case VT_DATE:
        text = DateText(source.date);
        break;
      default:
        return DISP_E_TYPEMISMATCH;
      }
      result.bstrVal = ToBStr(text);
      break;
    }
    case VT_I4: {
      double value = 0;
      if (from == VT_BSTR) {
        int64_t parsed;
        // Text must be a whole number here: "2.5" is a type mismatch, while the double 2.5 is
        // rounded below.
        if (!ParseInteger(FromBStr(source.bstrVal), parsed))
          return DISP_E_TYPEMISMATCH;
        value = static_cast<double>(parsed);
      } else if (!NumberOf(source, value)) {
        return DISP_E_TYPEMISMATCH;
      }
      // Under the default rounding mode halves go to the even neighbour: 2.5 gives 2 and 3.5 gives
      // 4.
      value = std::nearbyint(value);
      // Written as a negated range test so that NaN, for which each comparison is false, is
      // refused before the cast.
      if (!(value >= INT32_MIN && value <= INT32_MAX))
        return DISP_E_OVERFLOW;
      result.lVal = static_cast<int32_t>(value);
      break;
    }
    case VT_R8:
    case VT_DATE: {
      double value = 0;
      if (from == VT_BSTR) {
        std::string text = FromBStr(source.bstrVal);
        // A date may also be given as its day number, so "1.5" means noon on 1899-12-31.
        bool ok = aType == VT_DATE ? (ParseDate(text, value) || ParseDouble(text, value))
                                   : ParseDouble(text, value);
        if (!ok)
          return DISP_E_TYPEMISMATCH;
      } else if (!NumberOf(source, value)) {
        return DISP_E_TYPEMISMATCH;
      }
      // Serves VT_DATE as well, because a date is a double in the same union.
      result.dblVal = value;
      break;
    }
    case VT_R4: {
      double value = 0;
      if (from == VT_BSTR) {
        if (!ParseDouble(FromBStr(source.bstrVal), value))
          return DISP_E_TYPEMISMATCH;
      } else if (!NumberOf(source, value)) {
        return DISP_E_TYPEMISMATCH;
      }
      // Infinity and NaN exist in float and pass through; a finite 1e39 does not fit and
      // overflows.
      if (std::isfinite(value) && std::fabs(value) > std::numeric_limits<float>::max())
        return DISP_E_OVERFLOW;
      result.fltVal = static_cast<float>(value);
      break;
    }
    case VT_BOOL: {
      bool value = false;
      double number = 0;
      if (from == VT_BSTR) {
        std::string text = FromBStr(source.bstrVal);
        std::string lower;
        // Lowers ASCII letters only, so the result does not depend on the locale.
        for (char c : text)
          lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
        if (lower == "true")
          value = true;
        else if (lower == "false")
          value = false;
        else if (ParseDouble(text, number))
          value = number != 0;
        else
          return DISP_E_TYPEMISMATCH;
      } else if (NumberOf(source, number)) {
        value = number != 0;
      } else {
        return DISP_E_TYPEMISMATCH;
      }
      result.boolVal = ToVariantBool(value);
      break;
    }
    case VT_DISPATCH:
    case VT_UNKNOWN: {
      // An empty value converts to a null object reference, not to an error.
      if (from == VT_EMPTY) {
        result.punkVal = nullptr;
        break;
      }
      if (from != VT_DISPATCH && from != VT_UNKNOWN)
        return DISP_E_TYPEMISMATCH;
      if (!source.punkVal) {
        result.punkVal = nullptr;
        break;
      }
      void* object = nullptr;
      if (Failed(
              source.punkVal->QueryInterface(aType == VT_DISPATCH ? IID_IDispatch : IID_IUnknown, &object)))
        return DISP_E_TYPEMISMATCH;
      // The reference obtained from QueryInterface passes to result and then to aDest, so no
      // further AddRef is needed.
      result.punkVal = static_cast<IUnknown*>(object);
      break;
    }
    default:
      return DISP_E_BADVARTYPE;
    }
    // The old value goes only after the new one is complete. A failed conversion that builds into
    // result thus leaves aDest untouched, and source may still borrow from aDest until this point.
    VariantClear(aDest);
    *aDest = result;
    return S_OK;
  } catch (...) {
    // The function is noexcept, so an exception from the string work must end here.
    return E_OUTOFMEMORY;
  }
}

std::string TqvdVariant::ToText() const {
  // The local TqvdVariant owns the converted string. An object has no conversion to text, so
  // calling this on one throws.
  TqvdVariant text;
  if (Failed(VariantChangeType(&text, this, 0, VT_BSTR)))
    throw std::runtime_error("value has no text form");
  return FromBStr(text.bstrVal);
}

} // namespace qvd::com
