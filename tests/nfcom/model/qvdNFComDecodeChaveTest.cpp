// Access-key decoding, state abbreviations and codes, and the integer and trimming helpers they share with
// the business rules.
#include <gtest/gtest.h>

#include <functional>

#include "qvd/foundation/qvdException.h"
#include "qvd/nfcom/qvdNFComException.h"
#include "qvd/nfcom/qvdNFComUtils.h"
#include "qvdTestHelpers.h"

namespace qvd::nfcom {
namespace {

using ::qvd::MessageOf;

// Literal texts go into free functions and come back as values or as exact exception messages, so
// the Portuguese wording is pinned along with the results. DecodeChave slices a key by character
// position without judging the characters; it checks the length first and the manual version
// second. The other tests cover lookups and parsers that either return a value or refuse the text.
// The tests share no state but this constant key, whose fields are 2, 4, 14, 2, 3, 9, 1, 1, 7 and
// 1 characters wide.
const std::string kSampleKey = "41250311222333000181620010000001231012345679";

TEST(qvdDecodeChave, SampleKeySplitsIntoItsNineFields) {
  const TqvdDecodeChaveNFCom key = DecodeChave(kSampleKey, vm10);
  EXPECT_EQ(key.cUF, "41");
  EXPECT_EQ(key.AAMM, "2503");
  EXPECT_EQ(key.CNPJ, "11222333000181");
  EXPECT_EQ(key.Modelo, "62");
  EXPECT_EQ(key.Serie, "001");
  EXPECT_EQ(key.nNFCom, "000000123");
  EXPECT_EQ(key.tpEmis, "1");
  EXPECT_EQ(key.nSiteAutoriz, "0");
  EXPECT_EQ(key.cNF, "1234567");
  EXPECT_EQ(key.cDV, "9");
  // The key holds just year and month (2503), so decoding leaves the full issue date empty.
  EXPECT_EQ(key.dhEmi, "");
  // Joining the slices in key order must rebuild the input: a gap, an overlap or two swapped
  // fields would show here even if the single checks were edited wrongly.
  EXPECT_EQ(key.cUF + key.AAMM + key.CNPJ + key.Modelo + key.Serie + key.nNFCom + key.tpEmis +
                key.nSiteAutoriz + key.cNF + key.cDV,
            kSampleKey);
}

TEST(qvdDecodeChave, FieldsAtTheirLimitsAndCharactersNotExamined) {
  struct TCase {
    std::string Key;
    TqvdDecodeChaveNFCom Expected;
  };
  // The expected values are positional, in the struct's field order; dhEmi comes after them and
  // stays empty. In the accented case 6 two-byte letters and 38 plain ones make 44 characters but
  // 50 bytes, so slicing by bytes would cut the fields in the wrong places.
  const TCase cases[] = {
      {std::string(44, '0'),
       {"00", "0000", std::string(14, '0'), "00", "000", std::string(9, '0'), "0", "0", std::string(7, '0'),
        "0"}},
      {std::string(44, '9'),
       {"99", "9999", std::string(14, '9'), "99", "999", std::string(9, '9'), "9", "9", std::string(7, '9'),
        "9"}},
      // Every field a different letter: each boundary is where it should be, and letters decode.
      {"AABBBBCCCCCCCCCCCCCCDDEEEFFFFFFFFFGHHHHHHHHI",
       {"AA", "BBBB", "CCCCCCCCCCCCCC", "DD", "EEE", "FFFFFFFFF", "G", "H", "HHHHHHH", "I"}},
      // Characters, not bytes: 44 accented letters still make a key.
      {"ÁÁÉÉÉÉ" + std::string(38, 'x'),
       {"ÁÁ", "ÉÉÉÉ", std::string(14, 'x'), "xx", "xxx", std::string(9, 'x'), "x", "x", std::string(7, 'x'),
        "x"}},
  };
  for (const TCase& c : cases) {
    const TqvdDecodeChaveNFCom key = DecodeChave(c.Key, vm10);
    EXPECT_EQ(key.cUF, c.Expected.cUF) << c.Key;
    EXPECT_EQ(key.AAMM, c.Expected.AAMM) << c.Key;
    EXPECT_EQ(key.CNPJ, c.Expected.CNPJ) << c.Key;
    EXPECT_EQ(key.Modelo, c.Expected.Modelo) << c.Key;
    EXPECT_EQ(key.Serie, c.Expected.Serie) << c.Key;
    EXPECT_EQ(key.nNFCom, c.Expected.nNFCom) << c.Key;
    EXPECT_EQ(key.tpEmis, c.Expected.tpEmis) << c.Key;
    EXPECT_EQ(key.nSiteAutoriz, c.Expected.nSiteAutoriz) << c.Key;
    EXPECT_EQ(key.cNF, c.Expected.cNF) << c.Key;
    EXPECT_EQ(key.cDV, c.Expected.cDV) << c.Key;
  }
}

TEST(qvdDecodeChave, LengthIsCheckedBeforeTheVersion) {
  // One character short, one too many and none at all: 43, 45 and 0 characters.
  for (const std::string& key : {kSampleKey.substr(0, 43), kSampleKey + "1", std::string()}) {
    EXPECT_EQ(MessageOf<EqvdNFComCheckParamsException>([&] { DecodeChave(key, vm10); }),
              "A Chave da NFCom " + key + " deve possuir exatamente 44 dígitos.");
    // The value 7 is no known manual version, yet the length message still comes out, which proves
    // the order of the two checks.
    EXPECT_EQ(MessageOf<EqvdNFComCheckParamsException>(
                  [&] { DecodeChave(key, static_cast<TVersaoManualNFCom>(7)); }),
              "A Chave da NFCom " + key + " deve possuir exatamente 44 dígitos.");
  }
  // With a key of the right length the version check is reached, and it raises a different
  // exception class.
  EXPECT_EQ(MessageOf<EqvdNFComChaveException>(
                [&] { DecodeChave(kSampleKey, static_cast<TVersaoManualNFCom>(7)); }),
            "Versão de Manual não suportada para decodificação.");
}

TEST(qvdDecodeChave, StateAbbreviationsAndCodes) {
  EXPECT_EQ(SiglaUFToCodigo("sp"), "35");
  EXPECT_EQ(SiglaUFToCodigo("AN"), "91");
  EXPECT_EQ(SiglaUFToCodigo("Pr"), "41");
  EXPECT_EQ(SiglaUFToCodigo("AC"), "12");
  // The abbreviation is not trimmed, and a numeric code is not taken for one.
  for (const std::string& bad : {std::string(), std::string("XX"), std::string("35"), std::string(" SP")})
    EXPECT_EQ(MessageOf<EqvdNFComCheckParamsException>([&] { SiglaUFToCodigo(bad); }),
              "Sigla " + bad + " é inválida");

  for (const char* code : {"35", "91", "12", "53"})
    EXPECT_TRUE(UFValida(code)) << code;
  // UFValida takes codes, not abbreviations, and compares the whole text: 350 and 3 fail although
  // they share digits with 35.
  for (const char* text : {"SP", "00", "", "350", "3", " 35"})
    EXPECT_FALSE(UFValida(text)) << text;
}

TEST(qvdNFComIntegers, DecimalOnlyWithOptionalSign) {
  struct TCase {
    const char* Text;
    std::optional<int32_t> Value;
  };
  // 2147483647 is the largest 32-bit value, so the next number gives no value instead of wrapping
  // round. Blanks, hexadecimal prefixes and a second sign are refused too.
  const TCase cases[] = {{"0", 0},
                         {"00", 0},
                         {"-12", -12},
                         {"+7", 7},
                         {"2147483647", 2147483647},
                         {"2147483648", std::nullopt},
                         {"", std::nullopt},
                         {" 1", std::nullopt},
                         {"1 ", std::nullopt},
                         {"$1F", std::nullopt},
                         {"0x1F", std::nullopt},
                         {"1,5", std::nullopt},
                         {"+-1", std::nullopt}};
  for (const TCase& c : cases) {
    EXPECT_EQ(TryStrToInt(c.Text), c.Value) << c.Text;
    // Both parsers must agree on each text: where TryStrToInt gives nothing, StrToInt raises with
    // the text quoted in its message.
    if (c.Value)
      EXPECT_EQ(StrToInt(c.Text), *c.Value);
    else
      EXPECT_EQ(MessageOf<::qvd::EqvdCheckParams>([&] { StrToInt(c.Text); }),
                std::string("'") + c.Text + "' is not a valid integer value");
  }
  EXPECT_EQ(StrToInt64("9223372036854775807"), INT64_MAX);
  EXPECT_THROW(StrToInt64("ISENTO"), ::qvd::EqvdCheckParams);
}

TEST(qvdNFComTrim, BlanksAndControlCharactersAtBothEnds) {
  EXPECT_EQ(Trim(" \t 12 3\r\n"), "12 3");
  EXPECT_EQ(Trim("   "), "");
  // The bytes of accented letters lie above the ASCII range and must not be taken for blanks or
  // control characters.
  EXPECT_EQ(Trim("ção"), "ção");
  // Five bytes in UTF-8, three characters.
  EXPECT_EQ(CharLength("ção"), 3u);
}

} // namespace
} // namespace qvd::nfcom
