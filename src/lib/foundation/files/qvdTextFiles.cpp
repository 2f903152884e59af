/*
 * Loads text files of unknown encoding as UTF-8 and saves UTF-8 text as ANSI, UTF-8 or UTF-16.
 * Loads read all the bytes and let DecodeTextBytes choose the encoding from a leading mark or from
 * the bytes themselves; cached loads share one manager, keyed by CacheKeyOf. Saves pass through a
 * TqvdStringList and replace the file as a whole, while AppendToFile adds to the end of the
 * existing one. TqvdStringStream is separate: it keeps ANSI bytes in memory with a write position.
 */
#include "qvd/foundation/qvdTextFiles.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "qvd/foundation/qvdCachedStrings.h"
#include "qvd/foundation/qvdEncoding.h"
#include "qvd/foundation/qvdException.h"
#include "qvd/foundation/qvdPaths.h"
#include "qvd/foundation/qvdRede.h"
#include "qvd/foundation/qvdFileUtils.h"

namespace fs = std::filesystem;

namespace qvd {
namespace {

constexpr auto kInUseStep = std::chrono::milliseconds(100);
constexpr int kInUseSteps = 50; // a file held for good must not hold the caller forever

// Follows links and rejects only folders, so a device or a pipe passes as well.
bool IsRegularFile(const std::string& aName) {
  struct stat st {};
  return !aName.empty() && ::stat(aName.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

std::string ReadAllBytes(const std::string& aFileName) {
  std::string bytes;
  if (ReadFileBytes(aFileName, bytes) != TqvdReadFile::rfOk)
    throw EqvdException::CreateFmt("Não é possível abrir o arquivo \"%s\". %s",
                                   {aFileName, std::strerror(errno)});
  return bytes;
}

// Each sequence that does not decode becomes U+FFFD, so the result is always valid UTF-8. The loop
// relies on DecodeUtf8Char moving pos forward even on a bad sequence.
std::string Utf8Repaired(std::string_view aBytes) {
  std::string out;
  out.reserve(aBytes.size());
  size_t pos = 0;
  while (pos < aBytes.size()) {
    const int32_t cp = DecodeUtf8Char(aBytes, pos);
    AppendUtf8(out, cp < 0 ? 0xFFFD : static_cast<char32_t>(cp));
  }
  return out;
}

std::string Encode(const std::string& aText, TqvdTextEncoding aEncoding) {
  switch (aEncoding) {
  case TqvdTextEncoding::teUtf8:
    return aText;
  // Writes the low byte first and adds no mark: U+20AC comes out as AC 20.
  case TqvdTextEncoding::teUnicode: {
    const std::u16string u16 = com::Utf8ToUtf16(aText);
    std::string out;
    out.reserve(u16.size() * 2);
    for (char16_t c : u16) {
      out += static_cast<char>(c & 0xFF);
      out += static_cast<char>(c >> 8);
    }
    return out;
  }
  // Every other value ends up as ANSI, teNone included, which is why SaveToFileUtf8 rejects that
  // one itself.
  default:
    return Utf8ToAnsi(aText, true);
  }
}

// The whole file or the old one: a save cut short (a full disk) never leaves half a file under the name, and
// a link planted at the name is replaced, not written through.
void WriteWhole(const std::string& aFileName, const std::string& aBytes) {
  if (!WriteFileAtomic(aFileName, aBytes, TqvdFileMode::KeptOrNew(0666), TqvdExistingFile::efReplace,
                       TqvdFlush::flCache))
    throw EqvdException::CreateFmt("Não foi possível criar o arquivo \"%s\". %s",
                                   {aFileName, std::strerror(errno)});
}

// Gives up after 50 steps of 100 ms, about 5 seconds, and does not report it: the caller goes on
// to write either way.
void WaitWhileInUse(const std::string& aFileName) {
  for (int i = 0; i < kInUseSteps && IsFileInUse(aFileName); ++i)
    std::this_thread::sleep_for(kInUseStep);
}

} // namespace

// The order of the tests matters. UTF-16 is recognised first, because its zero bytes are halves of
// characters and must not be blanked; then the UTF-8 mark; and only then are the bytes judged by
// their content.
std::string DecodeTextBytes(std::string_view aBytes) {
  std::string bytes(aBytes);
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
      static_cast<unsigned char>(bytes[1]) == 0xFE) {
    // The mark takes one unit and an odd last byte is dropped: both 4 and 5 bytes give one unit,
    // and the mark alone gives none.
    const size_t units = bytes.size() / 2 - 1;
    std::u16string u16(units, u'\0');
    for (size_t i = 0; i < units; ++i) {
      // The casts to unsigned keep a byte above 7F from spreading its sign into the other half.
      // Bytes 41 00 give 0x0041, "A".
      char16_t c = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 + 2 * i]) |
                                         (static_cast<unsigned char>(bytes[3 + 2 * i]) << 8));
      u16[i] = c == 0 ? u' ' : c;
    }
    return com::Utf16ToUtf8(u16);
  }
  for (auto& c : bytes)
    if (c == '\0')
      c = ' ';
  // The mark settles the encoding, so damaged sequences are repaired instead of sending the whole
  // text through the ANSI conversion. The mark itself is left out of the result.
  if (bytes.size() >= 3 && std::string_view(bytes).starts_with("\xEF\xBB\xBF"))
    return Utf8Repaired(std::string_view(bytes).substr(3));
  bool high = false;
  for (char c : bytes)
    high = high || static_cast<unsigned char>(c) > 0x7F;
  // High bytes that form valid UTF-8 are taken as such: C3 A9 is kept as it is. A lone E9 is not
  // valid, so the whole text is converted from ANSI.
  if (high && IsValidUtf8(bytes))
    return bytes;
  return AnsiToUtf8(bytes);
}

std::string DecodeTextStream(std::istream* aStream) {
  if (!aStream)
    return {};
  // A stream already read to its end carries failure flags that would make the seek fail. The text
  // is taken from the start, wherever the caller had left the position.
  aStream->clear();
  aStream->seekg(0);
  std::ostringstream all;
  all << aStream->rdbuf();
  return DecodeTextBytes(all.str());
}

// A missing file or a folder gives an empty text, the same as an empty file; a file that exists
// but cannot be read throws.
std::string LoadTextFile(const std::string& aFileName) {
  if (!IsRegularFile(aFileName))
    return {};
  return DecodeTextBytes(ReadAllBytes(aFileName));
}

std::string LoadFromFileShared(const std::string& aFileName) {
  return LoadTextFile(aFileName);
}

std::string LoadFromFile(const std::string& aFileName, bool aRemoveBOM) {
  std::string text = LoadTextFile(aFileName);
  return aRemoveBOM ? RemoveBOM(text) : text;
}

// Different spellings of a path share one entry: "a/../b.txt" and "b.txt" give the same key.
// Relative names count from the current folder, not from AppDir, and links are not resolved.
std::string CacheKeyOf(const std::string& aFileName) {
  std::error_code ec;
  const fs::path full = fs::absolute(NormalizeSeparators(aFileName), ec);
  return (ec ? fs::path(aFileName) : full).lexically_normal().string();
}

std::string LoadFromFileCached(const std::string& aFileName, bool aRemoveBOM, bool aUseCache) {
  if (!aUseCache)
    return LoadFromFile(aFileName, aRemoveBOM);
  const std::string key = CacheKeyOf(aFileName);
  std::string text = CacheManager().LoadOrAdd(key, [&](bool& aCache) {
    // Tells the manager whether the text is worth keeping; the empty text of a missing file is
    // not.
    aCache = IsRegularFile(key);
    return aCache ? LoadTextFile(key) : std::string();
  });
  // The cached text keeps its mark and the removal works on the copy, so callers with either
  // setting can share the entry.
  return aRemoveBOM ? RemoveBOM(text) : text;
}

std::string LoadCachedFile(const std::string& aFileName) {
  const std::string key = CacheKeyOf(aFileName);
  // The existence check sits inside the loader, so it runs only when the manager has to load the
  // text.
  return CacheManager().LoadOrAdd(key, [&](bool&) {
    if (!IsRegularFile(key))
      throw EqvdException::CreateFmt("O arquivo \"%s\" não foi encontrado", {key});
    return LoadTextFile(key);
  });
}

// A key in the cache is enough, even if the file has since left the disk.
bool CachedFileExists(const std::string& aFileName) {
  if (aFileName.empty())
    return false;
  const std::string key = CacheKeyOf(aFileName);
  return CacheManager().KeyExists(key) || IsRegularFile(key);
}

namespace {

// The text of a file this call has just found to be one, read without a second look; a read that fails
// (the file went or changed meanwhile) takes the usual way, which looks again.
std::string LookedAtFileText(const std::string& aFileName) {
  std::string bytes;
  if (ReadFileBytes(aFileName, bytes) == TqvdReadFile::rfOk)
    return RemoveBOM(DecodeTextBytes(bytes));
  return LoadFromFile(aFileName, true);
}

// Markup first, after a BOM read as single-byte characters if one leads.
bool OpensWithMarkup(std::string_view aText) {
  size_t index = 0;
  return aText.substr(StartsWithBOM(aText, TBOMPreamble::GetUTF8(), index) ? index : 0).starts_with('<');
}

} // namespace

// An absolute name must exist or this throws. A relative one is read if it exists once expanded;
// anything else is taken to be the log text itself and returned without its mark.
std::string LoadLog(const std::string& aLog) {
  if (HasDrivePart(aLog)) {
    const std::string name = NormalizeSeparators(aLog);
    if (!IsRegularFile(name))
      throw EqvdFileNotFoundException::CreateFmt("Arquivo de Log %s não existe.", {aLog});
    return LookedAtFileText(name);
  }
  // A text that opens with markup is the log itself, never a name a caller meant: expanding it against the
  // program's folder would ask the disk twice about an answer the authority just sent.
  if (!aLog.empty() && !OpensWithMarkup(aLog)) {
    const std::string name = ExpandPath(aLog);
    if (IsRegularFile(name))
      return LookedAtFileText(name);
  }
  return RemoveBOM(aLog);
}

// Compares the decoded characters of aText with the single bytes of aBom, so it finds a mark that
// was read as single-byte text and then turned into UTF-8. For EF BB BF the text must open with C3
// AF C2 BB C2 BF, and aIndex becomes 6; a raw EF BB BF decodes to the one character U+FEFF and
// does not match. On false, aIndex is untouched.
bool StartsWithBOM(std::string_view aText, std::string_view aBom, size_t& aIndex) {
  if (aBom.empty())
    return false;
  size_t pos = 0;
  for (char b : aBom) {
    if (pos >= aText.size())
      return false;
    if (DecodeUtf8Char(aText, pos) != static_cast<unsigned char>(b))
      return false;
  }
  aIndex = pos;
  return true;
}

std::string RemoveBOM(std::string_view aXml) {
  size_t index = 0;
  if (StartsWithBOM(aXml, TBOMPreamble::GetUTF8(), index))
    return std::string(aXml.substr(index));
  return std::string(aXml);
}

// Saves as ANSI, through the list overload that also waits for the network drive.
void SaveToFile(const std::string& aContent, const std::string& aFileName) {
  WaitWhileInUse(aFileName);
  TqvdStringList list;
  list.SetText(aContent);
  list.SaveToFile(aFileName);
}

void SaveToFileUtf8(const std::string& aContent, const std::string& aFileName, TqvdTextEncoding aEncoding) {
  WaitWhileInUse(aFileName);
  // Without this, teNone would fall into the default branch of Encode and be written as ANSI.
  if (aEncoding == TqvdTextEncoding::teNone)
    throw EqvdException("Encode do arquivo não definido");
  TqvdStringList list;
  list.SetText(aContent);
  list.SaveToFile(aFileName, aEncoding);
}

void AppendToFile(const std::string& aContent, const std::string& aFileName) {
  static std::mutex appendLock;
  // Keeps threads of this process from mixing lines when a write takes several turns; O_APPEND
  // places each write at the current end of the file even if another process has added to it.
  std::lock_guard lock(appendLock);
  const std::string bytes = Utf8ToAnsi(aContent, true) + "\r\n";
  const int fd = ::open(aFileName.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0)
    throw EqvdLogException::CreateFmt("Não foi possível gravar o arquivo %s.", {aFileName});
  size_t done = 0;
  bool ok = true;
  while (ok && done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    // A write may take only part of the bytes, so the loop continues from done. Zero counts as
    // failure, or the loop could run forever.
    ok = n > 0;
    if (ok)
      done += static_cast<size_t>(n);
  }
  // Closed before any throw, so a failed write does not leak the descriptor.
  const bool closed = ::close(fd) == 0;
  if (!ok)
    throw EqvdLogException::CreateFmt("Não foi possível gravar o arquivo %s.", {aFileName});
  if (!closed)
    throw EqvdLogException::CreateFmt("Não foi possível fechar o arquivo %s.", {aFileName});
}

bool IsFileInUse(const std::string& aFileName) {
  if (!IsRegularFile(aFileName))
    return false;
  const int fd = ::open(aFileName.c_str(), O_RDWR | O_CLOEXEC);
  // A file that cannot be opened for both reading and writing counts as in use, whatever the
  // reason.
  if (fd < 0)
    return true;
  // No share modes here: an advisory lock held by another open is this platform's "in use".
  const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
  ::close(fd);
  return locked;
}

std::string TqvdStringList::Text() const {
  return JoinLines(Lines);
}

void TqvdStringList::LoadFromFile(const std::string& aFileName) {
  // Comes before the existence check because the file may lie on the share. This can block for up
  // to about 30 seconds and then throw.
  EnsureNetworkDrive();
  if (!IsRegularFile(aFileName))
    throw EqvdException::CreateFmt("Não é possível abrir o arquivo \"%s\". %s",
                                   {aFileName, std::strerror(ENOENT)});
  Lines = SplitLines(LoadTextFile(aFileName));
}

void TqvdStringList::SaveToFile(const std::string& aFileName) {
  EnsureNetworkDrive();
  WriteWhole(aFileName, Encode(Text(), TqvdTextEncoding::teAnsi));
}

// Does not wait for the network drive, unlike the overload without an encoding.
void TqvdStringList::SaveToFile(const std::string& aFileName, TqvdTextEncoding aEncoding) {
  WriteWhole(aFileName, Encode(Text(), aEncoding));
}

// Overwrites from the current position and grows the buffer only for what sticks out: 4 bytes
// written at position 3 of a 5-byte buffer make it 7 long, with the position at 7. aBytes must not
// point into FBytes, since the resize may move it.
void TqvdStringStream::WriteBytes(std::string_view aBytes) {
  if (FPosition + aBytes.size() > FBytes.size())
    FBytes.resize(FPosition + aBytes.size());
  FBytes.replace(FPosition, aBytes.size(), aBytes);
  FPosition += aBytes.size();
}

// The "\r" ends the item, so a string that contains one reads back as two items.
void TqvdStringStream::Add(const std::string& aString) {
  WriteBytes(Utf8ToAnsi(aString, true) + "\r");
  ++fCount;
}

// Walks from the start, skipping one "\r" per item. In "a\rb\r", index 1 starts at 2 and gives
// "b"; index 2 finds no further "\r" and gives an empty string, the same answer as for an empty
// item. Bytes after the last "\r" are not an item.
std::string TqvdStringStream::GetItems(int aIndex) const {
  if (aIndex < 0)
    return {};
  size_t start = 0;
  for (int i = 0; i < aIndex; ++i) {
    const size_t cr = FBytes.find('\r', start);
    if (cr == std::string::npos)
      return {};
    start = cr + 1;
  }
  const size_t cr = FBytes.find('\r', start);
  if (cr == std::string::npos)
    return {};
  return AnsiToUtf8(std::string_view(FBytes).substr(start, cr - start));
}

// The file's bytes go in unconverted at the current position, so they are later read as ANSI.
void TqvdStringStream::LoadFromFile(const std::string& aFileName) {
  WriteBytes(ReadAllBytes(aFileName));
}

std::string TqvdStringStream::DataString() const {
  return AnsiToUtf8(FBytes);
}

void TqvdStringStream::SetDataString(const std::string& aText) {
  FBytes = Utf8ToAnsi(aText, true);
  // Leaves the position at the end, so a following Add appends instead of overwriting the new
  // text.
  FPosition = FBytes.size();
}

} // namespace qvd
