// qvd foundation: what a file was when it was read, so that what was made from it can be kept while the file
// stays as it was and made again when it changes.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <ctime>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qvd {

/// Device, inode, size, modification and change times of a file.
struct TqvdFileStamp {
  dev_t Device = 0;
  ino_t Inode = 0;
  off_t Size = 0;
  timespec Modified{}, Changed{};

  bool operator==(const TqvdFileStamp& aOther) const {
    return Device == aOther.Device && Inode == aOther.Inode && Size == aOther.Size &&
           Modified.tv_sec == aOther.Modified.tv_sec && Modified.tv_nsec == aOther.Modified.tv_nsec &&
           Changed.tv_sec == aOther.Changed.tv_sec && Changed.tv_nsec == aOther.Changed.tv_nsec;
  }
};

/// The stamp of the file aFileName (symbolic links followed); none when it cannot be examined.
std::optional<TqvdFileStamp> FileStampOf(const std::string& aFileName);

/// While one lives on this thread, each name is looked at once: FileStampOf, qvdDirectoryExists,
/// qvdFileExists, ExpandPathFull and LookAt answer again from the first look at a name until the outermost
/// one ends, and the next step looks again. A step that reads mapping and schema files asks about each of
/// them from several of its parts, and every look walks the disk. Only for steps that create, write and
/// remove nothing on the disk: a change made while one lives shows at the next step.
class TqvdOneLookPerName {
public:
  TqvdOneLookPerName();
  ~TqvdOneLookPerName();
  TqvdOneLookPerName(const TqvdOneLookPerName&) = delete;
  TqvdOneLookPerName& operator=(const TqvdOneLookPerName&) = delete;
};

/// stat(2) of aName (symbolic links followed), through this thread's TqvdOneLookPerName when one lives: 0
/// with aInfo filled, else the errno of the look.
int LookAt(const std::string& aName, struct stat& aInfo);

/// True when the file was last changed more than a second ago. A rewrite within one tick of the file
/// system's clock could leave every part of the stamp as it was, so only a settled file may be trusted by its
/// stamp; what is made from an unsettled one is made again at the next use.
bool IsSettled(const TqvdFileStamp& aStamp);

/// The files something was built from, each with its stamp when it was added (a file that did not exist is
/// kept as absent, so that its appearance shows). Unchanged() tells whether every one of them still shows the
/// same: a file rewritten, replaced, removed or created since. Not thread-safe; copy it to share.
class TqvdFileStamps {
public:
  /// Adds aFileName as it is now; a name added before is not added again.
  void Add(const std::string& aFileName);
  /// Adds aFileName with aStamp, what FileStampOf gave for it a moment ago (none: it was absent).
  void Add(const std::string& aFileName, const std::optional<TqvdFileStamp>& aStamp);
  bool Unchanged() const;
  bool Empty() const { return FFiles.empty(); }
  void Clear() { FFiles.clear(); }

private:
  bool Holds(const std::string& aFileName) const;
  std::vector<std::pair<std::string, std::optional<TqvdFileStamp>>> FFiles;
};

} // namespace qvd
