#include "qvdCertText.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "qvd/foundation/qvdClock.h"
#include "qvd/foundation/qvdEncoding.h"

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
  std::ifstream in(aPath, std::ios::binary);
  if (!in)
    throw std::runtime_error("Não foi possível abrir o arquivo " + aPath);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

std::string UpperAscii(std::string aText) {
  std::transform(aText.begin(), aText.end(), aText.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c); });
  return aText;
}

bool SameText(const std::string& aLeft, const std::string& aRight) {
  return aLeft.size() == aRight.size() && UpperAscii(aLeft) == UpperAscii(aRight);
}

bool ContainsText(const std::string& aText, const std::string& aSub) {
  return UpperAscii(aText).find(UpperAscii(aSub)) != std::string::npos;
}

std::string ReplaceAll(std::string aText, const std::string& aFrom, const std::string& aTo,
                       bool aIgnoreCase) {
  if (aFrom.empty())
    return aText;
  std::string result;
  const std::string haystack = aIgnoreCase ? UpperAscii(aText) : aText;
  const std::string needle = aIgnoreCase ? UpperAscii(aFrom) : aFrom;
  size_t from = 0;
  for (size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, from)) {
    result.append(aText, from, at - from);
    result += aTo;
    from = at + needle.size();
  }
  result.append(aText, from, std::string::npos);
  return result;
}

std::string Trim(const std::string& aText) {
  // The class library's Trim: every control character and blank at both ends.
  size_t first = 0, last = aText.size();
  while (first < last && static_cast<unsigned char>(aText[first]) <= ' ')
    ++first;
  while (last > first && static_cast<unsigned char>(aText[last - 1]) <= ' ')
    --last;
  return aText.substr(first, last - first);
}

std::vector<std::string> SplitLines(const std::string& aText) {
  std::vector<std::string> lines;
  std::string line;
  for (size_t i = 0; i < aText.size(); ++i) {
    const char c = aText[i];
    if (c == '\r' || c == '\n') {
      lines.push_back(line);
      line.clear();
      if (c == '\r' && i + 1 < aText.size() && aText[i + 1] == '\n')
        ++i;
    } else {
      line += c;
    }
  }
  if (!line.empty())
    lines.push_back(line);
  return lines;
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

bool IsExpired(const TqvdCertificate& aCertificate) {
  return aCertificate.ValidTo() < Now();
}

} // namespace qvd::certtext
