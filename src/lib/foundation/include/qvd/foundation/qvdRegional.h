// qvd foundation: the fixed Brazilian Portuguese regional settings (decimal comma, thousands point,
// dd/mm/yyyy, hh:nn:ss), and the XML schema's decimal form beside them. Nothing here reads the process
// locale.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qvd {

inline constexpr char kDecimalSeparator = ',';
inline constexpr char kThousandSeparator = '.';

/// aValue rounded to aDecimals (0..18) places: "1.234,50" (or "1234,50" without thousands).
std::string FormatFloatBR(double aValue, int aDecimals, bool aThousands = true);

/// Formats a TDateTime (days since 1899-12-30) with a Delphi-style pattern: d dd ddd dddd, m mm mmm mmmm
/// (minutes when right after an hour), yy yyyy, h hh, n nn, s ss, z zzz, "/" and ":" as the fixed separators,
/// text in '...' or "..." copied as it is; any other character is copied.
std::string FormatDateTimeBR(std::string_view aPattern, double aDateTime);

/// Reads a number written with a decimal comma ("1234,5", "-0,25", "1,5E3"); blanks around it are allowed,
/// thousands points are not. Throws EqvdCheckParams on any other text.
double StrToFloatBR(std::string_view aText);

/// aValue in the XML schema's decimal form (a point, no thousands, no exponent), rounded as FormatFloatBR
/// rounds to aMaxDecimals places, with trailing zeros dropped down to aMinDecimals places: (1.5, 2, 4) gives
/// "1.50", (0.12345, 2, 4) "0.1235", (7, 0, 2) "7". A negative aMaxDecimals: the places the value's 15
/// significant digits need ((0.1 + 0.2, 0, -1) gives "0.3"). Throws EqvdCheckParams "'x' is not a valid
/// floating point value" for an infinite or NaN value.
std::string FloatToXsdDecimal(double aValue, int aMinDecimals, int aMaxDecimals);

/// A number in the XML schema's decimal form ("-12", "111.54", "1.", ".5"; blanks around it allowed);
/// nothing for any other text (a decimal comma, an exponent).
std::optional<double> TryXsdDecimalToFloat(std::string_view aText);

} // namespace qvd
