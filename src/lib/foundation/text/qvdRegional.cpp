/*
 * Writes and reads numbers and dates in Brazilian form, and decimals in the form XML Schema uses.
 * Both number writers, FormatFloatBR and FloatToXsdDecimal, take their rounded digits from
 * FixedDigits and then add separators or trim zeros. Both readers go through ParseDecimal, with a
 * different separator and exponent rule. FormatDateTimeBR splits the date once and then interprets
 * its pattern letter by letter.
 */
#include "qvd/foundation/qvdRegional.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "qvd/foundation/qvdClock.h"
#include "qvd/foundation/qvdException.h"
#include "qvd/foundation/qvdStrUtils.h"

namespace qvd {
namespace {

// Indexed directly by DayOfWeek, so 0 has to be Sunday and 6 Saturday. The long names follow the
// same order.
constexpr const char* kShortDayNames[] = {"dom", "seg", "ter", "qua", "qui", "sex", "sáb"};
constexpr const char* kLongDayNames[] = {"domingo",      "segunda-feira", "terça-feira", "quarta-feira",
                                         "quinta-feira", "sexta-feira",   "sábado"};
constexpr const char* kShortMonthNames[] = {"jan", "fev", "mar", "abr", "mai", "jun",
                                            "jul", "ago", "set", "out", "nov", "dez"};
constexpr const char* kLongMonthNames[] = {"janeiro",  "fevereiro", "março",    "abril",
                                           "maio",     "junho",     "julho",    "agosto",
                                           "setembro", "outubro",   "novembro", "dezembro"};

std::string Pad(int aValue, int aWidth) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%0*d", aWidth, aValue);
  return buf;
}

// Counts how often the character at pos repeats from there, ignoring case, so "Dd" is a run of
// two. pos must lie inside s.
size_t RunLength(std::string_view s, size_t pos) {
  const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(s[pos])));
  size_t n = 0;
  while (pos + n < s.size() && std::tolower(static_cast<unsigned char>(s[pos + n])) == c)
    ++n;
  return n;
}

// Digits of |aValue| with aDecimals places, rounded the way the original runtime does: first to 15
// significant digits, then half away from zero. Plain binary rounding would print 1234,5 as "1234".
std::string FixedDigits(double aValue, int aDecimals) {
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(aValue), std::chars_format::scientific, 14);
  const std::string_view sci(buf, res.ptr - buf);
  const size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e))
    if (c != '.')
      digits += c;
  int exponent = 0;
  // from_chars does not accept a leading '+', so it is stepped over; a '-' is read as part of the
  // number.
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exponent);
  // digits = d0 d1 d2 ... with value d0.d1d2... * 10^exponent; place the point exponent+1 digits in.
  int pointAt = exponent + 1;
  // A value below 1 gets leading zeros until one digit stands before the point: 0.05 has exponent
  // -2, so pointAt is -1 and two zeros go in front, making 005 with the point after the first
  // digit.
  if (pointAt <= 0) {
    digits.insert(0, static_cast<size_t>(1 - pointAt), '0');
    pointAt = 1;
  }
  const size_t keep = static_cast<size_t>(pointAt + aDecimals);
  if (digits.size() < keep)
    digits.append(keep - digits.size(), '0');
  const bool roundUp = digits.size() > keep && digits[keep] >= '5';
  digits.resize(keep);
  if (roundUp) {
    // The carry runs left through the nines. If it leaves the front, a new digit is added and the
    // point moves with it: 9.99 with one decimal keeps 99, turns to 00, then 100, and ends as
    // 10.0.
    size_t i = keep;
    while (i > 0 && digits[i - 1] == '9')
      digits[--i] = '0';
    if (i == 0) {
      digits.insert(0, "1");
      ++pointAt;
    } else {
      ++digits[i - 1];
    }
  }
  std::string out = digits.substr(0, static_cast<size_t>(pointAt));
  const size_t nz = out.find_first_not_of('0');
  out = nz == std::string::npos ? "0" : out.substr(nz);
  if (aDecimals > 0)
    out += "." + digits.substr(static_cast<size_t>(pointAt));
  return out;
}

} // namespace

std::string FormatFloatBR(double aValue, int aDecimals, bool aThousands) {
  // Out-of-range places are clamped to 0 to 18 rather than refused, and an infinity or NaN prints
  // as zero; FixedDigits depends on both.
  if (aDecimals < 0)
    aDecimals = 0;
  if (aDecimals > 18)
    aDecimals = 18;
  if (!std::isfinite(aValue))
    aValue = 0;
  const std::string text = FixedDigits(aValue, aDecimals);
  std::string sign;
  // A value that rounds to zero prints without its sign, as the original runtime does.
  if (aValue < 0 && text.find_first_not_of("0.") != std::string::npos)
    sign = "-";
  // Without decimals there is no point, and substr with npos then takes the whole text as the
  // integer part.
  const size_t dot = text.find('.');
  const std::string_view intPart = std::string_view(text).substr(0, dot);
  std::string out = sign;
  for (size_t i = 0; i < intPart.size(); ++i) {
    if (aThousands && i > 0 && (intPart.size() - i) % 3 == 0)
      out += kThousandSeparator;
    out += intPart[i];
  }
  if (dot != std::string::npos) {
    out += kDecimalSeparator;
    out += text.substr(dot + 1);
  }
  return out;
}

// Pattern letters count in either case, and the length of a run picks the form. An "m" run means
// minutes after an hour and months elsewhere: in "dd/mm/yyyy hh:mm" the first is the month, the
// second the minutes.
std::string FormatDateTimeBR(std::string_view aPattern, double aDateTime) {
  const TqvdDateTimeParts p = DecodeDateTime(aDateTime);
  std::string out;
  bool lastWasHour = false;
  size_t i = 0;
  while (i < aPattern.size()) {
    const char c = aPattern[i];
    const char lc = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (c == '\'' || c == '"') {
      // Quoted text is copied without its quotes, and a quote that is never closed runs to the end
      // of the pattern. lastWasHour is left as it was, so "hh'h'mm" still reads as minutes.
      const size_t end = aPattern.find(c, i + 1);
      const size_t stop = end == std::string_view::npos ? aPattern.size() : end;
      out += aPattern.substr(i + 1, stop - i - 1);
      i = stop == aPattern.size() ? stop : stop + 1;
      continue;
    }
    const size_t n = RunLength(aPattern, i);
    switch (lc) {
    case 'd':
      if (n == 1)
        out += std::to_string(p.Day);
      else if (n == 2)
        out += Pad(p.Day, 2);
      else if (n == 3)
        out += kShortDayNames[p.DayOfWeek];
      else
        out += kLongDayNames[p.DayOfWeek];
      // At most four letters are consumed, so a fifth "d" starts a new field and prints the day
      // number.
      i += std::min<size_t>(n, 4);
      lastWasHour = false;
      continue;
    case 'm':
      // Three or more letters give a month name even right after an hour.
      if (lastWasHour && n <= 2) {
        out += n == 1 ? std::to_string(p.Minute) : Pad(p.Minute, 2);
      } else if (n == 1) {
        out += std::to_string(p.Month);
      } else if (n == 2) {
        out += Pad(p.Month, 2);
      } else if (n == 3) {
        out += kShortMonthNames[p.Month - 1];
      } else {
        out += kLongMonthNames[p.Month - 1];
      }
      i += std::min<size_t>(n, 4);
      lastWasHour = false;
      continue;
    case 'y':
      // One or two letters give the last two digits of the year, a longer run gives four, and the
      // whole run is consumed.
      out += n <= 2 ? Pad(p.Year % 100, 2) : Pad(p.Year, 4);
      i += n;
      lastWasHour = false;
      continue;
    case 'h':
      out += n == 1 ? std::to_string(p.Hour) : Pad(p.Hour, 2);
      i += std::min<size_t>(n, 2);
      lastWasHour = true;
      continue;
    case 'n':
      out += n == 1 ? std::to_string(p.Minute) : Pad(p.Minute, 2);
      i += std::min<size_t>(n, 2);
      lastWasHour = false;
      continue;
    case 's':
      out += n == 1 ? std::to_string(p.Second) : Pad(p.Second, 2);
      i += std::min<size_t>(n, 2);
      lastWasHour = false;
      continue;
    case 'z':
      out += n >= 3 ? Pad(p.MilliSecond, 3) : std::to_string(p.MilliSecond);
      // A run shorter than three is consumed one letter at a time, so "zz" prints the milliseconds
      // twice.
      i += n >= 3 ? 3 : 1;
      lastWasHour = false;
      continue;
    default:
      // "/" and ":" are the fixed separators, which are themselves; a blank keeps "hh mm" reading as minutes.
      out += c;
      ++i;
      if (c != ':' && c != ' ')
        lastWasHour = false;
    }
  }
  return out;
}

namespace {

// "[sign]digits[separator digits]", then an exponent when aExponent allows one, blanks around; the C form of
// the number, checked by hand first so no leniency of the parser (hex, inf, nan) applies.
std::optional<double> ParseDecimal(std::string_view aText, char aSeparator, bool aExponent) {
  aText = TrimChars(aText, kWhiteSpace);
  std::string c;
  size_t i = 0;
  if (i < aText.size() && (aText[i] == '+' || aText[i] == '-'))
    c += aText[i++];
  // Counts digits on both sides of the separator together, so "5," and ",5" are accepted while a
  // lone separator is not.
  size_t digits = 0;
  while (i < aText.size() && std::isdigit(static_cast<unsigned char>(aText[i])))
    c += aText[i++], ++digits;
  if (i < aText.size() && aText[i] == aSeparator) {
    c += '.';
    ++i;
    while (i < aText.size() && std::isdigit(static_cast<unsigned char>(aText[i])))
      c += aText[i++], ++digits;
  }
  if (digits == 0)
    return std::nullopt;
  if (aExponent && i < aText.size() && (aText[i] == 'e' || aText[i] == 'E')) {
    c += 'e';
    ++i;
    if (i < aText.size() && (aText[i] == '+' || aText[i] == '-'))
      c += aText[i++];
    size_t expDigits = 0;
    while (i < aText.size() && std::isdigit(static_cast<unsigned char>(aText[i])))
      c += aText[i++], ++expDigits;
    if (expDigits == 0)
      return std::nullopt;
  }
  // Anything left over makes the whole text invalid. This is what refuses "1.234,5" when the
  // separator is ',': thousands points are not understood.
  if (i != aText.size())
    return std::nullopt;
  double v = 0;
  // c holds at least one digit here, so c[0] exists. The '+' is skipped because from_chars refuses
  // it; a number too large for a double comes back as an error and yields nullopt.
  const auto res = std::from_chars(c.data() + (c[0] == '+' ? 1 : 0), c.data() + c.size(), v);
  if (res.ec != std::errc() || !std::isfinite(v))
    return std::nullopt;
  return v;
}

} // namespace

// Accepts an exponent and a decimal comma, and throws where TryXsdDecimalToFloat would return
// nullopt.
double StrToFloatBR(std::string_view aText) {
  if (const std::optional<double> value = ParseDecimal(aText, kDecimalSeparator, true))
    return *value;
  throw EqvdCheckParams::CreateFmt("'%s' não é um valor de ponto flutuante válido", {std::string(aText)});
}

// Writes up to aMaxDecimals places and drops trailing zeros down to aMinDecimals: 1234.5 with 2
// and 4 starts as 1234.5000 and ends as 1234.50. A non-finite value throws, as FixedDigits cannot
// take one.
std::string FloatToXsdDecimal(double aValue, int aMinDecimals, int aMaxDecimals) {
  if (!std::isfinite(aValue))
    throw EqvdCheckParams::CreateFmt("'%s' is not a valid floating point value", {std::to_string(aValue)});
  // Without a count of places, 18 of them hold every digit of the 15 significant ones an amount can need.
  const int places = std::clamp(aMaxDecimals < 0 ? 18 : aMaxDecimals, 0, 18);
  // The maximum wins when the minimum asks for more places.
  const int kept = std::clamp(aMinDecimals, 0, places);
  std::string text = FixedDigits(aValue, places);
  const size_t dot = text.find('.');
  // Zeros are trimmed only behind a point; without this test, 100 with no places would lose its
  // integer zeros.
  if (dot != std::string::npos) {
    size_t end = text.size();
    while (end > dot + 1 + static_cast<size_t>(kept) && text[end - 1] == '0')
      --end;
    // When no decimals remain the point goes too, so 2 is written "2" and not "2.".
    if (end == dot + 1)
      --end;
    text.resize(end);
  }
  // A value that rounds to zero is written without its sign, as FormatFloatBR does.
  if (aValue < 0 && text.find_first_not_of("0.") != std::string::npos)
    text.insert(0, "-");
  return text;
}

// An exponent makes the text invalid here, so "1e5" gives nullopt.
std::optional<double> TryXsdDecimalToFloat(std::string_view aText) {
  return ParseDecimal(aText, '.', false);
}

} // namespace qvd
