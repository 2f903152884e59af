/*
 * Checks a utility class that writes log files, converts and hashes text, matches patterns,
 * installs certificates, queries XML and validates it against schemas, mostly by comparing exact
 * strings and file bytes. The log tests share a fixture with an empty folder, which also clears
 * the clock and application folder overrides, since both are held outside the tested object. Text
 * tests mostly call static members. XML and schema tests use an object of their own, because node
 * lists and validation errors stay in it between calls. Tests that install a certificate or leave
 * a parsed tree for validation take it away again before they end.
 */
#include "qvd/engine/qvdGovMainUtils.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "qvd/foundation/qvdClock.h"
#include "qvd/foundation/qvdException.h"
#include "qvd/foundation/qvdMemory.h"
#include "qvd/foundation/qvdPaths.h"
#include "qvd/foundation/qvdTextUtils.h"
#include "qvd/foundation/qvdXmlKeptDocument.h"
#include "qvd/transport/qvdPkcs11.h"
#include "qvdTestPki.h"
#include "TqvdTempDir.h"
#include "qvdTestToken.h"
#include "qvdTestHelpers.h"
#include <openssl/x509.h>

namespace qvd {
namespace {

namespace fs = std::filesystem;
using TUtils = TqvdGovMainUtils;

// The process id in the folder name keeps two test processes running at once from deleting each
// other's files. Tests may rely on the folder being empty at the start; the thread test counts its
// entries.
class qvdGovMainUtilsLog : public testing::Test {
protected:
  void SetUp() override {
    FDir = fs::temp_directory_path() / ("qvdGovMainUtils-" + std::to_string(::getpid()));
    // An interrupted run that had the same process id may have left files here, so the folder is
    // emptied before it is made.
    fs::remove_all(FDir);
    fs::create_directories(FDir);
  }
  void TearDown() override {
    // An empty function and an empty path undo the overrides. gtest calls TearDown even after a
    // failed ASSERT, so a test that stops half way does not hand its frozen clock to the next one.
    SetNowForTesting({});
    SetAppDirForTesting("");
    fs::remove_all(FDir);
  }
  fs::path FDir;
  TqvdGovMainUtils FUtils;
};

TEST_F(qvdGovMainUtilsLog, NameCarriesTimeIdAndSuffixAndNeverRepeats) {
  // timegm below reads its fields as UTC. With the process zone set to UTC too, the hour 07 in the
  // expected name holds on a machine in any zone.
  setenv("TZ", "UTC", 1);
  tzset();
  // Far ahead of the real clock, so the process's last issued stamp cannot push this one on.
  std::tm t{};
  // tm_year counts from 1900 and tm_mon from 0, so month 4 is May and appears as 05 in the name.
  t.tm_year = 2099 - 1900, t.tm_mon = 4, t.tm_mday = 6, t.tm_hour = 7, t.tm_min = 8, t.tm_sec = 9;
  auto fixed = std::chrono::system_clock::from_time_t(timegm(&t)) + std::chrono::milliseconds(45);
  SetNowForTesting([fixed] { return fixed; });
  // Date and time fields are padded to two digits, but the milliseconds are not padded to three:
  // 45 stays "45". The id follows the stamp and the suffix comes last.
  EXPECT_EQ(FUtils.GetLogFileName("env", "123"), "2099-05-06-07-08-09-45-123-env.xml");
  // The clock stands still, yet the next name differs.
  EXPECT_EQ(FUtils.GetLogFileName("env", ""), "2099-05-06-07-08-09-46-env.xml");
  // Id and suffix both become part of a file name, so a separator of either style in either of
  // them is an error.
  EXPECT_THROW(FUtils.GetLogFileName("env", "../x"), EqvdException);
  EXPECT_THROW(FUtils.GetLogFileName("a\\b", "1"), EqvdException);
}

TEST_F(qvdGovMainUtilsLog, FileNameThatIsAPathIsRefusedBeforeAnythingHappens) {
  // Two levels below FDir, so that "../../x.xml" would land at FDir/x.xml and "../x.xml" at
  // FDir/logs/x.xml, the two places looked at after each attempt.
  const fs::path folder = FDir / "logs" / "inner";
  for (const std::string name :
       {"../../x.xml", "../x.xml", "sub/x.xml", "..\\x.xml", "/tmp/x.xml", "..", "."}) {
    // Set by either handler: a refused name must raise before the log event and before the content
    // event.
    bool fired = false;
    try {
      FUtils.Log(
          "conteúdo", "env", "1", name, folder.string(), true,
          [&](const std::string&, const std::string&, const std::string&) { fired = true; },
          [&](const std::string&, const std::string&, const std::string&, const std::string&) {
            fired = true;
          });
      ADD_FAILURE() << "accepted " << name;
    } catch (const EqvdException& e) {
      EXPECT_EQ(e.Message(), "Nome de arquivo de log inválido: " + name);
    }
    EXPECT_FALSE(fired) << name;
    EXPECT_FALSE(fs::exists(FDir / "x.xml")) << name;
    EXPECT_FALSE(fs::exists(FDir / "logs" / "x.xml")) << name;
  }
  // A plain name with dots is still a name in the folder.
  FUtils.Log("a", "env", "1", "nota..v2.xml", folder.string(), true);
  EXPECT_EQ(ReadTestFile(folder / "nota..v2.xml"), "a\r\n");
}

// Uses generated names first, then explicit ones. A generated name is not known in advance, so the
// test learns it from the log event and checks the file and the content event against it.
TEST_F(qvdGovMainUtilsLog, WritesCrLfLinesAsUtf8AndFiresBothEventsInOrder) {
  fs::path folder = FDir / "new" / "logs"; // missing, given without a trailing separator
  std::vector<std::string> calls;
  auto onLog = [&](const std::string& s, const std::string& id, const std::string& f) {
    calls.push_back("log " + s + " " + id + " " + f);
  };
  auto onContent = [&](const std::string& s, const std::string& id, const std::string& f,
                       const std::string& c) {
    calls.push_back("content " + s + " " + id + " " + f + " " + c);
  };
  // CR LF, a lone CR and a lone LF each end one line, and each line is written back with CR LF. A
  // break at the very end adds no extra line: "a\r\r\nb\n\n" is the lines a, empty, b, empty.
  // Empty content has no lines, so its file is empty, while a single "\r" is one empty line.
  struct {
    std::string content, bytes;
  } cases[] = {{"a\nb", "a\r\nb\r\n"},
               {"ç", "\xC3\xA7\r\n"},
               {"x\r\ny\rz\n", "x\r\ny\r\nz\r\n"},
               {"", ""},
               {"\r", "\r\n"},
               {"a\r\r\nb\n\n", "a\r\n\r\nb\r\n\r\n"},
               {"a\nb\nc\rd\r\ne", "a\r\nb\r\nc\r\nd\r\ne\r\n"},
               {"a\rb\r\nc\rd\ne\n\r", "a\r\nb\r\nc\r\nd\r\ne\r\n\r\n"}};
  for (const auto& c : cases) {
    calls.clear();
    FUtils.Log(c.content, "env", "7", "", folder.string(), true, onLog, onContent);
    // A fatal check, because the lines below index both entries.
    ASSERT_EQ(calls.size(), 2u);
    // Cuts off the known start by its length; what remains is the full path carried by the log
    // event.
    std::string full = calls[0].substr(std::string("log env 7 ").size());
    std::string name = fs::path(full).filename().string();
    EXPECT_EQ(full, folder.string() + "/" + name);
    // The content event carries the bare file name, not the path, and the text as it was passed
    // in, before its line breaks are converted.
    EXPECT_EQ(calls[1], "content env 7 " + name + " " + c.content);
    EXPECT_EQ(ReadTestFile(full), c.bytes);
  }
  // An explicit name is replaced, not kept aside.
  FUtils.Log("one", "s", "", "fixed.xml", folder.string(), true);
  FUtils.Log("two", "s", "", "fixed.xml", folder.string() + "/", true);
  EXPECT_EQ(ReadTestFile(folder / "fixed.xml"), "two\r\n");
  // A link planted at the name is replaced, never written through.
  std::ofstream(FDir / "alvo.txt") << "intocado";
  fs::create_symlink(FDir / "alvo.txt", folder / "plantado.xml");
  FUtils.Log("three", "s", "", "plantado.xml", folder.string(), true);
  EXPECT_EQ(ReadTestFile(FDir / "alvo.txt"), "intocado");
  EXPECT_FALSE(fs::is_symlink(folder / "plantado.xml"));
  EXPECT_EQ(ReadTestFile(folder / "plantado.xml"), "three\r\n");
}

TEST_F(qvdGovMainUtilsLog, SavingOffWritesNothingAndEmptyFolderFails) {
  int contents = 0, logs = 0;
  // A generic lambda fits the event whatever its arguments are; only the number of calls matters
  // here.
  auto onLog = [&](auto&&...) { ++logs; };
  auto onContent = [&](const std::string&, const std::string&, const std::string& f, const std::string&) {
    ++contents;
    // With saving off a name is still generated and handed to the content event, although no file
    // gets it.
    EXPECT_NE(f.find("-env.xml"), std::string::npos);
  };
  FUtils.Log("x", "env", "", "", "", false, onLog, onContent);
  EXPECT_EQ(logs, 0);
  EXPECT_EQ(contents, 1);
  try {
    // The same arguments as before except that saving is on: only now does the empty folder
    // matter.
    FUtils.Log("x", "env", "", "", "", true, onLog, onContent);
    FAIL();
  } catch (const EqvdException& e) {
    EXPECT_EQ(e.Message(), "Diretório de log não pode ser criado ou está vazio: ");
  }
  // A folder that cannot be created: a file stands in the way.
  std::ofstream(FDir / "blocker") << "x";
  EXPECT_THROW(FUtils.Log("x", "env", "", "", (FDir / "blocker" / "sub").string(), true), EqvdException);
  // Still the one event from the call with saving off, so the call that failed on the empty folder
  // did not announce its content.
  EXPECT_EQ(contents, 1);
}

// What each failure to write a log says, and that a folder gone since the last log is made again: the folder
// is looked at only once a write has failed.
TEST_F(qvdGovMainUtilsLog, EachFailureToWriteSaysWhatStoodInTheWay) {
  std::ofstream(FDir / "blocker") << "x";
  // A directory already holds the file's name. The folder itself is fine, so this case reaches the
  // other message, which ends with the system's own text for the failure.
  fs::create_directories(FDir / "logs" / "taken.xml");
  const std::string dir = FDir.string();
  // The regular file "blocker" stands in the middle of the path, then is itself the folder, then
  // is the folder with a trailing separator. The message repeats the folder as it was given,
  // including that separator.
  const struct {
    std::string folder, name, message;
  } cases[] = {
      {dir + "/blocker/sub", "",
       "Diretório de log não pode ser criado ou está vazio: " + dir + "/blocker/sub"},
      {dir + "/blocker", "", "Diretório de log não pode ser criado ou está vazio: " + dir + "/blocker"},
      {dir + "/blocker/", "a.xml",
       "Diretório de log não pode ser criado ou está vazio: " + dir + "/blocker/"},
      {dir + "/logs", "taken.xml",
       "Não foi possível gravar o arquivo de log " + dir + "/logs/taken.xml: Is a directory"},
  };
  for (const auto& c : cases) {
    int events = 0;
    try {
      FUtils.Log("x", "env", "1", c.name, c.folder, true, [&](auto&&...) { ++events; });
      ADD_FAILURE() << c.folder << " " << c.name;
    } catch (const EqvdException& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
    // The log event announces a written file, so a failed write must not fire it.
    EXPECT_EQ(events, 0) << c.folder;
  }
  EXPECT_EQ(ReadTestFile(FDir / "blocker"), "x");
  // The second round deletes the folder that the first one made. An object that remembered the
  // folder as already created would fail here.
  for (int i = 0; i < 2; ++i) {
    fs::remove_all(FDir / "again");
    FUtils.Log("y", "env", "1", "again.xml", dir + "/again/inner", true);
    EXPECT_EQ(ReadTestFile(FDir / "again" / "inner" / "again.xml"), "y\r\n");
  }
}

// However the folder is spelt (absolute or under the program's folder, with or without its last separator,
// Windows separators, there or still to be made), the log lands in it and the event names it once.
TEST_F(qvdGovMainUtilsLog, EverySpellingOfTheFolderLandsTheLogInIt) {
  SetAppDirForTesting(FDir.string());
  fs::create_directories(FDir / "there");
  // Swaps only the leading slash for a backslash, so "/tmp/x" becomes "\tmp/x". Together with the
  // backslashes added in the cases, this gives paths that mix both separators.
  const std::string dir = FDir.string(), windows = "\\" + dir.substr(1);
  // The last two folders have no leading separator and therefore resolve against the application
  // folder set above; the others are absolute. Only "there" exists beforehand.
  const std::pair<std::string, fs::path> cases[] = {
      {dir + "/there", FDir / "there"},
      {dir + "/there/", FDir / "there"},
      {windows + "\\there", FDir / "there"},
      {dir + "/new/deep", FDir / "new" / "deep"},
      {windows + "\\win\\", FDir / "win"},
      {"rel", FDir / "rel"},
      {"there/", FDir / "there"},
  };
  for (const auto& [folder, expected] : cases) {
    std::string logged;
    FUtils.Log("x", "env", "", "", folder, true,
               [&](const std::string&, const std::string&, const std::string& aFile) { logged = aFile; });
    EXPECT_EQ(fs::path(logged).parent_path(), expected) << folder;
    // A folder given with its trailing separator must not get a second one before the file name.
    EXPECT_EQ(logged.find("//"), std::string::npos) << folder << " " << logged;
    EXPECT_TRUE(fs::is_regular_file(logged)) << folder << " " << logged;
  }
}

// Four threads write 250 logs each into one folder, far more than one per millisecond is likely to
// allow. Names must therefore differ between objects as well as within one, and a per-object
// counter would not be enough.
TEST_F(qvdGovMainUtilsLog, ThousandLogsFromFourThreadsGiveThousandFiles) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      TqvdGovMainUtils utils; // one object per thread, as hosts do
      for (int i = 0; i < 250; ++i)
        utils.Log("linha " + std::to_string(t * 1000 + i), "env", "", "", FDir.string(), true);
    });
  for (auto& t : threads)
    t.join();
  // An existing file of the same name is replaced without an error, so two equal names would show
  // only as a count below 1000.
  EXPECT_EQ(std::distance(fs::directory_iterator(FDir), fs::directory_iterator()), 1000);
}

TEST_F(qvdGovMainUtilsLog, ExpandPathResolvesAgainstTheApplicationFolder) {
  SetAppDirForTesting(FDir.string());
  // Empty input stays empty instead of turning into the application folder, so a caller can still
  // tell that no path was given.
  EXPECT_EQ(FUtils.ExpandPath(""), "");
  EXPECT_EQ(FUtils.ExpandPath("Log"), FDir.string() + "/Log");
  fs::create_directories(FDir / "Log");
  // The same input as before the folder was made: the trailing separator is added only once the
  // path exists as a folder.
  EXPECT_EQ(FUtils.ExpandPath("Log"), FDir.string() + "/Log/");
  EXPECT_EQ(FUtils.ExpandPath("/var/nothing-here"), "/var/nothing-here");
}

TEST(qvdGovMainUtilsText, ParseStringSplitsStrictlyAtTheFirstDelimiterCharacter) {
  using V = std::vector<std::string>;
  // Quotes at the start of an item make delimiters inside it plain text, and a doubled quote
  // stands for one. Text after the closing quote becomes an item of its own, so "q"tail gives q
  // and tail. Only the delimiter's first character counts, so ";," splits at the semicolon alone;
  // § shows that this is a character and not a byte, as it takes two bytes in UTF-8. An empty
  // delimiter leaves the text whole.
  struct {
    std::string text, delimiter;
    V items;
  } cases[] = {
      {"a;b;;c", ";", {"a", "b", "", "c"}},
      {"a;b;", ";", {"a", "b", ""}},
      {"", ";", {}},
      {"a b;c", ";", {"a b", "c"}},
      {"a;b,c", ";,", {"a", "b,c"}},
      {";a", ";", {"", "a"}},
      {"\"x;y\";\"say \"\"hi\"\"\";z", ";", {"x;y", "say \"hi\"", "z"}},
      {"\"q\"tail;n", ";", {"q", "tail", "n"}},
      {"a§b", "§", {"a", "b"}},
      {"a;b", "", {"a;b"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TUtils::ParseString(c.text, c.delimiter), c.items) << c.text;
}

TEST(qvdGovMainUtilsText, Base64Members) {
  EXPECT_EQ(TUtils::EncodeBase64("abc"), "YWJj");
  // Text is encoded from its single-byte form, where ç is E7 and gives "5w==". Its UTF-8 bytes C3
  // A7 would give "w6c=".
  EXPECT_EQ(TUtils::EncodeBase64("ç"), "5w==");
  // A character with no place in the single-byte code page becomes a question mark, byte 3F, which
  // encodes as "Pw==".
  EXPECT_EQ(TUtils::EncodeBase64("中"), "Pw==");
  EXPECT_EQ(TUtils::EncodeBase64(""), "");
  EXPECT_EQ(TUtils::DecodeBase64("5w=="), "ç");
  EXPECT_EQ(TUtils::DecodeBase64("YWJj"), "abc");
  EXPECT_EQ(TUtils::DecodeBase64("YWJjZA"), "abc"); // incomplete last group ignored
  // This decoder reads the bytes as UTF-8, unlike DecodeBase64: "w6c=" is C3 A7, which is ç. The
  // next check shows that line breaks and blanks inside the text are skipped.
  EXPECT_EQ(TUtils::DecodeBase64EmuladorSAT("w6c="), "ç");
  EXPECT_EQ(TUtils::DecodeBase64EmuladorSAT("w6\r\n c="), "ç");
  std::string text = "<CFe>acao</CFe>";
  EXPECT_EQ(TUtils::DecompressBase64Gz(TUtils::CompressBase64Gz(text), true, ""), text);
  // Packed as Windows-1252, read back as UTF-8: the code page is not reversed.
  EXPECT_EQ(TUtils::DecompressBase64Gz(TUtils::CompressBase64Gz("ç"), true, ""), "\uFFFD");
  // The packed text must be a single line, without the breaks that some Base64 encoders insert.
  EXPECT_EQ(TUtils::CompressBase64Gz("x").find_first_of("\r\n "), std::string::npos);
}

TEST(qvdGovMainUtilsText, Hashes) {
  EXPECT_EQ(TUtils::HashSha1("abc"), "A9993E364706816ABA3E25717850C26C9CD0D89D");
  EXPECT_EQ(TUtils::HashSha1(""), "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709");
  EXPECT_EQ(TUtils::HashSha1Base64("abc"), "qZk+NkcGgWq6PiVxeFDCbJzQ2J0=");
  // The Base64 form replaces ç with a question mark before hashing, so both inputs give one
  // digest. The hexadecimal form hashes the byte E7 and tells them apart, so the two members are
  // not two spellings of one result for text beyond ASCII.
  EXPECT_EQ(TUtils::HashSha1Base64("ç"), TUtils::HashSha1Base64("?"));
  EXPECT_NE(TUtils::HashSha1("ç"), TUtils::HashSha1("?"));
  EXPECT_EQ(TUtils::HashSha1("ç"), "132CCF0BBEFFCE4AF8E88C1C38CB67D38432976F"); // the byte E7
}

TEST(qvdGovMainUtilsText, PatternMembers) {
  // The argument order differs between the members: RegexIsMatch and RegexMatch take the subject
  // first, while those with Insensitive in their name take the pattern first. Swapped arguments
  // still compile, as the next check shows by searching for "abc123" inside "[0-9]+".
  EXPECT_TRUE(TUtils::RegexIsMatch("abc123", "[0-9]+"));
  EXPECT_FALSE(TUtils::RegexIsMatch("[0-9]+", "abc123"));
  EXPECT_EQ(TUtils::RegexMatch("abc123", "[0-9]+"), "123");
  EXPECT_EQ(TUtils::RegexMatchInsensitive("ABC", "xxabcxx"), "abc");
  EXPECT_EQ(TUtils::RegexMatchInsensitive("Ç", "xxçxx"), "ç");
  // In multiline mode ^ and $ hold at each line, and the carriage return stays out of the match:
  // "B1", not "B1\r". Without that mode the same pattern finds nothing in the check below.
  EXPECT_EQ(TUtils::RegexMatchInsensitiveMultiline("^b.*$", "a\r\nB1\r\nc"), "B1");
  EXPECT_EQ(TUtils::RegexMatchInsensitive("^b.*$", "a\nB1\nc"), "");
  // "x*" matches the empty string at the start of "abc", and an empty match is reported as no
  // match.
  EXPECT_FALSE(TUtils::RegexIsMatchInsensitive("x*", "abc"));
  EXPECT_TRUE(TUtils::RegexIsMatchInsensitive("B", "abc"));
  try {
    TUtils::RegexMatch("abc", "(a");
    FAIL();
  } catch (const EqvdException& e) {
    // Offset 2 is the end of "(a", where the closing parenthesis is missed. Only the start of the
    // message is compared, because the rest is the pattern library's own wording.
    EXPECT_EQ(std::string(e.Message()).rfind("Error in regular expression at offset 2: ", 0), 0u)
        << e.Message();
  }
  try {
    TUtils::RegexIsMatchInsensitive("", "abc");
    FAIL();
  } catch (const EqvdException& e) {
    EXPECT_EQ(e.Message(), "A regular expression specified in RegEx is required");
  }
}

TEST(qvdGovMainUtilsText, PatternMemberThatGivesUpRaisesInsteadOfAnsweringNoMatch) {
  // Nested repetition against a subject that almost matches: the search hits PCRE2's match limit.
  const std::string pattern = "(a+)+$";
  // The final "!" keeps $ from holding after the run of letters. Forty letters can be divided
  // between the inner and outer repetition in 2^39 ways, so trying them runs into the limit long
  // before the search can decide.
  const std::string subject = std::string(40, 'a') + "!";
  struct TCase {
    const char* Member;
    std::function<void()> Call;
  } cases[] = {
      {"RegexIsMatch", [&] { TUtils::RegexIsMatch(subject, pattern); }},
      {"RegexMatch", [&] { TUtils::RegexMatch(subject, pattern); }},
      {"RegexMatchInsensitive", [&] { TUtils::RegexMatchInsensitive(pattern, subject); }},
      {"RegexMatchInsensitiveMultiline", [&] { TUtils::RegexMatchInsensitiveMultiline(pattern, subject); }},
      {"RegexIsMatchInsensitive", [&] { TUtils::RegexIsMatchInsensitive(pattern, subject); }},
  };
  for (const auto& c : cases) {
    try {
      c.Call();
      // Reaching this line means that a search which was given up came back as an ordinary answer,
      // which a caller could not tell from a real "no match".
      ADD_FAILURE() << c.Member << " answered as if the search had decided";
    } catch (const EqvdException& e) {
      EXPECT_EQ(e.Message(), "Error matching regular expression: match limit exceeded") << c.Member;
    }
  }
  // The same pattern still answers where the search ends normally.
  EXPECT_TRUE(TUtils::RegexIsMatch("aaa", pattern));
  EXPECT_FALSE(TUtils::RegexIsMatch("bbb", pattern));
}

TEST(qvdGovMainUtilsText, ValidateTimeZone) {
  // The offset is looked for at the end of the text, so a full date and time passes. Hours run up
  // to 12 east and 11 west, and the minutes must be 00. One final newline is tolerated, but a
  // trailing blank is not.
  for (const char* yes : {"-03:00", "+12:00", "-11:00", "2024-01-01T10:00:00-03:00", ",05:00", "-03:00\n"})
    EXPECT_TRUE(TUtils::ValidateTimeZone(yes)) << yes;
  for (const char* no : {"+13:00", "-12:00", "-03:30", "03:00", "", "-03:00 "})
    EXPECT_FALSE(TUtils::ValidateTimeZone(no)) << no;
}

TEST(qvdGovMainUtilsText, Utf8TestAndRedecoding) {
  // The argument is two characters, U+00C3 and U+00A7: the UTF-8 bytes of ç, each read as a
  // character of its own. The test is true for such text only; a correct ç or plain ASCII is
  // false.
  EXPECT_TRUE(TUtils::isXmlUTF8("\u00C3\u00A7"));
  EXPECT_FALSE(TUtils::isXmlUTF8("ç"));
  EXPECT_FALSE(TUtils::isXmlUTF8("plain"));
  // Joins the two characters back into the one they encode. Text that is already correct comes
  // back unchanged, as the next two checks show.
  EXPECT_EQ(TUtils::RedecodeUtf8("N\u00C3\u00A3o"), "Não");
  EXPECT_EQ(TUtils::RedecodeUtf8("Não"), "Não");
  EXPECT_EQ(TUtils::RedecodeUtf8("abc"), "abc");
}

TEST(qvdGovMainUtilsText, FormatEventDate) {
  EXPECT_EQ(TUtils::FormatEventDate(" 2024-01-02T03:04:05 "), "2024-01-02T03:04:05");
  // Day first, then month: 02/01 is the second of January. The case below pads single digits and
  // takes midnight where no time is given.
  EXPECT_EQ(TUtils::FormatEventDate("02/01/2024 03:04:05"), "2024-01-02T03:04:05");
  EXPECT_EQ(TUtils::FormatEventDate("2/1/2024"), "2024-01-02T00:00:00");
  // Empty input gives the current moment, which cannot be compared with a fixed text. Feeding the
  // result back and getting it unchanged shows that it has the accepted form.
  std::string now = TUtils::FormatEventDate("");
  EXPECT_EQ(TUtils::FormatEventDate(now), now);
  // A blank where the T belongs, a day that February lacks, a word, and an hour beyond the clock.
  for (const char* bad : {"2024-01-02 03:04:05", "31/02/2024", "ontem", "02/01/2024 25:00:00"})
    EXPECT_THROW(TUtils::FormatEventDate(bad), EqvdException) << bad;
}

TEST(qvdGovMainUtilsText, DigestText) {
  TqvdDigest d = StrToDigest("00112233445566778899AABBCCDDEEFF");
  EXPECT_EQ(d[0], 0x00);
  EXPECT_EQ(d[15], 0xFF);
  EXPECT_EQ(DigestToStr(d), "00112233445566778899aabbccddeeff");
  // Text that is not exactly 32 hexadecimal digits gives a digest of zeros instead of an
  // exception. This one is a digit short; the next has the right length but ends in g.
  EXPECT_EQ(DigestToStr(StrToDigest("0011223344556677889AABBCCDDEEFF")), std::string(32, '0'));
  EXPECT_EQ(DigestToStr(StrToDigest("00112233445566778899AABBCCDDEEFg")), std::string(32, '0'));
}

TEST(qvdGovMainUtilsText, LoadFromFileUtf8KeepsTheBomAsCharacter) {
  fs::path file = fs::temp_directory_path() / ("qvdUtf8-" + std::to_string(::getpid()) + ".txt");
  // The file holds a byte order mark, "Não", and a lone FF, which cannot occur in valid UTF-8. The
  // mark survives as U+FEFF, and the bad byte becomes U+FFFD instead of failing the whole load.
  std::ofstream(file, std::ios::binary) << "\xEF\xBB\xBFN\xC3\xA3o\xFF";
  EXPECT_EQ(TUtils::LoadFromFileUTF8(file.string()), "\uFEFFNão\uFFFD");
  fs::remove(file);
  EXPECT_THROW(TUtils::LoadFromFileUTF8(file.string()), EqvdException);
}

TEST(qvdGovMainUtilsText, ScramblerAndGzipForward) {
  // Only the round trip is fixed here; the scrambled form itself is not compared with anything.
  EXPECT_EQ(TUtils::Decrypt(TUtils::Encrypt("1234")), "1234");
  EXPECT_EQ(TUtils::UnGZipString(TUtils::GZipString("abc")), "abc");
}

} // namespace
} // namespace qvd

namespace qvd {
namespace {

// Opens the memory store anew on each call and compares whole certificates; X509_cmp returns 0
// when two are equal.
int CountInStore(X509* aCert) {
  int count = 0;
  for (const TqvdCertificate& c : TqvdPkcs11Token::OpenStore(ckMemory)->Certificates())
    count += X509_cmp(c.Cert(), aCert) == 0 ? 1 : 0;
  return count;
}

TEST(qvdGovMainUtilsCertificate, InstallCertificateAddsThePfxOnce) {
  test::TqvdTestToken::Shared();
  const auto& issuer = test::TqvdTestPki::Shared().Issuer();
  TqvdGovMainUtils utils;
  // The token is shared with other tests. A copy left there would make the counts below
  // meaningless, so the test stops at once if it finds one.
  ASSERT_EQ(CountInStore(issuer.Cert.get()), 0);
  utils.InstallCertificate(issuer.PfxFile, test::TqvdTestPki::PfxPassword());
  // Installing the same file again must neither fail nor add a second copy.
  utils.InstallCertificate(issuer.PfxFile, test::TqvdTestPki::PfxPassword());
  ResetPkcs11Tokens();
  EXPECT_EQ(CountInStore(issuer.Cert.get()), 1);
  auto store = TqvdPkcs11Token::OpenStore(ckMemory);
  for (const TqvdCertificate& c : store->Certificates())
    if (X509_cmp(c.Cert(), issuer.Cert.get()) == 0) {
      EXPECT_TRUE(c.HasPrivateKey());
      // Takes the certificate out of the shared token again. The final count of 0 depends on this,
      // since it must show only what the two failing calls leave behind.
      store->Remove(c);
    }
  ResetPkcs11Tokens();
  // A wrong password and a missing file fail for different reasons but are reported under the same
  // opening sentence, so only that beginning is compared.
  for (auto [file, password] : {std::pair{issuer.PfxFile, std::string("wrong")},
                                std::pair{issuer.PfxFile + ".missing", test::TqvdTestPki::PfxPassword()}}) {
    try {
      utils.InstallCertificate(file, password);
      ADD_FAILURE() << file;
    } catch (const EqvdException& e) {
      EXPECT_EQ(e.Message().rfind("Não foi possível instalar o certificado devido ao seguinte problema:", 0),
                0u);
    }
  }
  EXPECT_EQ(CountInStore(issuer.Cert.get()), 0);
}

} // namespace
} // namespace qvd

namespace qvd {
namespace {

TEST(qvdGovMainUtilsFile, LoadsReDecodeUtf8AndSavesRoundTrip) {
  TqvdTempDir dir;
  TqvdGovMainUtils utils;
  std::string plain = dir.Path() + "plain.txt", bom = dir.Path() + "bom.txt";
  // Both files hold the same text, one without and one with a byte order mark. LoadFromFile and
  // LoadFromFileCached drop the mark, while LoadFromFileUTF8 hands it on as the first character.
  std::ofstream(plain, std::ios::binary) << "N\xC3\xA3o";
  std::ofstream(bom, std::ios::binary) << "\xEF\xBB\xBFN\xC3\xA3o";
  EXPECT_EQ(utils.LoadFromFile(plain), "Não");
  EXPECT_EQ(utils.LoadFromFile(bom), "Não");
  EXPECT_EQ(utils.LoadFromFileCached(bom), "Não");
  EXPECT_EQ(utils.LoadFromFileUTF8(bom), "\uFEFFNão");
  // LoadLog takes either a file's path or the log text itself; markup passed directly comes back
  // as it is.
  EXPECT_EQ(utils.LoadLog(plain), "Não");
  EXPECT_EQ(utils.LoadLog("<log>texto</log>"), "<log>texto</log>");
  std::string out = dir.Path() + "out.txt";
  // Written as UTF-8 without a byte order mark and closed with CR LF, although the text passed in
  // has no line break.
  utils.SaveToFileUtf8("ação", out);
  EXPECT_EQ(ReadTestFile(out), "a\xC3\xA7\xC3\xA3o\r\n");
  // The same text in the single-byte code page: ç is E7 and ã is E3. The file is replaced, whereas
  // the append below keeps its content and adds one more ended line.
  utils.SaveToFile("ação", out);
  EXPECT_EQ(ReadTestFile(out), "a\xE7\xE3o\r\n");
  utils.AppendToFile("linha", out);
  EXPECT_EQ(ReadTestFile(out), "a\xE7\xE3o\r\nlinha\r\n");
  // The mark arrives here as three characters, its bytes EF BB BF each read separately, and not as
  // U+FEFF.
  EXPECT_EQ(utils.RemoveBOM("\u00EF\u00BB\u00BF<a/>"), "<a/>");
}

} // namespace
} // namespace qvd

namespace qvd {
namespace {

// The default namespace applies to each element, so an XPath needs either a declared prefix or
// local-name() to find one. The escaped ampersand separates text answers from markup answers, and
// the two det elements give lists and indexes something to count.
const std::string kNfXml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                           "<NFCom xmlns=\"http://www.portalfiscal.inf.br/nfcom\" versao=\"1.00\">\n"
                           "  <ide><cUF>41</cUF><xObs>a&amp;b</xObs></ide>\n"
                           "  <det nItem=\"1\"><vItem>1.00</vItem></det>\n"
                           "  <det nItem=\"2\"><vItem>2.00</vItem></det>\n"
                           "</NFCom>";
// The namespace argument is written like a declaration in a start tag. The prefix is free to
// choose, because only the address has to match the document's.
const std::string kNs = "xmlns:n='http://www.portalfiscal.inf.br/nfcom'";

TEST(qvdGovMainUtilsXml, SingleNodeWithNamespacesAndTextContent) {
  TqvdGovMainUtils utils;
  // Starts with old content to show that a query without a result clears the value instead of
  // leaving it as it was.
  std::string value = "stale";
  EXPECT_FALSE(utils.XPathSelectSingleNode(kNfXml, "//xObs", value, "", true));
  EXPECT_EQ(value, "");
  ASSERT_TRUE(utils.XPathSelectSingleNode(kNfXml, "//n:xObs", value, kNs, true));
  EXPECT_EQ(value, "a&b");
  ASSERT_TRUE(utils.XPathSelectSingleNode(kNfXml, "//n:xObs", value, kNs, false));
  // As markup, the node carries the namespace it inherits from the root, so that it can stand
  // alone, and the ampersand stays escaped.
  EXPECT_EQ(value, "<xObs xmlns=\"http://www.portalfiscal.inf.br/nfcom\">a&amp;b</xObs>");
  value = "stale";
  try {
    utils.XPathSelectSingleNode("<a><b></a>", "//b", value, "", true);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(std::string(e.what()).rfind("could not load xml", 0), 0u);
  }
  // The value is cleared even when the call raises, so a caller that catches the exception does
  // not read an earlier answer.
  EXPECT_EQ(value, "");
}

// Questions in a row about one text share its parse; nothing of one question may reach the next.
TEST(qvdGovMainUtilsXml, QuestionsInARowAboutOneText) {
  TqvdGovMainUtils utils;
  std::string value;
  ASSERT_TRUE(utils.XPathSelectSingleNode(kNfXml, "//n:vItem", value, kNs, true));
  EXPECT_EQ(value, "1.00");
  // The text is unchanged, so its parse may be reused, but the prefix n declared for the previous
  // question must be gone. Otherwise a query with an unknown prefix would succeed or fail
  // depending on what was asked before it.
  EXPECT_ANY_THROW(utils.XPathSelectSingleNode(kNfXml, "//n:vItem", value, "", true))
      << "the prefix was declared for the question before only";
  ASSERT_TRUE(utils.XPathSelectNodes(kNfXml, "//*[local-name()=\"vItem\"]", "", true));
  EXPECT_EQ(*utils.XPathNodes(), (std::vector<std::string>{"1.00", "2.00"}));
  // Another text, however alike, is parsed for itself.
  std::string other = kNfXml;
  // Searching with the angle brackets skips the versao attribute, which is also 1.00; the + 1
  // steps over the bracket. The replacement has the same length, so a check on size alone would
  // take both texts for the same one.
  other.replace(other.find(">1.00<") + 1, 4, "9.99");
  ASSERT_TRUE(utils.XPathSelectSingleNode(other, "//*[local-name()=\"vItem\"]", value, "", true));
  EXPECT_EQ(value, "9.99");
  ASSERT_TRUE(utils.XPathSelectSingleNode(kNfXml, "//*[local-name()=\"vItem\"]", value, "", true));
  EXPECT_EQ(value, "1.00");
}

// A signed document's tree, left for its validation, answers its key and other attribute values by local
// name, the same from any tree of the text; every other question, and any other text however alike, is
// answered from a tree of its own text. The tree left here deliberately differs from its text, to show which
// one answered.
TEST(qvdGovMainUtilsXml, OnlyAttributesByLocalNameAreAskedOfTheTreeLeftForValidation) {
  const std::string text = "<r><e Id=\"A1\">x</e><e Id=\"A2\"/></r>";
  const std::string left = "<r><e Id=\"B1\">y</e></r>";
  const std::string byName = "//*[local-name()=\"e\"]/@Id";
  // B1 in a result means that the tree left behind answered; A1, A2 or x means that the text's own
  // tree did. Markup, a namespace, elements, a path with a plain name, or one added blank each
  // lead back to the text's own tree.
  const struct {
    const char* Name;
    std::string Xml, XPath, Namespace;
    bool TextContent;
    std::vector<std::string> Nodes;
  } cases[] = {
      {"an attribute by local name", text, byName, "", true, {"B1"}},
      {"of the first element only", text, "(//*[local-name()=\"e\"])[1]/@Id", "", true, {"B1"}},
      {"as markup", text, byName, "", false, {"Id=\"A1\"", "Id=\"A2\""}},
      {"with a namespace", text, byName, "xmlns:n='urn:n'", true, {"A1", "A2"}},
      {"the elements", text, "//*[local-name()=\"e\"]", "", true, {"x"}},
      {"another path", text, "//e/@Id", "", true, {"A1", "A2"}},
      {"another text", text + " ", byName, "", true, {"A1", "A2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // Set again for each case and cleared at its end, so that no case depends on the one before
    // it.
    KeepForValidation(text, ParseOnThisThread(left));
    TqvdGovMainUtils utils;
    std::vector<std::string> nodes;
    // A query that raises leaves the list empty, and the comparison below then reports it under
    // the name of the case.
    try {
      utils.XPathSelectNodes(c.Xml, c.XPath, c.Namespace, c.TextContent);
      nodes = *utils.XPathNodes();
    } catch (const Exception&) {
    }
    EXPECT_EQ(nodes, c.Nodes);
    KeepForValidation("", nullptr);
  }
  KeepForValidation(text, ParseOnThisThread(left));
  // The left tree belongs to the thread that left it, so the same text and question on a new
  // thread are answered from the text. The ASSERT inside ends only the lambda.
  std::thread([&] {
    TqvdGovMainUtils utils;
    ASSERT_TRUE(utils.XPathSelectNodes(text, byName, "", true));
    EXPECT_EQ(*utils.XPathNodes(), (std::vector<std::string>{"A1", "A2"})) << "another thread's own tree";
  }).join();
  KeepForValidation("", nullptr);
}

TEST(qvdGovMainUtilsXml, NodesListIsRefilledInPlace) {
  TqvdGovMainUtils utils;
  // Taken before the first query and kept throughout. Each query must change this same list; an
  // object that put a new list in its place would leave the holder looking at old results.
  auto view = utils.XPathNodes(); // what a host's IStrings holds
  ASSERT_TRUE(utils.XPathSelectNodes(kNfXml, "//n:vItem", kNs, true));
  EXPECT_EQ(*view, (std::vector<std::string>{"1.00", "2.00"}));
  ASSERT_TRUE(utils.XPathSelectNodes(kNfXml, "//n:det", kNs, true));
  EXPECT_EQ(view->size(), 2u);
  // Although text content was asked for, an element that holds only another element answers with
  // that child's markup.
  EXPECT_EQ((*view)[0], "<vItem xmlns=\"http://www.portalfiscal.inf.br/nfcom\">1.00</vItem>");
  ASSERT_TRUE(utils.XPathSelectNodes(kNfXml, "//n:vItem", kNs, false));
  EXPECT_EQ((*view)[1], "<vItem xmlns=\"http://www.portalfiscal.inf.br/nfcom\">2.00</vItem>");
  EXPECT_FALSE(utils.XPathSelectNodes(kNfXml, "//n:nothing", kNs, false));
  // A query without a result empties the list as well, so its holder does not go on seeing the
  // previous nodes.
  EXPECT_TRUE(view->empty());
  EXPECT_ANY_THROW(utils.XPathSelectNodes(kNfXml, "//n:[", kNs, false));
}

// A large text's attributes asked by element name are read without its tree, and come as the tree gives them
// (a namespace given takes the tree's way).
TEST(qvdGovMainUtilsXml, AttributesOfALargeTextComeAsFromItsTree) {
  std::string items;
  // Repeats elements until the text reaches the size from which the reading without a tree
  // applies. The growing length serves as nItem and makes each value different, so a skipped or
  // swapped one shows up.
  while (items.size() < cqvdLargeText)
    items += "<det nItem=\"" + std::to_string(items.size()) + "\"><v>1</v></det>";
  // The closing elements are the edge cases: escaped characters in a value, a prefixed element, an
  // Id in a namespace of its own, a blank value, an empty one and a missing one.
  const std::string xml = "<r xmlns=\"urn:a\" xmlns:p=\"urn:p\">" + items +
                          "<e Id=\"a&amp;b&lt;&#13;c\"/><p:e Id=\"prefixed\"/><e p:Id=\"in a namespace\"/><e "
                          "Id=\"  \"/><e Id=\"\"/>"
                          "<e/><e Id=\"last\" Other=\"x\"/></r>";
  for (const char* query : {"//*[local-name()=\"e\"]/@Id", "//*[local-name()='det']/@nItem",
                            "//*[local-name()=\"e\"]/@None", "//*[local-name()=\"none\"]/@Id"}) {
    // Two objects answer the same question. The second is given a namespace that the query does
    // not use, which is enough to send it through the tree.
    TqvdGovMainUtils asRead, fromTree;
    const bool read = asRead.XPathSelectNodes(xml, query, "", true);
    EXPECT_EQ(read, fromTree.XPathSelectNodes(xml, query, "xmlns:n='urn:a'", true)) << query;
    EXPECT_EQ(*asRead.XPathNodes(), *fromTree.XPathNodes()) << query;
  }
  TqvdGovMainUtils utils;
  ASSERT_TRUE(utils.XPathSelectNodes(xml, "//*[local-name()=\"e\"]/@Id", "", true));
  // The prefixed element counts, since its local name is e; p:Id is not the plain Id and does not.
  // Blank and empty values leave no entry, and escapes stay as they were written.
  EXPECT_EQ(*utils.XPathNodes(), (std::vector<std::string>{"a&amp;b&lt;&#13;c", "prefixed", "last"}));
}

TEST(qvdGovMainUtilsXml, DocumentElementMembers) {
  TqvdGovMainUtils utils;
  EXPECT_EQ(utils.GetNodeBaseName(kNfXml, ""), "NFCom");
  EXPECT_EQ(utils.GetNodeBaseName("<p:x xmlns:p='u'/>", ""), "x");
  for (const std::string& xml : {kNfXml, std::string("<a/>"), std::string("<p:x xmlns:p='u'/>")})
    EXPECT_EQ(utils.GetNodeNamespaceURI(xml), utils.GetXMLNamespace(xml)) << xml;
  EXPECT_EQ(utils.GetXMLNamespace(kNfXml), "http://www.portalfiscal.inf.br/nfcom");
  EXPECT_EQ(utils.GetXMLNamespace("<a/>"), "");
  // Namespace declarations count as attributes, so index 0 is the xmlns value and versao is index
  // 1. Past the end or below zero the answer is empty, not an error.
  EXPECT_EQ(utils.GetXMLAttributeByIndex(kNfXml, "", 0), "http://www.portalfiscal.inf.br/nfcom");
  EXPECT_EQ(utils.GetXMLAttributeByIndex(kNfXml, "", 1), "1.00");
  EXPECT_EQ(utils.GetXMLAttributeByIndex(kNfXml, "", 2), "");
  EXPECT_EQ(utils.GetXMLAttributeByIndex(kNfXml, "", -1), "");
  // Written order, declarations included.
  const std::string mixed = "<!-- c --><r b=\"1\" xmlns:q=\"urn:q\" q:c=\"&lt;3\" xmlns=\"urn:d\"/>";
  // The comment before the root is passed over: the attributes are those of the document element.
  // The value at index 2 is unescaped, so &lt;3 comes back as <3.
  EXPECT_EQ(utils.GetXMLAttributeByIndex(mixed, "", 0), "1");
  EXPECT_EQ(utils.GetXMLAttributeByIndex(mixed, "", 1), "urn:q");
  EXPECT_EQ(utils.GetXMLAttributeByIndex(mixed, "", 2), "<3");
  EXPECT_EQ(utils.GetXMLAttributeByIndex(mixed, "", 3), "urn:d");
}

TEST(qvdGovMainUtilsXml, PreAddedDocumentSharesItsNamespaces) {
  TqvdGovMainUtils utils;
  // The added comment makes this text different from kNfXml, so no parse made for that one can
  // answer here.
  const std::string xml = kNfXml + "<!-- pre-added -->";
  std::string value;
  utils.PreAddXPathCache(xml);
  ASSERT_TRUE(utils.XPathSelectSingleNode(xml, "//n:cUF", value, kNs, true));
  // Set on the shared document by the call before: still there.
  EXPECT_TRUE(utils.XPathSelectSingleNode(xml, "//n:cUF", value, "", true));
  utils.RemovePreAddedXPathCache(xml);
  // After removal the same text is parsed anew, and the prefix registered on the shared document
  // is gone with it. Removing a text that was not added, as below, does nothing.
  EXPECT_ANY_THROW(utils.XPathSelectSingleNode(xml, "//n:cUF", value, "", true))
      << "a fresh parse knows no n:";
  utils.RemovePreAddedXPathCache("<never/>");
}

TEST(qvdGovMainUtilsXml, GetValueTagParsesOrSearchesText) {
  TqvdGovMainUtils utils;
  // Indexes count from 0, so 1 is the second vItem. With a parent named, as in the next check,
  // only that parent's content is looked at.
  EXPECT_EQ(utils.GetValueTag("vItem", kNfXml, "", 1), "2.00");
  EXPECT_EQ(utils.GetValueTag("vItem", kNfXml, "det", 0), "1.00");
  // The a and b elements are not closed, so this cannot be parsed and is searched as text. The
  // index has no effect there: both 5 and 1 give the first match, x, and a tag that is absent
  // gives an empty result.
  const std::string broken = "<a><p><v>x</v></p><v>y</v><b>";
  EXPECT_EQ(utils.GetValueTag("v", broken, "p", 5), "x");
  EXPECT_EQ(utils.GetValueTag("v", broken, "", 1), "x");
  EXPECT_EQ(utils.GetValueTag("zz", broken, "", 0), "");
  // A DTD is refused as by the validity check: its text is searched, its entities never expanded; a prefix
  // left undeclared still parses.
  EXPECT_EQ(utils.GetValueTag("v", "<!DOCTYPE a [<!ENTITY e \"z\">]><a><v>&e;</v></a>", "", 0), "&e;");
  // The element with the undeclared prefix is not taken for v, so index 0 is the second element.
  EXPECT_EQ(utils.GetValueTag("v", "<a><x:v>1</x:v><v>2</v></a>", "", 0), "2");
}

TEST(qvdGovMainUtilsXml, CleanXml) {
  TqvdGovMainUtils utils;
  // A declaration without an encoding is dropped, while the one below, which names its encoding,
  // is kept. Breaks written as CR LF are removed, but a lone LF stays.
  EXPECT_EQ(utils.CleanXml("<?xml version=\"1.0\"?>\r\n<a>\r\n<b/>\n</a>", false), "<a><b/>\n</a>");
  const std::string withEncoding = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<a/>";
  EXPECT_EQ(utils.CleanXml(withEncoding, false), "<?xml version=\"1.0\" encoding=\"UTF-8\"?><a/>");
  EXPECT_EQ(utils.CleanXml("not xml <", false), "not xml <");
  const std::string signedXml = "<a><Signature><SignatureValue>AB   CD    EF</SignatureValue>"
                                "<KeyInfo><X>Q  W</X></KeyInfo></Signature></a>";
  // Blanks are removed in pairs: the three after AB leave one, the four after CD leave none, and
  // the two in KeyInfo leave none.
  EXPECT_EQ(
      utils.CleanXml(signedXml, true),
      "<a><Signature><SignatureValue>AB CDEF</SignatureValue><KeyInfo><X>QW</X></KeyInfo></Signature></a>");
  // With signature cleaning on the text has to parse, so broken markup raises; with it off, as
  // above, text that is not XML passes through unchanged.
  EXPECT_ANY_THROW(utils.CleanXml("<a><b></a>", true));
}

// Each member rewrites text in one pass: a rewrite per match inside a loop made these quadratic (8 MB took
// tens of seconds, or never finished). With a match every few bytes of 3 MB, the loops needed well over half
// a minute; one pass takes a fraction of a second, a few seconds in a sanitizer build on a busy machine.
TEST(qvdGovMainUtilsXml, TextRewritingMembersTakeLinearTime) {
  TqvdGovMainUtils utils;
  auto repeat = [](const std::string& aPiece, size_t aBytes) {
    std::string out;
    out.reserve(aBytes + aPiece.size());
    while (out.size() < aBytes)
      out += aPiece;
    return out;
  };
  const size_t size = 3u << 20;
  const std::string tags = "<a>" + repeat("<b>1</b><c/>", size) + "</a>";
  const std::string quotes = repeat("&quot;", size);
  // Many single blanks followed by one very long run, about 2.25 MB together: the first part
  // repeats short matches and the second tests a single huge one.
  const std::string blanks = "<a><Signature><SignatureValue>" + repeat("A ", size / 4) +
                             repeat(" ", size / 2) + "</SignatureValue></Signature></a>";
  const std::string breaks = "<r>" + repeat("x<BR>", size);
  struct TCase {
    const char* Member;
    // Returns the size of the result, so that the timed call has an outcome to check and a member
    // that quickly returned nothing would not pass.
    std::function<size_t()> Call;
  } cases[] = {
      {"ReformatXML", [&] { return utils.ReformatXML(tags).size(); }},
      {"Escape", [&] { return utils.Escape(quotes).size(); }},
      {"CleanXml", [&] { return utils.CleanXml(blanks, true).size(); }},
      {"CleanResponseXml", [&] { return CleanResponseXml(breaks).size(); }},
  };
  for (const auto& c : cases) {
    // The steady clock cannot jump when the system time is corrected, which would distort the
    // measured span.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_GT(c.Call(), 0u) << c.Member;
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(seconds, 15.0) << c.Member;
  }
  // The one-pass forms give what the loops gave (a text node stays below libxml2's 10 MB ceiling above).
  EXPECT_EQ(utils.Escape("a&quot;b&quot;&quot;"), "a&quot;b&quot;&quot;");
  EXPECT_EQ(CleanResponseXml("<r>a<BR>b<br/>c<Br>"), "<r>abc");
  // Each element starts on a line of its own, a br inside text becomes a line break, and the whole
  // ends with CR LF.
  EXPECT_EQ(utils.ReformatXML("<a><b>x<br>y</b><c/></a>"), "<a>\n<b>x\ny</b>\n<c/>\n</a>\r\n");
}

TEST(qvdGovMainUtilsXml, ForwardedTextRoutines) {
  TqvdGovMainUtils utils;
  EXPECT_TRUE(utils.IsValidXml("<a/>"));
  EXPECT_FALSE(utils.IsValidXml("<a>"));
  // Line breaks go, and the two blanks before the word shrink to one, so the blank that separates
  // it from the tag is kept.
  EXPECT_EQ(utils.CompressXml("<a>\n  texto\n</a>"), "<a> texto</a>");
  EXPECT_NE(utils.ReformatXML("<a><b/></a>").find("<b/>"), std::string::npos);
}

} // namespace
} // namespace qvd

namespace qvd {
namespace {

TEST(qvdGovMainUtilsSchema, ErrorListIsKeptWhateverHappens) {
  TqvdTempDir dir;
  // The temporary stream closes at the end of the statement, so the schema is complete on disk
  // before it is first read.
  std::ofstream(dir.Path() + "s.xsd")
      << "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" targetNamespace=\"urn:t\" "
         "xmlns=\"urn:t\" elementFormDefault=\"qualified\">"
         "<xs:element name=\"r\"><xs:complexType><xs:sequence>"
         "<xs:element name=\"a\" type=\"xs:int\"/><xs:element name=\"b\" type=\"xs:int\"/>"
         "</xs:sequence></xs:complexType></xs:element></xs:schema>";
  TqvdGovMainUtils utils;
  // Success is an empty result; failure is an exception, with the details left in ValidatorErrors.
  EXPECT_EQ(utils.ValidateSchema("<r xmlns=\"urn:t\"><a>1</a><b>2</b></r>", "urn:t", dir.Path() + "s.xsd"),
            "");
  EXPECT_EQ(utils.ValidatorErrors(), "");
  try {
    utils.ValidateSchema("<r xmlns=\"urn:t\"><a>x</a><b>y</b></r>", "urn:t", dir.Path() + "s.xsd");
    FAIL();
  } catch (const EqvdException& e) {
    EXPECT_EQ(e.Message().rfind("O arquivo contém 1 ou mais erros no de validação de esquema ", 0), 0u);
  }
  const std::string& errors = utils.ValidatorErrors();
  // Both bad values are reported, one line each, so validation goes on after the first error.
  EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 2) << errors;
  EXPECT_EQ(errors.substr(errors.size() - 2), "\r\n");
  EXPECT_THROW(utils.ValidateSchema("<r/>", "urn:t", dir.Path() + "missing.xsd"), EqvdFileNotFoundException);
  // The earlier two errors are gone even though this call failed before it could validate, so the
  // list tells only about the latest call.
  EXPECT_EQ(utils.ValidatorErrors(), "");
  // By folder: the schema the document names, found there.
  EXPECT_EQ(utils.ValidateSchemaByDirectory("<r xmlns=\"urn:t\" xmlns:xsi=\"http://www.w3.org/2001/"
                                            "XMLSchema-instance\" xsi:schemaLocation=\"urn:t s.xsd\"><a>1</a>"
                                            "<b>2</b></r>",
                                            dir.Path()),
            "");
}

TEST(qvdGovMainUtilsText, ForwardedHelpers) {
  TqvdGovMainUtils utils;
  // Characters beyond ASCII become numeric references and a bare ampersand is escaped, but plain
  // quotes and an entity already present are left alone, so &quot; does not turn into &amp;quot;.
  EXPECT_EQ(utils.Escape("ç & \"x\" &quot;"), "&#231; &amp; \"x\" &quot;");
  EXPECT_EQ(utils.Unescape("&#231;&amp;"), "ç&");
  EXPECT_EQ(utils.RemoveAccents("Ação"), "Acao");
  EXPECT_EQ(utils.Czro("12", 5), "00012");
  // Takes the searched text first and counts positions from 1, so b in "abc" is at 2.
  EXPECT_EQ(utils.PosStr("b", "abc"), 2);
  EXPECT_TRUE(utils.IsNumber("0123"));
  EXPECT_FALSE(utils.IsNumber("12a"));
  // Parameter names are matched without regard to case; the value keeps its own.
  EXPECT_EQ(utils.GetValueParam("a=1\r\nChave=valor", "chave"), "valor");
  EXPECT_TRUE(utils.ValidateCNPJ("11.222.333/0001-81"));
  // Repeated digits do satisfy the check digit sums of a CPF, so this number has to be refused by
  // a rule of its own.
  EXPECT_FALSE(utils.ValidateCPF("111.111.111-11"));
  // Dates are counted in days from 1899-12-30, so the following day is 1.0.
  EXPECT_DOUBLE_EQ(utils.XsdDateTimeToDateTime("1899-12-31"), 1.0);
  // The two digests sit in elements with different names, DigestValue and digVal, and still
  // compare as equal.
  EXPECT_TRUE(
      utils.CompareDigValLogs("<a><DigestValue>abc=</DigestValue></a>", "<p><digVal>abc=</digVal></p>"));
}

} // namespace
} // namespace qvd
