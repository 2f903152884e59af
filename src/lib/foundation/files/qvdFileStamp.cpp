/*
 * Identifies a file's state by device, inode, size and times, so callers can detect a change
 * without reading the content. While a TqvdOneLookPerName lives, LookAt answers repeated names
 * from a per-thread list, failures included, and stamps taken in that scope share those answers.
 */
#include "qvd/foundation/qvdFileStamp.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace qvd {

namespace {

constexpr int64_t cSettledNanoseconds = 1000000000;

int64_t Nanoseconds(const timespec& aTime) {
  return static_cast<int64_t>(aTime.tv_sec) * 1000000000 + aTime.tv_nsec;
}

struct TLook {
  std::string Name;
  int Error;
  struct stat Info;
};

// The looks of this thread's outermost TqvdOneLookPerName (a step asks about a handful of names).
thread_local int GLooking = 0;
thread_local std::vector<TLook> GLooks;

} // namespace

TqvdOneLookPerName::TqvdOneLookPerName() {
  // Nested scopes share the outermost one's looks; only depth 0 starts afresh.
  if (GLooking++ == 0)
    GLooks.clear();
}

TqvdOneLookPerName::~TqvdOneLookPerName() {
  if (--GLooking == 0)
    GLooks.clear();
}

int LookAt(const std::string& aName, struct stat& aInfo) {
  if (GLooking > 0)
    for (const TLook& look : GLooks)
      if (look.Name == aName) {
        aInfo = look.Info;
        return look.Error;
      }
  // Zeroed first, so a failed stat does not leave the caller's old values.
  aInfo = {};
  const int error = ::stat(aName.c_str(), &aInfo) == 0 ? 0 : errno;
  if (GLooking > 0)
    GLooks.push_back({aName, error, aInfo});
  return error;
}

std::optional<TqvdFileStamp> FileStampOf(const std::string& aFileName) {
  struct stat info {};
  if (LookAt(aFileName, info) != 0)
    return std::nullopt;
  return TqvdFileStamp{info.st_dev, info.st_ino, info.st_size, info.st_mtim, info.st_ctim};
}

bool IsSettled(const TqvdFileStamp& aStamp) {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  // The newer of both times must be over one second old: 0.4 s ago gives false, and so does a time
  // in the future.
  return Nanoseconds(now) - std::max(Nanoseconds(aStamp.Modified), Nanoseconds(aStamp.Changed)) >
         cSettledNanoseconds;
}

bool TqvdFileStamps::Holds(const std::string& aFileName) const {
  return std::any_of(FFiles.begin(), FFiles.end(),
                     [&](const auto& aFile) { return aFile.first == aFileName; });
}

void TqvdFileStamps::Add(const std::string& aFileName) {
  // The first stamp of a name stays. A missing file is kept as nullopt, so Unchanged also notices
  // its creation.
  if (!Holds(aFileName))
    FFiles.emplace_back(aFileName, FileStampOf(aFileName));
}

void TqvdFileStamps::Add(const std::string& aFileName, const std::optional<TqvdFileStamp>& aStamp) {
  if (!Holds(aFileName))
    FFiles.emplace_back(aFileName, aStamp);
}

bool TqvdFileStamps::Unchanged() const {
  // True for an empty list. Inside a TqvdOneLookPerName, a change after the first look goes
  // unseen.
  return std::all_of(FFiles.begin(), FFiles.end(),
                     [](const auto& aFile) { return FileStampOf(aFile.first) == aFile.second; });
}

} // namespace qvd
