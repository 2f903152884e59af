// qvd foundation: the one text codec of the system. Inside the libraries text is UTF-8; the "ANSI code page"
// of files, INI values and wire bytes is Windows-1252 by an exact table of our own (never the process
// locale).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// UTF-8 <-> UTF-16 (com::Utf8ToUtf16, com::Utf16ToUtf8) belongs to the COM boundary; included for the
// units that decode UTF-16 files.
#include "qvd/com/qvdComString.h"

namespace qvd {

/// Windows-1252 bytes to UTF-8. Every byte maps: the five bytes Windows leaves unassigned (0x81, 0x8D, 0x8F,
/// 0x90, 0x9D) become U+0081, U+008D, U+008F, U+0090 and U+009D, so any byte string survives a round trip.
std::string AnsiToUtf8(std::string_view aAnsi);

/// UTF-8 to Windows-1252. A character the code page cannot hold (and a byte that is not valid UTF-8) becomes
/// "?" when aReplaceUnmappable is true; otherwise EqvdException is thrown.
std::string Utf8ToAnsi(std::string_view aUtf8, bool aReplaceUnmappable = true);

/// True when aText is well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool IsValidUtf8(std::string_view aText);

/// The first place at or after aPos holding a byte above 0x7F, or aText's size: ASCII is its own code in
/// UTF-8 and Windows-1252 alike, and most of a document is ASCII, so the codecs copy such runs whole.
size_t AsciiRunEnd(std::string_view aText, size_t aPos);

/// Decodes one UTF-8 character at aText[aPos] and advances aPos. Returns -1 (advancing one byte) for a byte
/// that does not start a well-formed character.
int32_t DecodeUtf8Char(std::string_view aText, size_t& aPos);

/// Appends the UTF-8 form of aCodePoint (U+0000..U+10FFFF, surrogates excluded) to aOut.
void AppendUtf8(std::string& aOut, char32_t aCodePoint);

} // namespace qvd
