// qvd foundation: base64 (RFC 4648 alphabet, "=" padding).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qvd {

/// Encodes aBytes. With aLineLength > 0 a CRLF is written after every aLineLength output characters
/// (never after the last line).
std::string Base64Encode(std::string_view aBytes, size_t aLineLength = 0);

/// Decodes aText, skipping any whitespace (line breaks of wrapped text). Padding may be omitted.
/// Throws EqvdException on a character outside the alphabet, a misplaced "=" or a truncated group.
std::string Base64Decode(std::string_view aText);

} // namespace qvd
