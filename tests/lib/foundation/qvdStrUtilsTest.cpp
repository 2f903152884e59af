#include <gtest/gtest.h>

#include <cstdlib>

#include "qvd/foundation/qvdStrUtils.h"

namespace qvd {
namespace {

// Each trim drops exactly its own characters: a rule that takes one character too many or too few shows here.
TEST(qvdStrUtils, TrimsDropOnlyTheirOwnCharacters) {
  const std::string text = "\t\x01 a\tb \r\n\x7f\xc2\xa0";
  EXPECT_EQ(Trim(text), "a\tb \r\n\x7f\xc2\xa0");
  EXPECT_EQ(Trim(" \x1f\x01 "), "");
  EXPECT_EQ(TrimView("  x  "), "x");
  EXPECT_EQ(TrimBlanks(" \tlabel  "), "\tlabel");
  EXPECT_EQ(TrimChars("\v\f a \r\n", kWhiteSpace), "a");
  EXPECT_EQ(TrimChars("\x01 a ", kWhiteSpace), "\x01 a");
  EXPECT_EQ(TrimRightChars(" message\r\n ", "\r\n "), " message");
  EXPECT_EQ(TrimRightChars("\n\n", "\n"), "");
}

TEST(qvdStrUtils, CaseFoldingTouchesAsciiLettersOnly) {
  EXPECT_EQ(LowerCase("AbZ@[\xc3\x89"), "abz@[\xc3\x89");
  EXPECT_EQ(UpperCase("azAZ`{\xc3\xa9"), "AZAZ`{\xc3\xa9");
  EXPECT_TRUE(SameText("HttpLibs", "httplibs"));
  EXPECT_FALSE(SameText("\xc3\x89", "\xc3\xa9"));
  EXPECT_FALSE(SameText("abc", "abcd"));
  EXPECT_TRUE(StartsText("HTTPS://x", "https:"));
  EXPECT_FALSE(StartsText("http", "https"));
}

TEST(qvdStrUtils, AnsiCaseFoldingCoversAccentedLetters) {
  EXPECT_EQ(AnsiUpperCase("a\xc3\xa7\xc3\xa3o \xc3\xbf \xc4\x81 \xc3\xb7"),
            "A\xc3\x87\xc3\x83O \xc5\xb8 \xc4\x80 \xc3\xb7");
  EXPECT_EQ(AnsiLowerCase("OFIC\xc3\x8dO \xc3\x97"), "ofic\xc3\xado \xc3\x97");
  EXPECT_EQ(AnsiUpperCase("a\xff"), "A\xff"); // a byte that is no UTF-8 stays
}

TEST(qvdStrUtils, Win1252CaseFoldingCoversTheCodePageLettersOnly) {
  struct TCase {
    const char* Left;
    const char* Right;
    bool Same;
  };
  const TCase cases[] = {
      {"sp", "SP", true},
      {"ação", "AÇÃO", true},
      {"CONTINGÊNCIA", "contingência", true},
      {"ÿ", "Ÿ", true},
      {"šœž", "ŠŒŽ", true},
      {"÷", "×", false}, // the division and multiplication signs are no letter pair
      {"straße", "STRASSE", false},
      {"µ", "Μ", false},
      {"ą", "Ą", false}, // beyond the code page
      {"abc", "abd", false},
      {"", "", true},
      {"a", "", false},
      {"e", "é", false},
      {"ee", "é", false}, // as long as the other side, ASCII on one side only
      {"É", "ee", false},
      {"nfe", "NFE", true},
      {"a\xff", "A\xff", true}, // stray bytes compare as they are
      {"a\xff", "A", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Win1252SameText(c.Left, c.Right), c.Same) << c.Left << " / " << c.Right;
  const TCase contained[] = {
      {"x=1\r\nincluirNFCom\r\n", "INCLUIRNFCOM", true},
      {"emissão INCLUIRNFCOM", "incluirnfcom", true},
      {"INCLUIRéNFCOM", "INCLUIRNFCOM", false},
      {"INCLUIR\xffNFCOM", "INCLUIRNFCOM", false},
      {"razão social", "RAZÃO", true},
      {"razao social", "RAZÃO", false},
      {"a\xff"
       "b",
       "A\xff"
       "B",
       true},
      {"abc", "", true},
      {"", "", true},
      {"", "a", false},
  };
  for (const auto& c : contained)
    EXPECT_EQ(Win1252ContainsText(c.Left, c.Right), c.Same) << c.Left << " / " << c.Right;
  EXPECT_EQ(Win1252UpperCase("Retrato é 1\xff"), "RETRATO É 1\xff"); // a stray byte stays as it is
  const std::pair<const char*, const char*> folds[] = {
      {"", ""},
      {"abc", "ABC"},
      {"ação zé", "AÇÃO ZÉ"},
      {"ÿa", "ŸA"},
      {"a\xff"
       "b",
       "A\xff"
       "B"},
      {"é", "É"},
  };
  std::string buffer = "left over";
  for (const auto& [text, folded] : folds) {
    EXPECT_EQ(Win1252UpperCase(text), folded) << text;
    Win1252UpperCaseInto(text, buffer);
    EXPECT_EQ(buffer, folded) << text;
  }
}

TEST(qvdStrUtils, FindsAndReplacesIgnoringAsciiCase) {
  EXPECT_EQ(FindText("xxABcab", "ab"), 2u);
  EXPECT_EQ(FindText("xxABcab", "ab", 3), 5u);
  EXPECT_EQ(FindText("abc", "d"), std::string::npos);
  EXPECT_TRUE(ContainsText("Username and PASSWORD not accepted", "password"));
  EXPECT_TRUE(ContainsText("", ""));
  EXPECT_TRUE(ContainsText("abc", ""));
  EXPECT_EQ(ReplaceText("a<BR>b<br>", "<br>", "\n"), "a\nb\n");
  EXPECT_EQ(ReplaceText("aaa", "a", "aa"), "aaaaaa"); // the replacement is never searched again
  EXPECT_EQ(ReplaceText("abc", "", "x"), "abc");
}

// FindText answers as a search of the texts with their ASCII letters folded, whatever byte the part starts
// with: at the edges, from past the end, with a near miss just before the hit, and a part longer than the
// text.
TEST(qvdStrUtils, FindTextAnswersAsAFoldedSearch) {
  const auto folded = [](std::string aText) {
    for (char& c : aText)
      c = LowerChar(c);
    return aText;
  };
  const std::string texts[] = {"<NFCom><infNFCom>a</infNFCom><infNFComSupl/></NFCom>",
                               "</infnfcom",
                               "</INFNFCOM>",
                               "<</<x</infNFCom>",
                               "",
                               "\xC3\xA3</a>"};
  const std::string parts[] = {"</infnfcom>", "</INFNFCOM", "<", "</", "/a>", "\xC3\xA3<", "1<", "infnfcom>"};
  for (const std::string& text : texts)
    for (const std::string& part : parts)
      for (size_t from = 0; from <= text.size() + 1; ++from)
        EXPECT_EQ(FindText(text, part, from),
                  from > text.size() ? std::string::npos : folded(text).find(folded(part), from))
            << text << " / " << part << " from " << from;
}

// FindBytes answers as find does, at the edges too: from past the end, an empty part, a part longer than what
// is left, a hit that starts at aFrom or ends at the text's end, a zero byte inside.
TEST(qvdStrUtils, FindBytesAnswersAsFind) {
  const std::string text = std::string("<a><b>x</b>\0<nProt>1</nProt></a>", 33);
  const struct {
    std::string Part;
    size_t From;
  } cases[] = {{"<b>", 0},
               {"<b>", 3},
               {"<b>", 4},
               {"</a>", 0},
               {"</a>", 29},
               {"</a>", 30},
               {"", 0},
               {"", 33},
               {"", 34},
               {"<c>", 0},
               {"<a>", 34},
               {text, 0},
               {text + "!", 0},
               {std::string("\0<n", 3), 0},
               {"a", 32},
               {"<nProt>", 12},
               {"</nProt></a>", 0}};
  for (const auto& c : cases)
    EXPECT_EQ(FindBytes(text, c.Part, c.From), std::string_view(text).find(c.Part, c.From))
        << c.Part << " from " << c.From;
}

TEST(qvdStrUtils, SplitLinesEndsTheLastLineByItsRule) {
  struct TCase {
    const char* Text;
    std::vector<std::string> Closes;
    std::vector<std::string> Opens;
  };
  const TCase cases[] = {
      {"", {}, {""}},
      {"a", {"a"}, {"a"}},
      {"a\r\n", {"a"}, {"a", ""}},
      {"a\r\rb\nc", {"a", "", "b", "c"}, {"a", "", "b", "c"}},
      {"\n\n", {"", ""}, {"", "", ""}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SplitLines(c.Text), c.Closes) << c.Text;
    EXPECT_EQ(SplitLines(c.Text, TqvdFinalBreak::fbOpensLine), c.Opens) << c.Text;
    // The comparison without splitting agrees with the split, and tells a list that lost or changed a line.
    EXPECT_TRUE(SameLines(c.Closes, c.Text)) << c.Text;
    EXPECT_TRUE(SameLines(c.Opens, c.Text, TqvdFinalBreak::fbOpensLine)) << c.Text;
    EXPECT_EQ(SameLines(c.Opens, c.Text), c.Opens == c.Closes) << c.Text;
    std::vector<std::string> changed = c.Opens;
    changed.back() += "x";
    EXPECT_FALSE(SameLines(changed, c.Text, TqvdFinalBreak::fbOpensLine)) << c.Text;
  }
}

TEST(qvdStrUtils, DelimitedTextAsAStringListReadsAndWritesIt) {
  struct TCase {
    std::string Text;
    std::vector<std::string> Items;
    std::string Written; // what the items give back
  };
  const TCase cases[] = {
      {"", {}, ""},
      {" a ; b ", {"a", "b"}, "a;b"},
      {"a b;c", {"a", "b", "c"}, "a;b;c"}, // an unquoted blank ends an item
      {std::string("a\0b", 3), {"a", "b"}, "a;b"},
      {"\"x; \"\"y\"\"\";z", {"x; \"y\"", "z"}, "\"x; \"\"y\"\"\";z"},
      {"a;;b;", {"a", "", "b", ""}, "a;;b;"},
      {"\"unclosed", {"unclosed"}, "unclosed"},
      {std::string("\"\0\"", 3), {std::string(1, '\0')}, std::string("\"\0\"", 3)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SplitDelimitedText(c.Text, ';'), c.Items) << c.Text;
    EXPECT_EQ(JoinDelimitedText(c.Items, ';', true), c.Written) << c.Text;
  }
  // One empty item: two quotes read back as that item; without them it reads back as no item at all.
  EXPECT_EQ(JoinDelimitedText({""}, ',', true), "\"\"");
  EXPECT_EQ(SplitDelimitedText("\"\"", ','), std::vector<std::string>{""});
  EXPECT_EQ(JoinDelimitedText({""}, ',', false), "");
  // A list for a person: blanks stay bare, a delimiter of several bytes and a quote still quote.
  const std::vector<std::string> nomes = {"CN=A, O=B", "x§y", "a\"b"};
  EXPECT_EQ(JoinDelimitedText(nomes, "§", true, TqvdQuoteAlso::Nothing), "CN=A, O=B§\"x§y\"§\"a\"\"b\"");
  EXPECT_EQ(JoinDelimitedText(nomes, "§", true), "\"CN=A, O=B\"§\"x§y\"§\"a\"\"b\"");
}

TEST(qvdStrUtils, EnvironmentValueOrDefault) {
  ::setenv("QVD_STRUTILS_TEST", "value", 1);
  EXPECT_EQ(GetEnvOr("QVD_STRUTILS_TEST", "d"), "value");
  ::setenv("QVD_STRUTILS_TEST", "", 1);
  EXPECT_EQ(GetEnvOr("QVD_STRUTILS_TEST", "d"), "d");
  ::unsetenv("QVD_STRUTILS_TEST");
  EXPECT_EQ(GetEnvOr("QVD_STRUTILS_TEST", "d"), "d");
}

TEST(qvdStrUtils, PercentEncodingKeepsWhatEachRuleAllows) {
  EXPECT_EQ(PercentEncode("a-Z_0.~ /+=\xc3\xa9"), "a-Z_0.~%20%2F%2B%3D%C3%A9");
  EXPECT_EQ(PercentEncodeUnsafe("a b/c?d=\"e\"\x7f\xc3\xa9", "\"<>"), "a%20b/c?d=%22e%22%7F%C3%A9");
}

} // namespace
} // namespace qvd
