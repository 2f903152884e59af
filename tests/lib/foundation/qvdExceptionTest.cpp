/*
 * Exercises the exception classes and the formatter behind their messages. A handler passed at
 * creation is called while the object is being made, so most logging checks only create an
 * exception and then look at what the handler collected. The remaining tests check which base
 * class catches which exception, and how placeholders turn into text or fail.
 */
#include <gtest/gtest.h>

#include <vector>

#include "qvd/foundation/qvdException.h"

namespace qvd {
namespace {

// Keeps its own copy of the text, because the handler receives the message by reference.
struct TLogCall {
  std::string Message;
  int32_t Level;
};

TEST(qvdException, PlainCreateLogsClassAndMessageOnce) {
  std::vector<TLogCall> calls;
  EqvdCheckParams e("x", [&](const std::string& m, int32_t l) { calls.push_back({m, l}); });
  // Asserted, not just expected: the next lines index the first call, which would be out of bounds
  // if nothing was logged.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].Message, "Exceção: EqvdCheckParams - Mensagem: x");
  EXPECT_EQ(calls[0].Level, 1);
  EXPECT_STREQ(e.what(), "x");
  EXPECT_STREQ(e.ClassName(), "EqvdCheckParams");
}

TEST(qvdException, CreateFmtLogsTheFormattedMessageAlone) {
  std::vector<TLogCall> calls;
  auto e = EqvdException::CreateFmt("Arquivo de Log %s não existe (%d).", {"a.xml", 3},
                                    [&](const std::string& m, int32_t l) {
                                      calls.push_back({m, l});
                                    });
  ASSERT_EQ(calls.size(), 1u);
  // Unlike plain construction, CreateFmt logs no class name in front, so the logged text equals
  // Message().
  EXPECT_EQ(calls[0].Message, "Arquivo de Log a.xml não existe (3).");
  EXPECT_EQ(calls[0].Level, 1);
  EXPECT_EQ(e.Message(), calls[0].Message);
}

TEST(qvdException, LogableRootCallsItsFunctionWithTheMessage) {
  std::vector<std::string> lines;
  QVD_DECLARE_EXCEPTION(ETestSigner, EqvdBaseLogableException);
  // The result is discarded, since creating it is enough to log. The handler of this family takes
  // the message without a level.
  ETestSigner::CreateFmt("falha %s", {"x"}, [&](const std::string& m) { lines.push_back(m); });
  ETestSigner plain("sem log");
  // Still one line: the second exception was given no handler and adds nothing.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "falha x");
}

TEST(qvdException, HandlerThatThrowsReplacesTheException) {
  // The throw leaves the constructor, so the EqvdException never comes to exist and the caller
  // sees the handler's error.
  auto handler = [](const std::string&, int32_t) { throw std::runtime_error("sink"); };
  EXPECT_THROW(EqvdException("x", handler), std::runtime_error);
}

TEST(qvdException, FamiliesCatchTheirOwnOnly) {
  QVD_DECLARE_EXCEPTION(EqvdXMLSignerBaseException, EqvdBaseLogableException);
  QVD_DECLARE_EXCEPTION(EqvdXMLSignerException, EqvdXMLSignerBaseException);
  // The first matching clause wins, so a result naming a later clause also proves that the earlier
  // ones did not match.
  auto caughtAs = [](auto raise) {
    std::string seen;
    try {
      raise();
    } catch (const EqvdException&) {
      seen = "EqvdException";
    } catch (const EqvdBaseException&) {
      seen = "EqvdBaseException";
    } catch (const EqvdBaseLogableException&) {
      seen = "EqvdBaseLogableException";
    }
    return seen;
  };
  EXPECT_EQ(caughtAs([] { throw EqvdHTTPSecureCertRevFailedException("rev"); }), "EqvdException");
  EXPECT_EQ(caughtAs([] { throw EqvdXMLSignerException("sig"); }), "EqvdBaseLogableException");
  EXPECT_EQ(caughtAs([] { throw EqvdCheckParams("p"); }), "EqvdBaseException");
  // The name is that of the class itself, not of the bases it was declared from.
  EXPECT_STREQ(EqvdXMLSignerException("sig").ClassName(), "EqvdXMLSignerException");
}

TEST(qvdFormat, Placeholders) {
  struct TCase {
    const char* Pattern;
    std::vector<TqvdFormatArg> Args;
    const char* Expected;
  };
  // A width pads with spaces, on the right after a minus, while a precision on %d pads with zeros:
  // 5 becomes 005. Decimals use a comma, %n and %m group thousands with points, and %x gives
  // capitals.
  const TCase cases[] = {
      {"Cnpj ou Cpf %s é incorreto.", {"123"}, "Cnpj ou Cpf 123 é incorreto."},
      {"%d|%5d|%-5d|%.3d", {7, 42, 42, 5}, "7|   42|42   |005"},
      {"%.2f %n %m", {1234567.891, 1234567.891, 1234.5}, "1234567,89 1.234.567,89 R$ 1.234,50"},
      {"100%% %x", {255}, "100% FF"},
  };
  for (const auto& c : cases) {
    std::string got;
    // Each call spells out its braced list, so the vector is unpacked by size. A new case with two
    // arguments would match no label and leave the result empty.
    switch (c.Args.size()) {
    case 1:
      got = Format(c.Pattern, {c.Args[0]});
      break;
    case 3:
      got = Format(c.Pattern, {c.Args[0], c.Args[1], c.Args[2]});
      break;
    case 4:
      got = Format(c.Pattern, {c.Args[0], c.Args[1], c.Args[2], c.Args[3]});
      break;
    }
    EXPECT_EQ(got, c.Expected) << c.Pattern;
  }
}

TEST(qvdFormat, MismatchIsAnError) {
  // Three separate causes: an argument of the wrong type, too few arguments, and an unknown
  // placeholder letter.
  EXPECT_THROW(Format("%d", {"text"}), EqvdFormatError);
  EXPECT_THROW(Format("%s %s", {"one"}), EqvdFormatError);
  EXPECT_THROW(Format("%q", {"one"}), EqvdFormatError);
}

} // namespace
} // namespace qvd
