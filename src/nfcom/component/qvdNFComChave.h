// qvd NFCom component, private: the small text tests the fiscal operations share.
#pragma once

#include <cctype>
#include <string>

namespace qvd::nfcom {

/// A document key fit to name a file: exactly 44 ASCII digits.
inline bool ChaveDeArquivo(const std::string& aKey) {
  return aKey.size() == 44 && aKey.find_first_not_of("0123456789") == std::string::npos;
}

/// ASCII letters in lower case, every other byte as it is (positions stay those of the original).
inline std::string Minusculas(std::string aText) {
  for (char& c : aText)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return aText;
}

/// Nothing but blanks, tabs and line breaks.
inline bool EmBranco(const std::string& aText) {
  return aText.find_first_not_of(" \t\r\n") == std::string::npos;
}

} // namespace qvd::nfcom
