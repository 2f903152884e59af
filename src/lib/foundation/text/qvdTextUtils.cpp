/*
 * Converts and checks text: character references in both directions, accent stripping, check
 * digits, parameter values, hashes, dates and service answers. Work on single characters decodes
 * UTF-8 into code points with ToU32, edits those, and encodes again with ToUtf8, so positions and
 * lengths count characters rather than bytes. The escaping methods read a list, stream or string,
 * pass the text through EscapeText or UnescapeText and write the result back. Apart from
 * TqvdCertString, which holds its lines and a callback, the functions keep nothing between calls.
 */
#include "qvd/foundation/qvdTextUtils.h"

#include <algorithm>
#include <charconv>
#include <filesystem>

#include <zlib.h>

#include "qvd/foundation/qvdClock.h"
#include "qvd/foundation/qvdEncoding.h"
#include "qvd/foundation/qvdException.h"
#include "qvd/foundation/qvdPaths.h"
#include "qvd/foundation/qvdRegional.h"
#include "qvd/foundation/qvdStrUtils.h"
#include "qvd/foundation/qvdTextFiles.h"
#include "qvd/foundation/qvdXMLUtils.h"

namespace qvd {
namespace {

struct TEntity {
  std::string_view Name;
  char32_t CodePoint;
};

// The HTML 4 Latin-1 names both directions know.
constexpr TEntity kEntities[] = {
    {"aacute", 225}, {"Aacute", 193}, {"acirc", 226},  {"Acirc", 194},  {"agrave", 224}, {"Agrave", 192},
    {"atilde", 227}, {"Atilde", 195}, {"aring", 229},  {"Aring", 197},  {"auml", 228},   {"Auml", 196},
    {"aelig", 230},  {"AElig", 198},  {"ccedil", 231}, {"Ccedil", 199}, {"eacute", 233}, {"Eacute", 201},
    {"ecirc", 234},  {"Ecirc", 202},  {"egrave", 232}, {"Egrave", 200}, {"euml", 235},   {"Euml", 203},
    {"eth", 240},    {"ETH", 208},    {"iacute", 237}, {"Iacute", 205}, {"icirc", 238},  {"Icirc", 206},
    {"igrave", 236}, {"Igrave", 204}, {"iuml", 239},   {"Iuml", 207},   {"oacute", 243}, {"Oacute", 211},
    {"ocirc", 244},  {"Ocirc", 212},  {"otilde", 245}, {"Otilde", 213}, {"ograve", 242}, {"Ograve", 210},
    {"oslash", 248}, {"Oslash", 216}, {"ouml", 246},   {"Ouml", 214},   {"uacute", 250}, {"Uacute", 218},
    {"ucirc", 251},  {"Ucirc", 219},  {"ugrave", 249}, {"Ugrave", 217}, {"uuml", 252},   {"Uuml", 220},
    {"ntilde", 241}, {"Ntilde", 209}, {"yacute", 253}, {"Yacute", 221}, {"thorn", 254},  {"THORN", 222},
    {"reg", 174},    {"copy", 169},   {"szlig", 223}};
static_assert(std::size(kEntities) == 63);

// "&name;" -> code point, or 0.
char32_t NamedEntity(std::string_view aPiece) {
  // The length check keeps the name from being empty, and it also rejects the empty piece
  // EscapeText passes when no semicolon follows. Zero can mean "not found" because no table entry
  // has that code point.
  if (aPiece.size() < 3 || aPiece.front() != '&' || aPiece.back() != ';')
    return 0;
  const std::string_view name = aPiece.substr(1, aPiece.size() - 2);
  for (const auto& e : kEntities)
    if (e.Name == name)
      return e.CodePoint;
  return 0;
}

// DecodeUtf8Char moves pos forward itself. Undecodable bytes become U+FFFD, so malformed input
// does not survive a trip through ToU32 and ToUtf8 unchanged.
std::u32string ToU32(std::string_view aText) {
  std::u32string out;
  size_t pos = 0;
  while (pos < aText.size()) {
    const int32_t cp = DecodeUtf8Char(aText, pos);
    out += cp < 0 ? U'\uFFFD' : static_cast<char32_t>(cp);
  }
  return out;
}

std::string ToUtf8(std::u32string_view aText) {
  std::string out;
  for (char32_t c : aText)
    AppendUtf8(out, c);
  return out;
}

// The two strings are paired by index: 'ç' is at 24 in the first and 'c' at 24 in the second. The
// assertion checks only the lengths, so an insertion must go at the same place in both.
constexpr std::u32string_view kAccentFrom = U"áéíóúàèìòùâêîôûäëïöüãõñýçÁÉÍÓÚÀÈÌÒÙÂÊÎÔÛÄËÏÖÜÃÕÑÝÇºª";
constexpr std::u32string_view kAccentTo = U"aeiouaeiouaeiouaeiouaonycAEIOUAEIOUAEIOUAEIOUAONYCoa";
static_assert(kAccentFrom.size() == 52 && kAccentTo.size() == 52);

// The code point of "&#...;" (decimal, or hex after "x"); throws when the text between holds no number.
char32_t NumericReference(std::string_view aPiece) {
  // Needs a piece that starts with "&#" and ends with ";". For "&#;" nothing is left, which the
  // check below turns into an exception.
  std::string_view digits = aPiece.substr(2, aPiece.size() - 3);
  int base = 10;
  if (!digits.empty() && (digits.front() == 'x' || digits.front() == 'X' || digits.front() == '$')) {
    digits.remove_prefix(1);
    base = 16;
  }
  uint64_t value = 0;
  const auto res = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
  // On overflow from_chars still moves past the digits, so a number that is merely too large gets
  // by this test and is handled next. Trailing letters, as in "&#12z;", throw.
  if (digits.empty() || res.ec == std::errc::invalid_argument || res.ptr != digits.data() + digits.size())
    throw EqvdCheckParams::CreateFmt("'%s' não é um valor inteiro válido",
                                     {std::string(aPiece.substr(2, aPiece.size() - 3))});
  // This value lies above the last code point, so UnescapeText writes U+FFFD for it instead of
  // failing.
  if (res.ec == std::errc::result_out_of_range || value > 0x10FFFF)
    return 0xFFFFFFFF;
  return static_cast<char32_t>(value);
}

} // namespace

// ---- escaping ----

namespace {

std::string EscapeText(std::string_view aText);
std::string UnescapeText(std::string_view aText);

} // namespace

std::string TqvdEscUn::readText(const TqvdStringList& _o) {
  return _o.Text();
}

std::string TqvdEscUn::readText(const TqvdStringStream& _o) {
  return _o.DataString();
}

void TqvdEscUn::writeText(TqvdStringList& _o, const std::string& aText) {
  // The whole text goes in as one element, even when it contains line breaks; it is not split
  // again.
  _o.Lines.assign(1, aText);
}

void TqvdEscUn::writeText(TqvdStringStream& _o, const std::string& aText) {
  _o.SetDataString(aText);
}

void TqvdEscUn::escape(TqvdStringList& _o) {
  writeText(_o, EscapeText(readText(_o)));
}

void TqvdEscUn::escape(TqvdStringStream& _o) {
  writeText(_o, EscapeText(readText(_o)));
}

void TqvdEscUn::unescape(TqvdStringList& _o) {
  writeText(_o, UnescapeText(readText(_o)));
}

void TqvdEscUn::unescape(TqvdStringStream& _o) {
  writeText(_o, UnescapeText(readText(_o)));
}

std::string TqvdEscUn::escape(std::string_view aText) {
  return EscapeText(aText);
}

// Line breaks are normalised before decoding and the ends trimmed after it, so blanks that came
// from references at either end go too. The list and stream overloads store the decoded text
// untrimmed.
std::string TqvdEscUn::unescape(std::string_view aText) {
  return Trim(UnescapeText(JoinLines(SplitLines(aText))));
}

namespace {

// Only '&' and characters beyond ASCII are rewritten: 'é' becomes "&#233;", while '<', '>' and
// quotes pass as they are, so markup stays markup. Escaping a result again changes nothing,
// because each '&' written starts a form that is kept.
std::string EscapeText(std::string_view aText) {
  // Read as UTF-8 in place, runs of plain ASCII copied whole: a signed document passes here on every
  // signing, and decoding it into code points first cost more than the escaping.
  std::string out;
  out.reserve(aText.size());
  size_t pos = 0;
  while (pos < aText.size()) {
    const auto b = static_cast<unsigned char>(aText[pos]);
    if (b < 0x80 && b != '&') {
      size_t end = pos + 1;
      while (end < aText.size() && static_cast<unsigned char>(aText[end]) < 0x80 && aText[end] != '&')
        ++end;
      out.append(aText, pos, end - pos);
      pos = end;
      continue;
    }
    if (b >= 0x80) {
      const int32_t cp = DecodeUtf8Char(aText, pos);
      out += "&#" + std::to_string(cp < 0 ? 0xFFFDu : static_cast<uint32_t>(cp)) + ";";
      continue;
    }
    // A numeric reference is assumed from "&#" alone and not checked. Only the '&' is written
    // here; the rest follows as an ordinary ASCII run.
    if (pos + 1 < aText.size() && aText[pos + 1] == '#') {
      out += '&';
      ++pos;
      continue;
    }
    const size_t semi = aText.find(';', pos);
    // Bytes that are no UTF-8 compare as U+FFFD, as everywhere else in the text.
    const std::string piece =
        semi == std::string_view::npos ? std::string() : ToUtf8(ToU32(aText.substr(pos, semi - pos + 1)));
    // XML predefines these five names, so they stay as names.
    if (piece == "&lt;" || piece == "&gt;" || piece == "&amp;" || piece == "&quot;" || piece == "&apos;") {
      out += '&';
      ++pos;
    } else if (const char32_t named = NamedEntity(piece)) {
      out += "&#" + std::to_string(static_cast<uint32_t>(named)) + ";";
      pos = semi + 1;
    } else {
      // A name outside the table is taken as literal text: "&nbsp;" becomes "&amp;nbsp;".
      out += "&amp;";
      ++pos;
    }
  }
  return out;
}

// Decodes in one pass from left to right and never rescans what it wrote, so "&amp;lt;" gives
// "&lt;" and not "<". A malformed numeric reference throws from NumericReference.
std::string UnescapeText(std::string_view text) {
  std::string out;
  size_t pos = 0;
  char32_t pendingHigh = 0; // a high surrogate waiting for its pair
  // Must run before anything else is written, so that the U+FFFD for an unpaired high surrogate
  // lands where the surrogate stood.
  auto flushHigh = [&]() {
    if (pendingHigh) {
      AppendUtf8(out, 0xFFFD);
      pendingHigh = 0;
    }
  };
  while (true) {
    const size_t amp = text.find('&', pos);
    if (amp == std::string::npos) {
      if (pos < text.size())
        flushHigh();
      out.append(text, pos);
      break;
    }
    // Text between two references breaks a surrogate pair; with none between them the high half
    // keeps waiting.
    if (amp > pos)
      flushHigh();
    out.append(text, pos, amp - pos);
    const size_t semi = text.find(';', amp);
    if (semi == std::string::npos) {
      flushHigh();
      out.append(text, amp);
      break;
    }
    const std::string_view piece = std::string_view(text).substr(amp, semi - amp + 1);
    pos = semi + 1;
    if (piece.size() > 2 && piece[1] == '#') {
      const char32_t cp = NumericReference(piece);
      if (cp >= 0xD800 && cp <= 0xDBFF) {
        flushHigh();
        pendingHigh = cp;
      } else if (cp >= 0xDC00 && cp <= 0xDFFF && pendingHigh) {
        // Joins two references into one character: "&#55357;&#56832;" is D83D and DE00, giving
        // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        AppendUtf8(out, 0x10000 + ((pendingHigh - 0xD800) << 10) + (cp - 0xDC00));
        pendingHigh = 0;
      } else {
        flushHigh();
        // Zero, values past the last code point and a low surrogate with no high one before it
        // become U+FFFD.
        AppendUtf8(out, cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) ? 0xFFFD : cp);
      }
      continue;
    }
    flushHigh();
    if (piece == "&lt;")
      out += '<';
    else if (piece == "&gt;")
      out += '>';
    else if (piece == "&amp;")
      out += '&';
    else if (piece == "&nbsp;")
      out += ' ';
    else if (piece == "&quot;")
      out += '"';
    else if (piece == "&apos;")
      out += '\'';
    else if (const char32_t named = NamedEntity(piece))
      AppendUtf8(out, named);
    else
      out += piece; // an unknown name is kept: dropping it would lose text
  }
  flushHigh();
  return out;
}

} // namespace

// ---- TqvdCertString ----

std::string TqvdCertString::Text() const {
  return JoinLines(Lines);
}

// Lines is replaced before the callback runs, so a handler that reads it sees the new content. The
// handler gets the text as given, not the rejoined lines.
void TqvdCertString::SetText(const std::string& aText) {
  Lines = SplitLines(aText);
  DoSetText(aText);
}

void TqvdCertString::DoSetText(const std::string& aText) {
  if (FOnSetText)
    FOnSetText(aText);
}

// ---- accents ----

std::string RemoveAccents(std::string_view aText) {
  std::u32string text = ToU32(aText);
  for (auto& c : text)
    if (const size_t at = kAccentFrom.find(c); at != std::u32string_view::npos)
      c = kAccentTo[at];
  return ToUtf8(text);
}

// Listed characters found in the accent table are replaced by their plain letter; other listed
// characters are removed. With "ç&", the text "aço&b" becomes "acob".
std::string DynamicRemoveAccents(std::string_view aText, std::string_view aCharacters) {
  std::u32string chars = SameText(aCharacters, "TRUE") ? std::u32string(kAccentFrom) : ToU32(aCharacters);
  // A signed document passes here on every send: with a set of accented letters only, an ASCII text has
  // nothing to replace or remove, and the character-by-character search is skipped.
  const bool asciiSet = std::any_of(chars.begin(), chars.end(), [](char32_t c) { return c < 0x80; });
  if (!asciiSet &&
      std::all_of(aText.begin(), aText.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
    return std::string(aText);
  std::u32string text = ToU32(aText);
  for (auto& c : text)
    if (const size_t at = kAccentFrom.find(c);
        at != std::u32string_view::npos && chars.find(c) != std::u32string::npos)
      c = kAccentTo[at];
  // Runs after the replacement, so a set holding both 'ç' and 'c' also drops the 'c' made from
  // 'ç'.
  std::erase_if(text, [&](char32_t c) { return chars.find(c) != std::u32string::npos; });
  return ToUtf8(text);
}

// ---- check digits ----

bool ValidateCNPJ(std::string_view aCNPJ) {
  const std::string digits = FilterChars(aCNPJ, "0123456789");
  // The length is tested first because digits[0] needs a character. Fourteen zeros would satisfy
  // both check digits, hence the test for one repeated digit.
  if (digits.size() != 14 || digits.find_first_not_of(digits[0]) == std::string::npos)
    return false;
  // The weights run over the first 12 (then 13) digits.
  auto check = [&](std::initializer_list<int> aWeights) {
    int sum = 0;
    size_t i = 0;
    for (int w : aWeights)
      sum += (digits[i++] - '0') * w;
    // For 112223330001 the weighted sum is 102, and 102 % 11 = 3 gives 8. Remainders 0 and 1 give
    // 0, as 11 and 10 are not digits.
    const int r = sum % 11;
    return r < 2 ? 0 : 11 - r;
  };
  return check({5, 4, 3, 2, 9, 8, 7, 6, 5, 4, 3, 2}) == digits[12] - '0' &&
         check({6, 5, 4, 3, 2, 9, 8, 7, 6, 5, 4, 3, 2}) == digits[13] - '0';
}

bool ValidateCPF(std::string_view aCPF) {
  if (aCPF.empty())
    return false;
  std::string cpf(aCPF);
  // Removes at most two dots and one dash, wherever they stand. Unlike ValidateCNPJ, other
  // punctuation is left in and fails the digit test below.
  for (char sep : {'.', '.', '-'})
    if (const size_t at = cpf.find(sep); at != std::string::npos)
      cpf.erase(at, 1);
  // Repeated digits need their own test because they pass the arithmetic: nine ones sum to 54, and
  // 54 % 11 = 10 gives the check digit 1.
  if (cpf.find_first_not_of(aCPF[0]) == std::string::npos)
    return false;
  if (cpf.size() != 11 || cpf.find_first_not_of("0123456789") != std::string::npos)
    return false;
  auto digit = [&](int aCount) {
    int sum = 0;
    for (int i = 0; i < aCount; ++i)
      sum += (cpf[static_cast<size_t>(i)] - '0') * (aCount + 1 - i);
    // Weights fall from aCount + 1 to 2. For 111444777 the sum is 162, and 162 % 11 = 8 gives 3.
    // The final % 10 turns a result of 10 into 0.
    return (11 - sum % 11) % 11 % 10;
  };
  return digit(9) == cpf[9] - '0' && digit(10) == cpf[10] - '0';
}

// ---- small helpers ----

std::string Czro(std::string_view aText, int32_t aLength) {
  const std::u32string text = ToU32(aText);
  // A longer text is returned uncut. The signed comparison also sends a negative length this way,
  // so the subtraction below cannot wrap. "7" with length 3 becomes "007".
  if (static_cast<int64_t>(text.size()) >= aLength)
    return std::string(aText);
  return std::string(static_cast<size_t>(aLength) - text.size(), '0') + std::string(aText);
}

int32_t PosStr(std::string_view aSubText, std::string_view aText) {
  if (aSubText.empty())
    return 0;
  const size_t at = aText.find(aSubText);
  if (at == std::string_view::npos)
    return 0;
  // Positions start at 1 and count characters: 'o' in "ção" follows four bytes but two characters,
  // so the answer is 3.
  return static_cast<int32_t>(ToU32(aText.substr(0, at)).size()) + 1;
}

bool IsNumber(std::string_view aText) {
  return !aText.empty() && aText.find_first_not_of("0123456789") == std::string_view::npos;
}

// The first matching line wins, and its value runs from the first '=' to the end, so it may hold
// further '=' signs. The value is returned still encoded. A missing name and an empty value look
// the same.
std::string GetValueParam(std::string_view aParams, std::string_view aParamName) {
  for (const auto& line : SplitLines(aParams)) {
    const size_t eq = line.find('=');
    if (eq != std::string::npos && SameText(std::string_view(line).substr(0, eq), aParamName))
      return line.substr(eq + 1);
  }
  return {};
}

// Keeps a value on one line so that GetValueParam can find it whole. A value starting with a quote
// is encoded as well, or DecodeParamValue could take it for an encoded one.
std::string EncodeParamValue(std::string_view aValue) {
  const bool plain =
      (aValue.empty() || aValue.front() != '"') &&
      std::none_of(aValue.begin(), aValue.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; });
  if (plain)
    return std::string(aValue);
  std::string out = "\"";
  for (const char c : aValue) {
    switch (c) {
    case '"':
      out += "\\\"";
      break;
    case '\\':
      out += "\\\\";
      break;
    case '\r':
      out += "\\r";
      break;
    case '\n':
      out += "\\n";
      break;
    case '\t':
      out += "\\t";
      break;
    default:
      if (static_cast<unsigned char>(c) < 0x20) {
        static constexpr char kHex[] = "0123456789abcdef";
        out += "\\u00";
        out += kHex[(c >> 4) & 0xF];
        out += kHex[c & 0xF];
      } else {
        out += c;
      }
    }
  }
  out += '"';
  return out;
}

// Undoes EncodeParamValue. Input that departs from the encoder's form is returned whole and
// unchanged, never partly decoded.
std::string DecodeParamValue(std::string_view aValue) {
  if (aValue.size() < 2 || aValue.front() != '"' || aValue.back() != '"')
    return std::string(aValue);
  std::string out;
  for (size_t i = 1; i + 1 < aValue.size(); ++i) {
    char c = aValue[i];
    if (c == '"')
      return std::string(aValue); // an unescaped quote inside: not what the encoder writes
    if (c != '\\') {
      out += c;
      continue;
    }
    // A backslash right before the closing quote has nothing to escape, so the value is not an
    // encoded one.
    if (++i + 1 >= aValue.size())
      return std::string(aValue);
    switch (c = aValue[i]) {
    case 'r':
      out += '\r';
      break;
    case 'n':
      out += '\n';
      break;
    case 't':
      out += '\t';
      break;
    case 'u': {
      unsigned value = 0;
      const auto hex = aValue.substr(i + 1, 4);
      // The size test comes first because from_chars reads four characters. Values from 0x20 up
      // are refused, since the encoder never writes them this way.
      if (hex.size() != 4 || i + 5 >= aValue.size() ||
          std::from_chars(hex.data(), hex.data() + 4, value, 16).ptr != hex.data() + 4 || value >= 0x20)
        return std::string(aValue);
      out += static_cast<char>(value);
      i += 4;
      break;
    }
    case '"':
    case '\\':
      out += c;
      break;
    default:
      return std::string(aValue);
    }
  }
  return out;
}

// Hashes UTF-16 units, not UTF-8 bytes: "ab" gives 0x61 * 16 + 0x62 = 1650. Clearing the top four
// bits each round keeps the result from being negative.
int32_t StringHashELF(std::string_view aText) {
  uint32_t h = 0;
  for (char16_t unit : com::Utf8ToUtf16(aText)) {
    h = (h << 4) + unit;
    const uint32_t g = h & 0xF0000000u;
    if (g)
      h ^= g >> 24;
    h &= ~g;
  }
  return static_cast<int32_t>(h);
}

std::string BytesToHex(std::string_view aBytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char b : aBytes) {
    if (!out.empty())
      out += ' ';
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

std::string FilterChars(std::string_view aText, std::string_view aAllowed) {
  const std::u32string allowed = ToU32(aAllowed);
  std::u32string text = ToU32(aText);
  std::erase_if(text, [&](char32_t c) { return allowed.find(c) == std::u32string::npos; });
  return ToUtf8(text);
}

bool CompareDigValLogs(const std::string& aXmlEnvio, const std::string& aXmlInfProt) {
  const std::string sent = GetElementTextByLocalName("DigestValue", aXmlEnvio, "", 0);
  const std::string got = GetElementTextByLocalName("digVal", aXmlInfProt, "", 0);
  // Two missing digests are no match: nothing was compared.
  return !sent.empty() && sent == got;
}

std::string qvdAdler32(std::string_view aText) {
  // The sum covers the converted ANSI bytes, so it differs from one over the UTF-8 text when there
  // are accents. With no bytes the result is "1", Adler-32's starting value.
  const std::string bytes = Utf8ToAnsi(aText, true);
  const uLong sum = adler32(adler32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(bytes.data()),
                            static_cast<uInt>(bytes.size()));
  return std::to_string(static_cast<uint32_t>(sum));
}

// ---- dates and names ----

double XsdDateTimeToDateTime(std::string_view aXsdDateTime) {
  auto fail = []() {
    return Exception("aXsdDateTime não está no formato \"[-]YYYY-MM-DDThh:mm:ss.zzzzzzz[Z|(+|-)hh:mm]\".");
  };
  std::string_view s = aXsdDateTime;
  // A leading minus is dropped, and a zone suffix is not applied: the time stays as written.
  if (!s.empty() && s.front() == '-')
    s.remove_prefix(1);
  size_t pos = 0;
  auto digitsAt = [&](size_t aFrom) {
    size_t n = 0;
    while (aFrom + n < s.size() && s[aFrom + n] >= '0' && s[aFrom + n] <= '9')
      ++n;
    return n;
  };
  // A run of digits and the one separator after it; no digit: 0, nothing consumed.
  auto readNumber = [&]() {
    const size_t n = digitsAt(pos);
    if (n == 0)
      return 0;
    if (n > 9)
      throw fail();
    int value = 0;
    std::from_chars(s.data() + pos, s.data() + pos + n, value);
    pos += n;
    if (pos < s.size())
      ++pos;
    return value;
  };
  const int year = readNumber();
  const int month = readNumber();
  const int day = readNumber();
  const int hour = readNumber();
  const int minute = readNumber();
  int second = 0;
  int ms = 0;
  if (s.substr(pos).find('.') != std::string_view::npos) {
    second = readNumber();
    const size_t n = digitsAt(pos);
    // Keeps milliseconds only: ".5" is padded to 500 and ".1234567" is cut to 123.
    std::string fraction(s.substr(pos, std::min<size_t>(n, 3)));
    fraction.resize(3, '0');
    ms = std::stoi(fraction);
  } else {
    second = readNumber();
  }
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  // The month is checked before it indexes kDays. Parts absent from the text read as 0, so a date
  // alone means midnight, but a missing month or day fails.
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 ||
      day > kDays[month - 1] + (month == 2 && leap ? 1 : 0) || hour > 23 || minute > 59 || second > 59)
    throw fail();
  return EncodeDateTime(year, month, day, hour, minute, second, ms);
}

std::string GetLogFileName(std::string_view aSufix, std::string_view aId) {
  std::string name = FormatDateTimeBR("yyyy-mm-dd-hh-nn-ss-z", NowAsDateTime());
  if (!aId.empty())
    name += "-" + std::string(aId);
  return name + "-" + std::string(aSufix) + ".xml";
}

// ---- service answers ----

std::string CleanResponseXml(std::string_view aText) {
  // Well-formed text is returned untouched, with its declaration and line breaks.
  if (IsValidXml(aText))
    return std::string(aText);
  std::string text = ReplaceText(aText, "<br>", "\n");
  text = ReplaceText(text, "<br/>", "\n");
  // This also removes the breaks just made from the br tags, so "a<br>b" ends up as "ab".
  std::erase_if(text, [](char c) { return c == '\r' || c == '\n' || c == '\t'; });
  if (ContainsText(text, "&lt;?xml version")) {
    text = ReplaceText(
        text, "&lt;?xml version=&quot;1.0&quot; encoding=&quot;UTF-8&quot; standalone=&quot;yes&quot;?&gt;",
        "");
    text = ReplaceText(text, "&lt;?xml version=&quot;1.0&quot; encoding=&quot;UTF-8&quot;?&gt;", "");
  } else {
    text = ReplaceText(text, "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>", "");
    text = ReplaceText(text, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>", "");
  }
  return text;
}

} // namespace qvd
