/*
 * Checks TqvdIniFile against real files in a temporary folder, looking both at the values it
 * returns and at the exact bytes it leaves on disk. A test either prepares config.ini with
 * WriteFile or starts with no file and lets the class create it. The reading tests fix lookup,
 * trimming, limits and defaults. The writing tests fix line placement, encoding and the handling
 * of line breaks. The remaining ones cover when a change on disk becomes visible and how an update
 * held by one process makes a writer in another wait.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "qvd/foundation/qvdException.h"
#include "qvd/foundation/qvdIniFile.h"
#include "TqvdTempDir.h"
#include "qvdTestHelpers.h"

namespace qvd {
namespace {

// The temporary stream is destroyed at the end of the statement, so the text is flushed and the
// file closed before the caller reads it.
void WriteFile(const std::string& aName, const std::string& aText) {
  std::ofstream(aName, std::ios::binary) << aText;
}

class qvdIniFileTest : public ::testing::Test {
protected:
  TqvdTempDir FDir;
  // Must stay below FDir, because members are initialised in declaration order and this one calls
  // FDir.Path(). The path already ends in a slash, so the name is simply appended.
  std::string FName = FDir.Path() + "config.ini";
};

TEST_F(qvdIniFileTest, ReadsWithTheProfileSemantics) {
  // Mixes CR LF and bare LF line ends, repeats the key Dup in another case and opens the section
  // Rede a second time as [rede].
  WriteFile(FName, "; comment\r\n[Rede]\r\n  Caminho =  \\\\srv\\share  \r\nQuoted=\"  a b  \"\r\n"
                   "Single='x'\r\nEmpty=\r\nDup=first\r\ndup=second\r\n[rede]\r\nOther=1\r\n"
                   "[Num]\nA=42\nB=-7\nC=+3\nD=0x10\nE= 12 \nF=abc\nG=99999999999\n");
  TqvdIniFile ini(FName);
  struct TCase {
    const char* Section;
    const char* Key;
    const char* Expected;
  } cases[] = {
      {"REDE", "caminho", "\\\\srv\\share"},
      {"Rede", "Quoted", "  a b  "},
      {"Rede", "Single", "x"},
      {"Rede", "Empty", ""},
      {"Rede", "DUP", "first"},
      {"Rede", "Other", "dflt"},
      {"Missing", "Key", "dflt"},
      {"Rede", "Missing", "dflt"},
  };
  // Names match without regard to case, and the first match wins: DUP gives "first", and Other
  // falls back to the default because it stands only in the second [rede]. Blanks around a value
  // are trimmed, but those inside quotes stay, so Quoted keeps its two spaces on each side. A key
  // present with no value gives an empty string, not the default.
  for (const auto& c : cases)
    EXPECT_EQ(ini.ReadString(c.Section, c.Key, "dflt"), c.Expected) << c.Section << "/" << c.Key;

  // The default of 5 marks a value that was not accepted as a decimal integer: 0x10, abc,
  // 99999999999 (too large for 32 bits) and the absent Z.
  const std::pair<const char*, int> ints[] = {{"A", 42}, {"B", -7}, {"C", 3}, {"D", 5},
                                              {"E", 12}, {"F", 5},  {"G", 5}, {"Z", 5}};
  for (const auto& [key, value] : ints)
    EXPECT_EQ(ini.ReadInteger("num", key, 5), value) << key;
  // A boolean is read as a number, so 42 counts as true; text such as abc falls back to the
  // default given.
  EXPECT_TRUE(ini.ReadBool("Num", "A", false));
  EXPECT_TRUE(ini.ReadBool("Num", "Missing", true));
  EXPECT_FALSE(ini.ReadBool("Num", "F", false));
}

TEST_F(qvdIniFileTest, LimitsOrdinaryAndLongReads) {
  TqvdIniFile ini(FName);
  ini.WriteString("S", "Long", std::string(3000, 'x') + "ção");
  // The stored value is longer than the limit. The ordinary read cuts it, while ReadLongString
  // returns it whole, which also proves that the write did not shorten it.
  EXPECT_EQ(ini.ReadString("S", "Long", "").size(), TqvdIniFile::kMaxValueLength);
  EXPECT_EQ(ini.ReadLongString("S", "Long", ""), std::string(3000, 'x') + "ção");
  ini.WriteString("S", "Acc", std::string(2046, 'y') + "çç");
  // The limit counts characters, not bytes: 2046 letters and one ç make 2047 characters but 2048
  // bytes in UTF-8. The second ç is dropped whole, never split in the middle.
  EXPECT_EQ(ini.ReadString("S", "Acc", ""), std::string(2046, 'y') + "ç");
}

TEST_F(qvdIniFileTest, SectionValuesListEveryKeyLineWithTheFirstOccurrencesValue) {
  WriteFile(FName, "[S]\r\n b = \"two\" \r\n; a=skipped\r\na=1\r\nB=3\r\nnoequals\r\nlong=" +
                       std::string(3000, 'x') + "\r\n[T]\r\nb=other\r\n[s]\r\nc=later\r\n");
  TqvdIniFile ini(FName);
  using TPairs = std::vector<std::pair<std::string, std::string>>;
  // The comment line and the line without an equals sign are left out. B is listed under its own
  // spelling but carries the value of the earlier b, as a single read would give, and the later
  // [s] adds nothing. Long values are cut as in ReadString.
  EXPECT_EQ(ini.ReadSectionValues("s"),
            (TPairs{{"b", "two"}, {"a", "1"}, {"B", "two"}, {"long", std::string(2047, 'x')}}));
  EXPECT_EQ(ini.ReadSectionValues("T"), (TPairs{{"b", "other"}}));
  EXPECT_TRUE(ini.ReadSectionValues("none").empty());
  EXPECT_TRUE(TqvdIniFile(FDir.Path() + "missing.ini").ReadSectionValues("S").empty());
}

TEST_F(qvdIniFileTest, WritesInPlaceAndKeepsTheRest) {
  WriteFile(FName, "; keep me\r\n[A]\r\nx=1\r\n\r\n[B]\r\ny=2\r\n");
  TqvdIniFile ini(FName);
  ini.WriteString("a", "X", "10");
  ini.WriteString("A", "z", "3");
  ini.WriteInteger("C", "n", -4);
  ini.WriteBool("B", "flag", true);
  // The replaced line takes the key as the caller spelled it (X), while the header keeps its own
  // spelling. New keys go after the last key of their section, before the blank line, and a new
  // section is set off by a blank line at the end.
  EXPECT_EQ(ReadTestFile(FName),
            "; keep me\r\n[A]\r\nX=10\r\nz=3\r\n\r\n[B]\r\ny=2\r\nflag=1\r\n\r\n[C]\r\nn=-4\r\n");
  EXPECT_EQ((ini.ReadSection("a")), (std::vector<std::string>{"X", "z"}));
  EXPECT_EQ((ini.ReadSections()), (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_TRUE(ini.ValueExists("b", "FLAG"));
  EXPECT_TRUE(ini.SectionExists("c"));

  ini.DeleteKey("A", "x");
  ini.EraseSection("b");
  EXPECT_FALSE(ini.ValueExists("A", "X"));
  EXPECT_FALSE(ini.SectionExists("B"));
  EXPECT_EQ(ini.ReadInteger("C", "N", 0), -4);
}

// A file that has not changed for a while is not read again, nor are the sections read from it; a change must
// still be seen at once, even an in-place rewrite of the same size that puts the old modification time back.
TEST_F(qvdIniFileTest, ChangesToAnUnchangedFileAreSeen) {
  TqvdIniFile ini(FName);
  using TPairs = std::vector<std::pair<std::string, std::string>>;
  // Rewriting in place keeps the same inode, whereas a rename puts a different file under the
  // name; both must be noticed.
  const std::vector<std::pair<const char*, std::function<void(const std::string&)>>> changes = {
      {"in place", [&](const std::string& aText) { WriteFile(FName, aText); }},
      {"replaced by rename",
       [&](const std::string& aText) {
         WriteFile(FName + ".new", aText);
         std::filesystem::rename(FName + ".new", FName);
       }},
  };
  char value = 'a';
  WriteFile(FName, std::string("[S]\nK=") + value + "\n");
  for (const auto& [how, change] : changes) {
    SCOPED_TRACE(how);
    struct stat before {};
    ASSERT_EQ(::stat(FName.c_str(), &before), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(1100)); // long enough to be kept
    // Each read is done twice so that the second one can be answered from what the first one kept.
    EXPECT_EQ(ini.ReadString("S", "K", ""), std::string(1, value));
    EXPECT_EQ(ini.ReadString("S", "K", ""), std::string(1, value));
    EXPECT_EQ(ini.ReadSectionValues("s"), (TPairs{{"K", std::string(1, value)}}));
    EXPECT_EQ(ini.ReadSectionValues("s"), (TPairs{{"K", std::string(1, value)}}));
    // Only one letter differs, so the size stays the same and cannot give the change away.
    change(std::string("[S]\nK=") + ++value + "\n");
    // Putting the old times back takes the modification time away as a clue too. The system still
    // moves the inode's change time, which utimensat cannot set.
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, FName.c_str(), times, 0), 0);
    EXPECT_EQ(ini.ReadString("S", "K", ""), std::string(1, value));
    EXPECT_EQ(ini.ReadSectionValues("s"), (TPairs{{"K", std::string(1, value)}}));
  }
  std::filesystem::remove(FName);
  EXPECT_EQ(ini.ReadString("S", "K", "gone"), "gone");
  EXPECT_TRUE(ini.ReadSectionValues("s").empty());
}

TEST_F(qvdIniFileTest, AValueCannotAddKeys) {
  TqvdIniFile ini(FName);
  ini.WriteString("S", "K", "a\r\n[T]\r\nEvil=1");
  EXPECT_FALSE(ini.SectionExists("T"));
  // Each CR and each LF becomes one space, hence the two spaces where a line break stood. Written
  // raw, the value would have opened a section T.
  EXPECT_EQ(ini.ReadString("S", "K", ""), "a  [T]  Evil=1");
}

TEST_F(qvdIniFileTest, ReadsAnsiFilesAndKeepsUtf8) {
  // The byte E3 is ã in the Windows Latin code page, and followed by a plain o it is not valid
  // UTF-8.
  WriteFile(FName, "[S]\r\nNome=Jo\xE3o\r\n");
  TqvdIniFile ini(FName);
  EXPECT_EQ(ini.ReadString("S", "Nome", ""), "João");
  ini.WriteString("S", "Cidade", "São Paulo");
  // The first write turns the whole file into UTF-8, including the line it did not touch, so the
  // two encodings never stand side by side.
  EXPECT_EQ(ReadTestFile(FName), "[S]\r\nNome=João\r\nCidade=São Paulo\r\n");
}

TEST_F(qvdIniFileTest, MissingFolderIsAnError) {
  TqvdIniFile ini(FDir.Path() + "no/such/dir/x.ini");
  // Reading treats a missing folder like a missing key, but a write that cannot be stored must not
  // pass silently.
  EXPECT_EQ(ini.ReadString("S", "K", "d"), "d");
  EXPECT_THROW(ini.WriteString("S", "K", "v"), EqvdException);
}

// An update is one replacement of the file: nothing of it shows before Commit, an update given up writes
// nothing, and a writer in another program waits for the whole update (had it not waited, the update's
// commit would have put its own B back).
TEST_F(qvdIniFileTest, AnUpdateReplacesTheFileOnceAndOtherProgramsWait) {
  WriteFile(FName, "[OUTRO]\r\nChave=fica\r\n");
  TqvdIniFile ini(FName);
  {
    // Leaves its scope without Commit, so the write made under it is dropped.
    TqvdIniFile::TUpdate abandoned(ini);
    ini.WriteString("S", "A", "0");
  }
  EXPECT_EQ(ReadTestFile(FName), "[OUTRO]\r\nChave=fica\r\n");

  // The pipe lets the child say that its update is open, so the parent's write is sure to start
  // after that point.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t other = ::fork();
  ASSERT_GE(other, 0);
  if (other == 0) {
    int status = 0;
    // The child must not return into the test framework: every exception becomes exit status 1,
    // and _exit ends the process without running the destructors of the objects it inherited.
    try {
      TqvdIniFile mine(FName);
      TqvdIniFile::TUpdate update(mine);
      mine.WriteString("S", "A", "1");
      mine.WriteString("S", "B", "2");
      // Even the object holding the update reads the file as it was; seeing the pending value
      // gives exit status 2.
      if (mine.ReadString("S", "A", "antes") != "antes")
        status = 2;
      (void)!::write(ready[1], "x", 1);
      // Keeps the update open long enough for the parent to reach its own write and have to wait.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      update.Commit();
    } catch (...) {
      status = 1;
    }
    ::_exit(status);
  }
  ::close(ready[1]);
  char signal;
  // The parent has closed its own writing end, so if the child dies early this read returns 0 and
  // the test fails instead of hanging.
  ASSERT_EQ(::read(ready[0], &signal, 1), 1);
  ::close(ready[0]);
  ini.WriteString("S", "B", "3");
  int status = -1;
  ASSERT_EQ(::waitpid(other, &status, 0), other);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // A=1 comes from the child's update, and B=3 shows that the parent's write was applied on top of
  // it.
  EXPECT_EQ(ReadTestFile(FName), "[OUTRO]\r\nChave=fica\r\n\r\n[S]\r\nA=1\r\nB=3\r\n");
}

} // namespace
} // namespace qvd
