#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "TqvdTempDir.h"
#include "qvd/foundation/qvdFileStamp.h"
#include "qvd/foundation/qvdFileUtils.h"
#include "qvd/foundation/qvdMemory.h"
#include "qvd/foundation/qvdPaths.h"
#include "qvdTestHelpers.h"

namespace qvd {
namespace {

namespace fs = std::filesystem;

mode_t ModeOf(const std::string& aName) {
  struct stat st {};
  ::stat(aName.c_str(), &st);
  return st.st_mode & 07777;
}

TEST(qvdFileUtils, ReadFileBytesTellsAMissingFileFromAnUnreadableOne) {
  TqvdTempDir dir;
  std::ofstream(dir.Path() + "f", std::ios::binary) << std::string("a\0b", 3);
  std::string bytes = "old";
  EXPECT_EQ(ReadFileBytes(dir.Path() + "f", bytes), TqvdReadFile::rfOk);
  EXPECT_EQ(bytes, std::string("a\0b", 3));
  EXPECT_EQ(ReadFileBytes(dir.Path() + "missing", bytes), TqvdReadFile::rfCannotOpen);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(bytes, "");
  EXPECT_EQ(ReadFileBytes(dir.Path(), bytes), TqvdReadFile::rfCannotRead); // a folder opens but never reads
  EXPECT_EQ(errno, EISDIR);
}

TEST(qvdFileUtils, FileStampsSeeEveryChangeOfTheirFiles) {
  TqvdTempDir dir;
  const std::string a = dir.Path() + "a", b = dir.Path() + "b", ausente = dir.Path() + "ausente";
  const struct {
    const char* Change;
    std::function<void()> Do;
  } cases[] = {
      {"nothing", [] {}},
      {"same size, rewritten", [&] { std::ofstream(a) << "A"; }},
      {"replaced by rename",
       [&] {
         std::ofstream(dir.Path() + "novo") << "a";
         fs::rename(dir.Path() + "novo", a);
       }},
      {"removed", [&] { fs::remove(b); }},
      {"created where there was none", [&] { std::ofstream(ausente) << ""; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Change);
    fs::remove(ausente);
    std::ofstream(a) << "a";
    std::ofstream(b) << "b";
    // Stamps of equal time only differ in what stat shows besides it: the change must not land in the same
    // clock tick as the writes above.
    ::usleep(20000);
    TqvdFileStamps stamps;
    for (const std::string& file : {a, b, ausente, a})
      stamps.Add(file);
    ::usleep(20000);
    c.Do();
    EXPECT_EQ(stamps.Unchanged(), std::string(c.Change) == "nothing");
  }
}

// What every look at a name answers: its stamp, whether it is a folder, whether it is something else, and
// how a relative name expands against the program's folder.
struct TAnswers {
  std::optional<TqvdFileStamp> Stamp;
  bool Folder, File;
  std::string Expanded;
  bool operator==(const TAnswers&) const = default;
};

TAnswers AnswersFor(const std::string& aName, const std::string& aRelative) {
  return {FileStampOf(aName), qvdDirectoryExists(aName), qvdFileExists(aName), ExpandPathFull(aRelative)};
}

TEST(qvdFileUtils, OneLookPerNameAnswersFromTheFirstLookUntilTheOutermostEnds) {
  TqvdTempDir dir;
  const std::string app = dir.Path() + "app/", name = app + "n", relative = "n";
  fs::create_directories(app);
  SetAppDirForTesting(app);
  const struct {
    const char* Change;
    std::function<void()> Before, Do;
  } cases[] = {
      {"rewritten", [&] { std::ofstream(name) << "a"; }, [&] { std::ofstream(name) << "bb"; }},
      {"replaced by rename", [&] { std::ofstream(name) << "a"; },
       [&] {
         std::ofstream(app + "novo") << "a";
         fs::rename(app + "novo", name);
       }},
      {"removed", [&] { std::ofstream(name) << "a"; }, [&] { fs::remove(name); }},
      {"created where there was none", [] {}, [&] { std::ofstream(name) << "a"; }},
      {"a file becomes a folder", [&] { std::ofstream(name) << "a"; },
       [&] {
         fs::remove(name);
         fs::create_directory(name);
       }},
      {"a folder becomes a file", [&] { fs::create_directory(name); },
       [&] {
         fs::remove(name);
         std::ofstream(name) << "a";
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Change);
    fs::remove_all(name);
    c.Before();
    const TAnswers before = AnswersFor(name, relative);
    std::optional<TAnswers> inner, outer, otherThread;
    {
      const TqvdOneLookPerName looks;
      ASSERT_EQ(AnswersFor(name, relative), before);
      c.Do();
      {
        const TqvdOneLookPerName nested;
        inner = AnswersFor(name, relative);
      }
      outer = AnswersFor(name, relative);
      std::thread([&] { otherThread = AnswersFor(name, relative); }).join();
    }
    const TAnswers after = AnswersFor(name, relative);
    EXPECT_NE(after, before);
    EXPECT_EQ(inner, before);
    EXPECT_EQ(outer, before);
    EXPECT_EQ(otherThread, after);
    const TqvdOneLookPerName next;
    EXPECT_EQ(AnswersFor(name, relative), after);
  }
  SetAppDirForTesting({});
}

TEST(qvdFileUtils, WriteFileAtomicReplacesWholeAndSetsExactlyTheModeGiven) {
  TqvdTempDir dir;
  const std::string name = dir.Path() + "f";
  ASSERT_TRUE(WriteFileAtomic(name, "first", 0640));
  EXPECT_EQ(ModeOf(name), 0640u);
  ::chmod(name.c_str(), 0604);
  ASSERT_TRUE(WriteFileAtomic(name, "second", ExistingModeOr(name, 0600)));
  EXPECT_EQ(ReadTestFile(name), "second");
  EXPECT_EQ(ModeOf(name), 0604u);
  EXPECT_EQ(ExistingModeOr(dir.Path() + "none", 0611), 0611u);
  const mode_t mask = ::umask(027);
  EXPECT_EQ(WithUmask(0666), 0640u);
  // Kept or new: the replaced file's bits whatever the mask; a new file's bits minus the mask in force.
  ASSERT_TRUE(WriteFileAtomic(name, "third", TqvdFileMode::KeptOrNew(0666)));
  EXPECT_EQ(ModeOf(name), 0604u);
  for (const auto& [umask, expected] : {std::pair{027u, 0640u}, {022u, 0644u}, {0u, 0666u}}) {
    ::umask(umask);
    const std::string fresh = dir.Path() + "novo" + std::to_string(umask);
    ASSERT_TRUE(WriteFileAtomic(fresh, "x", TqvdFileMode::KeptOrNew(0666), TqvdExistingFile::efKeep));
    EXPECT_EQ(ModeOf(fresh), expected) << "umask " << umask;
    fs::remove(fresh);
  }
  ::umask(027);
  EXPECT_EQ(::umask(mask), 027u); // read, not changed

  // A target that cannot be replaced fails and leaves no temporary file behind.
  fs::create_directory(dir.Path() + "sub");
  std::ofstream(dir.Path() + "sub/x") << "x";
  EXPECT_FALSE(WriteFileAtomic(dir.Path() + "sub", "data", 0644));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 2);
}

// A file left to the write-back takes the place of the one there by a swap: the same outcome as a rename
// for a file, a link planted at the name and a folder in its way, and nothing else left in the folder.
TEST(qvdFileUtils, WriteFileAtomicLeftToTheWriteBackReplacesAsARename) {
  for (const TqvdFlush flush : {TqvdFlush::flDisk, TqvdFlush::flCache}) {
    SCOPED_TRACE(flush == TqvdFlush::flCache ? "cache" : "disk");
    TqvdTempDir dir, outside;
    std::ofstream(dir.File("f")) << "velho";
    ::chmod(dir.File("f").c_str(), 0604);
    fs::create_hard_link(dir.File("f"), outside.File("outro-nome"));
    ASSERT_TRUE(WriteFileAtomic(dir.File("f"), "novo", TqvdFileMode::KeptOrNew(0666),
                                TqvdExistingFile::efReplace, flush));
    EXPECT_EQ(ReadTestFile(dir.File("f")), "novo");
    EXPECT_EQ(ModeOf(dir.File("f")), 0604u);
    EXPECT_EQ(ReadTestFile(outside.File("outro-nome")), "velho"); // the old file, not written into

    std::ofstream(outside.File("alvo")) << "intocado";
    fs::create_symlink(outside.File("alvo"), dir.File("link"));
    ASSERT_TRUE(WriteFileAtomic(dir.File("link"), "novo", 0644, TqvdExistingFile::efReplace, flush));
    EXPECT_FALSE(fs::is_symlink(dir.File("link")));
    EXPECT_EQ(ReadTestFile(outside.File("alvo")), "intocado");

    fs::create_directory(dir.File("pasta"));
    std::ofstream(dir.File("pasta/x")) << "x";
    EXPECT_FALSE(WriteFileAtomic(dir.File("pasta"), "novo", 0644, TqvdExistingFile::efReplace, flush));
    EXPECT_EQ(ReadTestFile(dir.File("pasta/x")), "x");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 3);
  }
}

// The name holds the old file or the whole new one; a link planted at the name is replaced, a folder that is
// a link is followed, and a name to be kept is never taken over.
TEST(qvdFileUtils, WriteFileAtomicNeverWritesThroughALinkAtTheName) {
  TqvdTempDir dir, outside;
  std::ofstream(outside.File("alvo")) << "intocado";
  fs::create_symlink(outside.File("alvo"), dir.File("f"));
  ASSERT_TRUE(WriteFileAtomic(dir.File("f"), "novo", 0644));
  EXPECT_EQ(ReadTestFile(outside.File("alvo")), "intocado");
  EXPECT_FALSE(fs::is_symlink(dir.File("f")));
  EXPECT_EQ(ReadTestFile(dir.File("f")), "novo");

  fs::create_symlink(outside.File("nenhum"), dir.File("pendente"));
  EXPECT_FALSE(WriteFileAtomic(dir.File("pendente"), "x", 0644, TqvdExistingFile::efKeep));
  EXPECT_EQ(errno, EEXIST);
  EXPECT_FALSE(fs::exists(outside.File("nenhum")));
  EXPECT_FALSE(WriteFileAtomic(dir.File("f"), "x", 0644, TqvdExistingFile::efKeep));
  EXPECT_EQ(ReadTestFile(dir.File("f")), "novo");
  ASSERT_TRUE(WriteFileAtomic(dir.File("g"), "g", 0644, TqvdExistingFile::efKeep));
  EXPECT_EQ(ReadTestFile(dir.File("g")), "g");

  fs::create_directory_symlink(outside.Path(), dir.File("pasta"));
  ASSERT_TRUE(WriteFileAtomic(dir.File("pasta/h"), "h", 0644));
  EXPECT_EQ(ReadTestFile(outside.File("h")), "h");
  // Nothing but the names written: no temporary file stays behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 4);
  EXPECT_EQ(std::distance(fs::directory_iterator(outside.Path()), fs::directory_iterator()), 2);
}

TEST(qvdFileUtils, CreateUniqueFileNeverHandsOutANameTwice) {
  TqvdTempDir dir;
  const std::string a = CreateUniqueFile(dir.Path() + "r-XXXXXX.pdf", 4);
  const std::string b = CreateUniqueFile(dir.Path() + "r-XXXXXX.pdf", 4);
  ASSERT_FALSE(a.empty());
  EXPECT_NE(a, b);
  EXPECT_TRUE(fs::is_regular_file(a));
  EXPECT_EQ(fs::path(a).extension(), ".pdf");
  EXPECT_EQ(CreateUniqueFile(dir.Path() + "missing/r-XXXXXX", 0), "");
}

TEST(qvdFileUtils, ProgramsRunWithoutAShell) {
  struct TCase {
    std::vector<std::string> Args;
    int Started; // the error StartProgram returns
    int Exit;    // what WaitProgram returns when it started
  };
  const TCase cases[] = {
      {{"true"}, 0, 0},
      {{"false"}, 0, 1},
      {{"sh", "-c", "exit 7"}, 0, 7},
      {{"test", "a;b", "=", "a;b"}, 0, 0}, // the ";" reaches the program as it is
      {{"qvd-no-such-program"}, ENOENT, 0},
      {{}, EINVAL, 0},
  };
  for (const auto& c : cases) {
    pid_t pid = 0;
    const int rc = StartProgram(c.Args, pid);
    EXPECT_EQ(rc, c.Started) << (c.Args.empty() ? "" : c.Args[0]);
    if (rc == 0) {
      EXPECT_EQ(WaitProgram(pid), c.Exit) << c.Args[0];
    }
  }
}

// This process's resident memory, in bytes.
size_t Resident() {
  std::ifstream statm("/proc/self/statm");
  size_t size = 0, resident = 0;
  statm >> size >> resident;
  return resident * static_cast<size_t>(::sysconf(_SC_PAGESIZE));
}

TEST(qvdMemory, FreeHeapMemoryStaysForTheNextWorkOnlyWithinItsBound) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer's allocator holds the memory: the C library's heap has none of it to keep";
#endif
  // 40 MB free in blocks the heap holds itself, each between two blocks still in use: free memory inside the
  // heap, which only a give-back returns.
  constexpr size_t cBlock = size_t{64} << 10;
  constexpr size_t cBlocks = 1280;
  const struct {
    size_t Length;
    size_t KeptPerCharacter;
    bool GivenBack;
  } cases[] = {
      {size_t{1} << 20, 16, true},       // 16 MB a bound under what is free
      {size_t{4} << 20, 16, false},      // 64 MB: all of it kept
      {size_t{4} << 20, 0, true},        // no bound: all given back
      {(size_t{1} << 20) - 1, 0, false}, // a small text's work gives nothing back
  };
  for (const auto& c : cases) {
    std::vector<std::unique_ptr<char[]>> blocks;
    for (size_t i = 0; i < cBlocks; ++i) {
      blocks.push_back(std::make_unique_for_overwrite<char[]>(cBlock));
      std::memset(blocks.back().get(), 1, cBlock);
    }
    for (size_t i = 1; i < cBlocks; i += 2)
      blocks[i].reset();
    const size_t before = Resident();
    GiveBackFreeMemory(c.Length, c.KeptPerCharacter);
    const size_t after = Resident();
    if (c.GivenBack) {
      EXPECT_LT(after + (size_t{30} << 20), before) << c.Length << " " << c.KeptPerCharacter;
    } else {
      EXPECT_GT(after + (size_t{5} << 20), before) << c.Length << " " << c.KeptPerCharacter;
    }
  }
}

} // namespace
} // namespace qvd
