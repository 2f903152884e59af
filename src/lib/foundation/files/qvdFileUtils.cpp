#include "qvd/foundation/qvdFileUtils.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <random>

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
  // The kernel reports the mask without changing it; setting it to 0 for a moment would hand a file created
  // by another thread in that moment the widest bits.
  std::string status;
  if (ReadFileBytes("/proc/self/status", status) == TqvdReadFile::rfOk)
    if (const size_t at = status.find("\nUmask:"); at != std::string::npos)
      return aMode & ~static_cast<mode_t>(std::strtoul(status.c_str() + at + 7, nullptr, 8));
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return aMode & ~mask;
}

mode_t ExistingModeOr(const std::string& aFileName, mode_t aDefault) {
  struct stat existing {};
  return ::stat(aFileName.c_str(), &existing) == 0 ? existing.st_mode & 07777 : aDefault;
}

namespace {

// Replaces the last six characters of aName until aMake, given the name, does not fail for a name taken;
// aMake's result.
template <class TMake> int UnderFreeName(std::string& aName, TMake&& aMake) {
  static constexpr char cChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937_64 random{std::random_device{}()};
  const size_t at = aName.size() - 6;
  for (int attempt = 0; attempt < 100; ++attempt) {
    uint64_t bits = random();
    for (size_t i = 0; i < 6; ++i, bits /= sizeof cChars - 1)
      aName[at + i] = cChars[bits % (sizeof cChars - 1)];
    const int result = aMake(aName.c_str());
    if (result >= 0 || errno != EEXIST)
      return result;
  }
  errno = EEXIST;
  return -1;
}

// Opens a new file aName whose last six characters are replaced until no file has the name, created
// exclusively (a link planted at the name is never followed) with aMode minus the umask.
int OpenNewFile(std::string& aName, mode_t aMode) {
  return UnderFreeName(aName, [aMode](const char* aFree) {
    return ::open(aFree, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, aMode);
  });
}

bool WriteAll(int aFd, std::string_view aBytes) {
  for (size_t done = 0; done < aBytes.size();) {
    const ssize_t n = ::write(aFd, aBytes.data() + done, aBytes.size() - done);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Gives aTemp's file, left to the system's write-back, the name aName. A file already there is swapped out to
// aTemp and removed there rather than renamed over: ext4 writes a file renamed over another out to the disk
// at once, and mounted with discard the old file's blocks are then discarded while the writer waits, which
// set the pace of every send of a key sent before (its key file is replaced).
bool ReplaceName(const std::string& aTemp, const std::string& aName) {
  struct stat target {};
  if (::lstat(aName.c_str(), &target) == 0 && !S_ISDIR(target.st_mode) &&
      ::syscall(SYS_renameat2, AT_FDCWD, aTemp.c_str(), AT_FDCWD, aName.c_str(), RENAME_EXCHANGE) == 0) {
    struct stat swapped {};
    // A folder put at the name meanwhile is put back: a file never takes a folder's name.
    if (::lstat(aTemp.c_str(), &swapped) == 0 && S_ISDIR(swapped.st_mode)) {
      ::syscall(SYS_renameat2, AT_FDCWD, aTemp.c_str(), AT_FDCWD, aName.c_str(), RENAME_EXCHANGE);
      errno = EISDIR;
      return false;
    }
    ::unlink(aTemp.c_str());
    return true;
  }
  // No file at the name, or a file system without the swap: the plain replacement.
  return std::rename(aTemp.c_str(), aName.c_str()) == 0;
}

// The file written with no name in the folder (O_TMPFILE) and then linked to aFileName: a new name costs the
// folder one entry instead of a temporary one added, renamed and removed, which on ext4 was most of the cost
// of each log of a send. Nothing when the file system or the process's /proc does not allow it: the caller
// then writes the usual way.
std::optional<bool> WriteUnnamed(const std::string& aFileName, std::string_view aBytes, TqvdFileMode aMode,
                                 TqvdExistingFile aExisting) {
  const size_t slash = aFileName.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string(".")
                             : slash == 0               ? std::string("/")
                                                        : aFileName.substr(0, slash);
  const int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, aMode.Kept ? aMode.Bits : 0600);
  if (fd < 0)
    return std::nullopt;
  const auto fail = [fd] {
    const int error = errno;
    ::close(fd);
    errno = error;
    return false;
  };
  if (!WriteAll(fd, aBytes) || (!aMode.Kept && ::fchmod(fd, aMode.Bits) != 0))
    return fail();
  const auto link = [&](const char* aName) {
    // The file named by its descriptor: its name under /proc costs a walk through that tree on every write.
    // A kernel that lets only the privileged do so says the file is not there, and is then not asked again.
    static std::atomic<bool> byDescriptor{true};
    if (byDescriptor.load(std::memory_order_relaxed)) {
      const int linked = ::linkat(fd, "", AT_FDCWD, aName, AT_EMPTY_PATH);
      if (linked == 0 || errno != ENOENT)
        return linked;
    }
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    const int linked = ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, aName, AT_SYMLINK_FOLLOW);
    if (linked == 0)
      byDescriptor.store(false, std::memory_order_relaxed);
    return linked;
  };
  if (link(aFileName.c_str()) == 0)
    return ::close(fd) == 0;
  if (errno != EEXIST) {
    ::close(fd);
    return std::nullopt;
  }
  // The name is taken, by whatever (a link at it is never followed).
  if (aExisting == TqvdExistingFile::efKeep)
    return fail();
  // The file it replaces keeps its bits; the new file takes the name through a temporary one.
  if (struct stat existing{};
      aMode.Kept && ::stat(aFileName.c_str(), &existing) == 0 && ::fchmod(fd, existing.st_mode & 07777) != 0)
    return fail();
  std::string temp = aFileName + ".XXXXXX";
  if (UnderFreeName(temp, link) != 0)
    return fail();
  ::close(fd);
  if (ReplaceName(temp, aFileName))
    return true;
  const int error = errno;
  ::unlink(temp.c_str());
  errno = error;
  return false;
}

} // namespace

bool WriteFileAtomic(const std::string& aFileName, std::string_view aBytes, TqvdFileMode aMode,
                     TqvdExistingFile aExisting, TqvdFlush aFlush) {
  if (aFlush == TqvdFlush::flCache)
    if (const std::optional<bool> written = WriteUnnamed(aFileName, aBytes, aMode, aExisting))
      return *written;
  std::optional<mode_t> exact;
  if (!aMode.Kept)
    exact = aMode.Bits;
  else if (struct stat existing{}; ::stat(aFileName.c_str(), &existing) == 0)
    exact = existing.st_mode & 07777;
  // A new file's bits are left to the kernel, which applies the umask as it creates the file: reading the
  // mask costs a read of /proc on every write, and setting it for a moment would race other threads.
  std::string temp = aFileName + ".XXXXXX";
  const int fd = OpenNewFile(temp, exact ? 0600 : aMode.Bits);
  if (fd < 0)
    return false;
  bool ok = WriteAll(fd, aBytes);
  // Exact bits are set explicitly, whatever the umask.
  ok = ok && (!exact || ::fchmod(fd, *exact) == 0) && (aFlush == TqvdFlush::flCache || ::fsync(fd) == 0);
  ok = ::close(fd) == 0 && ok;
  if (ok && aExisting == TqvdExistingFile::efKeep) {
    // A second name for the whole file fails when the name is taken, whatever (or wherever) it points to.
    ok = ::link(temp.c_str(), aFileName.c_str()) == 0;
    const int error = errno;
    ::unlink(temp.c_str());
    errno = error;
    return ok;
  }
  ok = ok && (aFlush == TqvdFlush::flCache ? ReplaceName(temp, aFileName)
                                           : std::rename(temp.c_str(), aFileName.c_str()) == 0);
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

} // namespace qvd
