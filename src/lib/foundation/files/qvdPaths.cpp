/*
 * Resolves names against the program's own folder, tests what exists on disk, and supplies
 * temporary and standard folders. Relative names are joined to AppDir, which comes from the
 * running executable unless an override is set, and backslashes become "/" before a path is used.
 * The existence checks go through LookAt, whose result is zero on success and an error code
 * otherwise. The override and the folder chooser are shared by the whole process, each behind its
 * own mutex.
 */
#include "qvd/foundation/qvdPaths.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <sys/stat.h>
#include <system_error>

#include "qvd/foundation/qvdException.h"
#include "qvd/foundation/qvdFileStamp.h"
#include "qvd/foundation/qvdStrUtils.h"

namespace fs = std::filesystem;

namespace qvd {
namespace {

// Created on first use, so the lock is ready even when another static initialiser asks for the
// folder.
std::mutex& AppDirLock() {
  static std::mutex m;
  return m;
}
std::string& AppDirOverride() {
  static std::string value;
  return value;
}

// When the /proc link cannot be read, the current folder stands in for the executable's.
std::string RealAppDir() {
  std::error_code ec;
  const auto exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec)
    return IncludeTrailingPathDelimiter(fs::current_path(ec).string());
  return IncludeTrailingPathDelimiter(exe.parent_path().string());
}

bool PathExists(const std::string& aPath) {
  struct stat st {};
  return LookAt(aPath, st) == 0;
}

std::string HomeDir() {
  return GetEnvOr("HOME", "/");
}

std::mutex& ChooserLock() {
  static std::mutex m;
  return m;
}
TqvdFolderChooser& Chooser() {
  static TqvdFolderChooser chooser;
  return chooser;
}

// Success is judged by the folder being there afterwards, so one that another process creates in
// the meantime also counts.
bool CreateFolder(const std::string& aPath) {
  std::error_code ec;
  fs::create_directories(aPath, ec);
  return qvdDirectoryExists(aPath);
}

} // namespace

// Returns a copy, so no caller keeps a reference to the override once the lock is released.
std::string AppDir() {
  std::lock_guard lock(AppDirLock());
  if (!AppDirOverride().empty())
    return AppDirOverride();
  // Worked out once, under the lock. The override is tested first, so clearing it brings this same
  // value back.
  static const std::string real = RealAppDir();
  return real;
}

// An empty aDir removes the override.
void SetAppDirForTesting(std::string aDir) {
  std::lock_guard lock(AppDirLock());
  AppDirOverride() = aDir.empty() ? std::string() : IncludeTrailingPathDelimiter(NormalizeSeparators(aDir));
}

std::string GetActualDir() {
  const std::string dir = AppDir();
  if (!qvdDirectoryExists(dir))
    throw EqvdDirNotFoundException::CreateFmt("Não foi possível encontrar o Diretório Atual: %s", {dir});
  return dir;
}

std::string NormalizeSeparators(std::string_view aPath) {
  std::string out(aPath);
  for (auto& c : out)
    if (c == '\\')
      c = '/';
  return out;
}

// Only a leading separator counts: "/dados" and "\dados" pass, while "C:\dados" is treated as
// relative.
bool HasDrivePart(std::string_view aPath) {
  return !aPath.empty() && (aPath[0] == '/' || aPath[0] == '\\');
}

void FixSlash(std::string& aPath) {
  if (!aPath.empty() && aPath.back() != '/')
    aPath += '/';
}

// A relative name moves under AppDir only if something exists there; otherwise it stays relative.
// With AppDir "/opt/app/", an existing folder "dados" gives "/opt/app/dados/", and a missing one
// gives just "dados".
std::string ExpandPathFull(std::string_view aName) {
  const std::string name = NormalizeSeparators(aName);
  std::string result;
  if (!HasDrivePart(name) && PathExists(AppDir() + name))
    result = AppDir() + name;
  else
    result = name;
  // A name that already ends in "/" keeps it whatever is there, so only the others need the look.
  if (!result.empty() && result.back() != '/' && qvdDirectoryExists(result))
    FixSlash(result);
  return result;
}

// Unlike ExpandPathFull, this anchors a relative name whether or not it exists: "log\a.txt"
// becomes "/opt/app/log/a.txt" when AppDir is "/opt/app/". The inner call then has only the
// trailing "/" of an existing folder left to add. An empty path stays empty and does not turn into
// AppDir.
std::string ExpandPath(std::string_view aPath) {
  if (aPath.empty())
    return {};
  std::string p = NormalizeSeparators(aPath);
  if (!HasDrivePart(p))
    p = AppDir() + p;
  return ExpandPathFull(p);
}

std::string IncludeTrailingPathDelimiter(std::string_view aPath) {
  std::string out(aPath);
  if (!out.empty() && out.back() != '/')
    out += '/';
  return out;
}

std::string ExcludeTrailingPathDelimiter(std::string_view aPath) {
  std::string out(aPath);
  // The size test keeps the root: "/srv//" shrinks to "/srv", but "/" stays.
  while (out.size() > 1 && out.back() == '/')
    out.pop_back();
  return out;
}

bool qvdDirectoryExists(std::string_view aPath) {
  if (aPath.empty())
    return false;
  struct stat st {};
  if (const int error = LookAt(std::string(aPath), st); error != 0) {
    // Only "there is nothing there" counts as absent: a folder we may not read still exists.
    switch (error) {
    case ENOENT:
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
    case EHOSTDOWN:
    case EHOSTUNREACH:
    case ENODEV:
    case ENXIO:
      return false;
    default:
      return true;
    }
  }
  return S_ISDIR(st.st_mode);
}

// Whatever is not a folder counts, devices and pipes included. An error of any kind means false
// here, whereas qvdDirectoryExists answers true for errors outside its list.
bool qvdFileExists(std::string_view aPath) {
  struct stat st {};
  return !aPath.empty() && LookAt(std::string(aPath), st) == 0 && !S_ISDIR(st.st_mode);
}

std::string GetWindowsDir() {
  throw EqvdException("Não existe pasta do Windows no Linux (GetWindowsDir)");
}

std::string TempDir() {
  return IncludeTrailingPathDelimiter(GetEnvOr("TMPDIR", "/tmp"));
}

// Prefers the configured folder and creates it if missing; the fixed folders are tried, in order,
// only when that fails.
std::string GetTempDir() {
  const std::string first = TempDir();
  if (qvdDirectoryExists(first) || CreateFolder(first))
    return first;
  int lastError = errno;
  for (const char* fallback : {"/tmp", "/var/tmp"}) {
    if (qvdDirectoryExists(fallback) || CreateFolder(fallback))
      return fallback;
    lastError = errno;
  }
  throw EqvdException(std::strerror(lastError));
}

// An unknown code gives an empty string, not an exception.
std::string GetShellFolder(int32_t aCsidl) {
  switch (aCsidl) {
  case 0x0005: // personal
    return ExcludeTrailingPathDelimiter(GetEnvOr("XDG_DOCUMENTS_DIR", HomeDir() + "/Documents"));
  case 0x0023: // common application data
    return "/var/lib";
  case 0x001C: // local application data
    return ExcludeTrailingPathDelimiter(GetEnvOr("XDG_DATA_HOME", HomeDir() + "/.local/share"));
  case 0x0026: // program files
    return "/opt";
  case 0x002E: // common documents
    return "/srv";
  default:
    return {};
  }
}

std::string GetDiretoriosEspeciais(int32_t aFolder) {
  // aFolder is the index into this table, so the range check must follow its length. For example,
  // 2 picks 0x001C, which is XDG_DATA_HOME or ".local/share" under the home folder.
  static constexpr int32_t kCsidl[] = {0x0005, 0x0023, 0x001C, 0x0026, 0x002E};
  if (aFolder < 0 || aFolder > 4)
    throw EqvdException::CreateFmt("Valor inesperado %s. Utilize: %s",
                                   {std::to_string(aFolder), "0,1,2,3 ou 4"});
  return GetShellFolder(kCsidl[aFolder]);
}

void SetFolderChooser(TqvdFolderChooser aChooser) {
  std::lock_guard lock(ChooserLock());
  Chooser() = std::move(aChooser);
}

// Without a chooser the result is empty, as if no folder had been given.
std::string BrowseDialog(const std::string& aTitle, int32_t aFlag) {
  TqvdFolderChooser chooser;
  {
    // The chooser is copied out and called after the lock is gone, so a dialog left open does not
    // block SetFolderChooser, and the chooser may itself call it.
    std::lock_guard lock(ChooserLock());
    chooser = Chooser();
  }
  return chooser ? chooser(aTitle, aFlag) : std::string();
}

bool CopyDirectory(const std::string& aSource, const std::string& aTarget) {
  if (aSource.empty())
    throw EqvdDirNotFoundException("Diretório fonte não pode ficar em branco");
  if (aTarget.empty())
    throw EqvdDirNotFoundException("Diretório destino não pode ficar em branco");
  if (!qvdDirectoryExists(aSource))
    throw EqvdDirNotFoundException::CreateFmt("Diretório \"%s\" é inexistente", {aSource});
  // Trailing separators must go, because the filename of "/a/b/" is empty and the folder's own
  // name would be lost below. Stripped, "/a/b" copied into an existing "/x" lands in "/x/b".
  const fs::path source = ExcludeTrailingPathDelimiter(NormalizeSeparators(aSource));
  fs::path target = ExcludeTrailingPathDelimiter(NormalizeSeparators(aTarget));
  // As the shell's copy does: into an existing folder the source arrives under its own name.
  if (qvdDirectoryExists(target.string()))
    target /= source.filename();
  std::error_code ec;
  // Files already at the target are overwritten. An error gives false, and whatever was copied
  // before it stays.
  fs::copy(source, target, fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
  return !ec;
}

// Works one level deep and ignores failures. With "a.txt" and "sub/b.txt" inside, "a.txt" goes but
// "sub" is not empty and stays, so the final removal of the folder itself fails silently too.
void DeleteDirectory(const std::string& aFolder) {
  const fs::path folder = NormalizeSeparators(aFolder);
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code ignored;
    if (it->is_directory(ignored) && !it->is_symlink(ignored))
      fs::remove(it->path(), ignored); // only succeeds when empty
    else
      fs::remove(it->path(), ignored);
  }
  std::error_code ignored;
  fs::remove(folder, ignored);
}

} // namespace qvd
