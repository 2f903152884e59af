#include "qvd/foundation/qvdUnzip.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <vector>

#include "qvd/foundation/qvdEngineLog.h"
#include "qvd/foundation/qvdLimits.h"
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

struct TEntry {
  zip_uint64_t Index;
  fs::path Path; // below the target
  bool IsFolder;
};

// Why an entry cannot be written below aTarget without following a link or replacing a folder, or nothing.
std::optional<std::string> BlockedPath(const fs::path& aTarget, const TEntry& aEntry) {
  fs::path at = aTarget;
  const auto last = std::prev(aEntry.Path.end());
  for (auto part = aEntry.Path.begin(); part != aEntry.Path.end(); ++part) {
    at /= *part;
    struct stat st {};
    if (::lstat(at.c_str(), &st) != 0)
      return std::nullopt; // the rest is created by the extraction
    const bool isLast = part == last;
    if (S_ISLNK(st.st_mode) && !(isLast && !aEntry.IsFolder))
      return "link simbólico no caminho: " + at.string();
    if (!isLast && !S_ISDIR(st.st_mode))
      return "não é uma pasta: " + at.string();
    if (isLast && (aEntry.IsFolder != S_ISDIR(st.st_mode)) && !S_ISLNK(st.st_mode))
      return "conflito entre arquivo e pasta: " + at.string();
  }
  return std::nullopt;
}

// One extraction: folders are opened one component at a time and never through a link, every file is written
// to a temporary name in its folder, and only when all of them are complete do they take their names. A
// failure removes the temporaries and the folders this extraction made.
class TExtraction {
public:
  explicit TExtraction(int aRoot) : FRoot(aRoot) {}
  ~TExtraction() {
    for (const TPending& p : FPending)
      ::unlinkat(p.Dir, p.Name.c_str(), 0);
    for (auto it = FCreated.rbegin(); it != FCreated.rend(); ++it)
      ::unlinkat(it->first, it->second.c_str(), AT_REMOVEDIR);
    for (const auto& [path, fd] : FFolders)
      ::close(fd);
    ::close(FRoot);
  }
  TExtraction(const TExtraction&) = delete;
  TExtraction& operator=(const TExtraction&) = delete;

  /// The descriptor of the folder aPath below the root (created as needed), or -1.
  int Folder(const fs::path& aPath) {
    if (aPath.empty())
      return FRoot;
    if (auto found = FFolders.find(aPath.string()); found != FFolders.end())
      return found->second;
    const int parent = Folder(aPath.parent_path());
    if (parent < 0)
      return -1;
    const std::string name = aPath.filename().string();
    int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
      if (::mkdirat(parent, name.c_str(), 0755) != 0)
        return -1;
      FCreated.emplace_back(parent, name);
      fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (fd >= 0)
      FFolders.emplace(aPath.string(), fd);
    return fd;
  }

  /// Copies the entry into a temporary file beside aPath; false on any failure or past the size limit.
  bool Write(zip_t* aArchive, zip_uint64_t aIndex, const fs::path& aPath, uint64_t& aTotal) {
    const int dir = Folder(aPath.parent_path());
    if (dir < 0)
      return false;
    TqvdZipFilePtr in(zip_fopen_index(aArchive, aIndex, 0));
    if (!in)
      return false;
    std::string temp;
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 16; ++attempt) {
      temp = ".qvd-unzip-" + std::to_string(FRandom());
      fd = ::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    }
    if (fd < 0)
      return false;
    FPending.push_back({dir, temp, aPath.filename().string()});
    std::vector<char> buffer(64 * 1024);
    zip_int64_t n = 0;
    bool ok = true;
    while (ok && (n = zip_fread(in.get(), buffer.data(), buffer.size())) > 0) {
      aTotal += static_cast<uint64_t>(n);
      // The declared sizes were checked already; this catches headers that lie.
      if (aTotal > cqvdMaxExpandedBytes) {
        EngineLog("UnZipFile: o conteúdo descompactado passa do limite em " + aPath.string());
        ok = false;
        break;
      }
      for (zip_int64_t done = 0; ok && done < n;) {
        const ssize_t w = ::write(fd, buffer.data() + done, static_cast<size_t>(n - done));
        if (w < 0 && errno != EINTR)
          ok = false;
        else if (w > 0)
          done += w;
      }
    }
    if (n < 0)
      ok = false;
    return ::close(fd) == 0 && ok;
  }

  /// Gives every temporary its name; a link or file already there is replaced, never followed.
  bool Commit() {
    for (const TPending& p : FPending)
      if (::renameat(p.Dir, p.Name.c_str(), p.Dir, p.Final.c_str()) != 0)
        return false;
    FPending.clear();
    FCreated.clear();
    return true;
  }

private:
  struct TPending {
    int Dir;
    std::string Name;
    std::string Final;
  };
  int FRoot;
  std::map<std::string, int> FFolders;
  std::vector<std::pair<int, std::string>> FCreated;
  std::vector<TPending> FPending;
  std::mt19937_64 FRandom{std::random_device{}()};
};

bool Refuse(const std::string& aArchiveName, const std::string& aWhy) {
  EngineLog("UnZipFile: " + aArchiveName + " recusado: " + aWhy);
  return false;
}

} // namespace

bool UnZipFile(const std::string& aArchiveName, const std::string& aPathDestiny) {
  int error = 0;
  TqvdZipPtr archive(zip_open(aArchiveName.c_str(), ZIP_RDONLY, &error));
  if (!archive || aPathDestiny.empty())
    return false;
  const fs::path target = NormalizeSeparators(aPathDestiny);
  const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  std::vector<TEntry> entries;
  uint64_t declared = 0;
  // Every entry is checked before the first byte is written: a refused archive leaves nothing behind.
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    const char* name = zip_get_name(archive.get(), index, ZIP_FL_ENC_GUESS);
    if (!name)
      return false;
    const auto rel = SafeRelativePath(name);
    if (!rel)
      return Refuse(aArchiveName, std::string("entrada fora da pasta de destino: ") + name);
    zip_stat_t st;
    if (zip_stat_index(archive.get(), index, 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE))
      declared += st.size;
    if (declared > cqvdMaxExpandedBytes)
      return Refuse(aArchiveName, "o conteúdo declarado passa do limite de tamanho");
    if (rel->empty())
      continue;
    entries.push_back({index, *rel, NormalizeSeparators(name).back() == '/'});
    if (auto blocked = BlockedPath(target, entries.back()))
      return Refuse(aArchiveName, *blocked);
  }
  std::error_code ec;
  fs::create_directories(target, ec);
  const int root = ::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root < 0)
    return false;
  TExtraction extraction(root);
  uint64_t total = 0;
  for (const auto& e : entries) {
    if (e.IsFolder ? extraction.Folder(e.Path) < 0 : !extraction.Write(archive.get(), e.Index, e.Path, total))
      return false;
  }
  return extraction.Commit();
}

} // namespace qvd
