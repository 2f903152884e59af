// qvd foundation: libxml2's text (unsigned UTF-8 bytes) as the program's UTF-8 text and back. The only place
// these casts are written; scripts/check-source.sh refuses another Str or X.
#pragma once

#include <string>

#include <libxml/xmlstring.h>

namespace qvd {

/// libxml2's text as UTF-8; a null text is empty.
inline const char* Str(const xmlChar* aText) {
  return aText ? reinterpret_cast<const char*>(aText) : "";
}

/// UTF-8 text as libxml2 takes it.
inline const xmlChar* X(const char* aText) {
  return reinterpret_cast<const xmlChar*>(aText);
}
inline const xmlChar* X(const std::string& aText) {
  return X(aText.c_str());
}

} // namespace qvd
