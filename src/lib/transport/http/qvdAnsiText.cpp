/*
 * Converts text between Windows-1252 bytes and UTF-8 and checks UTF-8 validity. Going out, each
 * byte becomes a code point, through a table for 0x80..0x9F, and is then encoded. Coming back, one
 * strict decoder steps through the text, and the same table is searched in reverse; the validity
 * check runs that decoder alone.
 */
#include "qvdAnsiText.h"

#include <cstdint>

namespace qvd::http {

namespace {

// 0x80..0x9F of Windows-1252; the five unassigned bytes map to the C1 controls, as Windows does.
constexpr char16_t cHigh[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Three bytes are enough because the largest value the table yields is 0x2122. For example, 0x20AC
// becomes E2 82 AC.
void AppendUtf8(std::string& aOut, uint32_t aCp) {
  if (aCp < 0x80) {
    aOut += static_cast<char>(aCp);
  } else if (aCp < 0x800) {
    aOut += static_cast<char>(0xC0 | (aCp >> 6));
    aOut += static_cast<char>(0x80 | (aCp & 0x3F));
  } else {
    aOut += static_cast<char>(0xE0 | (aCp >> 12));
    aOut += static_cast<char>(0x80 | ((aCp >> 6) & 0x3F));
    aOut += static_cast<char>(0x80 | (aCp & 0x3F));
  }
}

// Decodes one UTF-8 sequence at aPos; returns false for an invalid one.
bool NextCodePoint(std::string_view aText, size_t& aPos, uint32_t& aCp) {
  // aPos must be inside the text; it moves only on success, so after a failure the caller decides
  // how far to skip.
  auto b = static_cast<unsigned char>(aText[aPos]);
  int n = b < 0x80 ? 0 : (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : (b & 0xF8) == 0xF0 ? 3 : -1;
  if (n < 0 || aPos + static_cast<size_t>(n) >= aText.size())
    return false;
  // The shift keeps the lead byte's payload bits: 0x1F, 0x0F or 0x07 for one, two or three
  // continuation bytes.
  aCp = n == 0 ? b : b & (0x3F >> n);
  for (int i = 1; i <= n; ++i) {
    auto c = static_cast<unsigned char>(aText[aPos + i]);
    if ((c & 0xC0) != 0x80)
      return false;
    aCp = (aCp << 6) | (c & 0x3F);
  }
  // The minimum for each length rejects overlong forms: C0 80 decodes to 0, below 0x80.
  static constexpr uint32_t cMin[4] = {0, 0x80, 0x800, 0x10000};
  if (aCp < cMin[n] || aCp > 0x10FFFF || (aCp >= 0xD800 && aCp <= 0xDFFF))
    return false;
  aPos += static_cast<size_t>(n) + 1;
  return true;
}

} // namespace

std::string AnsiBytesToUtf8(std::string_view aAnsi) {
  std::string out;
  out.reserve(aAnsi.size());
  for (char ch : aAnsi) {
    auto b = static_cast<unsigned char>(ch);
    AppendUtf8(out, b >= 0x80 && b < 0xA0 ? cHigh[b - 0x80] : b);
  }
  return out;
}

std::string Utf8ToAnsiBytes(std::string_view aUtf8) {
  std::string out;
  size_t pos = 0;
  while (pos < aUtf8.size()) {
    uint32_t cp = 0;
    if (!NextCodePoint(aUtf8, pos, cp)) {
      out += '?';
      // Skipping a single byte resynchronises at the next one, so a truncated E2 82 gives two
      // question marks.
      ++pos;
      continue;
    }
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) {
      out += static_cast<char>(cp);
      continue;
    }
    char mapped = '?';
    for (int i = 0; i < 32; ++i)
      if (cHigh[i] == cp)
        mapped = static_cast<char>(0x80 + i);
    out += mapped;
  }
  return out;
}

bool IsValidUtf8Text(std::string_view aText) {
  size_t pos = 0;
  uint32_t cp = 0;
  while (pos < aText.size())
    if (!NextCodePoint(aText, pos, cp))
      return false;
  return true;
}

} // namespace qvd::http
