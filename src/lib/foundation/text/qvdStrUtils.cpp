/*
 * Collects string helpers for trimming, comparing, searching, replacing, case folding, splitting,
 * joining and percent-encoding. Comparison comes at two levels: SameText and FindText work byte by
 * byte through LowerChar, while the Win1252 functions also fold accented letters and use the
 * byte-wise ones when a side is ASCII. AnsiUpperCase and AnsiLowerCase share MapCodePoints, and
 * both percent encoders share PercentEncodeIf. The functions that return a string_view point into
 * their argument, whose bytes must outlive the result.
 */
#include "qvd/foundation/qvdStrUtils.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "qvd/foundation/qvdEncoding.h"

namespace qvd {
namespace {

// The cast makes bytes from 0x80 up compare as large values, so UTF-8 letters are never taken for
// controls.
bool IsControlOrBlank(char aChar) {
  return static_cast<unsigned char>(aChar) <= ' ';
}

char32_t AnsiUpperCode(char32_t c) {
  if (c >= 'a' && c <= 'z')
    return c - 0x20;
  // Nothing between 'z' and 0xE0 changes. That covers the Latin-1 capitals and 0xDF, whose capital
  // is not a single letter in this table.
  if (c < 0xE0)
    return c;
  // 0xF7 is the division sign, which sits among the small letters but has no case.
  if (c <= 0xFE)
    return c == 0xF7 ? c : c - 0x20;
  if (c == 0xFF)
    return 0x178;
  // Has to come before the parity rule, which would turn the odd 0x131 into 0x130.
  if (c == 0x131)
    return 'I';
  if (c == 0x17F)
    return 'S';
  // Latin Extended-A pairs its letters capital first, with the parity flipping in two stretches.
  if ((c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177))
    return (c & 1) ? c - 1 : c;
  // Here the capitals are odd: 0x13A becomes 0x139, whereas in the ranges above 0x101 becomes
  // 0x100.
  if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E))
    return (c & 1) ? c : c - 1;
  return c;
}

// Covers ASCII and Latin-1 only, so it does not undo all of AnsiUpperCode: 0x178 stays as it is.
// 0xD7 is the multiplication sign.
char32_t AnsiLowerCode(char32_t c) {
  if (c >= 'A' && c <= 'Z')
    return c + 0x20;
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7)
    return c + 0x20;
  return c;
}

// The letters Windows-1252 holds in both cases.
char32_t Win1252UpperCode(char32_t c) {
  if (c >= 'a' && c <= 'z')
    return c - 0x20;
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

// Maps each well-formed UTF-8 character through aMap; a byte that starts no character is copied as it is.
template <class TMap> std::string MapCodePoints(std::string_view aText, TMap aMap) {
  std::string out;
  out.reserve(aText.size());
  size_t i = 0;
  while (i < aText.size()) {
    const unsigned char lead = static_cast<unsigned char>(aText[i]);
    // The top bits of the lead byte give the length: 110 for two bytes, 1110 for three, 11110 for
    // four. A continuation byte matches none of them and gets 0.
    const size_t length = lead < 0x80         ? 1
                          : (lead >> 5) == 6  ? 2
                          : (lead >> 4) == 14 ? 3
                          : (lead >> 3) == 30 ? 4
                                              : 0;
    bool valid = length != 0 && i + length <= aText.size();
    char32_t code = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
    for (size_t k = 1; valid && k < length; ++k) {
      const unsigned char next = static_cast<unsigned char>(aText[i + k]);
      valid = (next & 0xC0) == 0x80;
      code = (code << 6) | (next & 0x3F);
    }
    // Only one byte is copied before trying again, so a valid character right after a broken
    // sequence is still mapped.
    if (!valid) {
      out += aText[i++];
      continue;
    }
    AppendUtf8(out, aMap(code));
    i += length;
  }
  return out;
}

// Works on bytes, so a multi-byte character gives one escape for each byte it has: "é" becomes
// %C3%A9.
std::string PercentEncodeIf(std::string_view aText, auto aEncode) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(aText.size());
  for (const char c : aText) {
    const unsigned char b = static_cast<unsigned char>(c);
    if (aEncode(b)) {
      out += '%';
      out += hex[b >> 4];
      out += hex[b & 15];
    } else {
      out += c;
    }
  }
  return out;
}

} // namespace

// Strips every byte up to and including the space, control characters too, whereas TrimBlanks
// strips spaces only.
std::string_view TrimView(std::string_view aText) {
  size_t b = 0, e = aText.size();
  while (b < e && IsControlOrBlank(aText[b]))
    ++b;
  while (e > b && IsControlOrBlank(aText[e - 1]))
    --e;
  return aText.substr(b, e - b);
}

std::string Trim(std::string_view aText) {
  return std::string(TrimView(aText));
}

std::string TrimBlanks(std::string_view aText) {
  return std::string(TrimChars(aText, " "));
}

std::string_view TrimChars(std::string_view aText, std::string_view aChars) {
  const size_t first = aText.find_first_not_of(aChars);
  if (first == std::string_view::npos)
    return {};
  // One kept character is already known to exist, so the search from the end cannot fail.
  return aText.substr(first, aText.find_last_not_of(aChars) - first + 1);
}

std::string_view TrimRightChars(std::string_view aText, std::string_view aChars) {
  const size_t last = aText.find_last_not_of(aChars);
  return last == std::string_view::npos ? std::string_view() : aText.substr(0, last + 1);
}

std::string LowerCase(std::string_view aText) {
  std::string out(aText);
  for (char& c : out)
    c = LowerChar(c);
  return out;
}

std::string UpperCase(std::string_view aText) {
  std::string out(aText);
  for (char& c : out)
    c = UpperChar(c);
  return out;
}

bool SameText(std::string_view aLeft, std::string_view aRight) {
  return aLeft.size() == aRight.size() &&
         std::equal(aLeft.begin(), aLeft.end(), aRight.begin(),
                    [](char x, char y) { return LowerChar(x) == LowerChar(y); });
}

bool StartsText(std::string_view aText, std::string_view aPrefix) {
  return aText.size() >= aPrefix.size() && SameText(aText.substr(0, aPrefix.size()), aPrefix);
}

// Returns the first match at or after aFrom, or npos. An empty part matches at aFrom itself, even
// at the very end of the text.
size_t FindText(std::string_view aText, std::string_view aPart, size_t aFrom) {
  if (aFrom > aText.size())
    return std::string_view::npos;
  // A part that starts with a byte without case (a closing tag looked for in a signed batch) is looked for
  // where that byte stands, not compared at every byte.
  if (!aPart.empty() && LowerChar(aPart[0]) == UpperChar(aPart[0])) {
    if (aPart.size() > aText.size())
      return std::string_view::npos;
    // The last position where the part still fits. Bounding memchr by it keeps the comparison
    // after a hit inside the text.
    const size_t last = aText.size() - aPart.size();
    for (size_t at = aFrom; at <= last; ++at) {
      const void* hit = std::memchr(aText.data() + at, aPart[0], last + 1 - at);
      if (!hit)
        break;
      // Jumps straight to the hit; if the rest does not match, the loop goes on from the byte
      // after it.
      at = static_cast<size_t>(static_cast<const char*>(hit) - aText.data());
      if (SameText(aText.substr(at + 1, aPart.size() - 1), aPart.substr(1)))
        return at;
    }
    return std::string_view::npos;
  }
  const auto found = std::search(aText.begin() + aFrom, aText.end(), aPart.begin(), aPart.end(),
                                 [](char x, char y) { return LowerChar(x) == LowerChar(y); });
  // An end iterator normally means no match, but an empty part searched from the end of the text
  // also returns it.
  if (found == aText.end() && !(aPart.empty() && aFrom == aText.size()))
    return std::string_view::npos;
  return static_cast<size_t>(found - aText.begin());
}

bool ContainsText(std::string_view aText, std::string_view aPart) {
  return FindText(aText, aPart) != std::string_view::npos;
}

size_t FindBytes(std::string_view aText, std::string_view aPart, size_t aFrom) {
  if (aFrom > aText.size())
    return std::string_view::npos;
  // Gives an empty part the same answer as FindText.
  if (aPart.empty())
    return aFrom;
  const void* found = ::memmem(aText.data() + aFrom, aText.size() - aFrom, aPart.data(), aPart.size());
  return found ? static_cast<size_t>(static_cast<const char*>(found) - aText.data()) : std::string_view::npos;
}

std::string ReplaceText(std::string_view aText, std::string_view aFrom, std::string_view aTo) {
  // An empty aFrom would match at every start without moving forward, and the loop below would
  // never end.
  if (aFrom.empty())
    return std::string(aText);
  std::string out;
  size_t start = 0;
  // The search goes on in aText behind each match, so inserted text is not searched again:
  // replacing "a" with "aa" ends.
  for (size_t at; (at = FindText(aText, aFrom, start)) != std::string_view::npos; start = at + aFrom.size()) {
    out.append(aText, start, at - start);
    out.append(aTo);
  }
  out.append(aText, start);
  return out;
}

std::string ReplaceStr(std::string_view aText, std::string_view aFrom, std::string_view aTo) {
  // The first search runs before anything is built, so a text without a match is simply copied.
  size_t at = aFrom.empty() ? std::string_view::npos : aText.find(aFrom);
  if (at == std::string_view::npos)
    return std::string(aText);
  std::string out;
  out.reserve(aText.size());
  size_t start = 0;
  for (; at != std::string_view::npos; start = at + aFrom.size(), at = aText.find(aFrom, start)) {
    out.append(aText, start, at - start);
    out.append(aTo);
  }
  out.append(aText, start);
  return out;
}

std::string AnsiUpperCase(std::string_view aText) {
  return MapCodePoints(aText, AnsiUpperCode);
}

std::string AnsiLowerCase(std::string_view aText) {
  return MapCodePoints(aText, AnsiLowerCode);
}

// Reuses the capacity of aOut, which is cleared first; aText must therefore not be a view into
// aOut.
void Win1252UpperCaseInto(std::string_view aText, std::string& aOut) {
  aOut.clear();
  aOut.reserve(aText.size());
  size_t pos = 0;
  while (pos < aText.size()) {
    // A run of ASCII, most of any name, is copied at once and folded where it lies.
    const size_t end = AsciiRunEnd(aText, pos);
    // Marks where the new run starts, so that only its bytes are folded and not what was written
    // before.
    const size_t from = aOut.size();
    aOut.append(aText.substr(pos, end - pos));
    for (size_t i = from; i < aOut.size(); ++i)
      aOut[i] = UpperChar(aOut[i]);
    if ((pos = end) == aText.size())
      break;
    const size_t start = pos;
    const int32_t c = DecodeUtf8Char(aText, pos);
    // A stray byte is copied unchanged, so different malformed texts do not become equal by
    // folding.
    if (c < 0)
      aOut.append(aText.substr(start, pos - start));
    else
      AppendUtf8(aOut, Win1252UpperCode(static_cast<char32_t>(c)));
  }
}

std::string Win1252UpperCase(std::string_view aText) {
  std::string out;
  Win1252UpperCaseInto(aText, out);
  return out;
}

namespace {

bool IsAscii(std::string_view aText) {
  return std::all_of(aText.begin(), aText.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

} // namespace

// The fold keeps ASCII bytes one for one and gives every other character (and every stray byte) bytes above
// 0x7F only: where one side is ASCII, the folded texts compare as the ASCII letters do, with nothing to
// build, and a byte above 0x7F on the other side never matches. One side is looked at: a lookup compares
// one short name with many.
bool Win1252SameText(std::string_view aLeft, std::string_view aRight) {
  if (IsAscii(aRight) || IsAscii(aLeft))
    return SameText(aLeft, aRight);
  return Win1252UpperCase(aLeft) == Win1252UpperCase(aRight);
}

// An ASCII part can only match a run of ASCII bytes of the folded text, each folded from the same byte of
// aText: the search needs no folded copy of a text that may be a whole document.
bool Win1252ContainsText(std::string_view aText, std::string_view aPart) {
  if (IsAscii(aPart))
    return FindText(aText, aPart) != std::string_view::npos;
  return Win1252UpperCase(aText).find(Win1252UpperCase(aPart)) != std::string::npos;
}

std::vector<std::string> SplitLines(std::string_view aText, TqvdFinalBreak aFinalBreak) {
  std::vector<std::string> lines;
  ForEachLine(aText, aFinalBreak, [&](std::string_view aLine) {
    lines.emplace_back(aLine);
    return true;
  });
  return lines;
}

// Compares without building the list of lines.
bool SameLines(const std::vector<std::string>& aLines, std::string_view aText, TqvdFinalBreak aFinalBreak) {
  size_t count = 0;
  bool same = true;
  ForEachLine(aText, aFinalBreak, [&](std::string_view aLine) {
    // The result relies on the walk stopping at the first false, since a later equal line would
    // overwrite it.
    same = count < aLines.size() && aLines[count] == aLine;
    ++count;
    return same;
  });
  // Catches the case where aLines has more entries than the text has lines.
  return same && count == aLines.size();
}

// Every line gets a break, the last one included, so a list with one empty line gives "\r\n" and
// an empty list gives an empty text.
std::string JoinLines(const std::vector<std::string>& aLines) {
  std::string out;
  for (const auto& line : aLines) {
    out += line;
    out += "\r\n";
  }
  return out;
}

namespace {

bool IsBlankOrControl(char aChar) {
  return static_cast<unsigned char>(aChar) <= ' ';
}

} // namespace

// Items end at the delimiter or at a blank or control character, so "a b;c" split at ';' gives
// three items. Quotes protect both, and a doubled quote inside them stands for one. An empty text
// gives no items.
std::vector<std::string> SplitDelimitedText(std::string_view aText, char aDelimiter) {
  std::vector<std::string> items;
  size_t at = 0;
  const size_t size = aText.size();
  while (at < size && IsBlankOrControl(aText[at]))
    ++at;
  while (at < size) {
    std::string item;
    if (aText[at] == '"') {
      // A quoted item that is never closed takes the rest of the text.
      for (++at; at < size; ++at) {
        if (aText[at] == '"') {
          if (at + 1 < size && aText[at + 1] == '"') {
            item += '"';
            ++at;
            continue;
          }
          ++at;
          break;
        }
        item += aText[at];
      }
    } else {
      // Stops at once on a delimiter, which makes an empty item: ";a" gives an empty item and "a".
      while (at < size && aText[at] != aDelimiter && !IsBlankOrControl(aText[at]))
        item += aText[at++];
    }
    items.push_back(std::move(item));
    while (at < size && IsBlankOrControl(aText[at]))
      ++at;
    if (at < size && aText[at] == aDelimiter) {
      // A delimiter as the last character is followed by one more empty item, which the loop would
      // not reach: "a;" gives "a" and an empty item.
      if (at + 1 == size)
        items.emplace_back();
      ++at;
      while (at < size && IsBlankOrControl(aText[at]))
        ++at;
    }
  }
  return items;
}

// Quotes an item that holds a quote or the delimiter and doubles its inner quotes: the items a,
// b;c and d"e joined with ';' give a;"b;c";"d""e".
std::string JoinDelimitedText(const std::vector<std::string>& aItems, std::string_view aDelimiter,
                              bool aQuoteLoneEmpty, TqvdQuoteAlso aQuoteAlso) {
  // One empty item would otherwise give the same empty text as a list without items, and
  // SplitDelimitedText would read it back as none.
  if (aQuoteLoneEmpty && aItems.size() == 1 && aItems.front().empty())
    return "\"\"";
  std::string text;
  for (size_t i = 0; i < aItems.size(); ++i) {
    if (i > 0)
      text += aDelimiter;
    const std::string& item = aItems[i];
    const bool quote = item.find('"') != std::string::npos || item.find(aDelimiter) != std::string::npos ||
                       (aQuoteAlso == TqvdQuoteAlso::BlanksAndControls &&
                        std::any_of(item.begin(), item.end(), IsBlankOrControl));
    if (!quote) {
      text += item;
      continue;
    }
    text += '"';
    for (char c : item) {
      if (c == '"')
        text += '"';
      text += c;
    }
    text += '"';
  }
  return text;
}

// A variable that is set but empty counts as missing. The value is copied, so the result does not
// depend on the environment's storage.
std::string GetEnvOr(const char* aName, std::string_view aDefault) {
  const char* value = std::getenv(aName);
  return value && *value ? std::string(value) : std::string(aDefault);
}

// Leaves only letters, digits and - . _ ~ as they are; a space becomes %20, not '+'.
std::string PercentEncode(std::string_view aText) {
  return PercentEncodeIf(aText, [](unsigned char b) {
    const bool unreserved = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') ||
                            b == '-' || b == '.' || b == '_' || b == '~';
    return !unreserved;
  });
}

// Escapes controls, the space, every byte from 0x7F up and whatever aUnsafe lists. '%' passes
// unless it is listed, so existing escapes are not encoded twice.
std::string PercentEncodeUnsafe(std::string_view aText, std::string_view aUnsafe) {
  return PercentEncodeIf(aText, [aUnsafe](unsigned char b) {
    return b <= 0x20 || b >= 0x7F || aUnsafe.find(static_cast<char>(b)) != std::string_view::npos;
  });
}

} // namespace qvd
