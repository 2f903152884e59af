// What a built binary offers a host: its dynamic symbols, and the slot of a C++ virtual function in its
// table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <set>
#include <sstream>
#include <string>

namespace qvd::test {

/// The names a shared library exports: the global and weak definitions of its dynamic symbol table (a
/// sanitized build keeps local entries there too, which no other module can bind). Versioned names keep
/// their "@@VERSION".
inline std::set<std::string> DynamicSymbols(const std::string& aLibrary) {
  std::set<std::string> symbols;
  FILE* pipe = ::popen(("nm -D --defined-only --extern-only '" + aLibrary + "'").c_str(), "r");
  if (!pipe)
    return symbols;
  char line[4096];
  while (std::fgets(line, sizeof line, pipe)) {
    std::istringstream fields(line);
    std::string address, kind, name;
    if (fields >> address >> kind >> name)
      symbols.insert(name);
  }
  if (::pclose(pipe) != 0)
    symbols.clear();
  return symbols;
}

/// The slot a C++ virtual function occupies in its class's table: under the Itanium ABI a pointer to a
/// virtual member holds 1 plus the function's offset in the table.
template <class TMember> size_t VtableSlot(TMember aMember) {
  struct {
    uintptr_t Ptr;
    ptrdiff_t Adjust;
  } raw;
  static_assert(sizeof raw == sizeof aMember);
  std::memcpy(&raw, &aMember, sizeof raw);
  return (raw.Ptr - 1) / sizeof(void*);
}

} // namespace qvd::test
