/*
 * Exercises reading, decoding, saving, appending and caching of text files, the lock test, a
 * CR-separated string stream, and the network-share check that runs before a save. Each test owns
 * a temporary folder that the fixture also sets as the application directory, so a bare name such
 * as log.xml and the nfeconfig.ini settings are found there. Inputs are written as raw bytes, and
 * results are compared as UTF-8 text or as the exact bytes on disk. The application directory and
 * the test clock outlive a fixture object, so TearDown has to put them back.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/file.h>
#include <unistd.h>

#include "qvd/foundation/qvdClock.h"
#include "qvd/foundation/qvdException.h"
#include "qvd/foundation/qvdPaths.h"
#include "qvd/foundation/qvdRede.h"
#include "qvd/foundation/qvdTextFiles.h"
#include "TqvdTempDir.h"
#include "qvdTestHelpers.h"

namespace fs = std::filesystem;

namespace qvd {
namespace {

// Binary mode keeps CR, LF and BOM bytes as given. The temporary stream closes at the end of the
// statement, so the bytes are in the file before the caller reads it; an existing file is
// replaced.
void WriteBytes(const std::string& aName, const std::string& aBytes) {
  std::ofstream(aName, std::ios::binary) << aBytes;
}
class qvdTextFilesTest : public ::testing::Test {
protected:
  void SetUp() override { SetAppDirForTesting(FDir.Path()); }
  void TearDown() override { SetAppDirForTesting(""); }
  // Joins without adding a separator, so this relies on FDir.Path() ending in one.
  std::string File(const std::string& aName) const { return FDir.Path() + aName; }
  TqvdTempDir FDir;
};

// A BOM decides first; without one, valid UTF-8 is taken as UTF-8 and anything else as
// Windows-1252, so a lone E3 is "ã". After a UTF-8 BOM there is no such fallback, and the bad FF
// becomes U+FFFD. NUL characters come out as spaces. In the pair case, D83D DE00 combine to
// U+1F600.
TEST_F(qvdTextFilesTest, DecodesByBomAndContent) {
  struct TCase {
    const char* Name;
    // Values with NUL bytes need the constructor that takes a length, since a plain literal would
    // end at the first NUL. The odd case has 5 bytes: BOM, "A\0" and half a character, which is
    // dropped.
    std::string Bytes;
    std::string Text;
  } cases[] = {
      {"utf16",
       std::string("\xFF\xFE"
                   "A\0\0\0B\0",
                   8),
       "A B"},
      {"utf16 odd",
       std::string("\xFF\xFE"
                   "A\0B",
                   5),
       "A"},
      {"utf16 pair", std::string("\xFF\xFE\x3D\xD8\x00\xDE", 6), "\U0001F600"},
      {"utf8 bom",
       "\xEF\xBB\xBF"
       "a\xC3\xA7",
       "aç"},
      {"utf8 bom bad",
       "\xEF\xBB\xBF"
       "a\xFF",
       "a\uFFFD"},
      {"utf8 plain", "a\xC3\xA7", "aç"},
      {"cp1252", "\xE3", "ã"},
      {"cp1252 euro", "\x80 5", "€ 5"},
      {"EF BB other", "\xEF\xBB\x41", "ï»A"},
      {"ascii", "plain text\r\n", "plain text\r\n"},
      {"nul", std::string("a\0b", 3), "a b"},
      {"empty", "", ""},
  };
  // Each input goes through the byte decoder and through a file, so both routes must give the same
  // text.
  for (const auto& c : cases) {
    EXPECT_EQ(DecodeTextBytes(c.Bytes), c.Text) << c.Name;
    WriteBytes(File("f.txt"), c.Bytes);
    EXPECT_EQ(LoadTextFile(File("f.txt")), c.Text) << c.Name;
  }
  // A missing file and a null stream both read as empty text instead of raising an exception.
  EXPECT_EQ(LoadTextFile(File("missing.txt")), "");
  EXPECT_EQ(DecodeTextStream(nullptr), "");
}

// What gets removed is the three characters "ï»¿", which is how the BOM bytes EF BB BF look when
// read as Windows-1252. A real U+FEFF stays, and so does an incomplete "ï»".
TEST_F(qvdTextFilesTest, RemoveBOMWorksOnBomCharacters) {
  const std::pair<std::string, std::string> cases[] = {
      {"\uFEFF<a/>", "\uFEFF<a/>"}, {"ï»¿<a/>", "<a/>"}, {"ï»", "ï»"}, {"", ""}};
  for (const auto& [in, out] : cases)
    EXPECT_EQ(RemoveBOM(in), out) << in;
  // These six bytes are "ï»¿" written as UTF-8, so the file has no true BOM and decodes to the
  // three characters; the second argument then decides whether they are cut.
  WriteBytes(File("bom.txt"), "\xC3\xAF\xC2\xBB\xC2\xBFx");
  EXPECT_EQ(LoadFromFile(File("bom.txt"), true), "x");
  EXPECT_EQ(LoadFromFile(File("bom.txt"), false), "ï»¿x");
}

// Any of CR, LF or CR LF counts as one line end and is written as CR LF, so "a\r\rb\r\n" has an
// empty line in the middle. A last line without an end gets one, while empty content writes zero
// bytes. In ANSI, "€" is byte 80 and U+4E2D, which the code page lacks, becomes "?". The teUnicode
// form is UTF-16 little endian without a BOM.
TEST_F(qvdTextFilesTest, SavesAnsiOrUtf8WithCrLf) {
  struct TCase {
    std::string Content;
    TqvdTextEncoding Encoding;
    std::string Bytes;
  } cases[] = {
      {"a\nb", TqvdTextEncoding::teAnsi, "a\r\nb\r\n"},
      {"ç€\u4E2D", TqvdTextEncoding::teAnsi, "\xE7\x80?\r\n"},
      {"ç", TqvdTextEncoding::teUtf8, "\xC3\xA7\r\n"},
      {"a\r\rb\r\n", TqvdTextEncoding::teUtf8, "a\r\n\r\nb\r\n"},
      {"A", TqvdTextEncoding::teUnicode, std::string("A\0\r\0\n\0", 6)},
      {"", TqvdTextEncoding::teUtf8, ""},
  };
  for (const auto& c : cases) {
    if (c.Encoding == TqvdTextEncoding::teAnsi)
      SaveToFile(c.Content, File("out.txt"));
    else
      SaveToFileUtf8(c.Content, File("out.txt"), c.Encoding);
    EXPECT_EQ(ReadTestFile(File("out.txt")), c.Bytes) << c.Content;
  }
  try {
    SaveToFileUtf8("x", File("none.txt"), TqvdTextEncoding::teNone);
    FAIL();
  } catch (const EqvdException& e) {
    EXPECT_STREQ(e.what(), "Encode do arquivo não definido");
  }
  // Saving does not create missing parent folders; it fails with an exception.
  EXPECT_THROW(SaveToFile("x", File("no/such/dir/x.txt")), EqvdException);
  // A link planted at the name is replaced by the saved file, never written through.
  SaveToFile("alvo", File("alvo.txt"));
  std::filesystem::create_symlink(File("alvo.txt"), File("plantado.txt"));
  SaveToFileUtf8("novo", File("plantado.txt"), TqvdTextEncoding::teUtf8);
  EXPECT_EQ(ReadTestFile(File("alvo.txt")), "alvo\r\n");
  EXPECT_EQ(ReadTestFile(File("plantado.txt")), "novo\r\n");
}

// The first append creates the file, and each call adds one line in Windows-1252 (ç is E7) ended
// by CR LF. A failure surfaces as EqvdLogException with the full path in its text.
TEST_F(qvdTextFilesTest, AppendsLinesAndReportsFailures) {
  AppendToFile("primeira ç", File("log.txt"));
  AppendToFile("segunda", File("log.txt"));
  EXPECT_EQ(ReadTestFile(File("log.txt")), "primeira \xE7\r\nsegunda\r\n");
  try {
    AppendToFile("x", File("no/dir/log.txt"));
    FAIL();
  } catch (const EqvdLogException& e) {
    EXPECT_EQ(std::string(e.what()), "Não foi possível gravar o arquivo " + File("no/dir/log.txt") + ".");
  }
}

TEST_F(qvdTextFilesTest, ParallelAppendsKeepWholeLines) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      // Each thread repeats its own letter, so a line mixed from two writers would show a foreign
      // character.
      for (int i = 0; i < 50; ++i)
        AppendToFile(std::string(200, static_cast<char>('a' + t)), File("par.txt"));
    });
  for (auto& th : threads)
    th.join();
  std::ifstream in(File("par.txt"), std::ios::binary);
  std::string line;
  int count = 0;
  while (std::getline(in, line)) {
    // getline drops the LF but leaves the CR, so a whole line is 200 letters plus CR, 201 in all,
    // and the first character unlike line[0] must be that CR at index 200. The fatal check comes
    // first because a shorter line could make the next one meaningless.
    ASSERT_EQ(line.size(), 201u);
    EXPECT_EQ(line.find_first_not_of(line[0]), 200u);
    ++count;
  }
  EXPECT_EQ(count, 200);
}

// The second argument strips the BOM characters and the third allows the cache. The cache holds
// the text with its BOM, and stripping happens per call, so one entry serves both choices.
TEST_F(qvdTextFilesTest, CacheKeepsFirstTextButNotMissingFilesNorBomChoice) {
  const std::string name = File("cached.xml");
  EXPECT_EQ(LoadFromFileCached(name, true, true), "");
  WriteBytes(name, "ï»¿first");
  EXPECT_EQ(LoadFromFileCached(name, true, true), "first") << "a missing file must not be remembered";
  WriteBytes(name, "second");
  EXPECT_EQ(LoadFromFileCached(name, true, true), "first");
  EXPECT_EQ(LoadFromFileCached(name, false, true), "ï»¿first") << "the BOM choice is each caller's";
  // Bypassing the cache reads the disk but does not refresh the entry: the next cached read still
  // gives the first text.
  EXPECT_EQ(LoadFromFileCached(name, true, false), "second");
  EXPECT_EQ(LoadCachedFile(name), "ï»¿first");
  EXPECT_TRUE(CachedFileExists(name));
  fs::remove(name);
  // A cached entry counts as existing even after its file is deleted.
  EXPECT_TRUE(CachedFileExists(name));
  EXPECT_FALSE(CachedFileExists(""));
  EXPECT_FALSE(CachedFileExists(File("never.xml")));
  // Unlike LoadFromFileCached, which gave empty text for a missing file, LoadCachedFile raises an
  // exception.
  try {
    LoadCachedFile(File("never.xml"));
    FAIL();
  } catch (const EqvdException& e) {
    EXPECT_EQ(std::string(e.what()), "O arquivo \"" + File("never.xml") + "\" não foi encontrado");
  }
}

// The argument may be a full path, a bare name looked up in the application directory, or the log
// text itself, which comes back without leading BOM characters. A path that leads to no file is an
// error and is not returned as text.
TEST_F(qvdTextFilesTest, LoadLogReadsFilesOrReturnsTheText) {
  WriteBytes(File("log.xml"), "\xEF\xBB\xBF<a>ação \xE2\x82\xAC \xE4\xB8\xAD</a>");
  EXPECT_EQ(LoadLog(File("log.xml")), "<a>ação € \u4E2D</a>") << "non-ASCII text of a UTF-8 log survives";
  EXPECT_EQ(LoadLog("log.xml"), "<a>ação € \u4E2D</a>");
  EXPECT_EQ(LoadLog("<nfcom>texto</nfcom>"), "<nfcom>texto</nfcom>");
  EXPECT_EQ(LoadLog("ï»¿<x/>"), "<x/>");
  try {
    LoadLog(File("gone.xml"));
    FAIL();
  } catch (const EqvdFileNotFoundException& e) {
    EXPECT_EQ(std::string(e.what()), "Arquivo de Log " + File("gone.xml") + " não existe.");
  }
}

TEST_F(qvdTextFilesTest, FileInUse) {
  WriteBytes(File("busy.txt"), "x");
  EXPECT_FALSE(IsFileInUse(File("busy.txt")));
  EXPECT_FALSE(IsFileInUse(File("missing.txt")));
  const int fd = ::open(File("busy.txt").c_str(), O_RDWR);
  // A flock lock belongs to the open file description, so a second open in the same process
  // conflicts with it and no child process is needed. Closing the descriptor releases the lock.
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  EXPECT_TRUE(IsFileInUse(File("busy.txt")));
  ::close(fd);
  EXPECT_FALSE(IsFileInUse(File("busy.txt")));
}

// Items are stored as Windows-1252, each ended by a single CR, and an index past the end gives an
// empty string.
TEST_F(qvdTextFilesTest, StringStreamItems) {
  TqvdStringStream s;
  s.Add("um");
  s.Add("dois ç");
  EXPECT_EQ(s.Count(), 2);
  EXPECT_EQ(s.Bytes(), "um\rdois \xE7\r");
  EXPECT_EQ(s.GetItems(1), "dois ç");
  EXPECT_EQ(s.GetItems(2), "");
  WriteBytes(File("s.txt"), "tr\xEAs\rx");
  // Loading appends to what the stream already holds, so "três" becomes item 2 after the two added
  // earlier.
  s.LoadFromFile(File("s.txt"));
  EXPECT_EQ(s.GetItems(2), "três");
  EXPECT_EQ(s.GetItems(3), "") << "text after the last CR is no item";
  EXPECT_EQ(s.DataString(), "um\rdois ç\rtrês\rx");
}

// ---- network share ----

class qvdRedeTest : public qvdTextFilesTest {
protected:
  void Config(const std::string& aText) { WriteBytes(File("nfeconfig.ini"), aText); }
  void TearDown() override {
    // An empty function restores the real clock. This has to be done here because a test's clock
    // function may refer to locals that are already gone.
    SetNowForTesting({});
    qvdTextFilesTest::TearDown();
  }
};

// The trailing backslash of DIRETORIO is dropped on loading, and Monitorar gives the FOLDER value
// of the MANAGER section. A path set by hand replaces the loaded one.
TEST_F(qvdRedeTest, LoadsTheConfiguration) {
  Config(
      "[REDE]\nDIRETORIO=\\\\srv\\share\\\nUNIDADE=Z\nUSUARIO=joao\nSENHA=s3nha\n[MANAGER]\nFOLDER=/mnt/w\n");
  TqvdRede rede;
  rede.LoadConfig();
  EXPECT_EQ(rede.GetPath(), "\\\\srv\\share");
  EXPECT_EQ(rede.GetUnidade(), "Z");
  EXPECT_EQ(rede.GetUsuario(), "joao");
  EXPECT_EQ(rede.GetSenha(), "s3nha");
  EXPECT_EQ(rede.Monitorar(), "/mnt/w");
  rede.SetPath("/mnt/share");
  EXPECT_EQ(rede.GetPath(), "/mnt/share");
}

TEST_F(qvdRedeTest, ParameterErrors) {
  struct TCase {
    const char* Ini;
    const char* Message;
  } cases[] = {
      {"[REDE]\nUNIDADE=Z:\nDIRETORIO=/x\n", "Informe somente uma letra para mapear a unidade."},
      {"[REDE]\nUNIDADE=ZZ\nDIRETORIO=/x\n", "Informe somente uma letra para mapear a unidade."},
  };
  for (const auto& c : cases) {
    Config(c.Ini);
    try {
      EnsureNetworkDrive();
      FAIL() << c.Ini;
    } catch (const EqvdRedeException& e) {
      EXPECT_STREQ(e.what(), c.Message);
    }
    // The share is checked before the file is opened, so a bad setting stops the save and leaves
    // no empty file.
    EXPECT_THROW(SaveToFile("x", File("blocked.txt")), EqvdRedeException);
    EXPECT_FALSE(fs::exists(File("blocked.txt"))) << "nothing is written when the share is not there";
  }
  // This object never loads the configuration, so both values start empty; the unit is checked
  // before the path.
  TqvdRede rede;
  try {
    rede.Conectar();
    FAIL();
  } catch (const EqvdRedeException& e) {
    EXPECT_STREQ(e.what(), "A unidade nao foi informada.");
  }
  rede.SetUnidade("Z");
  try {
    rede.Conectar();
    FAIL();
  } catch (const EqvdRedeException& e) {
    EXPECT_STREQ(e.what(), "O caminho da rede nao foi informado.");
  }
}

// Three settings must pass without an exception: no file, a unit without DIRETORIO, and a
// directory that is already a mount point.
TEST_F(qvdRedeTest, NothingToDoWithoutAShareOrWhenMounted) {
  EnsureNetworkDrive(); // no nfeconfig.ini
  Config("[REDE]\nUNIDADE=Z\n");
  EnsureNetworkDrive();
  Config("[REDE]\nUNIDADE=Z\nDIRETORIO=/proc\n"); // /proc is always a mount point
  EnsureNetworkDrive();
  SaveToFile("ok", File("saved.txt"));
  EXPECT_EQ(ReadTestFile(File("saved.txt")), "ok\r\n");
}

TEST_F(qvdRedeTest, WaitsForTheMountThenTimesOut) {
  // The folder exists but is no mount point, so its mere presence must not count as a connected
  // share.
  fs::create_directory(File("share"));
  Config("[REDE]\nUNIDADE=Z\nDIRETORIO=" + File("share") + "\n");
  const auto start = std::chrono::system_clock::now();
  int calls = 0;
  // Every reading moves the clock on by 10 seconds: 0, 10, 20, 30. The fourth is the first to show
  // the 30 seconds of the timeout, hence at least 4 calls.
  SetNowForTesting([&] { return start + std::chrono::seconds(10) * calls++; });
  try {
    SaveToFile("x", File("late.txt"));
    FAIL();
  } catch (const EqvdRedeException& e) {
    EXPECT_STREQ(e.what(), "Timeout(30s)! A conexão de rede ainda não foi reestabelecida.");
  }
  EXPECT_FALSE(fs::exists(File("late.txt")));
  EXPECT_GE(calls, 4);
}

} // namespace
} // namespace qvd
