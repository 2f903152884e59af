// qvd foundation: printf-like formatting of the system's message patterns ("%s", "%d", "%.2f"...).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>

namespace qvd {

/// One value for a pattern placeholder: text, integer or floating point.
class TqvdFormatArg {
public:
  TqvdFormatArg(const char* aValue) : FValue(std::string(aValue ? aValue : "")) {}
  TqvdFormatArg(std::string_view aValue) : FValue(std::string(aValue)) {}
  TqvdFormatArg(const std::string& aValue) : FValue(aValue) {}
  template <class T>
  requires std::is_integral_v<T> TqvdFormatArg(T aValue) : FValue(static_cast<int64_t>(aValue)) {}
  template <class T>
  requires std::is_floating_point_v<T> TqvdFormatArg(T aValue) : FValue(static_cast<double>(aValue)) {}

  const std::variant<std::string, int64_t, double>& Value() const { return FValue; }

private:
  std::variant<std::string, int64_t, double> FValue;
};

using TqvdFormatArgs = std::initializer_list<TqvdFormatArg>;

/// Fills aPattern's placeholders in order: %s, %d, %u, %x, %f, %e, %g, %n, %m and %%, each with optional
/// "-", width and ".precision". Numbers use the fixed pt-BR separators, never the process locale.
/// Throws EqvdFormatError when a placeholder is unknown, lacks a value or does not match its value's kind.
std::string Format(std::string_view aPattern, TqvdFormatArgs aArgs);

} // namespace qvd
