/*
 * Fixes the exact text produced when JSON becomes Tx2, a format of key=value lines between INCLUIR
 * and SALVAR lines, and the JSON obtained on the way back. The linear form never nests: opening an
 * inner block closes the outer one. The nested form keeps inner blocks inside. Most tests are
 * tables of input and expected text, compared byte by byte, and nothing is shared between them.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "qvd/foundation/qvdException.h"
#include "qvd/foundation/qvdJsonToTx2.h"
#include "qvd/foundation/qvdTx2ToJson.h"

namespace qvd {
namespace {

// Lines joined with CR LF after each, as the converter writes them.
std::string Lines(std::initializer_list<const char*> aLines) {
  // An empty list gives an empty text, without a lone line end.
  std::string text;
  for (const char* line : aLines)
    text += std::string(line) + "\r\n";
  return text;
}

TEST(qvdJsonToTx2, LinearFormFlattensBlocks) {
  struct TCase {
    const char* Json;
    std::string Expected;
  } cases[] = {
      // An inner array closes the outer block; its elements share one close line; later values land in it.
      {R"({"nfcom":[{"a":"1","itens":[{"x":"1"},{"x":"2"}],"b":"2"}]})",
       Lines({"INCLUIRNFCOM", "a=1", "SALVARNFCOM", "INCLUIRITENS", "x=1", "INCLUIRITENS", "x=2", "b=2",
              "SALVARITENS"})},
      {"{}", ""},
      {"[]", ""},
      {R"("text")", ""},
      {R"({"a":"1"})", Lines({"a=1"})},
      {R"({"ExcluirNFCom":[{"chave":"123"}]})", Lines({"EXCLUIRNFCOM", "chave=123", "SALVARNFCOM"})},
      {R"({"AlterarNFCom":[{"x":"1"}]})", Lines({"ALTERARNFCOM", "x=1", "SALVARNFCOM"})},
      // Objects continue the open block; scalar array elements give nothing.
      {R"({"dest":{"nome":"Zé","end":{"uf":"SP"}},"tags":["a","b"]})",
       Lines({"nome=Zé", "uf=SP", "INCLUIRTAGS", "INCLUIRTAGS", "SALVARTAGS"})},
      // Accented letters of a key are upper-cased too; the value line keeps the key as written.
      {R"({"ação":[{"Preço":"1"}]})", Lines({"INCLUIRAÇÃO", "Preço=1", "SALVARAÇÃO"})},
      {R"({"k":[{"a":1},{"a":2}],"m":[{"b":3}]})",
       Lines({"INCLUIRK", "a=1", "INCLUIRK", "a=2", "SALVARK", "INCLUIRM", "b=3", "SALVARM"})},
      {R"({"s":"say \"hi\"\n","t":true,"f":false,"n":null})", Lines({"s=say \"hi\"\n", "t=", "f=", "n="})},
  };
  // A key that already begins with Excluir or Alterar keeps that verb in place of INCLUIR, and the
  // closing line uses the rest of the name: AlterarNFCom gives ALTERARNFCOM and SALVARNFCOM. True,
  // false and null leave the value empty. A line feed inside a string is copied raw, so that value
  // runs over two lines.
  for (const auto& c : cases)
    EXPECT_EQ(JsonToTx2Linear(c.Json), c.Expected) << c.Json;
}

TEST(qvdJsonToTx2, NumbersInGeneralFormWithTheRegionalComma) {
  // Fractions are rounded to 15 significant digits, as 123456789,123457 shows, and small or very
  // large values switch to an exponent. The 20-digit integers are beyond what a double can hold
  // exactly, so they cannot go through one.
  const std::pair<const char*, const char*> cases[] = {
      {"1.50", "1,5"},
      {"0", "0"},
      {"-12", "-12"},
      {"100", "100"},
      {"1e3", "1000"},
      {"0.1", "0,1"},
      {"-0.25", "-0,25"},
      {"0.00001", "0,00001"},
      {"0.000001", "1E-6"},
      {"1.5e20", "1,5E20"},
      {"123456789.123456789", "123456789,123457"},
      // Longer than 11 characters without a point: every digit is kept.
      {"12345678901234567890", "12345678901234567890"},
      {"35250112345678000123", "35250112345678000123"},
      {"12345678901", "12345678901"},
      {"123456789012e2", "12345678901200"},
  };
  // The number is put into the JSON unquoted, so that the parser meets it exactly as spelled in
  // the table.
  for (const auto& [number, text] : cases)
    EXPECT_EQ(JsonToTx2Linear(std::string(R"({"v":)") + number + "}"), "v=" + std::string(text) + "\r\n")
        << number;
}

TEST(qvdJsonToTx2, InvalidJsonIsRefused) {
  // Covers empty input, text cut short, a missing value, text after a complete document and a
  // trailing comma.
  for (const char* bad : {"", "{", "{\"a\":}", "nfcom=1", "{\"a\":1} x", "[1,]"}) {
    try {
      JsonToTx2Linear(bad);
      // ADD_FAILURE, unlike FAIL, does not leave the test, so the remaining inputs are still
      // tried.
      ADD_FAILURE() << bad;
    } catch (const Exception& e) {
      EXPECT_STREQ(e.what(), "Json inválido") << bad;
    }
    EXPECT_THROW(JsonToTx2(bad), Exception) << bad;
  }
}

TEST(qvdJsonToTx2, NestedFormKeepsBlocksInside) {
  // The elements of an array share one block, so x=1 and x=2 follow each other with no line
  // between them. After SALVARITENS the outer block is still open and b=2 lands in it, where the
  // linear form would put it in ITENS.
  EXPECT_EQ(JsonToTx2(R"({"nfcom":[{"a":"1","itens":[{"x":"1"},{"x":"2"}],"b":"2"}],"c":3})"),
            Lines({"INCLUIRNFCOM", "a=1", "INCLUIRITENS", "x=1", "x=2", "SALVARITENS", "b=2", "SALVARNFCOM",
                   "c=3"}));
  // An object becomes a block only when its key carries the verb: IncluirEmit does, while dest
  // just adds its fields to the current level.
  EXPECT_EQ(JsonToTx2(R"({"IncluirEmit":{"cnpj":"1"},"dest":{"nome":"x"}})"),
            Lines({"INCLUIREMIT", "cnpj=1", "SALVAREMIT", "nome=x"}));
}

TEST(qvdTx2ToJson, ReadsBlocksBack) {
  const std::string tx2 = "INCLUIRNFCOM\r\n a = 1\t2 \r\nINCLUIRITENS\nx=1\nSALVARITENS\r\nINCLUIRITENS\n"
                          "x=2\nSALVARITENS\nb=\nsolta\nSALVARNFCOM\nSALVARNFCOM\nfim=ok";
  // ordered_json keeps keys in the order read; the plain json type would sort them and hide a
  // wrong order.
  const auto json = nlohmann::ordered_json::parse(Tx2ToJson(tx2));
  // The key keeps its blanks, but the value loses its spaces and tab, so " 1\t2 " becomes "12".
  // Repeated INCLUIRITENS blocks are gathered in one array. The line without an equals sign and
  // the surplus SALVARNFCOM are ignored, and the last line counts even without a line end.
  EXPECT_EQ(json.dump(), R"({"INCLUIRNFCOM":[{" a ":"12","INCLUIRITENS":[{"x":"1"},{"x":"2"}],"b":""}],)"
                         R"("fim":"ok"})");
  EXPECT_EQ(Tx2ToJson(""), "{}");
}

} // namespace
} // namespace qvd
