#include "qvd/foundation/qvdFileUtils.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

extern char** environ;

namespace qvd {
TqvdReadFile ReadFileBytes(const std::string& aFileName, std::string& aBytes) {
  aBytes.clear();
  const int fd = ::open(aFileName.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return TqvdReadFile::rfCannotOpen;
  char buffer[65536];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) != 0) {
    if (n < 0) {
      if (errno == EINTR)
        continue;
      const int error = errno;
      ::close(fd);
      errno = error;
      return TqvdReadFile::rfCannotRead;
    }
    aBytes.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return TqvdReadFile::rfOk;
}

mode_t WithUmask(mode_t aMode) {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return aMode & ~mask;
}

mode_t ExistingModeOr(const std::string& aFileName, mode_t aDefault) {
  struct stat existing {};
  return ::stat(aFileName.c_str(), &existing) == 0 ? existing.st_mode & 07777 : aDefault;
}

bool WriteFileAtomic(const std::string& aFileName, std::string_view aBytes, mode_t aMode) {
  std::string temp = aFileName + ".XXXXXX";
  const int fd = ::mkstemp(temp.data());
  if (fd < 0)
    return false;
  bool ok = true;
  for (size_t done = 0; ok && done < aBytes.size();) {
    const ssize_t n = ::write(fd, aBytes.data() + done, aBytes.size() - done);
    if (n < 0 && errno == EINTR)
      continue;
    ok = n > 0;
    if (ok)
      done += static_cast<size_t>(n);
  }
  // mkstemp creates 0600: the caller's bits are set explicitly.
  ok = ok && ::fchmod(fd, aMode) == 0 && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  ok = ok && std::rename(temp.c_str(), aFileName.c_str()) == 0;
  if (!ok) {
    const int error = errno;
    ::unlink(temp.c_str());
    errno = error;
  }
  return ok;
}

std::string CreateUniqueFile(const std::string& aPattern, int aSuffixLength) {
  std::string name = aPattern;
  const int fd = ::mkstemps(name.data(), aSuffixLength);
  if (fd < 0)
    return {};
  ::close(fd);
  return name;
}

int StartProgram(const std::vector<std::string>& aArgs, pid_t& aPid) {
  if (aArgs.empty())
    return EINVAL;
  std::vector<std::string> args = aArgs;
  std::vector<char*> argv;
  for (std::string& arg : args)
    argv.push_back(arg.data());
  argv.push_back(nullptr);
  return ::posix_spawnp(&aPid, argv[0], nullptr, nullptr, argv.data(), environ);
}

int WaitProgram(pid_t aPid) {
  int status = 0;
  while (::waitpid(aPid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool TqvdFileStamps::TStamp::operator==(const TStamp& aOther) const {
  return File == aOther.File && Found == aOther.Found && Device == aOther.Device && Inode == aOther.Inode &&
         Size == aOther.Size && Modified.tv_sec == aOther.Modified.tv_sec &&
         Modified.tv_nsec == aOther.Modified.tv_nsec && Changed.tv_sec == aOther.Changed.tv_sec &&
         Changed.tv_nsec == aOther.Changed.tv_nsec;
}

TqvdFileStamps::TStamp TqvdFileStamps::StampOf(const std::string& aFileName) {
  TStamp stamp;
  stamp.File = aFileName;
  struct stat info {};
  if (::stat(aFileName.c_str(), &info) == 0) {
    stamp.Found = true;
    stamp.Device = info.st_dev;
    stamp.Inode = info.st_ino;
    stamp.Size = info.st_size;
    stamp.Modified = info.st_mtim;
    stamp.Changed = info.st_ctim;
  }
  return stamp;
}

void TqvdFileStamps::Add(const std::string& aFileName) {
  for (const TStamp& stamp : FFiles)
    if (stamp.File == aFileName)
      return;
  FFiles.push_back(StampOf(aFileName));
}

bool TqvdFileStamps::Unchanged() const {
  for (const TStamp& stamp : FFiles)
    if (!(StampOf(stamp.File) == stamp))
      return false;
  return true;
}

} // namespace qvd
