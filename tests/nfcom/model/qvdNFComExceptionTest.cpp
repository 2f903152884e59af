// The component's exception family and its log: one whole line per exception constructed, in the log's two
// layouts, and the failure of the log replacing the exception being built.
#include <gtest/gtest.h>
#include <unistd.h>

#include <barrier>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "TqvdTempDir.h"
#include "qvd/foundation/qvdPaths.h"
#include "qvd/nfcom/qvdNFComException.h"
#include "qvd/nfcom/qvdXsdNFComUtils.h"
#include "qvdTestHelpers.h"

namespace qvd::nfcom {
namespace {

namespace fs = std::filesystem;

// Constructing an exception of the logging family is what writes the log line, whether or not it
// is thrown; the tests construct, throw, copy and rethrow, then read the file back and match whole
// lines. The target folder is a process-wide setting, so the fixture points it at a fresh folder
// and restores it afterwards. When the line cannot be written, the exception keeps its class and
// its message gains a second line about the log.
const std::string kLogName = "NFCom_exception.log";
// Matches the bracketed stamp with the blank after it; the milliseconds follow a colon, not a
// point.
const std::string kStamp = R"(\[\d{2}/\d{2}/\d{4} \d{2}:\d{2}:\d{2}:\d{3}\] )";

/// The log's lines, each of which must end in CR LF.
std::vector<std::string> LogLines(const std::string& aFile) {
  const std::string text = ReadTestFile(aFile);
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find("\r\n", start);
    // A tail without its line end is reported and left out of the result. The loop must stop here,
    // since there is no next position to move to.
    if (end == std::string::npos) {
      ADD_FAILURE() << "line without CR LF: " << text.substr(start);
      break;
    }
    lines.push_back(text.substr(start, end - start));
    // Steps over both characters of the line end.
    start = end + 2;
  }
  return lines;
}

/// Each test logs into its own folder; the host program's folder is a second temporary folder.
class NFComExceptionLog : public ::testing::Test {
protected:
  void SetUp() override {
    // The setting already holds the folder chosen for the whole test program, so it is kept and
    // put back rather than cleared.
    FSaved = GetGLOBAL_DiretorioLogErro();
    SetGLOBAL_DiretorioLogErro(FLogDir.Path());
    SetAppDirForTesting(FAppDir.Path());
  }
  void TearDown() override {
    // Both settings are process-wide and would otherwise carry this test's folders into the next
    // one.
    SetAppDirForTesting({});
    SetGLOBAL_DiretorioLogErro(FSaved);
  }
  // The name is appended directly, so the folder path must end in a separator.
  std::string LogFile() const { return FLogDir.Path() + kLogName; }

  TqvdTempDir FLogDir;
  TqvdTempDir FAppDir;
  std::string FSaved;
};

TEST_F(NFComExceptionLog, CreateWritesOneLineWithTwoBlanksAfterTheDashBesideTheHostProgram) {
  // With no folder set, the log falls back to the host program's folder, and the global setting
  // reads as that folder afterwards.
  SetGLOBAL_DiretorioLogErro({});
  EqvdNFComCheckParamsException e("x");
  EXPECT_EQ(e.Message(), "x");
  EXPECT_STREQ(e.ClassName(), "EqvdNFComCheckParamsException");
  EXPECT_EQ(GetGLOBAL_DiretorioLogErro(), FAppDir.Path());
  EXPECT_EQ(EqvdNFComException::GetLogFile(), FAppDir.Path() + kLogName);
  const auto lines = LogLines(FAppDir.Path() + kLogName);
  ASSERT_EQ(lines.size(), 1u);
  // The number before the dash is the kernel's id of the calling thread, hence gettid and not the
  // process id.
  EXPECT_TRUE(std::regex_match(
      lines[0], std::regex(kStamp + std::to_string(::gettid()) + " -  EqvdNFComCheckParamsException : x")))
      << lines[0];
}

TEST_F(NFComExceptionLog, CreateFmtWritesTheFormattedMessageWithOneBlankAfterTheDash) {
  // The exception is never thrown: building it is enough to log. This layout has one blank after
  // the dash, where the plain constructor leaves two.
  auto e = EqvdNFComCheckParamsException::CreateFmt("a %s", {"b"});
  EXPECT_EQ(e.Message(), "a b");
  const auto lines = LogLines(LogFile());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(std::regex_match(lines[0], std::regex(kStamp + R"(\d+ - EqvdNFComCheckParamsException : a b)")))
      << lines[0];
}

TEST_F(NFComExceptionLog, TheLeafClassNamesTheLineAndTheParentsCatchIt) {
  struct TCase {
    std::function<void()> Raise;
    const char* ClassName;
  };
  const TCase cases[] = {
      {[] { throw EqvdNFComException("m"); }, "EqvdNFComException"},
      {[] { throw EqvdNFComDataSetCreateException("m"); }, "EqvdNFComDataSetCreateException"},
      {[] { throw EqvdNFComDirNotFoundException::CreateFmt("%s", {"m"}); }, "EqvdNFComDirNotFoundException"},
      {[] { throw EqvdNFComAutoUpdaterException("m"); }, "EqvdNFComAutoUpdaterException"},
  };
  for (const auto& c : cases) {
    try {
      c.Raise();
      ADD_FAILURE() << c.ClassName << " not raised";
    } catch (const EqvdException& e) {
      // Caught through the root class, the object must still report the name of the class that was
      // raised.
      EXPECT_STREQ(e.ClassName(), c.ClassName);
      EXPECT_NE(dynamic_cast<const EqvdNFComException*>(&e), nullptr) << c.ClassName;
    }
  }
  EXPECT_THROW(throw EqvdNFComDataSetNaoEncontradoException("m"), EqvdNFComDataSetException);
  EXPECT_THROW(throw EqvdNFComVersaoManualException("m"), EqvdNFComBaseException);
  EXPECT_THROW(throw EqvdNFComBaseException("m"), std::exception);
  const auto lines = LogLines(LogFile());
  // Four lines from the table and one each from the NaoEncontrado and VersaoManual exceptions.
  ASSERT_EQ(lines.size(), 6u); // the base exception of the log writes none
  // Lines are in the order of raising, so the table's cases are the first four. The blank before
  // the name and the colon after it pin the whole class name, not a part of a longer one.
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_NE(lines[i].find(std::string(" ") + cases[i].ClassName + " : m"), std::string::npos) << lines[i];
}

TEST_F(NFComExceptionLog, TheRootsAndTheDatasetEngineFamilyWriteNoLine) {
  EXPECT_THROW(throw EqvdException("m"), std::exception);
  EXPECT_THROW(throw EqvdException::CreateFmt("a %s", {"b"}), EqvdException);
  EXPECT_THROW(throw EqvdNFComBaseException("m"), EqvdException);
  EXPECT_THROW(throw EqvdXSDNFComException("m"), std::exception);
  EXPECT_THROW(throw EqvdXSDTx2EmptyParent("m"), EqvdXSDEmptyParent);
  EXPECT_THROW(throw EqvdXSDFileNotFound("m"), EqvdXSDNFComException);
  EXPECT_THROW(throw EqvdXSDStartNodeNotFound("m"), EqvdXSDNFComException);
  // The folder is new for this test, so a missing file proves that none of the throws above opened
  // the log.
  EXPECT_FALSE(fs::exists(LogFile()));
  try {
    throw EqvdXSDTx2EmptyParent("m");
  } catch (const EqvdXSDNFComException& e) {
    EXPECT_STREQ(e.ClassName(), "EqvdXSDTx2EmptyParent");
  }
}

TEST_F(NFComExceptionLog, CopiesAndRethrowsWriteNothingANewExceptionWritesAgain) {
  try {
    try {
      throw EqvdNFComEnviarNFComException("first");
    } catch (const EqvdNFComEnviarNFComException& e) {
      // Copy and move construction carry the message over without passing through the constructor
      // that logs.
      EqvdNFComEnviarNFComException copy = e;
      EqvdNFComEnviarNFComException moved = std::move(copy);
      EXPECT_EQ(moved.Message(), "first");
      // Rethrows the original object, so no new exception is built.
      throw;
    }
  } catch (const EqvdNFComException& e) {
    EXPECT_EQ(LogLines(LogFile()).size(), 1u);
    try {
      // Same class and same text, but a new construction, so a second line is due.
      throw EqvdNFComEnviarNFComException(e.Message());
    } catch (const EqvdNFComException&) {
    }
  }
  const auto lines = LogLines(LogFile());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[1].ends_with("EqvdNFComEnviarNFComException : first"));
}

TEST_F(NFComExceptionLog, AMissingLogFolderIsCreatedWithItsParents) {
  const std::string folder = FLogDir.Path() + "a/b/c/";
  SetGLOBAL_DiretorioLogErro(folder);
  // The constructor must create the three missing folder levels before it can open the file.
  EqvdNFComException e("m");
  EXPECT_EQ(LogLines(folder + kLogName).size(), 1u);
}

TEST_F(NFComExceptionLog, AnUnwritableLogNeverReplacesTheExceptionAndTheLockIsFreeAfterwards) {
  // Root may write anywhere: a folder where the log file should be, a file where the folder should be, and a
  // folder name longer than the system allows.
  fs::create_directory(LogFile());
  std::ofstream(FLogDir.Path() + "plain") << "x";
  // The first folder fails because its log file name is taken by a directory; the second because
  // plain is a file and can have no subfolder.
  const std::string folders[] = {FLogDir.Path(), FLogDir.Path() + "plain/sub/",
                                 FLogDir.Path() + std::string(300, 'n') + "/"};
  for (const auto& folder : folders) {
    SetGLOBAL_DiretorioLogErro(folder);
    const std::string failure = "Não foi possível gravar o log no arquivo " + folder + kLogName + ".";
    const EqvdNFComCheckParamsException created("x");
    EXPECT_STREQ(created.ClassName(), "EqvdNFComCheckParamsException");
    // The original text stays first and the log's failure follows on a new line, so a caller that
    // shows the message loses nothing.
    EXPECT_EQ(created.Message(), "x\r\n" + failure);
    const auto formatted = EqvdNFComEnviarNFComException::CreateFmt("a %s", {"b"});
    EXPECT_STREQ(formatted.ClassName(), "EqvdNFComEnviarNFComException");
    EXPECT_EQ(formatted.Message(), "a b\r\n" + failure);
  }
  const std::string good = FLogDir.Path() + "good/";
  SetGLOBAL_DiretorioLogErro(good);
  // After six failed writes a good folder must work at once; a lock left held by one of them would
  // stop this line from being written.
  EqvdNFComCheckParamsException e("y");
  EXPECT_EQ(LogLines(good + kLogName).size(), 1u);
}

TEST_F(NFComExceptionLog, TwoThreadsRaisingAtOnceLeaveWholeLines) {
  constexpr int kPerThread = 200;
  // Holds both threads until each has arrived, so that their writes overlap as much as possible.
  std::barrier start(2);
  auto raise = [&](const std::string& aText) {
    start.arrive_and_wait();
    for (int i = 0; i < kPerThread; ++i) {
      try {
        throw EqvdNFComRuleException(aText);
      } catch (const EqvdNFComRuleException&) {
      }
    }
  };
  // Long runs of one letter make a torn or mixed line visible: a single foreign letter breaks the
  // match below.
  const std::string a(300, 'a');
  const std::string b(300, 'b');
  std::thread first(raise, a);
  std::thread second(raise, b);
  first.join();
  second.join();
  const auto lines = LogLines(LogFile());
  // Two threads with 200 exceptions each give 400 lines, none lost.
  ASSERT_EQ(lines.size(), 2u * kPerThread);
  const std::regex whole(kStamp + R"(\d+ -  EqvdNFComRuleException : (a{300}|b{300}))");
  int as = 0;
  for (const auto& line : lines) {
    ASSERT_TRUE(std::regex_match(line, whole)) << line;
    as += line.back() == 'a';
  }
  // With 200 lines ending in a, the other 200 come from the second thread, so neither thread's
  // lines replaced the other's.
  EXPECT_EQ(as, kPerThread);
}

} // namespace
} // namespace qvd::nfcom
