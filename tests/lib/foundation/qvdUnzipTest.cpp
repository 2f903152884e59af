#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <zip.h>

#include "qvd/foundation/qvdUnzip.h"
#include "TqvdTempDir.h"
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
    zip_source_t* src = zip_source_buffer(z, content.data(), content.size(), 0);
    ASSERT_GE(zip_file_add(z, name.c_str(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE), 0) << name;
  }
  ASSERT_EQ(zip_close(z), 0);
}

TEST_F(qvdUnzipTest, UnZipKeepsRelativePaths) {
  const std::string zipName = FDir.Path() + "a.zip";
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
  for (const std::string evil :
       {"../evil.txt", "sub/../../evil.txt", "/abs/evil.txt", "..\\evil.txt", "C:/evil.txt"}) {
    const std::string zipName = FDir.Path() + "evil.zip";
    MakeZip(zipName, {{"good.txt", "g"}, {evil, "e"}});
    const std::string out = FDir.Path() + "inner/out/";
    EXPECT_FALSE(UnZipFile(zipName, out)) << evil;
    EXPECT_FALSE(fs::exists(FDir.Path() + "inner/evil.txt")) << evil;
    EXPECT_FALSE(fs::exists(out + "good.txt")) << "a refused archive writes nothing: " << evil;
  }
}

} // namespace
} // namespace qvd
