/*
 * Converts text between Windows ANSI bytes, UTF-8 and UTF-16, and to and from Base64, and compares
 * each result with a literal or with the input it came from. Bad input has three outcomes here: a
 * false answer from the validity check, a replacement character in the result, or an
 * EqvdException, depending on the call and its options. The tests share no state, and each builds
 * its own input.
 */
#include <gtest/gtest.h>

#include <optional>

#include "qvd/foundation/qvdBase64.h"
#include "qvd/foundation/qvdEncoding.h"
#include "qvd/foundation/qvdException.h"

namespace qvd {
namespace {

TEST(qvdEncoding, AllAnsiBytesSurviveTheRoundTrip) {
  std::string all;
  // The counter is an int because an unsigned char wraps from 255 to 0 and the loop would never
  // end.
  for (int b = 0; b < 256; ++b)
    all += static_cast<char>(b);
  const std::string utf8 = AnsiToUtf8(all);
  EXPECT_TRUE(IsValidUtf8(utf8));
  // With false, a character without an ANSI byte throws instead of turning into a question mark,
  // so a gap in the table cannot pass as data.
  EXPECT_EQ(Utf8ToAnsi(utf8, false), all);
}

// Plain text between other characters keeps its place, at either end too.
TEST(qvdEncoding, TextBetweenOtherCharactersKeepsItsPlace) {
  // Lengths change on the way: the two bytes "\x80x" become four, since the euro sign takes three
  // in UTF-8.
  const std::pair<std::string, std::string> cases[] = {
      {"<a>\xE7\xE3o</a>", "<a>ção</a>"},
      {"\x80x\x93yz\x9F", "€x“yzŸ"},
      {"abc", "abc"},
      {"", ""},
  };
  for (const auto& [ansi, utf8] : cases)
    EXPECT_EQ(AnsiToUtf8(ansi), utf8) << ansi;
}

TEST(qvdEncoding, MapsTheWindowsTable) {
  // Bytes such as 0x81 and 0x9D, which Windows-1252 leaves unassigned, map to the control
  // character of the same number, which keeps them reversible. 0xC3 must become a letter although
  // it could also start a UTF-8 sequence.
  struct TCase {
    unsigned char Ansi;
    const char* Utf8;
  } cases[] = {
      {0x80, "\u20AC"}, {0x81, "\u0081"}, {0x8D, "\u008D"}, {0x8F, "\u008F"}, {0x90, "\u0090"},
      {0x9D, "\u009D"}, {0x93, "\u201C"}, {0x9F, "\u0178"}, {0xE7, "ç"},      {0xC3, "Ã"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AnsiToUtf8(std::string(1, static_cast<char>(c.Ansi))), c.Utf8) << int(c.Ansi);
    EXPECT_EQ(Utf8ToAnsi(c.Utf8), std::string(1, static_cast<char>(c.Ansi))) << int(c.Ansi);
  }
}

TEST(qvdEncoding, UnmappableBecomesQuestionMarkOrThrows) {
  // One question mark stands for a whole character, even the emoji of four UTF-8 bytes. U+0085 has
  // no ANSI byte because byte 0x85 means the ellipsis.
  EXPECT_EQ(Utf8ToAnsi("a\u4E2Db\U0001F600c\u0085"), "a?b?c?");
  EXPECT_EQ(Utf8ToAnsi("x\xFFy"), "x?y");
  EXPECT_THROW(Utf8ToAnsi("\u4E2D", false), EqvdException);
}

TEST(qvdEncoding, RejectsMalformedUtf8) {
  // In order: an overlong slash, the surrogate U+D800, U+110000 beyond the last code point, a euro
  // sign cut after two bytes, and a lone continuation byte.
  for (const char* bad : {"\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE2\x82", "\x80"})
    EXPECT_FALSE(IsValidUtf8(bad)) << bad;
  EXPECT_TRUE(IsValidUtf8("ação \U0001F600"));
  // At every place of a long ASCII run: a stray byte or a cut character is found, a whole one passes.
  for (size_t at = 0; at <= 20; ++at) {
    const std::string run(20, 'a');
    EXPECT_FALSE(IsValidUtf8(std::string(run).insert(at, "\x80"))) << at;
    EXPECT_FALSE(IsValidUtf8(std::string(run).insert(at, "\xE2\x82"))) << at;
    EXPECT_TRUE(IsValidUtf8(std::string(run).insert(at, "\xC3\xA7"))) << at;
  }
}

TEST(qvdEncoding, Utf16RoundTripIncludingSurrogatePairs) {
  const std::string text = "Açúcar \U0001F600 €";
  const std::u16string u16 = com::Utf8ToUtf16(text);
  EXPECT_EQ(u16, u"Açúcar \U0001F600 €");
  EXPECT_EQ(com::Utf16ToUtf8(u16), text);
  // A surrogate without its partner becomes U+FFFD and does not throw.
  EXPECT_EQ(com::Utf16ToUtf8(std::u16string(1, char16_t(0xD800))), "\uFFFD");
}

TEST(qvdBase64, EncodesAndDecodesTheRfcVectors) {
  // Lengths zero to six cover each remainder of a division by three: one byte left over ends in
  // "==", two in "=".
  const std::pair<const char*, const char*> cases[] = {{"", ""},
                                                       {"f", "Zg=="},
                                                       {"fo", "Zm8="},
                                                       {"foo", "Zm9v"},
                                                       {"foob", "Zm9vYg=="},
                                                       {"fooba", "Zm9vYmE="},
                                                       {"foobar", "Zm9vYmFy"}};
  for (const auto& [plain, coded] : cases) {
    EXPECT_EQ(Base64Encode(plain), coded);
    EXPECT_EQ(Base64Decode(coded), plain);
  }
}

TEST(qvdBase64, WrapsLinesAndSkipsWhitespaceOnDecode) {
  const std::string data(100, '\xAB');
  const std::string wrapped = Base64Encode(data, 76);
  // 100 bytes make 34 groups, or 136 characters: a line of 76, the break, then 60. The single byte
  // in the last group explains the "==".
  EXPECT_EQ(wrapped.find("\r\n"), 76u);
  EXPECT_EQ(wrapped.substr(wrapped.size() - 2), "==");
  EXPECT_EQ(Base64Decode(wrapped), data);
  EXPECT_EQ(Base64Decode(" Zm9v\nYmE "), "fooba");
  // Line breaks stand between lines only: none after a last line that is exactly full.
  for (const size_t bytes : {0u, 1u, 56u, 57u, 58u, 114u, 115u}) {
    // 57 bytes fill one line of 76 exactly and 114 fill two; 58 bytes give 80 characters, so four
    // go to a second line.
    const std::string plain(bytes, '\x5A');
    const std::string flat = Base64Encode(plain);
    std::string lines;
    for (size_t at = 0; at < flat.size(); at += 76)
      lines += (at ? "\r\n" : "") + flat.substr(at, 76);
    EXPECT_EQ(Base64Encode(plain, 76), lines) << bytes << " bytes";
  }
}

TEST(qvdBase64, RefusesInvalidText) {
  // A foreign character, a lone character with too few bits for a byte, data after padding, too
  // much padding, and one character beyond a whole group.
  for (const char* bad : {"Zm9v!", "Z", "Zm=v", "Zg===", "Zm9vY"})
    EXPECT_THROW(Base64Decode(bad), EqvdException) << bad;
}

TEST(qvdBase64, DecodingOptionsDecideWhatIsNotAWholeGroup) {
  using F = TqvdBase64Foreign;
  using G = TqvdBase64Groups;
  struct TCase {
    const char* Text;
    TqvdBase64Decoding Decoding;
    std::optional<std::string> Expected; // none: throws
  };
  // With bfZero the space counts as six zero bits, so " YmE" decodes to 01 89 84 and the leftover
  // "=" is dropped. In "Zg==Zm9v" the inner padding yields two zero bytes, while padding in the
  // last group shortens the result.
  const TCase cases[] = {
      {"Zm9v!YmE=", {F::bfSkip, G::bgStrict}, "fooba"},
      {"Zm9v!YmE=", {F::bfError, G::bgStrict}, std::nullopt},
      {"Zm9v\r\nYmE=", {F::bfError, G::bgStrict}, "fooba"},
      {"Zm9vYmE", {F::bfSkip, G::bgStrict}, "fooba"}, // padding may be left out
      {"Zg==Zm9v", {F::bfSkip, G::bgStrict}, std::nullopt},
      {"Zm9vY", {F::bfSkip, G::bgWhole}, "foo"}, // the incomplete group is dropped
      {"Zg==Zm9v", {F::bfSkip, G::bgWhole}, std::string("f\0\0foo", 6)},
      {"Zm9v YmE=", {F::bfSkip, G::bgWhole}, "fooba"},
      {"Zm9v YmE=", {F::bfZero, G::bgWhole}, "foo\x01\x89\x84"},
      {"Zg==", {F::bfZero, G::bgWhole}, "f"},
      {"Zm8=", {F::bfZero, G::bgWhole}, "fo"},
      {"Zm9v!", {F::bfError, G::bgWhole}, std::nullopt},
  };
  for (const auto& c : cases) {
    // An empty optional must not be dereferenced, so the throwing cases leave the loop body here.
    if (!c.Expected) {
      EXPECT_THROW(Base64Decode(c.Text, c.Decoding), EqvdException) << c.Text;
      continue;
    }
    EXPECT_EQ(Base64Decode(c.Text, c.Decoding), *c.Expected) << c.Text;
  }
}

TEST(qvdBase64, UrlAlphabetWithoutPadding) {
  // The bits of FB FF split into 62, 63 and 60, where the usual alphabet would give "+/8=".
  EXPECT_EQ(Base64UrlEncode("\xfb\xff"), "-_8");
  EXPECT_EQ(Base64UrlEncode("foobar"), "Zm9vYmFy");
}

} // namespace
} // namespace qvd
