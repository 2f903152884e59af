/*
 * Converts text between UTF-8 and Windows-1252 and holds the UTF-8 primitives the conversions rest
 * on. Both conversions and IsValidUtf8 alternate two steps: AsciiRunEnd skips a stretch of plain
 * ASCII, then one character above it is handled by itself. DecodeUtf8Char moves the caller's
 * position even on failure, so these loops always advance.
 */
#include "qvd/foundation/qvdEncoding.h"

#include <array>
#include <cstdint>
#include <cstring>

#include "qvd/foundation/qvdException.h"

namespace qvd {
namespace {

// 0x80..0x9F; the rest of the page is Latin-1. The unassigned slots keep their C1 value, as Windows does.
constexpr std::array<char16_t, 32> kCp1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Returns the Windows-1252 byte of a code point, or -1 when it has none. Code points 0x80 to 0x9F
// succeed only where the table maps a slot to itself, such as 0x81.
int CodePointToAnsi(char32_t aCp) {
  if (aCp < 0x80 || (aCp >= 0xA0 && aCp <= 0xFF))
    return static_cast<int>(aCp);
  for (size_t i = 0; i < kCp1252High.size(); ++i)
    if (kCp1252High[i] == aCp)
      return static_cast<int>(0x80 + i);
  return -1;
}

} // namespace

// Decodes the character at aPos, which must lie inside aText. On success aPos moves past the whole
// character; on failure the result is -1 and aPos moves one byte, so decoding can resume at the
// next one. C3 A9 gives (3 << 6) | 0x29 = 0xE9.
int32_t DecodeUtf8Char(std::string_view aText, size_t& aPos) {
  const auto b0 = static_cast<unsigned char>(aText[aPos]);
  if (b0 < 0x80) {
    ++aPos;
    return b0;
  }
  int len;
  char32_t cp;
  char32_t min;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    ++aPos;
    return -1;
  }
  if (aPos + len > aText.size()) {
    ++aPos;
    return -1;
  }
  for (int i = 1; i < len; ++i) {
    const auto b = static_cast<unsigned char>(aText[aPos + i]);
    if ((b & 0xC0) != 0x80) {
      ++aPos;
      return -1;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  // Rejects overlong forms, surrogates and values beyond Unicode: E0 80 80 decodes to 0, below the
  // 0x800 a three-byte form must reach.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++aPos;
    return -1;
  }
  aPos += len;
  return static_cast<int32_t>(cp);
}

// Appends one to four bytes by the size of the code point, which is written as given: 0x20AC
// becomes E2 82 AC.
void AppendUtf8(std::string& aOut, char32_t aCp) {
  if (aCp < 0x80) {
    aOut += static_cast<char>(aCp);
  } else if (aCp < 0x800) {
    aOut += static_cast<char>(0xC0 | (aCp >> 6));
    aOut += static_cast<char>(0x80 | (aCp & 0x3F));
  } else if (aCp < 0x10000) {
    aOut += static_cast<char>(0xE0 | (aCp >> 12));
    aOut += static_cast<char>(0x80 | ((aCp >> 6) & 0x3F));
    aOut += static_cast<char>(0x80 | (aCp & 0x3F));
  } else {
    aOut += static_cast<char>(0xF0 | (aCp >> 18));
    aOut += static_cast<char>(0x80 | ((aCp >> 12) & 0x3F));
    aOut += static_cast<char>(0x80 | ((aCp >> 6) & 0x3F));
    aOut += static_cast<char>(0x80 | (aCp & 0x3F));
  }
}

std::string AnsiToUtf8(std::string_view aAnsi) {
  std::string out;
  out.reserve(aAnsi.size() + aAnsi.size() / 8);
  size_t pos = 0;
  while (pos < aAnsi.size()) {
    const size_t end = AsciiRunEnd(aAnsi, pos);
    out.append(aAnsi, pos, end - pos);
    if ((pos = end) == aAnsi.size())
      break;
    const auto b = static_cast<unsigned char>(aAnsi[pos++]);
    // The ASCII run ended here, so b is at least 0x80 and the table index cannot go below zero.
    if (b <= 0x9F)
      AppendUtf8(out, kCp1252High[b - 0x80]);
    else
      AppendUtf8(out, b);
  }
  return out;
}

std::string Utf8ToAnsi(std::string_view aUtf8, bool aReplaceUnmappable) {
  std::string out;
  out.reserve(aUtf8.size());
  size_t pos = 0;
  while (pos < aUtf8.size()) {
    const size_t end = AsciiRunEnd(aUtf8, pos);
    out.append(aUtf8, pos, end - pos);
    if ((pos = end) == aUtf8.size())
      break;
    const int32_t cp = DecodeUtf8Char(aUtf8, pos);
    // A malformed sequence is treated like a character without a byte. As each failure consumes
    // one byte, every stray byte yields its own '?'.
    const int b = cp < 0 ? -1 : CodePointToAnsi(static_cast<char32_t>(cp));
    if (b >= 0) {
      out += static_cast<char>(b);
    } else if (aReplaceUnmappable) {
      out += '?';
    } else {
      throw EqvdException::CreateFmt("Caractere sem representação na página de código ANSI (posição %d).",
                                     {static_cast<int64_t>(pos)});
    }
  }
  return out;
}

bool IsValidUtf8(std::string_view aText) {
  for (size_t pos = AsciiRunEnd(aText, 0); pos < aText.size(); pos = AsciiRunEnd(aText, pos))
    if (DecodeUtf8Char(aText, pos) < 0)
      return false;
  return true;
}

// Returns the index of the first byte at or after aPos with its high bit set, or the text's size
// if there is none.
size_t AsciiRunEnd(std::string_view aText, size_t aPos) {
  // Eight bytes at a time while no byte has its high bit, then byte by byte to the first that has.
  for (uint64_t word = 0; aPos + sizeof word <= aText.size(); aPos += sizeof word) {
    // memcpy allows a read from an unaligned address. The mask is the same for every byte, so byte
    // order does not matter.
    std::memcpy(&word, aText.data() + aPos, sizeof word);
    if (word & 0x8080808080808080u)
      break;
  }
  while (aPos < aText.size() && static_cast<unsigned char>(aText[aPos]) < 0x80)
    ++aPos;
  return aPos;
}

} // namespace qvd
