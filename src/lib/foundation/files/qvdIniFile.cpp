#include "qvd/foundation/qvdIniFile.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "qvd/foundation/qvdEncoding.h"
#include "qvd/foundation/qvdException.h"
#include "qvd/foundation/qvdStrUtils.h"
#include "qvd/foundation/qvdFileStamp.h"
#include "qvd/foundation/qvdFileUtils.h"

namespace qvd {
namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

// What the INI layer trims from names, values and blank lines: blanks, TABs and the CR of a CR LF file.
constexpr std::string_view kIniBlanks = " \t\r";

// Recursive: a thread inside an update may still write another INI file.
std::recursive_mutex& IniLock() {
  static std::recursive_mutex m;
  return m;
}

// The writers' lock: the process's, and an flock of the file's folder, which holds across processes (a lock
// that held only inside one process let two programs saving one settings file leave one program's keys
// beside the other's). The folder, not the file: the file is replaced by a rename, so a lock on it would be
// left behind on the old file, and the file may not exist yet. An flock belongs to an open file, so two
// descriptors of one process would exclude each other: a folder this process holds already is not locked
// again. Where the folder cannot be opened or locked, the process's lock is all there is.
class TWriteLock {
public:
  explicit TWriteLock(const std::string& aFileName) : FProcess(IniLock()) {
    std::string folder = aFileName.substr(0, aFileName.find_last_of('/') + 1);
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat info {};
    if (fd < 0 || ::fstat(fd, &info) != 0) {
      if (fd >= 0)
        ::close(fd);
      return;
    }
    FFolder = {info.st_dev, info.st_ino};
    auto& held = Held();
    if (const auto it = held.find(FFolder); it != held.end()) {
      ::close(fd);
      ++it->second.Depth;
      return;
    }
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    held[FFolder] = {fd, 1};
  }
  ~TWriteLock() {
    auto& held = Held();
    const auto it = held.find(FFolder);
    if (it == held.end() || --it->second.Depth > 0)
      return;
    ::close(it->second.Fd); // releases the flock
    held.erase(it);
  }
  TWriteLock(const TWriteLock&) = delete;
  TWriteLock& operator=(const TWriteLock&) = delete;

private:
  struct THeld {
    int Fd = -1;
    int Depth = 0;
  };
  using TFolder = std::pair<dev_t, ino_t>;
  // Folders this process holds locked, under IniLock.
  static std::map<TFolder, THeld>& Held() {
    static std::map<TFolder, THeld> held;
    return held;
  }

  std::unique_lock<std::recursive_mutex> FProcess;
  TFolder FFolder{0, 0};
};

// The values of each section read from a text kept for reading, by the name it was asked by: a conversion
// reads the same section of the same file at every call. Kept texts never change; a copy starts without.
struct TSectionValues {
  static constexpr size_t cMaxKept = 64;
  std::mutex Lock;
  std::map<std::string, std::vector<std::pair<std::string, std::string>>, std::less<>> Values;
  TSectionValues() = default;
  TSectionValues(const TSectionValues&) {}
  TSectionValues& operator=(const TSectionValues&) { return *this; }
};
// The file as UTF-8 lines, plus whether it carried a BOM.
struct TIniText {
  std::vector<std::string> Lines;
  bool Bom = false;
  mutable TSectionValues Sections;
};

TIniText Load(const std::string& aFileName) {
  TIniText text;
  std::string raw;
  if (ReadFileBytes(aFileName, raw) == TqvdReadFile::rfCannotOpen)
    return text;
  if (std::string_view(raw).starts_with(kBom)) {
    raw.erase(0, kBom.size());
    text.Bom = true;
  } else if (!IsValidUtf8(raw)) {
    raw = AnsiToUtf8(raw);
  }
  size_t start = 0;
  while (start < raw.size()) {
    size_t end = raw.find('\n', start);
    if (end == std::string::npos)
      end = raw.size();
    std::string line = raw.substr(start, end - start);
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    text.Lines.push_back(std::move(line));
    start = end + 1;
  }
  return text;
}

// Reads keep the parsed text of each file while the file stays as it was: the same settings and servers files
// are read on every operation, and reading and splitting them cost more than the operations' own work. A
// file counts as unchanged while its device, inode, size, modification and change times are; a file changed
// within the last second is always read again, so a rewrite within one tick of the file system's clock,
// which could leave every stamp as it was, is never missed.
constexpr size_t cMaxKeptFiles = 64;

std::shared_ptr<const TIniText> LoadForReading(const std::string& aFileName) {
  struct TKept {
    TqvdFileStamp Stamp;
    std::shared_ptr<const TIniText> Text;
  };
  static std::mutex lock;
  static std::map<std::string, TKept> kept;
  const std::optional<TqvdFileStamp> stamp = FileStampOf(aFileName);
  if (!stamp)
    return std::make_shared<const TIniText>(Load(aFileName));
  {
    std::lock_guard<std::mutex> guard(lock);
    if (auto it = kept.find(aFileName); it != kept.end() && it->second.Stamp == *stamp)
      return it->second.Text;
  }
  auto text = std::make_shared<const TIniText>(Load(aFileName));
  std::lock_guard<std::mutex> guard(lock);
  if (!IsSettled(*stamp)) {
    kept.erase(aFileName);
    return text;
  }
  if (kept.size() >= cMaxKeptFiles && !kept.count(aFileName))
    kept.clear();
  kept[aFileName] = {*stamp, text};
  return text;
}

void Save(const std::string& aFileName, const TIniText& aText) {
  const std::string data = (aText.Bom ? std::string(kBom) : std::string()) + JoinLines(aText.Lines);
  // The file keeps its permissions; a new one is 0644 minus the umask, as the process creates files.
  if (!WriteFileAtomic(aFileName, data, TqvdFileMode::KeptOrNew(0644)))
    throw EqvdException::CreateFmt("Não foi possível gravar em %s", {aFileName});
}

// Applies aChange to the text of an update, or else to the file under the writers' lock (written only when
// aChange says it changed something).
void ChangeFile(const std::string& aFileName, TIniText* aPending,
                const std::function<bool(TIniText&)>& aChange) {
  if (aPending) {
    aChange(*aPending);
    return;
  }
  TWriteLock lock(aFileName);
  TIniText text = Load(aFileName);
  if (aChange(text))
    Save(aFileName, text);
}

std::optional<std::string_view> SectionName(std::string_view aLine) {
  const auto t = TrimChars(aLine, kIniBlanks);
  if (t.size() < 2 || t.front() != '[')
    return std::nullopt;
  const size_t close = t.find(']');
  if (close == std::string_view::npos)
    return std::nullopt;
  return TrimChars(t.substr(1, close - 1), kIniBlanks);
}

struct TKeyLine {
  std::string_view Key;
  std::string_view Value;
};

std::optional<TKeyLine> KeyLine(std::string_view aLine) {
  const auto t = TrimChars(aLine, kIniBlanks);
  if (t.empty() || t.front() == ';' || t.front() == '[')
    return std::nullopt;
  const size_t eq = t.find('=');
  if (eq == std::string_view::npos)
    return std::nullopt;
  return TKeyLine{TrimChars(t.substr(0, eq), kIniBlanks), TrimChars(t.substr(eq + 1), kIniBlanks)};
}

// [first, last) line range of a section's body; nullopt when absent.
struct TRange {
  size_t Header, Begin, End;
};

std::optional<TRange> FindSection(const TIniText& aText, std::string_view aSection) {
  for (size_t i = 0; i < aText.Lines.size(); ++i) {
    const auto name = SectionName(aText.Lines[i]);
    if (!name || !SameText(*name, aSection))
      continue;
    size_t end = i + 1;
    while (end < aText.Lines.size() && !SectionName(aText.Lines[end]))
      ++end;
    return TRange{i, i + 1, end};
  }
  return std::nullopt;
}

std::optional<size_t> FindKey(const TIniText& aText, const TRange& aRange, std::string_view aIdent) {
  for (size_t i = aRange.Begin; i < aRange.End; ++i) {
    const auto kl = KeyLine(aText.Lines[i]);
    if (kl && SameText(kl->Key, aIdent))
      return i;
  }
  return std::nullopt;
}

std::string Unquote(std::string_view v) {
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
    v = v.substr(1, v.size() - 2);
  return std::string(v);
}

// Truncates to aMax characters (not bytes), never splitting a UTF-8 sequence.
std::string Truncate(std::string aValue, size_t aMax) {
  size_t chars = 0;
  for (size_t i = 0; i < aValue.size(); ++i) {
    if ((static_cast<unsigned char>(aValue[i]) & 0xC0) == 0x80)
      continue;
    if (chars == aMax) {
      aValue.resize(i);
      break;
    }
    ++chars;
  }
  return aValue;
}

std::optional<std::string> ReadRaw(const std::string& aFileName, std::string_view aSection,
                                   std::string_view aIdent) {
  const auto kept = LoadForReading(aFileName);
  const TIniText& text = *kept;
  const auto range = FindSection(text, aSection);
  if (!range)
    return std::nullopt;
  const auto line = FindKey(text, *range, aIdent);
  if (!line)
    return std::nullopt;
  return Unquote(KeyLine(text.Lines[*line])->Value);
}

} // namespace

struct TqvdIniFile::TPending {
  explicit TPending(const std::string& aFileName) : Lock(aFileName), Text(Load(aFileName)) {}
  TWriteLock Lock;
  TIniText Text;
};

TqvdIniFile::TqvdIniFile(std::string aFileName) : FFileName(std::move(aFileName)) {}

TqvdIniFile::TUpdate::TUpdate(TqvdIniFile& aIni) : FIni(aIni), FOuter(!aIni.FPending) {
  if (FOuter)
    FIni.FPending = std::make_shared<TPending>(FIni.FFileName);
}

TqvdIniFile::TUpdate::~TUpdate() {
  if (FOuter)
    FIni.FPending.reset();
}

void TqvdIniFile::TUpdate::Commit() {
  if (!FOuter || !FIni.FPending)
    return;
  Save(FIni.FFileName, FIni.FPending->Text);
  FIni.FPending.reset();
}

std::string TqvdIniFile::ReadString(std::string_view aSection, std::string_view aIdent,
                                    std::string_view aDefault) const {
  auto v = ReadRaw(FFileName, aSection, aIdent);
  return Truncate(v ? std::move(*v) : std::string(aDefault), kMaxValueLength);
}

std::string TqvdIniFile::ReadLongString(std::string_view aSection, std::string_view aIdent,
                                        std::string_view aDefault) const {
  auto v = ReadRaw(FFileName, aSection, aIdent);
  return Truncate(v ? std::move(*v) : std::string(aDefault), kMaxLongValueLength);
}

int32_t TqvdIniFile::ReadInteger(std::string_view aSection, std::string_view aIdent, int32_t aDefault) const {
  const auto v = ReadRaw(FFileName, aSection, aIdent);
  return v ? IntegerValue(*v, aDefault) : aDefault;
}

int32_t TqvdIniFile::IntegerValue(std::string_view aValue, int32_t aDefault) {
  if (aValue.empty())
    return aDefault;
  std::string_view s = aValue;
  if (s.front() == '+')
    s.remove_prefix(1);
  int32_t result = 0;
  const auto res = std::from_chars(s.data(), s.data() + s.size(), result, 10);
  if (res.ec != std::errc() || res.ptr != s.data() + s.size())
    return aDefault;
  return result;
}

bool TqvdIniFile::ReadBool(std::string_view aSection, std::string_view aIdent, bool aDefault) const {
  return ReadInteger(aSection, aIdent, aDefault ? 1 : 0) != 0;
}

void TqvdIniFile::WriteString(std::string_view aSection, std::string_view aIdent, std::string_view aValue) {
  std::string value(aValue);
  for (auto& c : value)
    if (c == '\r' || c == '\n')
      c = ' ';
  const std::string line = std::string(TrimChars(aIdent, kIniBlanks)) + "=" + value;
  ChangeFile(FFileName, FPending ? &FPending->Text : nullptr, [&](TIniText& text) {
    const auto range = FindSection(text, aSection);
    if (!range) {
      if (!text.Lines.empty() && !TrimChars(text.Lines.back(), kIniBlanks).empty())
        text.Lines.emplace_back();
      text.Lines.push_back("[" + std::string(TrimChars(aSection, kIniBlanks)) + "]");
      text.Lines.push_back(line);
    } else if (const auto at = FindKey(text, *range, aIdent)) {
      text.Lines[*at] = line;
    } else {
      // After the section's last non-blank line, so the blank line before the next section stays put.
      size_t insertAt = range->End;
      while (insertAt > range->Begin && TrimChars(text.Lines[insertAt - 1], kIniBlanks).empty())
        --insertAt;
      text.Lines.insert(text.Lines.begin() + static_cast<ptrdiff_t>(insertAt), line);
    }
    return true;
  });
}

void TqvdIniFile::WriteInteger(std::string_view aSection, std::string_view aIdent, int32_t aValue) {
  WriteString(aSection, aIdent, std::to_string(aValue));
}

void TqvdIniFile::WriteBool(std::string_view aSection, std::string_view aIdent, bool aValue) {
  WriteString(aSection, aIdent, aValue ? "1" : "0");
}

bool TqvdIniFile::SectionExists(std::string_view aSection) const {
  return !ReadSection(aSection).empty();
}

bool TqvdIniFile::ValueExists(std::string_view aSection, std::string_view aIdent) const {
  return ReadRaw(FFileName, aSection, aIdent).has_value();
}

std::vector<std::string> TqvdIniFile::ReadSection(std::string_view aSection) const {
  std::vector<std::string> keys;
  const auto kept = LoadForReading(FFileName);
  const TIniText& text = *kept;
  const auto range = FindSection(text, aSection);
  if (!range)
    return keys;
  for (size_t i = range->Begin; i < range->End; ++i) {
    const auto kl = KeyLine(text.Lines[i]);
    if (!kl)
      continue;
    bool seen = false;
    for (const auto& k : keys)
      seen = seen || SameText(k, kl->Key);
    if (!seen)
      keys.emplace_back(kl->Key);
  }
  return keys;
}

std::vector<std::pair<std::string, std::string>>
TqvdIniFile::ReadSectionValues(std::string_view aSection) const {
  std::vector<std::pair<std::string, std::string>> values;
  const auto kept = LoadForReading(FFileName);
  const TIniText& text = *kept;
  {
    std::lock_guard<std::mutex> guard(text.Sections.Lock);
    if (auto it = text.Sections.Values.find(aSection); it != text.Sections.Values.end())
      return it->second;
  }
  const auto range = FindSection(text, aSection);
  if (!range)
    return values;
  for (size_t i = range->Begin; i < range->End; ++i) {
    const auto kl = KeyLine(text.Lines[i]);
    if (!kl)
      continue;
    // A key seen before takes the value listed for its first line: each line is read once, where looking
    // each key up from the section's start read the section again for every line.
    const auto first = std::find_if(values.begin(), values.end(),
                                    [&](const auto& aValue) { return SameText(aValue.first, kl->Key); });
    std::string value = first != values.end() ? first->second : Truncate(Unquote(kl->Value), kMaxValueLength);
    values.emplace_back(std::string(kl->Key), std::move(value));
  }
  std::lock_guard<std::mutex> guard(text.Sections.Lock);
  if (text.Sections.Values.size() < TSectionValues::cMaxKept)
    text.Sections.Values.emplace(std::string(aSection), values);
  return values;
}

std::vector<std::string> TqvdIniFile::ReadSections() const {
  std::vector<std::string> names;
  const auto kept = LoadForReading(FFileName);
  const TIniText& text = *kept;
  for (const auto& line : text.Lines) {
    const auto name = SectionName(line);
    if (!name)
      continue;
    bool seen = false;
    for (const auto& n : names)
      seen = seen || SameText(n, *name);
    if (!seen)
      names.emplace_back(*name);
  }
  return names;
}

void TqvdIniFile::EraseSection(std::string_view aSection) {
  ChangeFile(FFileName, FPending ? &FPending->Text : nullptr, [&](TIniText& text) {
    bool changed = false;
    while (const auto range = FindSection(text, aSection)) {
      text.Lines.erase(text.Lines.begin() + static_cast<ptrdiff_t>(range->Header),
                       text.Lines.begin() + static_cast<ptrdiff_t>(range->End));
      changed = true;
    }
    return changed;
  });
}

void TqvdIniFile::DeleteKey(std::string_view aSection, std::string_view aIdent) {
  ChangeFile(FFileName, FPending ? &FPending->Text : nullptr, [&](TIniText& text) {
    const auto range = FindSection(text, aSection);
    const auto at = range ? FindKey(text, *range, aIdent) : std::nullopt;
    if (at)
      text.Lines.erase(text.Lines.begin() + static_cast<ptrdiff_t>(*at));
    return at.has_value();
  });
}

} // namespace qvd
