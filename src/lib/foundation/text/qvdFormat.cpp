/*
 * Builds text from a pattern with percent placeholders, writing numbers the Brazilian way. Format
 * walks the pattern once and takes the arguments in order, one for each placeholder other than a
 * doubled percent sign. FixedText and GroupThousands produce the fixed-point forms, and a
 * malformed pattern, a missing argument or one of the wrong type ends in FormatFailure.
 */
#include "qvd/foundation/qvdFormat.h"

#include <cmath>
#include <cstdio>

#include "qvd/foundation/qvdException.h"

namespace qvd {
namespace {

[[noreturn]] void FormatFailure(std::string_view aPattern) {
  // Not through CreateFmt: a failure here must not recurse into Format.
  throw EqvdFormatError("Format '" + std::string(aPattern) + "' invalid or incompatible with argument");
}

// Groups the integral digits by thousands with the pt-BR point.
std::string GroupThousands(const std::string& aDigits) {
  std::string result;
  const size_t n = aDigits.size();
  for (size_t i = 0; i < n; ++i) {
    if (i > 0 && (n - i) % 3 == 0)
      result += '.';
    result += aDigits[i];
  }
  return result;
}

// Formats the absolute value first and adds the sign last, so that grouping sees digits only and a
// value rounded to zero keeps no sign: -0.001 with two places gives "0,00".
std::string FixedText(double aValue, int aPrecision, bool aGrouped) {
  char buffer[512];
  // Rounds the binary value directly, unlike FormatFloatBR: 1.005 with two places gives 1,00 here
  // and 1,01 there.
  std::snprintf(buffer, sizeof buffer, "%.*f", aPrecision, std::fabs(aValue));
  std::string text = buffer;
  std::string intPart = text, fracPart;
  if (auto dot = text.find('.'); dot != std::string::npos) {
    intPart = text.substr(0, dot);
    fracPart = text.substr(dot + 1);
  }
  std::string result = aGrouped ? GroupThousands(intPart) : intPart;
  if (!fracPart.empty())
    result += ',' + fracPart;
  if (std::signbit(aValue) && result.find_first_not_of("0.,") != std::string::npos)
    result.insert(result.begin(), '-');
  return result;
}

} // namespace

// A placeholder is '%', an optional '-', a width, a '.' with a precision, then a type letter in
// either case. Arguments left over at the end are ignored.
std::string Format(std::string_view aPattern, TqvdFormatArgs aArgs) {
  std::string out;
  auto arg = aArgs.begin();
  for (size_t i = 0; i < aPattern.size(); ++i) {
    char c = aPattern[i];
    if (c != '%') {
      out += c;
      continue;
    }
    if (++i >= aPattern.size())
      FormatFailure(aPattern);
    if (aPattern[i] == '%') {
      out += '%';
      continue;
    }
    bool leftAlign = false;
    if (aPattern[i] == '-') {
      leftAlign = true;
      ++i;
    }
    size_t width = 0;
    while (i < aPattern.size() && aPattern[i] >= '0' && aPattern[i] <= '9')
      width = width * 10 + static_cast<size_t>(aPattern[i++] - '0');
    // -1 means that no precision was given, which differs from an explicit ".0": the float types
    // then use their own defaults.
    int precision = -1;
    if (i < aPattern.size() && aPattern[i] == '.') {
      precision = 0;
      ++i;
      while (i < aPattern.size() && aPattern[i] >= '0' && aPattern[i] <= '9')
        precision = precision * 10 + (aPattern[i++] - '0');
    }
    if (i >= aPattern.size() || arg == aArgs.end())
      FormatFailure(aPattern);
    const auto& value = arg->Value();
    ++arg;
    std::string piece;
    switch (std::tolower(static_cast<unsigned char>(aPattern[i]))) {
    case 's':
      if (!std::holds_alternative<std::string>(value))
        FormatFailure(aPattern);
      piece = std::get<std::string>(value);
      // Precision and width both count bytes, not characters.
      if (precision >= 0 && piece.size() > static_cast<size_t>(precision))
        piece.resize(static_cast<size_t>(precision));
      break;
    case 'd':
    case 'u': {
      if (!std::holds_alternative<int64_t>(value))
        FormatFailure(aPattern);
      int64_t v = std::get<int64_t>(value);
      // Negating after the cast to unsigned keeps the lowest int64_t value well defined.
      std::string digits = std::to_string(v < 0 ? -static_cast<uint64_t>(v) : static_cast<uint64_t>(v));
      // Precision sets a minimum of digits, and the sign comes on top: -7 with "%.3d" gives
      // "-007".
      if (precision > 0 && digits.size() < static_cast<size_t>(precision))
        digits.insert(0, static_cast<size_t>(precision) - digits.size(), '0');
      piece = (v < 0 ? "-" : "") + digits;
      break;
    }
    case 'x': {
      if (!std::holds_alternative<int64_t>(value))
        FormatFailure(aPattern);
      char buffer[32];
      // A negative number prints as its 64-bit two's complement, so -1 gives sixteen F's.
      std::snprintf(buffer, sizeof buffer, "%llX", static_cast<unsigned long long>(std::get<int64_t>(value)));
      piece = buffer;
      if (precision > 0 && piece.size() < static_cast<size_t>(precision))
        piece.insert(0, static_cast<size_t>(precision) - piece.size(), '0');
      break;
    }
    case 'f':
    case 'n':
    case 'm':
    case 'e':
    case 'g': {
      // Only a double is accepted here; an integer argument is not converted and fails.
      double v;
      if (std::holds_alternative<double>(value))
        v = std::get<double>(value);
      else
        FormatFailure(aPattern);
      char kind = static_cast<char>(std::tolower(static_cast<unsigned char>(aPattern[i])));
      if (kind == 'f')
        piece = FixedText(v, precision < 0 ? 2 : precision, false);
      else if (kind == 'n')
        piece = FixedText(v, precision < 0 ? 2 : precision, true);
      else if (kind == 'm')
        piece = "R$ " + FixedText(v, precision < 0 ? 2 : precision, true);
      else {
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, kind == 'e' ? "%.*E" : "%.*G", precision < 0 ? 15 : precision,
                      v);
        piece = buffer;
        // The C format writes a point, and these two types have no grouping, so each point is the
        // decimal one.
        for (auto& ch : piece)
          if (ch == '.')
            ch = ',';
      }
      break;
    }
    default:
      FormatFailure(aPattern);
    }
    if (piece.size() < width)
      piece.insert(leftAlign ? piece.end() : piece.begin(), width - piece.size(), ' ');
    out += piece;
  }
  return out;
}

} // namespace qvd
