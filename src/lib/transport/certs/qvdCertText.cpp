/*
 * Waits for and reads certificate files, picks certificates out of a list, and builds the texts
 * that tell whether a loaded certificate still fits its source. SelectByHashOrName compares
 * Md5Hash results first and falls back on CommonNameMatches. The three source keys are joined by
 * SourceKey and start with different kind words, so a file, a stream and a store entry never share
 * a key. Nothing is remembered between calls.
 */
#include "qvdCertText.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <sys/stat.h>

#include "qvd/foundation/qvdClock.h"
#include "qvd/foundation/qvdEncoding.h"
#include "qvd/foundation/qvdStrUtils.h"
#include "qvd/foundation/qvdFileUtils.h"

namespace qvd::certtext {

bool WaitForFile(const std::string& aPath,
                 const std::function<void(int, TFileAttempt, const std::string&)>& aObserver) {
  for (int attempt = 1; attempt <= 3; ++attempt) {
    try {
      // A PFX on a network share can appear a moment late: ask again before giving up.
      if (std::filesystem::exists(aPath)) {
        if (aObserver)
          aObserver(attempt, faFound, {});
        return true;
      }
      if (aObserver)
        aObserver(attempt, faMissing, {});
    } catch (const std::exception& e) {
      // A check that throws uses up one attempt, just as a missing file does, and the loop goes
      // on.
      if (aObserver)
        aObserver(attempt, faError, e.what());
    }
    // No pause follows the third attempt: a file that never appears costs two pauses, about 2
    // seconds, plus the checks themselves.
    if (attempt < 3)
      std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  }
  return false;
}

std::string ReadWholeFile(const std::string& aPath) {
  // A read that stops early keeps what it read, as a stream would; only a file that cannot be opened fails.
  std::string bytes;
  if (ReadFileBytes(aPath, bytes) == TqvdReadFile::rfCannotOpen)
    throw std::runtime_error("Não foi possível abrir o arquivo " + aPath);
  return bytes;
}

std::string ReplaceAll(std::string aText, const std::string& aFrom, const std::string& aTo,
                       bool aIgnoreCase) {
  if (aFrom.empty())
    return aText;
  return aIgnoreCase ? ReplaceText(aText, aFrom, aTo) : ReplaceStr(aText, aFrom, aTo);
}

std::string PairValue(const std::vector<std::string>& aLines, const std::string& aName, bool* aFound) {
  for (const auto& line : aLines) {
    const auto eq = line.find('=');
    // Only the first '=' splits the line, so "Pin=a=b" has the name "Pin" and the value "a=b". A
    // line without '=' is passed over.
    if (eq != std::string::npos && SameText(line.substr(0, eq), aName)) {
      if (aFound)
        *aFound = true;
      return line.substr(eq + 1);
    }
  }
  if (aFound)
    *aFound = false;
  return {};
}

bool CommonNameMatches(const std::string& aValue, const std::string& aCertName, bool aUtf8Too) {
  if (aValue == aCertName)
    return true;
  const std::string ansi = Utf8ToAnsi(aCertName);
  // Accepts a value that was saved after the same trip through Windows-1252, which characters
  // outside that code page do not survive unchanged.
  if (aValue == AnsiToUtf8(ansi))
    return true;
  // Covers a name encoded twice: "SÃ£o" in the certificate becomes the bytes 53 C3 A3 6F, which
  // read as UTF-8 are "São".
  return aUtf8Too && IsValidUtf8(ansi) && aValue == ansi;
}

std::vector<TqvdCertificate> SelectByHashOrName(const std::vector<TqvdCertificate>& aAll, bool aUseHash,
                                                const TqvdCertificateHash& aHash, const std::string* aCn,
                                                const std::string& aName, bool aUtf8Too) {
  std::vector<TqvdCertificate> candidates;
  // An all-zero hash means "no hash": the name decides.
  if (aUseHash && aHash != TqvdCertificateHash{})
    for (const auto& certificate : aAll)
      if (certificate.Md5Hash() == aHash) {
        candidates.push_back(certificate);
        // The hash adds one certificate at most, even if the list holds it twice; the name search
        // below can add several.
        break;
      }
  if (candidates.empty())
    for (const auto& certificate : aAll) {
      if (aCn ? CommonNameMatches(*aCn, ReplaceAll(certificate.CommonName(), "\"", "", false), aUtf8Too)
              : CommonNameMatches(aName, certificate.CommonName(), false))
        candidates.push_back(certificate);
    }
  return candidates;
}

namespace {

// Each part is preceded by its length, so the borders between parts count: "ab","c" gives
// "2:ab1:c" while "a","bc" gives "1:a2:bc". Plain joining would make both "abc". Parts may
// therefore hold any bytes, colons and zeros included.
std::string SourceKey(std::initializer_list<std::string_view> aParts) {
  std::string key;
  size_t size = 0;
  // A 64-bit length has at most 20 digits; with the colon that is 21, so the reserved size always
  // suffices.
  for (const auto part : aParts)
    size += part.size() + 21;
  key.reserve(size);
  for (const auto part : aParts) {
    key += std::to_string(part.size());
    key += ':';
    key += part;
  }
  return key;
}

} // namespace

std::string FileSourceKey(const std::string& aPath, const std::string& aPassword) {
  struct stat info {};
  // With no file to look at, the last part is empty and written "0:", so this key differs from one
  // made while the file was there.
  if (::stat(aPath.c_str(), &info) != 0)
    return SourceKey({"file", aPath, aPassword, {}});
  // The file's identity as the raw bytes of its numbers: a signing asks for its key three times, and only
  // equality is ever asked of a key.
  const int64_t identity[] = {static_cast<int64_t>(info.st_dev),
                              static_cast<int64_t>(info.st_ino),
                              static_cast<int64_t>(info.st_size),
                              info.st_mtim.tv_sec,
                              info.st_mtim.tv_nsec,
                              info.st_ctim.tv_sec,
                              info.st_ctim.tv_nsec};
  // The view points into the local array; SourceKey copies the bytes before the array goes away.
  return SourceKey(
      {"file", aPath, aPassword, std::string_view(reinterpret_cast<const char*>(identity), sizeof identity)});
}

std::string StreamSourceKey(const std::string& aBytes, const std::string& aPassword) {
  return SourceKey({"stream", aBytes, aPassword});
}

std::string StoreSourceKey(const std::string& aName, uint16_t aStore, bool aUseHash,
                           const TqvdCertificateHash& aHash) {
  // With aUseHash off the hash stays out of the key, so a change to it alone does not force a new
  // load.
  const std::string hash = aUseHash ? std::string(aHash.begin(), aHash.end()) : std::string();
  return SourceKey({"store", aName, std::to_string(aStore), hash});
}

bool IsExpired(const TqvdCertificate& aCertificate) {
  // A certificate without a readable end date gets NoCertificateDate from ValidTo, a day in 1899,
  // and so counts as expired.
  return aCertificate.ValidTo() < Now();
}

} // namespace qvd::certtext
