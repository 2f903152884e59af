/*
 * Turns bytes into base64 text, with or without line breaks, and base64 text back into bytes.
 * Base64Decode picks a decoder by aDecoding.Groups: DecodeStrict raises on wrong padding or a lone
 * leftover character, while DecodeWholeGroups decodes the complete groups of four and drops what
 * is left over. Both look characters up in kReverse and share the aForeign choice for characters
 * outside the alphabet. Base64UrlEncode reworks the result of Base64Encode.
 */
#include "qvd/foundation/qvdBase64.h"

#include <array>

#include "qvd/foundation/qvdException.h"

namespace qvd {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Inverts kAlphabet at compile time. Every byte outside the alphabet maps to -1, '=' included,
// which is why both decoders test for '=' before the lookup.
constexpr std::array<int8_t, 256> MakeReverse() {
  std::array<int8_t, 256> r{};
  for (auto& v : r)
    v = -1;
  for (int i = 0; i < 64; ++i)
    r[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
  return r;
}
constexpr auto kReverse = MakeReverse();

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

[[noreturn]] void RaiseInvalid() {
  throw EqvdException("Texto em base64 inválido.");
}

std::string DecodeStrict(std::string_view aText, TqvdBase64Foreign aForeign) {
  std::string out;
  out.reserve(aText.size() / 4 * 3);
  uint32_t acc = 0;
  int count = 0;   // sextets in the current group
  int padding = 0; // "=" seen; nothing but more "=" and blanks may follow
  for (char c : aText) {
    if (c == '=') {
      ++padding;
      continue;
    }
    int8_t v = kReverse[static_cast<unsigned char>(c)];
    if (v < 0) {
      // Under bfError blanks still pass, so wrapped text decodes. With the remaining choice the
      // character goes on as six zero bits, just as 'A' would.
      if (aForeign == TqvdBase64Foreign::bfSkip || (aForeign == TqvdBase64Foreign::bfError && IsBlank(c)))
        continue;
      if (aForeign == TqvdBase64Foreign::bfError)
        RaiseInvalid();
      v = 0;
    }
    if (padding > 0)
      RaiseInvalid();
    acc = (acc << 6) | static_cast<uint32_t>(v);
    if (++count == 4) {
      out += static_cast<char>(acc >> 16);
      out += static_cast<char>((acc >> 8) & 0xFF);
      out += static_cast<char>(acc & 0xFF);
      acc = 0;
      count = 0;
    }
  }
  // A lone sextet cannot hold a byte; padding must complete the group it closes.
  if (count == 1 || padding > 2 || (padding > 0 && count + padding != 4))
    RaiseInvalid();
  // Padding may be absent altogether: "QQ" and "QQ==" both end here with two sextets of 16, so acc
  // is 1040 and 1040 >> 4 gives 65, the letter 'A'.
  if (count == 2) {
    out += static_cast<char>(acc >> 4);
  } else if (count == 3) {
    out += static_cast<char>(acc >> 10);
    out += static_cast<char>((acc >> 2) & 0xFF);
  }
  return out;
}

std::string DecodeWholeGroups(std::string_view aText, TqvdBase64Foreign aForeign) {
  // Must differ from -1, which marks a foreign character in kReverse.
  constexpr int8_t kPad = -2;
  std::string values; // one sextet value (or kPad) per character that counts
  values.reserve(aText.size());
  for (char c : aText) {
    int8_t v = c == '=' ? kPad : kReverse[static_cast<unsigned char>(c)];
    if (v == -1) {
      if (aForeign == TqvdBase64Foreign::bfSkip || (aForeign == TqvdBase64Foreign::bfError && IsBlank(c)))
        continue;
      if (aForeign == TqvdBase64Foreign::bfError)
        RaiseInvalid();
      v = 0;
    }
    values += static_cast<char>(v);
  }
  std::string out;
  // Integer division leaves out a tail of one to three characters, which is dropped without an
  // error.
  const size_t groups = values.size() / 4;
  for (size_t g = 0; g < groups; ++g) {
    const char* v = &values[g * 4];
    uint32_t bits = 0;
    for (int k = 0; k < 4; ++k)
      bits = (bits << 6) | static_cast<uint32_t>(v[k] < 0 ? 0 : v[k]);
    // Only the last group may yield fewer than three bytes; a '=' in an earlier group counts as
    // zero bits.
    int count = 3;
    if (g + 1 == groups)
      count = v[2] == kPad && v[3] == kPad ? 1 : v[3] == kPad ? 2 : 3;
    for (int k = 0; k < count; ++k)
      out += static_cast<char>((bits >> (16 - 8 * k)) & 0xFF);
  }
  return out;
}

} // namespace

std::string Base64Encode(std::string_view aBytes, size_t aLineLength) {
  // Written through a pointer into room for the whole result: whole compressed documents pass here.
  const size_t chars = (aBytes.size() + 2) / 3 * 4;
  // 100 bytes give 136 characters; at 76 a line that is 135 / 76 = 1 break. Exactly 76 characters
  // give none, so the text never ends in a break.
  const size_t breaks = aLineLength > 0 && chars > 0 ? (chars - 1) / aLineLength : 0;
  std::string out(chars + 2 * breaks, '\0');
  char* to = out.data();
  size_t column = 0;
  // The break goes in just before the character that would overflow the line. This must agree with
  // the count in breaks, since nothing else bounds the pointer.
  auto put = [&](char c) {
    if (aLineLength > 0 && column == aLineLength) {
      *to++ = '\r';
      *to++ = '\n';
      column = 0;
    }
    *to++ = c;
    ++column;
  };
  const auto* bytes = reinterpret_cast<const unsigned char*>(aBytes.data());
  size_t i = 0;
  for (; i + 2 < aBytes.size(); i += 3) {
    const uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    put(kAlphabet[v >> 18]);
    put(kAlphabet[(v >> 12) & 63]);
    put(kAlphabet[(v >> 6) & 63]);
    put(kAlphabet[v & 63]);
  }
  const size_t rest = aBytes.size() - i;
  if (rest > 0) {
    uint32_t v = bytes[i] << 16;
    if (rest == 2)
      v |= bytes[i + 1] << 8;
    put(kAlphabet[v >> 18]);
    put(kAlphabet[(v >> 12) & 63]);
    put(rest == 2 ? kAlphabet[(v >> 6) & 63] : '=');
    put('=');
  }
  return out;
}

std::string Base64UrlEncode(std::string_view aBytes) {
  std::string out = Base64Encode(aBytes);
  while (!out.empty() && out.back() == '=')
    out.pop_back();
  for (char& c : out)
    c = c == '+' ? '-' : c == '/' ? '_' : c;
  return out;
}

std::string Base64Decode(std::string_view aText, TqvdBase64Decoding aDecoding) {
  return aDecoding.Groups == TqvdBase64Groups::bgStrict ? DecodeStrict(aText, aDecoding.Foreign)
                                                        : DecodeWholeGroups(aText, aDecoding.Foreign);
}

} // namespace qvd
