// Text, encoding, hash and pattern members of the utilities worker.
#include "qvd/engine/qvdGovMainUtils.h"

// Tells pcre2.h which code unit width the unsuffixed names (pcre2_compile, pcre2_match) stand for,
// so it must come before that include. With 8, patterns and subjects are byte strings, and the
// offsets PCRE2 reports are byte offsets.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <openssl/evp.h>
#include <pcre2.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <sstream>

#include "qvd/foundation/qvdBase64.h"
#include "qvd/foundation/qvdBase64Gz.h"
#include "qvd/foundation/qvdClock.h"
#include "qvd/foundation/qvdEncoding.h"
#include "qvd/foundation/qvdException.h"
#include "qvd/foundation/qvdFreeWith.h"
#include "qvd/foundation/qvdStrUtils.h"
#include "qvd/foundation/qvdUtilsGZip.h"
#include "qvd/transport/qvdCryptography.h"
#include "qvd/foundation/qvdFileUtils.h"

namespace qvd {

namespace {

// Returns the 20 raw digest bytes, not hex text; HashSha1 and HashSha1Base64 each put them into
// printable form.
std::string Sha1(std::string_view aBytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(aBytes.data(), aBytes.size(), md, &len, EVP_sha1(), nullptr) != 1)
    throw EqvdException("Falha ao calcular o hash SHA-1.");
  return std::string(reinterpret_cast<char*>(md), len);
}

// Valid text is copied unchanged. Otherwise the text is rebuilt character by character, with
// U+FFFD wherever DecodeUtf8Char reports a negative value. The loop has no step of its own: it
// relies on DecodeUtf8Char moving pos forward.
std::string SanitizeUtf8(std::string_view aBytes) {
  if (IsValidUtf8(aBytes))
    return std::string(aBytes);
  std::string out;
  for (size_t pos = 0; pos < aBytes.size();) {
    int32_t c = DecodeUtf8Char(aBytes, pos);
    AppendUtf8(out, c < 0 ? U'\uFFFD' : static_cast<char32_t>(c));
  }
  return out;
}

// The byte test of isXmlUTF8, lead byte by lead byte; note that E1..EF take any two continuation bytes.
bool IsUtf8Bytes(std::string_view aBytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(aBytes.data());
  size_t n = aBytes.size(), i = 0;
  bool high = false;
  // Tests the byte k places after the lead byte. The bounds check comes first, so a sequence cut
  // off by the end of the text fails instead of being read past the end. The narrower ranges
  // passed below shut out overlong forms (E0 needs A0 or above, F0 needs 90 or above) and values
  // beyond U+10FFFF (F4 allows at most 8F).
  auto cont = [&](size_t k, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
    return i + k < n && p[i + k] >= lo && p[i + k] <= hi;
  };
  while (i < n) {
    unsigned char c = p[i];
    size_t len;
    if (c < 0x80)
      len = 1;
    else if (c >= 0xC2 && c <= 0xDF && cont(1))
      len = 2;
    else if (c == 0xE0 && cont(1, 0xA0) && cont(2))
      len = 3;
    else if (c >= 0xE1 && c <= 0xEF && cont(1) && cont(2))
      len = 3;
    else if (c == 0xF0 && cont(1, 0x90) && cont(2) && cont(3))
      len = 4;
    else if (c >= 0xF1 && c <= 0xF3 && cont(1) && cont(2) && cont(3))
      len = 4;
    else if (c == 0xF4 && cont(1, 0x80, 0x8F) && cont(2) && cont(3))
      len = 4;
    else
      return false;
    high = high || len > 1;
    i += len;
  }
  // True only if at least one multi-byte sequence was seen: the bytes C3 A9 give true, while plain
  // ASCII and empty input give false, although both are valid UTF-8.
  return high;
}

using TPcreCode = std::unique_ptr<pcre2_code, TqvdFreeWith<pcre2_code_free>>;
using TPcreMatch = std::unique_ptr<pcre2_match_data, TqvdFreeWith<pcre2_match_data_free>>;
using TPcreContext = std::unique_ptr<pcre2_compile_context, TqvdFreeWith<pcre2_compile_context_free>>;

// Raises on an empty or malformed pattern, so a returned code is never null. The length is passed
// explicitly because a string_view need not end in a zero byte.
TPcreCode Compile(std::string_view aPattern, uint32_t aOptions) {
  if (aPattern.empty())
    throw EqvdException("A regular expression specified in RegEx is required");
  TPcreContext context(pcre2_compile_context_create(nullptr));
  // Any Unicode line ending counts as a newline, which decides where "." stops and where "^" and
  // "$" match around line breaks.
  pcre2_set_newline(context.get(), PCRE2_NEWLINE_ANY);
  int error = 0;
  PCRE2_SIZE offset = 0;
  TPcreCode code(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(aPattern.data()), aPattern.size(),
                               PCRE2_UTF | aOptions, &error, &offset, context.get()));
  if (!code) {
    PCRE2_UCHAR message[256];
    pcre2_get_error_message(error, message, sizeof message);
    throw EqvdException::CreateFmt("Error in regular expression at offset %d: %s",
                                   {static_cast<int64_t>(offset), reinterpret_cast<const char*>(message)});
  }
  return code;
}

// The first non-empty match of aPattern in aSubject, or nothing.
bool FirstMatch(std::string_view aPattern, std::string_view aSubject, uint32_t aOptions,
                std::string* aMatch) {
  TPcreCode code = Compile(aPattern, aOptions);
  TPcreMatch data(pcre2_match_data_create_from_pattern(code.get(), nullptr));
  // PCRE2_NOTEMPTY makes the search pass over empty matches: "a*" finds "aa" in "baa", and finds
  // nothing in "bbb".
  int rc = pcre2_match(code.get(), reinterpret_cast<PCRE2_SPTR>(aSubject.data()), aSubject.size(), 0,
                       PCRE2_NOTEMPTY, data.get(), nullptr);
  if (rc == PCRE2_ERROR_NOMATCH)
    return false;
  // A match that gives up (match or depth limit, bad subject) decided nothing: it is no "no match".
  if (rc < 0) {
    PCRE2_UCHAR message[256];
    pcre2_get_error_message(rc, message, sizeof message);
    throw EqvdException::CreateFmt("Error matching regular expression: %s",
                                   {reinterpret_cast<const char*>(message)});
  }
  if (aMatch) {
    // The first pair of the output vector holds the start and end of the whole match. aMatch is
    // written only here, so it keeps its earlier value when nothing matched.
    PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data.get());
    *aMatch = std::string(aSubject.substr(ovector[0], ovector[1] - ovector[0]));
  }
  return true;
}

std::string EventDate(int aYear, int aMonth, int aDay, int aHour, int aMinute, int aSecond) {
  // Six ints of at most 11 characters, five separators and the closing zero take 72 bytes, so 96
  // holds any values passed in.
  char text[96];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", aYear, aMonth, aDay, aHour, aMinute,
                aSecond);
  return text;
}

// Reads digits into aValue; false when there are none or more than aMaxDigits.
bool ReadNumber(std::string_view aText, size_t& aPos, int aMaxDigits, int& aValue) {
  // Stops after aMaxDigits digits and then fails if another digit follows: "123" with a limit of 2
  // is refused, not read as 12. aPos has moved even on failure, so callers must give up instead of
  // trying again from it.
  size_t start = aPos;
  aValue = 0;
  while (aPos < aText.size() && aText[aPos] >= '0' && aText[aPos] <= '9' && aPos - start < size_t(aMaxDigits))
    aValue = aValue * 10 + (aText[aPos++] - '0');
  return aPos > start && (aPos == aText.size() || aText[aPos] < '0' || aText[aPos] > '9');
}

bool ValidDate(int aYear, int aMonth, int aDay) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (aYear < 1 || aMonth < 1 || aMonth > 12 || aDay < 1)
    return false;
  // Century years are leap years only when divisible by 400: 2000 has a 29 February, 1900 has
  // none.
  bool leap = (aYear % 4 == 0 && aYear % 100 != 0) || aYear % 400 == 0;
  return aDay <= days[aMonth - 1] + (aMonth == 2 && leap ? 1 : 0);
}

// The Brazilian short date with an optional time: d/m/yy[yy] [h:n[:s]].
bool ParseBrazilianDateTime(std::string_view aText, std::string& aResult) {
  size_t pos = 0;
  int day, month, year, hour = 0, minute = 0, second = 0;
  // Consumes a character even when it differs from the one expected; that does no harm because
  // each caller returns false at once.
  auto expect = [&](char c) { return pos < aText.size() && aText[pos++] == c; };
  if (!ReadNumber(aText, pos, 2, day) || !expect('/') || !ReadNumber(aText, pos, 2, month) || !expect('/'))
    return false;
  size_t yearStart = pos;
  if (!ReadNumber(aText, pos, 4, year))
    return false;
  // The number of digits written decides, not the value: "49" becomes 2049, "50" becomes 1950 and
  // "5" becomes 2005, while "0050" stays the year 50.
  if (pos - yearStart <= 2)
    year += year < 50 ? 2000 : 1900;
  // The time may be missing altogether, leaving 00:00:00. Once anything follows the date, hour and
  // minute are required and only the seconds are optional.
  if (pos < aText.size()) {
    if (!expect(' '))
      return false;
    while (pos < aText.size() && aText[pos] == ' ')
      ++pos;
    if (!ReadNumber(aText, pos, 2, hour) || !expect(':') || !ReadNumber(aText, pos, 2, minute))
      return false;
    if (pos < aText.size() && (!expect(':') || !ReadNumber(aText, pos, 2, second)))
      return false;
    if (pos != aText.size())
      return false;
  }
  // ReadNumber limits only the digit count, so ranges are checked here, before aResult is written;
  // on failure aResult is untouched.
  if (!ValidDate(year, month, day) || hour > 23 || minute > 59 || second > 59)
    return false;
  aResult = EventDate(year, month, day, hour, minute, second);
  return true;
}

} // namespace

TqvdGovMainUtils::TStringList TqvdGovMainUtils::NewStringList() {
  return std::make_shared<std::vector<std::string>>();
}

// Splits into items, where a double-quoted item may contain the delimiter and a doubled quote
// stands for one quote. With "," the text a,"b,c", gives three items: a, then b,c and an empty one
// for the trailing delimiter. Empty text gives no items, and an empty delimiter gives the whole
// text as one item.
std::vector<std::string> TqvdGovMainUtils::ParseString(std::string_view aDelimitedText,
                                                       std::string_view aDelimiter) {
  std::vector<std::string> items;
  if (aDelimitedText.empty())
    return items;
  if (aDelimiter.empty()) {
    items.emplace_back(aDelimitedText);
    return items;
  }
  // The delimiter is one character: the first of aDelimiter, which may take several bytes in UTF-8.
  size_t firstLen = 0;
  DecodeUtf8Char(aDelimiter, firstLen);
  std::string_view delimiter = aDelimiter.substr(0, firstLen);
  std::string_view text = aDelimitedText;
  size_t p = 0;
  while (p < text.size()) {
    std::string item;
    // Quotes have this meaning only at the start of an item; elsewhere they are ordinary
    // characters. An unclosed quote runs to the end of the text.
    if (text[p] == '"') {
      ++p;
      while (p < text.size()) {
        if (text[p] == '"') {
          if (p + 1 < text.size() && text[p + 1] == '"') {
            item += '"';
            p += 2;
            continue;
          }
          ++p;
          break;
        }
        item += text[p++];
      }
    } else {
      size_t end = text.find(delimiter, p);
      if (end == std::string_view::npos)
        end = text.size();
      item.assign(text.substr(p, end - p));
      p = end;
    }
    items.push_back(std::move(item));
    if (text.substr(p, delimiter.size()) == delimiter) {
      p += delimiter.size();
      // A delimiter at the very end leaves nothing for the loop to read, so the empty last item is
      // added here.
      if (p == text.size())
        items.emplace_back();
    }
  }
  return items;
}

// Encodes one byte per character, not the UTF-8 bytes: "é" is U+00E9, becomes the byte E9 and
// gives "6Q==". Characters above U+00FF are lost to question marks. DecodeBase64 is the
// counterpart, turning each byte back into the character of the same value.
std::string TqvdGovMainUtils::EncodeBase64(std::string_view aText) {
  std::string bytes;
  for (size_t pos = 0; pos < aText.size();) {
    int32_t c = DecodeUtf8Char(aText, pos);
    if (c >= 0 && c < 0x100)
      bytes += static_cast<char>(c);
    else
      bytes += c >= 0x10000 ? "??" : "?"; // one "?" per UTF-16 code unit
  }
  return Base64Encode(bytes);
}

std::string TqvdGovMainUtils::DecodeBase64(std::string_view aText) {
  // One unit per character: a character beyond ASCII is one value outside the alphabet, whatever its length.
  std::string units;
  for (size_t pos = 0; pos < aText.size();) {
    const int32_t c = DecodeUtf8Char(aText, pos);
    units += c >= 0 && c < 0x80 ? static_cast<char>(c) : '\x80';
  }
  std::string out;
  for (unsigned char b : Base64Decode(units, {TqvdBase64Foreign::bfZero, TqvdBase64Groups::bgWhole}))
    AppendUtf8(out, b);
  return out;
}

// Unlike DecodeBase64, the decoded bytes are taken as UTF-8 text, with malformed parts replaced,
// and foreign characters in the input are handled by bfSkip instead of bfZero.
std::string TqvdGovMainUtils::DecodeBase64EmuladorSAT(std::string_view aText) {
  return SanitizeUtf8(
      Base64Decode(Utf8ToAnsi(aText, true), {TqvdBase64Foreign::bfSkip, TqvdBase64Groups::bgWhole}));
}

// The gzip data holds the ANSI form of the text, so whoever unpacks it must not expect UTF-8.
std::string TqvdGovMainUtils::CompressBase64Gz(std::string_view aText) {
  return Trim(Base64Encode(GZipBytes(Utf8ToAnsi(aText, true), 8)));
}

std::string TqvdGovMainUtils::HashSha1(std::string_view aString) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  // The loop variable is unsigned so that b >> 4 stays within 0 to 15; a negative char would index
  // outside the hex table.
  for (unsigned char b : Sha1(Utf8ToAnsi(aString, true))) {
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  return out;
}

// Encodes the raw digest, not its hex text. Characters beyond ASCII are hashed as question marks,
// whereas HashSha1 hashes the ANSI form, so the two methods agree on the digest only for ASCII
// text.
std::string TqvdGovMainUtils::HashSha1Base64(std::string_view aString) {
  std::string ascii;
  for (size_t pos = 0; pos < aString.size();) {
    int32_t c = DecodeUtf8Char(aString, pos);
    if (c >= 0 && c < 0x80)
      ascii += static_cast<char>(c);
    else
      ascii += c >= 0x10000 ? "??" : "?";
  }
  return Base64Encode(Sha1(ascii));
}

bool TqvdGovMainUtils::RegexIsMatch(std::string_view aPattern, std::string_view aString) {
  return FirstMatch(aString, aPattern, 0, nullptr);
}

std::string TqvdGovMainUtils::RegexMatch(std::string_view aPattern, std::string_view aString) {
  std::string match;
  FirstMatch(aString, aPattern, 0, &match);
  return match;
}

std::string TqvdGovMainUtils::RegexMatchInsensitive(std::string_view aPattern, std::string_view aString) {
  std::string match;
  FirstMatch(aPattern, aString, PCRE2_CASELESS, &match);
  return match;
}

std::string TqvdGovMainUtils::RegexMatchInsensitiveMultiline(std::string_view aPattern,
                                                             std::string_view aString) {
  std::string match;
  FirstMatch(aPattern, aString, PCRE2_CASELESS | PCRE2_MULTILINE, &match);
  return match;
}

bool TqvdGovMainUtils::RegexIsMatchInsensitive(std::string_view aPattern, std::string_view aString) {
  return FirstMatch(aPattern, aString, PCRE2_CASELESS, nullptr);
}

bool TqvdGovMainUtils::ValidateTimeZone(std::string_view aTimeZone) {
  return FirstMatch(R"(([\-,\+](0[0-9]|10|11):00|([\+](12):00))$)", aTimeZone, 0, nullptr);
}

// Tells whether the text's ANSI bytes form UTF-8 sequences, as when UTF-8 was once read as ANSI.
// Pure ASCII gives false.
bool TqvdGovMainUtils::isXmlUTF8(std::string_view aXml) {
  return IsUtf8Bytes(Utf8ToAnsi(aXml, true));
}

// Undoes one wrong decoding: "Ã©" has the ANSI bytes C3 A9, which read as UTF-8 give "é". Text
// whose bytes fail the test, plain ASCII included, comes back unchanged.
std::string TqvdGovMainUtils::RedecodeUtf8(std::string_view aText) {
  std::string bytes = Utf8ToAnsi(aText, true);
  return IsUtf8Bytes(bytes) ? SanitizeUtf8(bytes) : std::string(aText);
}

// Blank input gives the current local time, text already in the target layout is returned as it
// is, and anything else must be a Brazilian date: "5/3/24 8:05" gives 2024-03-05T08:05:00.
std::string TqvdGovMainUtils::FormatEventDate(std::string_view aDate) {
  std::string text = Trim(aDate);
  if (text.empty()) {
    time_t seconds = std::chrono::system_clock::to_time_t(Now());
    tm local{};
    localtime_r(&seconds, &local);
    // The tm structure counts years from 1900 and months from 0.
    return EventDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                     local.tm_sec);
  }
  static constexpr std::string_view mask = "####-##-##T##:##:##";
  bool fits = text.size() == mask.size();
  for (size_t i = 0; fits && i < mask.size(); ++i)
    fits = mask[i] == '#' ? (text[i] >= '0' && text[i] <= '9') : text[i] == mask[i];
  if (fits)
    return text;
  std::string result;
  if (!ParseBrazilianDateTime(text, result))
    throw EqvdException::CreateFmt("'%s' is not a valid date and time", {text});
  return result;
}

std::string TqvdGovMainUtils::Encrypt(std::string_view aValue) {
  return TqvdCriptografia::Encrypt(aValue);
}

std::string TqvdGovMainUtils::Decrypt(std::string_view aValue) {
  return TqvdCriptografia::Decrypt(aValue);
}

// The qvd:: qualifier is needed: inside the class the bare name finds this member, which would
// call itself without end. The same holds for UnGZipString.
std::u16string TqvdGovMainUtils::GZipString(std::string_view aText) {
  return qvd::GZipString(aText);
}

std::string TqvdGovMainUtils::UnGZipString(std::u16string_view aText) {
  return qvd::UnGZipString(aText);
}

std::string TqvdGovMainUtils::DecompressBase64Gz(std::string_view aSource, bool aUseBase64,
                                                 const std::string& aSaveAs) {
  // A new decoder for each call, so no setting carries over; both fields have to be set before
  // Decompress runs.
  TqvdBase64Gz decoder;
  decoder.UseBase64 = aUseBase64;
  decoder.FileName = aSaveAs;
  return decoder.Decompress(aSource);
}

std::string TqvdGovMainUtils::LoadFromFileUTF8(const std::string& aFilename) {
  std::string bytes;
  if (ReadFileBytes(aFilename, bytes) == TqvdReadFile::rfCannotOpen)
    throw EqvdException::CreateFmt("Cannot open file \"%s\". %s", {aFilename, std::strerror(errno)});
  // Malformed bytes do not make the load fail; they become U+FFFD.
  return SanitizeUtf8(bytes);
}

std::string DigestToStr(const TqvdDigest& aDigest) {
  static const char hex[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : aDigest) {
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  return out;
}

// Reads 32 hex digits of either case, two per byte: "a7" gives 10 * 16 + 7 = 167. A wrong length
// or a foreign character gives an all-zero digest, not an exception.
TqvdDigest StrToDigest(std::string_view aText) {
  TqvdDigest digest{};
  if (aText.size() != 32)
    return digest;
  auto nibble = [](char c) {
    return c >= '0' && c <= '9'   ? c - '0'
           : c >= 'a' && c <= 'f' ? c - 'a' + 10
           : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                  : -1;
  };
  for (size_t i = 0; i < 16; ++i) {
    int hi = nibble(aText[2 * i]), lo = nibble(aText[2 * i + 1]);
    // Returns a fresh digest so that bytes already filled in are not handed back as a partial
    // result.
    if (hi < 0 || lo < 0)
      return TqvdDigest{};
    digest[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return digest;
}

} // namespace qvd
