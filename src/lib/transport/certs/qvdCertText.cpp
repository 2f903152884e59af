#include "qvdCertText.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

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
      if (aObserver)
        aObserver(attempt, faError, e.what());
    }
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
  if (aValue == AnsiToUtf8(ansi))
    return true;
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

bool CertificateChanged(const std::string& aOldPath, const std::string& aPath, const std::string& aOldName,
                        const std::string& aName) {
  // Whole values are compared: a path or name that merely contains the old one is another certificate.
  if (!aPath.empty())
    return !SameText(aOldPath, aPath);
  const std::string oldName = Trim(aOldName);
  const std::string newName = Trim(aName);
  if (ContainsText(oldName, "SE=") && ContainsText(newName, "SE=")) {
    auto serialPart = [](const std::string& aText) {
      const auto at = aText.find("SE=");
      return at == std::string::npos ? aText : aText.substr(at);
    };
    return serialPart(oldName) != serialPart(newName);
  }
  return !SameText(oldName, newName);
}

bool IsExpired(const TqvdCertificate& aCertificate) {
  return aCertificate.ValidTo() < Now();
}

} // namespace qvd::certtext
