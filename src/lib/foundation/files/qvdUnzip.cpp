#include "qvd/foundation/qvdUnzip.h"

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <vector>

#include "qvd/foundation/qvdPaths.h"
#include "qvd/foundation/qvdZipPtr.h"

namespace fs = std::filesystem;

namespace qvd {
namespace {

// The entry's path below the target (empty for a name like "./" that makes nothing), or nullopt when the
// name is absolute, has a drive or climbs out. libzip hands names over raw, so this is the only guard.
std::optional<fs::path> SafeRelativePath(std::string_view aName) {
  const std::string name = NormalizeSeparators(aName);
  if (name.empty() || name.front() == '/' || (name.size() >= 2 && name[1] == ':'))
    return std::nullopt;
  fs::path rel;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string::npos)
      end = name.size();
    const std::string part = name.substr(start, end - start);
    if (part == "..")
      return std::nullopt;
    if (!part.empty() && part != ".")
      rel /= part;
    start = end + 1;
  }
  return rel;
}

} // namespace

bool UnZipFile(const std::string& aArchiveName, const std::string& aPathDestiny) {
  int error = 0;
  TqvdZipPtr archive(zip_open(aArchiveName.c_str(), ZIP_RDONLY, &error));
  if (!archive || aPathDestiny.empty())
    return false;
  const fs::path target = NormalizeSeparators(aPathDestiny);
  const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  struct TEntry {
    zip_uint64_t Index;
    fs::path Path;
    bool IsFolder;
  };
  std::vector<TEntry> entries;
  // Every name is checked before the first byte is written: a refused archive leaves nothing behind.
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* name = zip_get_name(archive.get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS);
    if (!name)
      return false;
    const auto rel = SafeRelativePath(name);
    if (!rel)
      return false;
    if (rel->empty())
      continue;
    entries.push_back({static_cast<zip_uint64_t>(i), target / *rel, NormalizeSeparators(name).back() == '/'});
  }
  std::error_code ec;
  fs::create_directories(target, ec);
  if (!qvdDirectoryExists(target.string()))
    return false;
  std::vector<char> buffer(64 * 1024);
  for (const auto& e : entries) {
    if (e.IsFolder) {
      fs::create_directories(e.Path, ec);
      if (ec)
        return false;
      continue;
    }
    fs::create_directories(e.Path.parent_path(), ec);
    if (ec)
      return false;
    TqvdZipFilePtr in(zip_fopen_index(archive.get(), e.Index, 0));
    if (!in)
      return false;
    std::error_code rmErr;
    fs::remove(e.Path, rmErr); // a link left where the file goes must not redirect the write
    std::ofstream out(e.Path, std::ios::binary | std::ios::trunc);
    if (!out)
      return false;
    zip_int64_t n;
    while ((n = zip_fread(in.get(), buffer.data(), buffer.size())) > 0)
      out.write(buffer.data(), n);
    if (n < 0 || !out.flush())
      return false;
  }
  return true;
}

} // namespace qvd
