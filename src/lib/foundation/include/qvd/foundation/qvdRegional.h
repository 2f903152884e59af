// qvd foundation: the fixed Brazilian Portuguese regional settings (decimal comma, thousands point,
// dd/mm/yyyy, hh:nn:ss). Nothing here reads the process locale.
#pragma once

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

} // namespace qvd
