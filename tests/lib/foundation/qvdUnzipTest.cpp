/*
 * Exercises the unpacking of ZIP archives: where entries land, which archives are refused, and
 * that a refusal or failure leaves the target folder as it was. Well-formed archives are built
 * with libzip, while HandMadeZip supplies those whose headers or checksums do not match their
 * data. UnZipFile answers with a bool, so the tests inspect the folder afterwards to see what was
 * really written.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <zip.h>

#include "qvd/foundation/qvdLimits.h"
#include "qvd/foundation/qvdUnzip.h"
#include "TqvdTempDir.h"
#include "qvdTestBombs.h"
#include "qvdTestHelpers.h"

namespace fs = std::filesystem;

namespace qvd {
namespace {

class qvdUnzipTest : public ::testing::Test {
protected:
  TqvdTempDir FDir;
};

// Builds a ZIP with the given (name, content) entries; a name ending in "/" is a folder.
void MakeZip(const std::string& aFile, const std::vector<std::pair<std::string, std::string>>& aEntries) {
  int err = 0;
  zip_t* z = zip_open(aFile.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  ASSERT_NE(z, nullptr);
  for (const auto& [name, content] : aEntries) {
    if (name.back() == '/') {
      zip_dir_add(z, name.c_str(), ZIP_FL_ENC_UTF_8);
      continue;
    }
    // The last argument 0 leaves the buffer with the caller, and libzip reads it only in
    // zip_close, so the entry strings must live until then; aEntries is held by reference and
    // does.
    zip_source_t* src = zip_source_buffer(z, content.data(), content.size(), 0);
    ASSERT_GE(zip_file_add(z, name.c_str(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE), 0) << name;
  }
  // The archive is written to disk at this point, so errors in the entry data can still appear
  // here.
  ASSERT_EQ(zip_close(z), 0);
}

TEST_F(qvdUnzipTest, UnZipKeepsRelativePaths) {
  const std::string zipName = FDir.Path() + "a.zip";
  // The backslash name checks that "\" counts as a folder separator, and deep/ has no entry of its
  // own, so missing parents must be created.
  MakeZip(zipName, {{"top.txt", "1"}, {"sub/", ""}, {"sub/deep/x.xml", "<x/>"}, {"win\\style.txt", "w"}});
  const std::string out = FDir.Path() + "out/";
  EXPECT_TRUE(UnZipFile(zipName, out));
  EXPECT_EQ(ReadTestFile(out + "top.txt"), "1");
  EXPECT_EQ(ReadTestFile(out + "sub/deep/x.xml"), "<x/>");
  EXPECT_EQ(ReadTestFile(out + "win/style.txt"), "w");
  EXPECT_FALSE(UnZipFile(FDir.Path() + "missing.zip", out));
  std::ofstream(FDir.Path() + "bad.zip") << "not a zip";
  EXPECT_FALSE(UnZipFile(FDir.Path() + "bad.zip", out));
}

TEST_F(qvdUnzipTest, UnZipRefusesEntriesOutsideTheTarget) {
  // The forms cover climbing up, climbing after a descent, an absolute path, a backslash path and
  // a drive letter. The good entry comes first, so every name has to be checked before anything is
  // written.
  for (const std::string evil :
       {"../evil.txt", "sub/../../evil.txt", "/abs/evil.txt", "..\\evil.txt", "C:/evil.txt"}) {
    const std::string zipName = FDir.Path() + "evil.zip";
    MakeZip(zipName, {{"good.txt", "g"}, {evil, "e"}});
    // Two levels down, so that "../evil.txt" would land in inner/, still inside the temporary
    // folder where the test can look for it.
    const std::string out = FDir.Path() + "inner/out/";
    EXPECT_FALSE(UnZipFile(zipName, out)) << evil;
    EXPECT_FALSE(fs::exists(FDir.Path() + "inner/evil.txt")) << evil;
    EXPECT_FALSE(fs::exists(out + "good.txt")) << "a refused archive writes nothing: " << evil;
  }
}

void WriteBytes(const std::string& aFile, const std::string& aBytes) {
  std::ofstream(aFile, std::ios::binary) << aBytes;
}

// Counts folders as well as files at every depth; a folder that does not exist counts as 0.
size_t CountEntries(const std::string& aFolder) {
  std::error_code ec;
  if (!fs::exists(aFolder, ec))
    return 0;
  return static_cast<size_t>(std::distance(fs::recursive_directory_iterator(aFolder), {}));
}

TEST_F(qvdUnzipTest, UnZipRefusesArchivesThatExpandPastTheLimitAndWritesNothing) {
  // The limit in whole MiB plus 4, which is over the limit; ZerosEntry takes its size in MiB, as
  // the 2 << 20 bytes of two.bin show.
  const uint64_t past = (cqvdMaxExpandedBytes >> 20) + 4;
  struct TCase {
    const char* Why;
    std::vector<test::TqvdZipEntry> Entries;
  } cases[] = {
      {"one entry past the limit", {test::StoredEntry("first.txt", "1"), test::ZerosEntry("big.bin", past)}},
      {"entries that add up past it",
       {test::ZerosEntry("a.bin", past / 2), test::ZerosEntry("b.bin", past / 2 + 1)}},
      {"headers that understate the size", {test::ZerosEntry("liar.bin", past, 1000)}},
  };
  for (const auto& c : cases) {
    const std::string zipName = FDir.Path() + "bomb.zip";
    WriteBytes(zipName, test::HandMadeZip(c.Entries));
    // The archive itself stays under 1 MiB, so its size on disk cannot be the reason for the
    // refusal.
    ASSERT_LT(fs::file_size(zipName), 1u << 20);
    const std::string out = FDir.Path() + "out/";
    EXPECT_FALSE(UnZipFile(zipName, out)) << c.Why;
    EXPECT_EQ(CountEntries(out), 0u) << c.Why;
    fs::remove_all(out);
  }
  // The same construction within the limit unpacks: what refuses the archives above is their size.
  const std::string zipName = FDir.Path() + "fine.zip";
  WriteBytes(zipName, test::HandMadeZip({test::ZerosEntry("two.bin", 2)}));
  EXPECT_TRUE(UnZipFile(zipName, FDir.Path() + "fine/"));
  EXPECT_EQ(fs::file_size(FDir.Path() + "fine/two.bin"), 2u << 20);
}

TEST_F(qvdUnzipTest, UnZipNeverFollowsALinkInsideTheTarget) {
  const std::string outside = FDir.Path() + "outside/";
  fs::create_directories(outside);
  WriteBytes(outside + "victim.txt", "old");
  const std::string out = FDir.Path() + "out/";
  fs::create_directories(out + "real");
  fs::create_directory_symlink(outside, out + "linked");
  fs::create_symlink(outside + "victim.txt", out + "file.txt");
  fs::create_directory_symlink(outside, out + "real/deeper");
  const std::string zipName = FDir.Path() + "links.zip";
  // The link is met as the first folder, below a real folder, and as a folder entry itself. Each
  // archive starts with a harmless entry to show that the refusal comes before any write.
  for (const std::string through :
       {"linked/victim.txt", "linked/new.txt", "real/deeper/new.txt", "linked/"}) {
    WriteBytes(zipName,
               test::HandMadeZip({test::StoredEntry("first.txt", "1"), test::StoredEntry(through, "x")}));
    EXPECT_FALSE(UnZipFile(zipName, out)) << through;
    EXPECT_FALSE(fs::exists(out + "first.txt")) << "a refused archive writes nothing: " << through;
    EXPECT_EQ(ReadTestFile(outside + "victim.txt"), "old") << through;
    EXPECT_EQ(CountEntries(outside), 1u) << through;
  }
  // A link standing where a file goes is replaced by the file, not written through.
  WriteBytes(zipName, test::HandMadeZip({test::StoredEntry("file.txt", "new")}));
  EXPECT_TRUE(UnZipFile(zipName, out));
  EXPECT_FALSE(fs::is_symlink(out + "file.txt"));
  EXPECT_EQ(ReadTestFile(out + "file.txt"), "new");
  EXPECT_EQ(ReadTestFile(outside + "victim.txt"), "old");
}

TEST_F(qvdUnzipTest, UnZipThatFailsHalfWayLeavesNothingBehind) {
  const std::string out = FDir.Path() + "out/";
  fs::create_directories(out);
  WriteBytes(out + "kept.txt", "previous");
  test::TqvdZipEntry damaged = test::StoredEntry("sub/damaged.txt", "conteúdo");
  // One flipped bit makes the checksum wrong, which shows only once the entry's data is read. It
  // stands last, after an entry that replaces a file and one that needs a new folder, so both must
  // be undone or held back.
  damaged.Crc ^= 1;
  const std::string zipName = FDir.Path() + "half.zip";
  WriteBytes(zipName, test::HandMadeZip({test::StoredEntry("kept.txt", "replaced"),
                                         test::StoredEntry("new/first.txt", "1"), damaged}));
  EXPECT_FALSE(UnZipFile(zipName, out));
  EXPECT_EQ(ReadTestFile(out + "kept.txt"), "previous");
  EXPECT_EQ(CountEntries(out), 1u) << "neither the new files, their folders nor a temporary may stay";
}

} // namespace
} // namespace qvd
