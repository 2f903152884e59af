// Log writer of the utilities object: names by time stamp, files in the log folder.
#include "qvd/engine/qvdGovMainUtils.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "qvd/foundation/qvdClock.h"
#include "qvd/foundation/qvdException.h"
#include "qvd/foundation/qvdFileUtils.h"
#include "qvd/foundation/qvdPaths.h"
#include "qvd/foundation/qvdStrUtils.h"

namespace qvd {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

// The last time stamp handed out, in milliseconds since the epoch. Names are built from the clock, and two
// objects (or threads) asking in the same millisecond would otherwise get the same name and overwrite each
// other's log; each new stamp is at least one millisecond after the previous one.
std::atomic<int64_t> GLastLogStamp{0};

int64_t NextLogStamp() {
  int64_t now = duration_cast<milliseconds>(Now().time_since_epoch()).count();
  int64_t last = GLastLogStamp.load();
  int64_t next;
  do {
    next = std::max(now, last + 1);
  } while (!GLastLogStamp.compare_exchange_weak(last, next));
  return next;
}

void CheckNamePart(const std::string& aPart) {
  // The id and suffix come from the caller and end up in a file name: they must not reach another folder.
  if (aPart.find_first_of(std::string("/\\\0", 3)) != std::string::npos)
    throw EqvdException::CreateFmt("Nome de arquivo de log inválido: %s", {aPart});
}

// A file name the caller gives is a name inside the log folder, never a path: not "." or ".." either.
void CheckFileName(const std::string& aName) {
  CheckNamePart(aName);
  if (aName == "." || aName == "..")
    throw EqvdException::CreateFmt("Nome de arquivo de log inválido: %s", {aName});
}

std::string LogFileNameAt(int64_t aStamp, const std::string& aSufix, const std::string& aId) {
  time_t seconds = static_cast<time_t>(aStamp / 1000);
  tm local{};
  localtime_r(&seconds, &local);
  char stamp[96];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d-%02d-%02d-%02d-%d", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                static_cast<int>(aStamp % 1000));
  std::string name = stamp;
  if (!aId.empty())
    name += "-" + aId;
  return name + "-" + aSufix + ".xml";
}

// Lines end at CR LF, CR or LF; each is written back with CR LF, the last one too. A final line break does
// not start another line.
std::string WithCrLf(const std::string& aContent) {
  std::string out;
  out.reserve(aContent.size() + aContent.size() / 16 + 2);
  ForEachLine(aContent, TqvdFinalBreak::fbClosesLine, [&](std::string_view aLine) {
    out += aLine;
    out += "\r\n";
    return true;
  });
  return out;
}

[[noreturn]] void RaiseWrite(const std::string& aFileName, int aErr) {
  throw EqvdException::CreateFmt("Não foi possível gravar o arquivo de log %s: %s",
                                 {aFileName, std::strerror(aErr)});
}

enum class TWritten { wrWhole, wrNameTaken, wrFailed };

// The whole log or nothing under its name, never written through a link planted there. A name already taken
// stops only an exclusive write; a failure leaves its reason in errno.
TWritten WriteFile(const std::string& aFileName, const std::string& aBytes, bool aExclusive) {
  if (WriteFileAtomic(aFileName, aBytes, TqvdFileMode::KeptOrNew(0644),
                      aExclusive ? TqvdExistingFile::efKeep : TqvdExistingFile::efReplace,
                      TqvdFlush::flCache))
    return TWritten::wrWhole;
  return aExclusive && errno == EEXIST ? TWritten::wrNameTaken : TWritten::wrFailed;
}

} // namespace

std::string TqvdGovMainUtils::GetLogFileName(const std::string& aSufix, const std::string& aId) const {
  CheckNamePart(aSufix);
  CheckNamePart(aId);
  // No wait for the clock to move on: NextLogStamp already gives each name a later stamp than the one before,
  // and a wait of a millisecond per log set the pace of every send, which writes three.
  return LogFileNameAt(NextLogStamp(), aSufix, aId);
}

void TqvdGovMainUtils::Log(const std::string& aContent, const std::string& aSufix, const std::string& aId,
                           const std::string& aFilename, const std::string& aLogFolder, bool aSaveLogToFile,
                           const TOnLogEvent& aOnLog, const TOnLogContentEvent& aOnLogContent) const {
  bool generated = aFilename.empty();
  if (!generated)
    CheckFileName(aFilename);
  std::string fileName = generated ? GetLogFileName(aSufix, aId) : aFilename;
  if (aSaveLogToFile) {
    // An absolute name needs no expansion, whose only look at the disk is the one made just below.
    std::string folder = HasDrivePart(aLogFolder) ? NormalizeSeparators(aLogFolder) : ExpandPath(aLogFolder);
    const auto noFolder = [&] {
      return EqvdException::CreateFmt("Diretório de log não pode ser criado ou está vazio: %s", {folder});
    };
    if (folder.empty())
      throw noFolder();
    const std::string into = IncludeTrailingPathDelimiter(folder);
    std::string bytes = WithCrLf(aContent);
    // The folder is looked for only when a write fails: a send writes several logs into the one folder, and a
    // look before each cost a call into the kernel of its own. A folder that is not there and cannot be made
    // fails as before; one that is there (or was just made) gets the write again, whose failure is reported.
    bool looked = false;
    for (;;) {
      const TWritten written = WriteFile(into + fileName, bytes, generated);
      if (written == TWritten::wrWhole)
        break;
      // A generated name is never written over: another writer may have taken it in the same millisecond.
      if (written == TWritten::wrNameTaken) {
        fileName = LogFileNameAt(NextLogStamp(), aSufix, aId);
        continue;
      }
      if (looked)
        RaiseWrite(into + fileName, errno);
      looked = true;
      std::error_code ec;
      if (!fs::is_directory(folder, ec)) {
        fs::create_directories(folder, ec);
        if (!fs::is_directory(folder, ec))
          throw noFolder();
      }
    }
    if (aOnLog)
      aOnLog(aSufix, aId, into + fileName);
  }
  if (aOnLogContent)
    aOnLogContent(aSufix, aId, fileName, aContent);
}

} // namespace qvd
