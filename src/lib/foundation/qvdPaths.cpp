/*
 * Resolves the program's directories and tidies path text. Relative paths are joined to AppDir,
 * the executable's directory unless an override is set.
 */
#include "qvd/foundation/qvdPaths.h"

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <system_error>

namespace qvd {
namespace {

std::mutex& AppDirLock() {
  static std::mutex m;
  return m;
}
std::string& AppDirOverride() {
  static std::string value;
  return value;
}

// If the link to the executable cannot be read, the current directory takes its place.
std::string RealAppDir() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec)
    return IncludeTrailingPathDelimiter(std::filesystem::current_path(ec).string());
  return IncludeTrailingPathDelimiter(exe.parent_path().string());
}

} // namespace

std::string AppDir() {
  std::lock_guard lock(AppDirLock());
  // Checked first on each call, so an override can be set or cleared at any time; the real
  // directory is worked out once and kept.
  if (!AppDirOverride().empty())
    return AppDirOverride();
  static const std::string real = RealAppDir();
  return real;
}

void SetAppDirForTesting(std::string aDir) {
  std::lock_guard lock(AppDirLock());
  AppDirOverride() = aDir.empty() ? std::string() : IncludeTrailingPathDelimiter(NormalizeSeparators(aDir));
}

std::string NormalizeSeparators(std::string_view aPath) {
  std::string out(aPath);
  for (auto& c : out)
    if (c == '\\')
      c = '/';
  return out;
}

std::string ExpandPath(std::string_view aPath) {
  std::string p = NormalizeSeparators(aPath);
  if (p.empty() || p.front() == '/')
    return p;
  // "./data" and "data" give the same result.
  if (p.starts_with("./"))
    p.erase(0, 2);
  return AppDir() + p;
}

std::string IncludeTrailingPathDelimiter(std::string_view aPath) {
  std::string out(aPath);
  if (!out.empty() && out.back() != '/')
    out += '/';
  return out;
}

std::string ExcludeTrailingPathDelimiter(std::string_view aPath) {
  std::string out(aPath);
  // Stops at one character so that the root "/" survives.
  while (out.size() > 1 && out.back() == '/')
    out.pop_back();
  return out;
}

std::string TempDir() {
  const char* tmp = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset.
  return IncludeTrailingPathDelimiter(tmp && *tmp ? tmp : "/tmp");
}

} // namespace qvd
