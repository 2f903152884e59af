/*
 * Checks the functions a report script can call, first one by one and then through text
 * expressions that mix them with names and operators. Call finds a function in the registry and
 * runs it on an argument vector, while the expression tests go through EvaluateExpression with a
 * resolver lambda that supplies the values of names. Report amounts use a decimal comma and XML
 * amounts a dot. Depending on the function, bad input ends in a neutral result such as 0,00 or in
 * EqvdReportScriptException.
 */
#include "qvd/engine/qvdReportImage.h"
#include "qvd/engine/qvdReportScript.h"

#include <gtest/gtest.h>

namespace qvd {
namespace {

// A function returns its result through the argument vector: an empty value is appended after the
// real arguments and read back at index n, so FormataString with one argument answers in aArgs[1].
// Procedures get no such slot and yield an empty value. Taking the vector by value keeps the
// caller's arguments unchanged.
TqvdScriptValue Call(const char* aName, TraParams aArgs) {
  const TraUtilityFunction* function = FindScriptFunction(aName);
  EXPECT_NE(function, nullptr) << aName;
  const size_t n = aArgs.size();
  if (function->HasParams())
    aArgs.emplace_back();
  function->ExecuteFunction(aArgs);
  return function->HasParams() ? aArgs[n] : TqvdScriptValue();
}

TEST(qvdReportFunctions, AllTenAreRegisteredWithTheirSignatures) {
  const std::vector<std::pair<const char*, const char*>> expected = {
      {"FileExists", "function FileExists(aFileName: string): boolean;"},
      {"XMLTimeToDateTime", "function XMLTimeToDateTime(aXMLDateTime: string): TDateTime;"},
      {"DateTimeToXMLTime", "function DateTimeToXMLTime(aDateTime: TDateTime): string;"},
      {"XmlCurrencyToCurrency", "function XmlCurrencyToCurrency(aXmlCurrency: string): Currency;"},
      {"StringReplace", "function StringReplace(const S, OldPattern, NewPattern: string): string;"},
      {"OutputDebugString", "procedure OutputDebugString(const S: string);"},
      {"GerarQRCode", "procedure GerarQRCode(aImage: TppImage; const aInfo: string);"},
      {"FormataString", "function FormataString(aValue: string): string;"},
      {"SomarValores", "function SomarValores(aValores: string): string;"},
      {"CompareValue", "function CompareValue(const aValue1, aValue2: string): integer;"}};
  for (auto& [name, signature] : expected) {
    const TraUtilityFunction* f = FindScriptFunction(name);
    ASSERT_NE(f, nullptr) << name;
    EXPECT_EQ(f->GetSignature(), signature);
    // HasParams tells whether a result slot is expected, not whether there are arguments:
    // OutputDebugString and GerarQRCode take arguments and still answer false. Call relies on this
    // to decide whether to append the slot.
    EXPECT_EQ(f->HasParams(), std::string(signature).starts_with("function"));
  }
}

TEST(qvdReportFunctions, TextResults) {
  struct TCase {
    const char* Function;
    TraParams Args;
    std::string Expected;
  };
  // With two dots, 1.234.567,89 gives 0,00, although the same size of amount is written with both.
  // In SomarValores an item that cannot be read adds nothing, so 1.000,50 + 2,25 + x is 1.002,75,
  // and two amounts with two dots each sum to 0,00. StringReplace is case-sensitive and leaves B
  // alone. The offset -03:00 is dropped without moving the clock time.
  const std::vector<TCase> cases = {
      {"FormataString", {"1.234,5"}, "1.234,50"},
      {"FormataString", {"1234,5"}, "1.234,50"},
      {"FormataString", {"1.234.567,89"}, "0,00"},
      {"FormataString", {"abc"}, "0,00"},
      {"FormataString", {"1234567,891"}, "1.234.567,89"},
      {"FormataString", {"-0,005"}, "-0,01"},
      {"SomarValores", {"1.000,50;2,25;x"}, "1.002,75"},
      {"SomarValores", {""}, "0,00"},
      {"SomarValores", {"1.000.000,00;2.500.000,10;;"}, "0,00"},
      {"SomarValores", {"1000000,00;2500000,10"}, "3.500.000,10"},
      {"StringReplace", {"ABCabc", "b", "x"}, "AxCaxc"},
      {"DateTimeToXMLTime", {XMLTimeToDateTime("2024-01-31T13:45:00")}, "2024-01-31T13:45:00.000"},
      {"DateTimeToXMLTime", {XMLTimeToDateTime("2024-02-29T23:59:59.999-03:00")}, "2024-02-29T23:59:59.999"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Call(c.Function, c.Args).AsString(), c.Expected)
        << c.Function << "(" << c.Args[0].AsString() << ")";
}

// Amounts in cents up to 10^18 are written from an integer, larger ones by printf: both sides of the border,
// the roundings near it, and amounts that round to a negative zero.
TEST(qvdReportFunctions, AmountsOfEveryMagnitudeAreWrittenAlike) {
  // 1e16 is exactly 10^18 cents, and 9999999999999998 is the last double before it.
  // 4503599627370495.5 lies just under 2^52, the largest double that still holds a half. -0.005
  // rounds away from zero to -0,01, while -0.004 rounds to zero and loses its sign.
  const std::vector<std::pair<double, std::string>> cases = {
      {0.0, "0,00"},
      {0.005, "0,01"},
      {-0.005, "-0,01"},
      {-0.004, "0,00"},
      {-0.0, "0,00"},
      {0.1, "0,10"},
      {99.995, "100,00"},
      {1234.5, "1.234,50"},
      {123456789012345.67, "123.456.789.012.345,67"},
      {4503599627370495.5, "4.503.599.627.370.495,50"},
      {9999999999999998.0, "9.999.999.999.999.998,00"},
      {1e16, "10.000.000.000.000.000,00"},
      {-1e16, "-10.000.000.000.000.000,00"},
      {1e20, "100.000.000.000.000.000.000,00"},
  };
  for (const auto& [value, expected] : cases)
    EXPECT_EQ(FormatAmountBR(value), expected) << value;
}

TEST(qvdReportFunctions, NumbersDatesAndComparisons) {
  EXPECT_DOUBLE_EQ(Call("XmlCurrencyToCurrency", {"12.34"}).AsFloat(), 12.34);
  EXPECT_DOUBLE_EQ(Call("XmlCurrencyToCurrency", {"  "}).AsFloat(), 0);
  EXPECT_DOUBLE_EQ(Call("XmlCurrencyToCurrency", {"1234567.89"}).AsFloat(), 1234567.89);
  // Blank text counts as 0, but a comma ahead of the dot is refused.
  EXPECT_THROW(Call("XmlCurrencyToCurrency", {"12,34.5"}), EqvdReportScriptException);

  // This pair differs by 0.00000001 and still counts as equal, so the comparison has a tolerance.
  // Text that is no number does not raise: x ranks below 3.
  EXPECT_EQ(Call("CompareValue", {"1,0000000", "1,00000001"}).AsFloat(), 0);
  EXPECT_EQ(Call("CompareValue", {"1", "2"}).AsFloat(), -1);
  EXPECT_EQ(Call("CompareValue", {"3", "x"}).AsFloat(), 1);

  // 1899-12-30 is day 0; a date alone is midnight.
  EXPECT_DOUBLE_EQ(XMLTimeToDateTime("1899-12-31"), 1.0);
  // Day 45322 is 2024-01-31 and noon adds 0.5; the Z marker does not shift the time.
  EXPECT_DOUBLE_EQ(Call("XMLTimeToDateTime", {"2024-01-31T12:00:00Z"}).AsFloat(), 45322.5);
  // 2023 is no leap year, so its 29 February must raise and not roll over into March.
  for (const char* bad : {"", "2024-13-01", "2023-02-29", "abc", "2024-01-32T00:00:00"})
    EXPECT_THROW(XMLTimeToDateTime(bad), EqvdReportScriptException) << bad;
  // In the pattern mm is the month and nn the minutes, here 01 and 08.
  EXPECT_EQ(FormatDateTimePattern("dd/mm/yyyy hh:nn:ss", XMLTimeToDateTime("2024-01-05T07:08:09")),
            "05/01/2024 07:08:09");
}

TEST(qvdReportFunctions, FileExistsAndQRCode) {
  EXPECT_TRUE(Call("FileExists", {QVD_SOURCE_DIR "/CMakeLists.txt"}).AsBoolean());
  // An existing directory does not count as a file.
  EXPECT_FALSE(Call("FileExists", {QVD_SOURCE_DIR}).AsBoolean());
  EXPECT_FALSE(Call("FileExists", {"/nao/existe"}).AsBoolean());

  TqvdReportImage image("ppImage3");
  // Empty text leaves the image without a picture, so this check has to come before the call that
  // fills it.
  Call("GerarQRCode", {&image, ""});
  EXPECT_EQ(image.Picture(), nullptr);
  Call("GerarQRCode", {&image, "https://example.invalid/qr?p=1"});
  ASSERT_NE(image.Picture(), nullptr);
  EXPECT_TRUE(image.Picture()->IsQRCode());
  // A version 2 code has 25 modules and is 33 wide with the border: 33 - 8 - 17 = 8, a multiple of
  // 4.
  EXPECT_EQ((image.Picture()->Width() - 8 - 17) % 4, 0); // 17 + 4 * version modules plus the quiet zone
  EXPECT_THROW(Call("GerarQRCode", {"not an image", "x"}), EqvdReportScriptException);
}

TEST(qvdReportScript, ExpressionsResolveNamesAndCallFunctions) {
  // Returning true means the name is known and aValue is filled; false makes the evaluator raise
  // for an unknown name. Itens.vProd is text and Page a number, so the cases meet both kinds of
  // operand.
  auto resolver = [](std::string_view aName, TqvdScriptValue& aValue) {
    if (aName == "Itens.vProd") {
      aValue = "1234,5";
      return true;
    }
    if (aName == "Page") {
      aValue = 2;
      return true;
    }
    return false;
  };
  struct TCase {
    const char* Expression;
    std::string Expected;
  };
  // Plus joins when one side is text and adds when both are numbers. Function names ignore case, a
  // doubled quote stands for one, and (1 + 2) * 3 / 2 is written with a comma as 4,5. The three
  // Pos calls give 3, 0 and 0. Copy shortens a count that runs past the end and gives nothing for
  // a start beyond it.
  const std::vector<TCase> cases = {
      {"'Página ' + Page", "Página 2"},
      {"FormataString(Itens.vProd)", "1.234,50"},
      {"formatastring('1.000,5') + ' R$'", "1.000,50 R$"},
      {"1 + 2 * 3", "7"},
      {"(1 + 2) * 3 / 2", "4,5"},
      {"Page = 2 and not (Page > 3)", "True"},
      {"'it''s'", "it's"},
      {"CompareValue(Itens.vProd, '1234,50') = 0", "True"},
      {"Trim('  x ') + \"y\"", "xy"},
      {"FormatDateTime('dd/mm/yyyy', XMLTimeToDateTime('2024-01-31T10:00:00'))", "31/01/2024"},
      // Copy and Pos count characters: an accented letter is one.
      {"Copy('41250311222333', 5, 4) + '|' + Copy('ab', 2, 9) + '|' + Copy('ab', 3, 1) + '|' + Copy('ab', 1, "
       "0)",
       "0311|b||"},
      {"Copy('ÇÃOx', 2, 2)", "ÃO"},
      {"Pos('?', 'ãé?x') + Pos('z', 'abc') + Pos('', 'abc')", "3"},
      {"Copy('https://a/q?ch=1', 1, Pos('?', 'https://a/q?ch=1') - 1)", "https://a/q"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(EvaluateExpression(c.Expression, resolver).AsString(), c.Expected) << c.Expression;
  // Missing operands, unknown names and functions, unclosed brackets and quotes, division by zero
  // and a wrong number of arguments must raise, not give a partial result.
  for (const char* bad :
       {"1 +", "Desconhecido", "NaoExiste(1)", "(1", "'x", "1 / 0", "Trim(1, 2)", "Copy('a', 1)", "Pos('a')"})
    EXPECT_THROW(EvaluateExpression(bad, resolver), EqvdReportScriptException) << bad;
}

// An expression is read once and evaluated many times: each evaluation asks for the names' current values
// and runs its procedures again, and an error names the expression and where reading stood when it was
// found, on the first evaluation as on the next.
TEST(qvdReportScript, RepeatedEvaluationsReadCurrentValuesAndReportErrorsAlike) {
  int row = 0, calls = 0;
  auto resolver = [&](std::string_view aName, TqvdScriptValue& aValue) {
    ++calls;
    if (aName != "det.nItem")
      return false;
    aValue = std::to_string(row);
    return true;
  };
  // det.nItem occurs twice in the expression, so three rows ask the resolver 6 times. Row 2 gives
  // "Item 2True", since the truth value is joined as text.
  for (row = 1; row <= 3; ++row)
    EXPECT_EQ(EvaluateExpression("'Item ' + det.nItem + (det.nItem = '2' or false)", resolver).AsString(),
              "Item " + std::to_string(row) + (row == 2 ? "True" : "False"));
  EXPECT_EQ(calls, 6); // every operand, "or" included, is evaluated

  // Positions count from 1 and mostly lie just past what was read: 'a' + Desconhecido has 18
  // characters, so its error is at 19, and the division by zero stands at 16, after the closing
  // bracket. In 1 2 the position is that of the stray 2 itself.
  const std::vector<std::pair<const char*, const char*>> errors = {
      {"'a' + Desconhecido", "(posição 19): nome desconhecido \"Desconhecido\""},
      {"det.x", "(posição 6): nome desconhecido \"det.x\""},
      {"1 + 2 / (3 - 3) + 1", "(posição 16): divisão por zero"},
      {"Trim(1, 2) + 'x'", "(posição 11): número de argumentos errado para Trim"},
      {"NaoExiste(det.nItem)", "(posição 21): função desconhecida \"NaoExiste\""},
      {"1 + (2", "(posição 7): falta \")\""},
      {"1 2", "(posição 3): texto inesperado"},
  };
  for (const auto& [expression, message] : errors) {
    for (int attempt = 0; attempt < 2; ++attempt) {
      try {
        EvaluateExpression(expression, resolver);
        ADD_FAILURE() << expression;
      } catch (const EqvdReportScriptException& e) {
        EXPECT_EQ(e.Message(), std::string("Erro na expressão \"") + expression + "\" " + message);
      }
    }
  }
}

TEST(qvdReportScript, NamesAnExpressionReads) {
  // The name must match whole, in upper or lower case and outside quotes: PageCounter,
  // nfcomProc.PageCount and the quoted PageCount do not count as reading it.
  const std::vector<std::pair<const char*, bool>> cases = {
      {"'Página ' + Page + ' de ' + PAGECOUNT", true},
      {"Copy(nfcomProc.Id, 1, PageCount - 1)", true},
      {"not (pagecount > 1)", true},
      {"'PageCount' + Page", false},
      {"PageCounter + nfcomProc.PageCount", false},
      {"1 +", true}, // not an expression: only evaluating it tells
  };
  for (const auto& [expression, reads] : cases)
    EXPECT_EQ(ExpressionReadsName(expression, "PageCount"), reads) << expression;
}

} // namespace
} // namespace qvd
