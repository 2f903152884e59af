/*
 * Exercises the text helpers: XML escaping, accent removal, CNPJ and CPF check digits, parameter
 * lines, digest comparison, XSD dates, log names, response cleaning and schema validation. Most
 * tests loop over a table of inputs and expected outputs and print the input when a case fails.
 * Escaping is run on strings, lists and streams from the same source text so that the three forms
 * can be compared. The schema tests write a small schema to a temporary folder and check both the
 * exception and the error text handed back through a parameter.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include "qvd/foundation/qvdClock.h"
#include "qvd/foundation/qvdEncoding.h"
#include "qvd/foundation/qvdException.h"
#include "qvd/foundation/qvdTextFiles.h"
#include "qvd/foundation/qvdTextUtils.h"
#include "qvd/foundation/qvdXMLUtils.h"
#include "TqvdTempDir.h"

namespace qvd {
namespace {

// References that are already there stay, and a bare "&" becomes "&amp;". Named letters and
// non-ASCII characters turn into decimal references (é is 233, € is 8364), while "<" is left
// alone. "& B;" contains a space and "&foo;" is no known name, so their ampersands are escaped.
// Each invalid byte gives one &#65533;, so FF and C3 give two and the "(" after them survives.
TEST(qvdTextUtils, Escape) {
  const std::pair<const char*, const char*> cases[] = {
      {"A & B", "A &amp; B"},
      {"&lt;b&gt;", "&lt;b&gt;"},
      {"Jos&eacute;", "Jos&#233;"},
      {"&#65;", "&#65;"},
      {"<a>", "<a>"},
      {"é€", "&#233;&#8364;"},
      {"\U0001F600", "&#128512;"},
      {"a&", "a&amp;"},
      {"&apos;&quot;", "&apos;&quot;"},
      {"&foo;", "&amp;foo;"},
      {"A & B;", "A &amp; B;"},
      {"\xFF\xC3(x", "&#65533;&#65533;(x"}, // bytes that are no UTF-8
      {"&#x;&;", "&#x;&amp;;"},
      {"", ""},
  };
  for (const auto& [in, out] : cases)
    EXPECT_EQ(TqvdEscUn::escape(in), out) << in;
}

// Decoding is a single pass, so "&amp;amp;" ends as "&amp;" and not "&". The result is trimmed and
// a lone LF becomes CR LF. The references 55357 and 56832 are the surrogates D83D and DE00 and
// join to U+1F600; a surrogate on its own, or 1114112, one past the last code point, gives U+FFFD.
TEST(qvdTextUtils, Unescape) {
  const std::pair<const char*, const char*> cases[] = {
      {"&lt;a&gt; &amp;amp;", "<a> &amp;"},
      {"x&apos;y", "x'y"},
      {"&#65;&#66;", "AB"},
      {"  a  ", "a"},
      {"&#128512;", "\U0001F600"},
      {"&#55357;&#56832;", "\U0001F600"},
      {"&#55357;x", "\uFFFDx"},
      {"&#x41;&#X42;", "AB"},
      {"&eacute;&Ccedil;&szlig;", "éÇß"},
      {"a&nbsp;b&quot;", "a b\""},
      {"&foo; stays", "&foo; stays"},
      {"a & b", "a & b"},
      {"a\nb", "a\r\nb"},
      {"&#1114112;", "\uFFFD"},
  };
  for (const auto& [in, out] : cases)
    EXPECT_EQ(TqvdEscUn::unescape(in), out) << in;
  // An unknown name is kept as text, but a numeric reference with no number in it is an error.
  EXPECT_THROW(TqvdEscUn::unescape("&#abc;"), EqvdCheckParams);
  // Escaping followed by unescaping must return the original; this text has no outer spaces, which
  // the trim would lose.
  EXPECT_EQ(TqvdEscUn::unescape(TqvdEscUn::escape("Ação \U0001F600 & <x>")), "Ação \U0001F600 & <x>");
}

// The object forms read a list as its lines with CR LF after each and write it back as one item, untrimmed;
// a stream holds Windows-1252, so what that code page cannot hold is "?" in it. The text form of the same
// text gives the list's result, trimmed when unescaping.
TEST(qvdTextUtils, EscapeObjectForms) {
  struct TCase {
    std::vector<std::string> Lines;
    // True runs escape on the lines, false runs unescape.
    bool Escape;
    const char* ListItem;
    // Differs from ListItem where the code page lacks a character. The emoji is already "?" when
    // the stream is filled, so escaping finds no character to turn into &#128512;.
    const char* StreamText;
    const char* TextForm;
  };
  const TCase cases[] = {
      {{"A & B", "José"},
       true,
       "A &amp; B\r\nJos&#233;\r\n",
       "A &amp; B\r\nJos&#233;\r\n",
       "A &amp; B\r\nJos&#233;\r\n"},
      {{"10€ \U0001F600 &eacute;"},
       true,
       "10&#8364; &#128512; &#233;\r\n",
       "10&#8364; ? &#233;\r\n",
       "10&#8364; &#128512; &#233;\r\n"},
      {{"&lt;x&gt;", "&#65;"},
       true,
       "&lt;x&gt;\r\n&#65;\r\n",
       "&lt;x&gt;\r\n&#65;\r\n",
       "&lt;x&gt;\r\n&#65;\r\n"},
      {{"  &lt;a&gt;  ", "b&amp;"}, false, "  <a>  \r\nb&\r\n", "  <a>  \r\nb&\r\n", "<a>  \r\nb&"},
      {{"x&#12354;y&#8364;", "&foo;"},
       false,
       "x\u3042y€\r\n&foo;\r\n",
       "x?y€\r\n&foo;\r\n",
       "x\u3042y€\r\n&foo;"},
      {{}, false, "", "", ""},
      {{}, true, "", "", ""},
  };
  for (const TCase& c : cases) {
    const std::string label = (c.Escape ? "escape " : "unescape ") + (c.Lines.empty() ? "" : c.Lines[0]);
    TqvdStringList list;
    list.Lines = c.Lines;
    // Taken before the list is converted, because the call below overwrites the list in place; the
    // string and stream forms start from this same text.
    const std::string read = TqvdEscUn::readText(list);
    c.Escape ? TqvdEscUn::escape(list) : TqvdEscUn::unescape(list);
    // The lines collapse into one item, and even an empty list ends up with one empty item.
    EXPECT_EQ(list.Lines, std::vector<std::string>{c.ListItem}) << label;
    EXPECT_EQ(c.Escape ? TqvdEscUn::escape(read) : TqvdEscUn::unescape(read), c.TextForm) << label;

    TqvdStringStream stream;
    stream.SetDataString(read);
    c.Escape ? TqvdEscUn::escape(stream) : TqvdEscUn::unescape(stream);
    EXPECT_EQ(TqvdEscUn::readText(stream), c.StreamText) << label;
    // The raw bytes are compared as well, since readText alone would not show which encoding the
    // stream holds.
    EXPECT_EQ(stream.Bytes(), Utf8ToAnsi(c.StreamText)) << label;
  }
  // A failed conversion must leave the stream with its earlier content, so the result may be
  // written back only after decoding succeeds.
  TqvdStringStream stream;
  stream.SetDataString("&#abc;");
  EXPECT_THROW(TqvdEscUn::unescape(stream), EqvdCheckParams);
  EXPECT_EQ(stream.DataString(), "&#abc;");
}

// Some letters, such as å, æ, ø and ÿ, are not converted and pass through unchanged.
TEST(qvdTextUtils, Accents) {
  EXPECT_EQ(RemoveAccents("Ação Ñandú ºª"), "Acao Nandu oa");
  EXPECT_EQ(RemoveAccents("åæøÿ"), "åæøÿ");
  // The word "true", in either case, means every accent goes. Any other value is a list of
  // characters: an accented one is replaced by its plain letter, a plain one is deleted. They
  // apply in order, so with "ãa" the text "Ação" first becomes "Açao" and then loses its "a",
  // giving "Aço".
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"Ação-Já", "ã-", "AçaoJá"},
      {"Ação-Já", "true", "Acao-Ja"},
      {"Ação-Já", "TRUE", "Acao-Ja"},
      {"Ação", "ãa", "Aço"},
      {"abc", "", "abc"},
      {"a-b-c", "-", "abc"},
      {"Acao", "ãç", "Acao"},
  };
  for (const auto& [text, chars, out] : cases)
    EXPECT_EQ(DynamicRemoveAccents(text, chars), out) << text << " / " << chars;
}

TEST(qvdTextUtils, CnpjAndCpf) {
  // Characters that are not digits are skipped, and 14 digits must remain. For 112223330001 the
  // weighted sum is 102, remainder 3 by 11, so the first check digit is 11 - 3 = 8; the second sum
  // is 120, remainder 10, which gives 1, hence 81.
  const std::pair<const char*, bool> cnpjs[] = {
      {"11.222.333/0001-81", true},
      {"11222333000181", true},
      {"11222333000182", false},
      {"11111111111111", false},
      {"11.111.111/1111-11", false},
      {"1122233300018", false},
      {"", false},
      {"11a222333000181", true},
      {"112223330001810", false},
  };
  for (const auto& [text, ok] : cnpjs)
    EXPECT_EQ(ValidateCNPJ(text), ok) << text;
  // For 529982247 the weights 10 to 2 sum to 295, and 2950 mod 11 is 2; with that digit the
  // weights 11 to 2 sum to 347, and 3470 mod 11 is 5, hence 25. Eleven equal digits such as
  // 11111111111 satisfy this arithmetic, so they need a rejection of their own.
  const std::pair<const char*, bool> cpfs[] = {
      {"529.982.247-25", true},
      {"52998224725", true},
      {"111.444.777-35", true},
      {"529.982.247-26", false},
      {"111.111.111-11", false},
      {"11111111111", false},
      {"", false},
      {"529.982.247-2X", false},
      {"5299822472A", false},
      {"529982247250", false},
      {"5299822472", false},
      {"abcdefghijk", false},
  };
  for (const auto& [text, ok] : cpfs)
    EXPECT_EQ(ValidateCPF(text), ok) << text;
}

TEST(qvdTextUtils, SmallHelpers) {
  // Pads with zeros on the left and does not cut longer text. Width counts characters, not bytes:
  // "ç" takes two bytes in UTF-8 and still gets one zero for width 2.
  EXPECT_EQ(Czro("7", 3), "007");
  EXPECT_EQ(Czro("1234", 3), "1234");
  EXPECT_EQ(Czro("ç", 2), "0ç");
  // Positions start at 1 and count characters; 0 stands for not found and for an empty search
  // text.
  EXPECT_EQ(PosStr("b", "abc"), 2);
  EXPECT_EQ(PosStr("c", "ãbc"), 3);
  EXPECT_EQ(PosStr("", "a"), 0);
  EXPECT_EQ(PosStr("z", "a"), 0);
  EXPECT_TRUE(IsNumber("0123"));
  EXPECT_FALSE(IsNumber(""));
  EXPECT_FALSE(IsNumber("12a"));
  EXPECT_FALSE(IsNumber("-1"));
  // The name matches without regard to case, the value runs from the first "=" to the end of the
  // line, and CR, LF or CR LF may separate lines.
  EXPECT_EQ(GetValueParam("a=1\r\nChave=x=y\nb=2", "CHAVE"), "x=y");
  EXPECT_EQ(GetValueParam("a=1\rb=2", "b"), "2");
  EXPECT_EQ(GetValueParam("a=1", "c"), "");
  EXPECT_EQ(StringHashELF(""), 0);
  // Each step shifts the hash left by 4 bits and adds the character: 97, then 97*16+98 = 1650,
  // then 1650*16+99 = 26499.
  EXPECT_EQ(StringHashELF("abc"), 26499);
  // Long input must keep the top four bits clear, so the result stays within 28 bits.
  EXPECT_EQ(StringHashELF(std::string(40, 'z')) & 0xF0000000, 0);
  EXPECT_EQ(BytesToHex(std::string("\x01\xAB\x00", 3)), "01 AB 00");
  EXPECT_EQ(BytesToHex(""), "");
  EXPECT_EQ(FilterChars("1a2ç3", "123ç"), "12ç3");
  EXPECT_EQ(qvdAdler32("Wikipedia"), "300286872");
}

// A value is quoted and escaped when it holds control characters or starts with a quote. Other
// values are written unchanged, which keeps backslashes and inner quotes readable. Left raw,
// "um\r\nSalvarComo=x" would put a second SalvarComo line into the block.
TEST(qvdTextUtils, ParamValuesStayOnTheirLineAndComeBackWhole) {
  const struct {
    std::string Value, Written;
  } cases[] = {
      {"plain value", "plain value"},
      {"C:\\pasta\\logo.png", "C:\\pasta\\logo.png"}, // as it was: nothing in it breaks the line
      {"50% \"aspas\" no meio", "50% \"aspas\" no meio"},
      {"", ""},
      {"um\r\nSalvarComo=x", "\"um\\r\\nSalvarComo=x\""},
      {"um\ndois\rtres\tquatro\x01", "\"um\\ndois\\rtres\\tquatro\\u0001\""},
      {"\"começa com aspas\"", "\"\\\"começa com aspas\\\"\""},
      {"\\ e \"\n", "\"\\\\ e \\\"\\n\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Value);
    EXPECT_EQ(EncodeParamValue(c.Value), c.Written);
    EXPECT_EQ(DecodeParamValue(c.Written), c.Value);
    // The value is placed ahead of another parameter, so one that broke out of its line would
    // change what SalvarComo returns.
    const std::string block = "Frase=" + EncodeParamValue(c.Value) + "\r\nSalvarComo=certo\r\n";
    EXPECT_EQ(DecodeParamValue(GetValueParam(block, "Frase")), c.Value);
    EXPECT_EQ(GetValueParam(block, "SalvarComo"), "certo");
  }
  // What the encoder never writes is taken as it stands.
  for (const char* text : {"\"", "\"a\"b\"", "\"a\\\"", "\"\\x\"", "\"\\u00g1\"", "\"\\u0041\""})
    EXPECT_EQ(DecodeParamValue(text), text) << text;
}

// The DigestValue of the signed document is compared with the digVal of the protocol; when neither
// exists the answer is false, not equal.
TEST(qvdTextUtils, CompareDigestValues) {
  const std::string sent =
      "<NFCom xmlns='urn:n'><Signature xmlns='http://www.w3.org/2000/09/xmldsig#'><SignedInfo>"
      "<Reference><DigestValue>abc=</DigestValue></Reference></SignedInfo></Signature></NFCom>";
  EXPECT_TRUE(CompareDigValLogs(sent, "<protNFCom><infProt><digVal>abc=</digVal></infProt></protNFCom>"));
  EXPECT_FALSE(CompareDigValLogs(sent, "<protNFCom><infProt><digVal>abd=</digVal></infProt></protNFCom>"));
  EXPECT_FALSE(CompareDigValLogs("<a/>", "<b/>")) << "nothing to compare is no match";
}

TEST(qvdTextUtils, XsdDateTimes) {
  const std::pair<const char*, double> good[] = {
      {"2024-01-02T10:20:30.05-03:00", EncodeDateTime(2024, 1, 2, 10, 20, 30, 50)},
      {"2024-01-02T10:20:30.1234567Z", EncodeDateTime(2024, 1, 2, 10, 20, 30, 123)},
      {"2024-01-02T10:20:30.5", EncodeDateTime(2024, 1, 2, 10, 20, 30, 500)},
      {"2024-01-02T10:20:30+05:00", EncodeDateTime(2024, 1, 2, 10, 20, 30)},
      {"-2024-01-02T01:02:03", EncodeDateTime(2024, 1, 2, 1, 2, 3)},
      {"2024-01-02", EncodeDateTime(2024, 1, 2)},
      {"2024-02-29T23:59:59", EncodeDateTime(2024, 2, 29, 23, 59, 59)},
  };
  for (const auto& [text, value] : good)
    EXPECT_DOUBLE_EQ(XsdDateTimeToDateTime(text), value) << text;
  for (const char* bad : {"2024-02-30T00:00:00", "2023-02-29", "", "abc", "2024-13-01", "2024-01-01T24:00:00",
                          "12345678901-01-01"}) {
    try {
      XsdDateTimeToDateTime(bad);
      ADD_FAILURE() << bad;
    } catch (const EqvdBaseException&) {
      ADD_FAILURE() << "a plain exception, not the engine's family: " << bad;
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(),
                "aXsdDateTime não está no formato \"[-]YYYY-MM-DDThh:mm:ss.zzzzzzz[Z|(+|-)hh:mm]\".");
    }
  }
}

TEST(qvdTextUtils, LogFileName) {
  const char* oldTz = std::getenv("TZ");
  // Copied into a string because the pointer from getenv may no longer be valid once setenv
  // changes the variable.
  const std::string saved = oldTz ? oldTz : "";
  ::setenv("TZ", "America/Sao_Paulo", 1);
  ::tzset();
  // 2026-03-23 18:42:07.005 UTC
  SetNowForTesting(
      [] { return std::chrono::system_clock::time_point(std::chrono::milliseconds(1774291327005)); });
  // The name uses local time, three hours behind UTC here, so 18:42 becomes 15:42. Milliseconds
  // are not padded (5, not 005), and an empty second argument drops out together with its dash.
  // These checks are non-fatal, so the clock and zone are restored below even when one fails.
  EXPECT_EQ(GetLogFileName("env", "123"), "2026-03-23-15-42-07-5-123-env.xml");
  EXPECT_EQ(GetLogFileName("ret", ""), "2026-03-23-15-42-07-5-ret.xml");
  SetNowForTesting({});
  if (oldTz)
    ::setenv("TZ", saved.c_str(), 1);
  else
    ::unsetenv("TZ");
  ::tzset();
}

// The first input is well-formed and comes back untouched, line breaks included. The others are
// not well-formed and lose their br tags, line breaks and XML declarations, whether plain or
// escaped, in either case and wherever they stand.
TEST(qvdTextUtils, CleanResponseXml) {
  const std::pair<std::string, std::string> cases[] = {
      {"<a>\r\n<b/>\t</a>", "<a>\r\n<b/>\t</a>"},
      {"<a>x<BR>y<br/>z</a><b>", "<a>xyz</a><b>"},
      {"&lt;?xml version=&quot;1.0&quot; encoding=&quot;UTF-8&quot;?&gt;&lt;r/&gt;\r\n<x>", "&lt;r/&gt;<x>"},
      {"<?XML version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\"?><a>\n<b>", "<a><b>"},
      {"<?xml version=\"1.0\" encoding=\"UTF-8\"?><a><?xml version=\"1.0\" encoding=\"UTF-8\"?>", "<a>"},
  };
  for (const auto& [in, out] : cases)
    EXPECT_EQ(CleanResponseXml(in), out) << in;
}

// The callback runs on SetText and receives the text as it was passed. Adding to Lines directly is
// not announced, although Text() includes the new line and ends every line with CR LF.
TEST(qvdTextUtils, CertStringAnnouncesWholeTexts) {
  TqvdCertString list;
  std::vector<std::string> seen;
  list.SetOnSetText([&](const std::string& aText) { seen.push_back(aText); });
  list.SetText("CN=A\r\nCN=B");
  list.Lines.push_back("CN=C");
  EXPECT_EQ(seen, std::vector<std::string>{"CN=A\r\nCN=B"});
  EXPECT_EQ(list.Text(), "CN=A\r\nCN=B\r\nCN=C\r\n");
}

class qvdValidateSchemaTest : public ::testing::Test {
protected:
  // The schema wants two integers in sequence; FBad breaks both, so validating it yields two
  // separate errors.
  void SetUp() override {
    std::ofstream(FDir.Path() + "doc.xsd") << R"(<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema"
  targetNamespace="urn:t" xmlns="urn:t" elementFormDefault="qualified">
  <xs:element name="doc"><xs:complexType><xs:sequence>
    <xs:element name="num" type="xs:int"/><xs:element name="qtd" type="xs:int"/>
  </xs:sequence></xs:complexType></xs:element></xs:schema>)";
  }
  TqvdTempDir FDir;
  const std::string FBad = "<doc xmlns='urn:t'><num>a</num><qtd>b</qtd></doc>";
  const std::string FGood = "<doc xmlns='urn:t'><num>1</num><qtd>2</qtd></doc>";
};

TEST_F(qvdValidateSchemaTest, ByFileReportsTheFirstErrorAndKeepsAll) {
  // The old content shows that the parameter is cleared when validation succeeds, not appended to.
  std::string errors = "old";
  ValidateSchema(FGood, "urn:t", FDir.Path() + "doc.xsd", errors);
  EXPECT_EQ(errors, "");
  try {
    ValidateSchema(FBad, "urn:t", FDir.Path() + "doc.xsd", errors);
    FAIL();
  } catch (const EqvdException& e) {
    // The exception quotes just the first error, while the parameter keeps them all, each ended by
    // CR LF; this is why counting LF below gives the number of errors.
    const std::string first = errors.substr(0, errors.find("\r\n"));
    EXPECT_EQ(std::string(e.what()), "O arquivo contém 1 ou mais erros no de validação de esquema " + first);
  }
  EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 2);
  try {
    ValidateSchema(FGood, "urn:t", FDir.Path() + "none.xsd", errors);
    FAIL();
  } catch (const EqvdFileNotFoundException& e) {
    EXPECT_EQ(std::string(e.what()), "Arquivo de esquema: " + FDir.Path() + "none.xsd não encontrado.");
  }
}

TEST_F(qvdValidateSchemaTest, ByDirectoryUsesTheNamedSchemas) {
  std::string errors;
  // schemaLocation pairs a namespace with a file name, and that file is looked up in the folder
  // passed to the call.
  const std::string named = "<doc xmlns='urn:t' xmlns:xsi='http://www.w3.org/2001/XMLSchema-instance' "
                            "xsi:schemaLocation='urn:t doc.xsd'><num>x</num><qtd>2</qtd></doc>";
  try {
    ValidateSchemaByDirectory(named, FDir.Path(), errors);
    FAIL();
  } catch (const EqvdException& e) {
    // Searching backwards from position 0 can match only at the start, so this tests the prefix
    // without fixing the parser's own wording.
    EXPECT_EQ(std::string(e.what()).rfind("O arquivo contém 1 ou mais erros de validação de esquema ", 0),
              0u);
  }
  EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1);
  EXPECT_THROW(ValidateSchemaByDirectory(named, FDir.Path() + "missing", errors), EqvdException);
  EXPECT_THROW(ValidateSchema("<doc", "urn:t", FDir.Path() + "doc.xsd", errors), Exception);
}

TEST_F(qvdValidateSchemaTest, TextsThatAreNoPlainDocumentAreRefusedAsBefore) {
  // Validation builds its tree the quick way and falls back to the usual parse only to word a refusal.
  const struct {
    std::string Xml;
    const char* Refusal; // start of the exception's text; empty: validated, with Errors lines of errors
    int Errors;
  } cases[] = {
      {"<?xml version=\"1.0\"?><!DOCTYPE doc [<!ENTITY e \"1\">]><doc xmlns='urn:t'><num>&e;</num>"
       "<qtd>2</qtd></doc>",
       "could not load xml DTD is prohibited.", 0},
      {"<doc xmlns='urn:t'><num>1</num>", "could not load xml ", 0},
      {"", "could not load xml Document is empty", 0},
      {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<doc xmlns='urn:t'>\n  <num>1</num>\n  "
       "<qtd>2</qtd>\n</doc>\n",
       "", 0},
      {"<doc xmlns='urn:t'>\n<num>x</num>\n<qtd>2</qtd></doc>", "", 1},
  };
  for (const auto& c : cases) {
    std::string errors;
    std::string refusal;
    try {
      ValidateSchema(c.Xml, "urn:t", FDir.Path() + "doc.xsd", errors);
    } catch (const EqvdException&) {
      // schema errors: counted below
    } catch (const Exception& e) {
      // Only refusals to load the XML get here, because the handler above takes schema errors
      // first; that keeps the two outcomes apart.
      refusal = e.what();
    }
    if (*c.Refusal) {
      EXPECT_EQ(refusal.rfind(c.Refusal, 0), 0u) << c.Xml << " -> " << refusal;
    } else {
      EXPECT_EQ(refusal, "") << c.Xml;
      EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), c.Errors) << c.Xml;
    }
  }
}

TEST_F(qvdValidateSchemaTest, ParallelCallersGetTheirOwnErrors) {
  // The workers count mismatches and leave the check to the main thread after the joins; the
  // counter is atomic because all four may raise it at once.
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        std::string errors;
        // At the same i, neighbouring threads take opposite documents, so errors leaking from one
        // call to another would show as text after a good document or a count other than 2.
        const bool good = (i + t) % 2 == 0;
        try {
          ValidateSchema(good ? FGood : FBad, "urn:t", FDir.Path() + "doc.xsd", errors);
          if (!good || !errors.empty())
            ++wrong;
        } catch (const EqvdException&) {
          if (good || std::count(errors.begin(), errors.end(), '\n') != 2)
            ++wrong;
        }
      }
    });
  for (auto& th : threads)
    th.join();
  EXPECT_EQ(wrong.load(), 0);
}

} // namespace
} // namespace qvd
