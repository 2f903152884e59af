/*
 * Upper-cases UTF-8 text by the letter pairs of Windows-1252 and compares two texts by that form,
 * so a letter outside those pairs keeps its case.
 */
#include "qvd/nfcom/qvdAnsiText.h"

#include "qvd/foundation/qvdEncoding.h"

namespace qvd::nfcom {

namespace {

char32_t UpperOf(char32_t c) {
  if (c >= U'a' && c <= U'z')
    return c - 0x20;
  // 0xF7 is the division sign amid the letters; shifting it would give the multiplication sign.
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7)
    return c - 0x20;
  switch (c) {
  case 0xFF:
    return 0x178; // ÿ -> Ÿ
  case 0x161:
    return 0x160; // š -> Š
  case 0x153:
    return 0x152; // œ -> Œ
  case 0x17E:
    return 0x17D; // ž -> Ž
  default:
    return c;
  }
}

} // namespace

std::string AnsiUpperCase(std::string_view aText) {
  std::string out;
  out.reserve(aText.size());
  size_t pos = 0;
  while (pos < aText.size()) {
    if (static_cast<unsigned char>(aText[pos]) < 0x80) {
      out += static_cast<char>(UpperOf(static_cast<unsigned char>(aText[pos])));
      ++pos;
      continue;
    }
    const size_t start = pos;
    const int32_t c = ::qvd::DecodeUtf8Char(aText, pos);
    // Bytes that do not decode are copied as they stand, so nothing is lost.
    if (c < 0)
      out.append(aText.substr(start, pos - start));
    else
      ::qvd::AppendUtf8(out, UpperOf(static_cast<char32_t>(c)));
  }
  return out;
}

bool AnsiSameText(std::string_view aLeft, std::string_view aRight) {
  return AnsiUpperCase(aLeft) == AnsiUpperCase(aRight);
}

} // namespace qvd::nfcom
