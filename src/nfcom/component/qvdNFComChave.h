// qvd NFCom component, private: the small text tests the fiscal operations share (the key's own,
// ChaveDeArquivo, is the model's).
#pragma once

#include <string>

#include "qvd/foundation/qvdEncoding.h"
#include "qvd/nfcom/qvdNFComUtils.h"

namespace qvd::nfcom {

/// Nothing but blanks, tabs and line breaks.
inline bool EmBranco(const std::string& aText) {
  return aText.find_first_not_of(" \t\r\n") == std::string::npos;
}

/// Every character beyond ASCII written as a decimal character reference ("°" as "&#176;"): the same XML,
/// in a form that no 8-bit code page can change. For element content and attributes only (not CDATA).
inline std::string ReferenciasNumericas(const std::string& aXml) {
  std::string out;
  out.reserve(aXml.size());
  // A document is ASCII but for a few names: its runs go in whole, as a byte at a time cost a send a
  // sixtieth of its time.
  for (size_t at = 0; at < aXml.size();) {
    const size_t run = ::qvd::AsciiRunEnd(aXml, at);
    out.append(aXml, at, run - at);
    if ((at = run) == aXml.size())
      break;
    const size_t start = at;
    const int32_t code = ::qvd::DecodeUtf8Char(aXml, at);
    if (code < 0)
      out += aXml[start]; // not UTF-8: left for the parser to refuse
    else
      out += "&#" + std::to_string(code) + ";";
  }
  return out;
}

} // namespace qvd::nfcom
