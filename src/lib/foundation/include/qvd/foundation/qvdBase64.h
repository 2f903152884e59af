// qvd foundation: base64 (RFC 4648), the one codec. Decoding states how it treats what is not a whole group
// of the alphabet, because the callers' rules differ there and nowhere else.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qvd {

/// What the decoder does with a character outside the alphabet (neither a letter of it nor "=").
enum class TqvdBase64Foreign {
  bfError, // blanks (line breaks of wrapped text) are skipped; any other character throws
  bfSkip,  // skipped, blanks included
  bfZero   // counts as "A" (value 0), blanks included
};

/// How the decoder reads the groups of four characters.
enum class TqvdBase64Groups {
  bgStrict, // the last group may omit its padding; a lone character, a misplaced "=" or too much padding
            // throws
  bgWhole   // only whole groups count (characters after the last one are ignored); "=" counts as "A", and in
            // the last group "==" at its end leaves one byte and "=" at its end two
};

struct TqvdBase64Decoding {
  TqvdBase64Foreign Foreign = TqvdBase64Foreign::bfError;
  TqvdBase64Groups Groups = TqvdBase64Groups::bgStrict;
};

/// Encodes aBytes with "=" padding. With aLineLength > 0 a CRLF is written after every aLineLength output
/// characters (never after the last line).
std::string Base64Encode(std::string_view aBytes, size_t aLineLength = 0);
/// Encodes aBytes with the URL-safe alphabet ("-" and "_") and no padding (RFC 4648 section 5).
std::string Base64UrlEncode(std::string_view aBytes);

/// Decodes aText by aDecoding's rules; by default strict: blanks skipped, padding optional, anything else
/// wrong throws EqvdException.
std::string Base64Decode(std::string_view aText, TqvdBase64Decoding aDecoding = {});

} // namespace qvd
