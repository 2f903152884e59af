/*
 * Checks that GZipString packs a gzip member into UTF-16 code units, two bytes each with the low
 * byte first, and that UnGZipString reverses it. ReferenceGzip supplies the expected bytes
 * straight from zlib, so packing is verified apart from the round trip. The later tests feed
 * UnGZipString cut, altered and oversized members and compare the full exception text.
 */
#include "qvd/foundation/qvdUtilsGZip.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <vector>

#include "qvd/foundation/qvdEncoding.h"

#include "qvd/foundation/qvdException.h"
#include "qvd/foundation/qvdLimits.h"
#include "qvdTestBombs.h"

namespace qvd {
namespace {

// The same member zlib writes with the coder's settings, to check the packing byte by byte.
std::string ReferenceGzip(const std::string& aAnsi) {
  z_stream s{};
  // Window bits 31 is 15 + 16: the largest window, with a gzip header and trailer instead of
  // zlib's.
  deflateInit2(&s, 9, Z_DEFLATED, 31, 9, Z_DEFAULT_STRATEGY);
  // Sized for the worst case so that one deflate call with Z_FINISH can end the stream; total_out
  // then trims the slack.
  std::string out(deflateBound(&s, aAnsi.size()) + 64, '\0');
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(aAnsi.data()));
  s.avail_in = static_cast<uInt>(aAnsi.size());
  s.next_out = reinterpret_cast<Bytef*>(out.data());
  s.avail_out = static_cast<uInt>(out.size());
  deflate(&s, Z_FINISH);
  out.resize(s.total_out);
  deflateEnd(&s);
  return out;
}

TEST(qvdUtilsGZip, PacksTwoBytesPerCodeUnitAndRoundTrips) {
  std::string big; // incompressible enough to cross the 1000-byte growth step several times
  for (int i = 0; i < 5000; ++i)
    big += static_cast<char>('A' + (i * 7919 + i / 13) % 26);
  std::vector<std::string> texts = {"", "a", "ab", "Não ação ç €", std::string(3000, 'x'), big};
  for (int n = 1; n < 12; ++n)
    texts.push_back(std::string(n, 'q') + std::to_string(n * 977));
  bool parity[2] = {false, false};
  for (const std::string& text : texts) {
    std::string bytes = ReferenceGzip(Utf8ToAnsi(text));
    std::u16string packed = GZipString(text);
    // An odd byte count rounds up, so 21 bytes take 11 units.
    ASSERT_EQ(packed.size(), (bytes.size() + 1) / 2) << text.size();
    // A gzip member starts with bytes 1F 8B, which read as 0x8B1F with the low byte first.
    EXPECT_EQ(packed[0], 0x8B1F);
    for (size_t i = 0; i < bytes.size(); ++i)
      ASSERT_EQ((packed[i / 2] >> (8 * (i % 2))) & 0xFF, static_cast<unsigned char>(bytes[i])) << i;
    if (bytes.size() % 2) {
      EXPECT_EQ(packed.back() >> 8, 0);
    }
    parity[bytes.size() % 2] = true;
    EXPECT_EQ(UnGZipString(packed), text);
  }
  EXPECT_TRUE(parity[0] && parity[1]) << "both parities of the compressed length must be covered";
}

TEST(qvdUtilsGZip, EmptyTextIsACompleteMember) {
  std::u16string packed = GZipString("");
  EXPECT_EQ(packed.size(), 10u); // 20 bytes: header, empty deflate block, CRC and size
  EXPECT_EQ(UnGZipString(packed), "");
}

TEST(qvdUtilsGZip, CharacterOutsideTheCodePageBecomesQuestionMark) {
  EXPECT_EQ(UnGZipString(GZipString("a\u4E2Db")), "a?b");
}

TEST(qvdUtilsGZip, EmptyCutOrDamagedInputRaisesTheInflatingError) {
  std::u16string good = GZipString("conteúdo de teste para corromper");
  // Three units are at most six bytes, so the cut falls within the eight-byte trailer and
  // inflating runs out of input: -5 is Z_BUF_ERROR, while -3 is Z_DATA_ERROR.
  std::u16string cut = good.substr(0, good.size() - 3);
  std::u16string damaged = good;
  damaged[damaged.size() - 3] ^= 0x0101; // inside the CRC
  struct {
    std::u16string input;
    const char* code;
  } cases[] = {{u"", "-5"}, {cut, "-5"}, {damaged, "-3"}, {u"plain text", "-3"}};
  for (const auto& c : cases) {
    try {
      UnGZipString(c.input);
      ADD_FAILURE() << "no error for case with code " << c.code;
    } catch (const EqvdException& e) {
      EXPECT_EQ(e.Message(), std::string("Erro durante descompactação de string gzip. Erro: EqvdException - "
                                         "Erro durante processamento gzip. Retorno da biblioteca ZLib: ") +
                                 c.code);
    }
  }
}

TEST(qvdUtilsGZip, MemberExpandingPastTheLimitRaises) {
  // GzipOfZeros already returns compressed bytes, so they are only packed here, not passed through
  // GZipString.
  auto packed = [](const std::string& aBytes) {
    std::u16string units((aBytes.size() + 1) / 2, u'\0');
    // The unsigned char cast stops a byte such as 0x8B from sign-extending into the other half of
    // its unit.
    for (size_t i = 0; i < aBytes.size(); ++i)
      units[i / 2] |= static_cast<char16_t>(static_cast<unsigned char>(aBytes[i]) << ((i % 2) * 8));
    return units;
  };
  EXPECT_EQ(UnGZipString(packed(test::GzipOfZeros(1))).size(), 1u << 20);
  try {
    // The shift turns the byte limit into the mebibytes GzipOfZeros counts in, and 4 more puts the
    // member past it.
    UnGZipString(packed(test::GzipOfZeros((cqvdMaxExpandedBytes >> 20) + 4)));
    ADD_FAILURE() << "a member past the limit was inflated";
  } catch (const EqvdException& e) {
    EXPECT_EQ(e.Message(), "Erro durante descompactação de string gzip. Erro: EqvdException - "
                           "Conteúdo descompactado excede o limite de 256 MB.");
  }
}

} // namespace
} // namespace qvd
