/*
 * Checks how names are resolved against the application folder, and how folders are tested, copied
 * and deleted, on a small tree built afresh for each test. The fixture points the application
 * folder at that tree through a setting that outlives the test, so TearDown puts it back together
 * with the folder chooser. Failures are checked by exception type and, in most cases, by the full
 * message.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "qvd/foundation/qvdException.h"
#include "qvd/foundation/qvdPaths.h"
#include "TqvdTempDir.h"

namespace fs = std::filesystem;

namespace qvd {
namespace {

// Creates the file but not its folder: with the folder missing, the stream fails without an
// exception and nothing is written.
void Touch(const std::string& aName, const std::string& aText = "x") {
  std::ofstream(aName) << aText;
}

class qvdPathsTest : public ::testing::Test {
protected:
  void SetUp() override {
    fs::create_directories(FDir.Path() + "app/Templates/Vm10");
    Touch(FDir.Path() + "app/Templates/Vm10/x.rtm");
    // Given without a closing slash on purpose; the expected paths built by App() have one, so the
    // library must add it.
    SetAppDirForTesting(FDir.Path() + "app");
  }
  // Both settings are global to the process and would otherwise carry over into whatever test runs
  // next.
  void TearDown() override {
    SetAppDirForTesting("");
    SetFolderChooser({});
  }
  std::string App() const { return FDir.Path() + "app/"; }
  TqvdTempDir FDir;
};

TEST_F(qvdPathsTest, FixSlash) {
  // The empty name stays empty; adding a slash would turn it into the root folder.
  const std::pair<std::string, std::string> cases[] = {{"", ""}, {"/a/b", "/a/b/"}, {"/a/b/", "/a/b/"}};
  // Taken by value because FixSlash changes its argument in place and the table is const.
  for (auto [in, out] : cases) {
    FixSlash(in);
    EXPECT_EQ(in, out);
  }
}

TEST_F(qvdPathsTest, ExpandPathFullAndExpandPath) {
  struct TCase {
    std::string Name, Full, Expanded;
  } cases[] = {
      {"Templates", App() + "Templates/", App() + "Templates/"},
      {"Templates\\Vm10\\x.rtm", App() + "Templates/Vm10/x.rtm", App() + "Templates/Vm10/x.rtm"},
      {"nowhere.txt", "nowhere.txt", App() + "nowhere.txt"},
      {App() + "Templates/Vm10/x.rtm", App() + "Templates/Vm10/x.rtm", App() + "Templates/Vm10/x.rtm"},
      {FDir.Path() + "app", App(), App()},
      {"", App(), ""}, // the empty name is the application folder itself, but ExpandPath keeps it empty
  };
  // The two functions differ when nothing is found: for nowhere.txt, ExpandPathFull returns the
  // name untouched while ExpandPath still puts the application folder before it. Both turn
  // backslashes into slashes and end an existing folder with a slash.
  for (const auto& c : cases) {
    EXPECT_EQ(ExpandPathFull(c.Name), c.Full) << c.Name;
    EXPECT_EQ(ExpandPath(c.Name), c.Expanded) << c.Name;
  }
}

TEST_F(qvdPathsTest, ActualDirMustExist) {
  EXPECT_EQ(GetActualDir(), App());
  // The setter accepts a folder that does not exist; the check is made when GetActualDir is
  // called.
  SetAppDirForTesting(FDir.Path() + "gone");
  try {
    GetActualDir();
    FAIL();
  } catch (const EqvdDirNotFoundException& e) {
    EXPECT_EQ(std::string(e.what()),
              "Não foi possível encontrar o Diretório Atual: " + FDir.Path() + "gone/");
  }
}

TEST_F(qvdPathsTest, DirectoryExists) {
  EXPECT_TRUE(qvdDirectoryExists(App()));
  EXPECT_FALSE(qvdDirectoryExists(App() + "Templates/Vm10/x.rtm"));
  EXPECT_FALSE(qvdDirectoryExists(App() + "missing"));
  EXPECT_FALSE(qvdDirectoryExists(App() + "Templates/Vm10/x.rtm/below")); // not a folder on the way
  EXPECT_FALSE(qvdDirectoryExists(""));
  // A link to a folder counts as the folder it leads to.
  fs::create_directory_symlink(App() + "Templates", FDir.Path() + "link");
  EXPECT_TRUE(qvdDirectoryExists(FDir.Path() + "link"));
}

// The settings name servers and configuration files; a device a setting points at counts as a file too.
TEST_F(qvdPathsTest, FileExistsForAnythingButAFolder) {
  // A link is judged by its target, so one that leads to a file counts as a file.
  fs::create_symlink(App() + "Templates/Vm10/x.rtm", FDir.Path() + "file-link");
  const struct {
    std::string Path;
    bool Exists;
  } cases[] = {
      {App() + "Templates/Vm10/x.rtm", true},
      {FDir.Path() + "file-link", true},
      {"/dev/null", true},
      {App(), false},
      {App() + "Templates", false},
      {App() + "missing", false},
      {"", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(qvdFileExists(c.Path), c.Exists) << c.Path;
}

TEST_F(qvdPathsTest, TempAndSpecialFolders) {
  EXPECT_TRUE(qvdDirectoryExists(GetTempDir()));
  // The results carry no closing slash, unlike GetActualDir, so a caller must add one before
  // appending a name.
  for (int i = 0; i <= 4; ++i) {
    const std::string dir = GetDiretoriosEspeciais(i);
    EXPECT_FALSE(dir.empty()) << i;
    EXPECT_NE(dir.back(), '/') << i;
  }
  // The values just outside the accepted range of 0 to 4, one on each side.
  for (int bad : {5, -1}) {
    try {
      GetDiretoriosEspeciais(bad);
      FAIL() << bad;
    } catch (const EqvdException& e) {
      EXPECT_EQ(std::string(e.what()), "Valor inesperado " + std::to_string(bad) + ". Utilize: 0,1,2,3 ou 4");
    }
  }
  // An unknown number gives an empty text here, where GetDiretoriosEspeciais throws.
  EXPECT_EQ(GetShellFolder(9999), "");
  try {
    GetWindowsDir();
    FAIL() << "a Windows folder on Linux";
  } catch (const EqvdException& e) {
    EXPECT_EQ(e.Message(), "Não existe pasta do Windows no Linux (GetWindowsDir)");
  }
}

TEST_F(qvdPathsTest, FolderChooserDefaultsToCancelled) {
  EXPECT_EQ(BrowseDialog("Escolha", 1), "");
  // Echoes its arguments, which proves that the title and the flag reach the chooser unchanged and
  // that its answer is returned as is.
  SetFolderChooser([](const std::string& aTitle, int32_t aFlag) { return aTitle + std::to_string(aFlag); });
  EXPECT_EQ(BrowseDialog("Escolha", 7), "Escolha7");
}

TEST_F(qvdPathsTest, CopyDirectoryLikeTheShell) {
  const std::string src = App() + "Templates";
  // The target does not exist yet, so it becomes the copy itself and Vm10 lies directly in it.
  EXPECT_TRUE(CopyDirectory(src, FDir.Path() + "newcopy"));
  EXPECT_TRUE(fs::exists(FDir.Path() + "newcopy/Vm10/x.rtm"));
  fs::create_directory(FDir.Path() + "existing");
  // The target exists this time, so the source folder is placed inside it under its own name. The
  // same call therefore gives a different layout when it is repeated.
  EXPECT_TRUE(CopyDirectory(src, FDir.Path() + "existing"));
  EXPECT_TRUE(fs::exists(FDir.Path() + "existing/Templates/Vm10/x.rtm"));

  struct TCase {
    std::string Source, Target, Message;
  } errors[] = {
      {"", "x", "Diretório fonte não pode ficar em branco"},
      {src, "", "Diretório destino não pode ficar em branco"},
      {src + "/Vm10/x.rtm", "x", "Diretório \"" + src + "/Vm10/x.rtm\" é inexistente"},
  };
  // Each row spoils one argument only. The last one names an existing file, which is reported as a
  // missing folder because the source has to be a folder.
  for (const auto& c : errors) {
    try {
      CopyDirectory(c.Source, c.Target);
      FAIL() << c.Message;
    } catch (const EqvdDirNotFoundException& e) {
      EXPECT_EQ(std::string(e.what()), c.Message);
    }
  }
}

TEST_F(qvdPathsTest, DeleteDirectoryDoesNotRecurse) {
  const std::string d = FDir.Path() + "del/";
  fs::create_directories(d + "empty");
  fs::create_directories(d + "full");
  Touch(d + "a.txt");
  Touch(d + "full/b.txt");
  // One level only: a.txt and the empty folder go, but "full" still holds b.txt and stays, and so
  // the folder itself cannot go either. No exception reports the incomplete removal.
  DeleteDirectory(d);
  EXPECT_FALSE(fs::exists(d + "a.txt"));
  EXPECT_FALSE(fs::exists(d + "empty"));
  EXPECT_TRUE(fs::exists(d + "full/b.txt"));
  EXPECT_TRUE(fs::exists(d));
  fs::remove(d + "full/b.txt");
  DeleteDirectory(d); // "full" is empty now, so it goes, and then the folder itself
  EXPECT_FALSE(fs::exists(d));
}

} // namespace
} // namespace qvd
