// Settings scrambler: two pairs of substitution tables and a 19-character marker.
#include "qvd/transport/qvdCryptography.h"

#include <array>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace qvd {

namespace {

// Stored values depend on these texts: never change them. No character occurs twice across the four tables,
// the tables of a pair have equal length (42 and 40), and every marker character is in a table.
constexpr std::string_view ScrambleTable1A = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_.@#$";
constexpr std::string_view ScrambleTable1B = "zyxwvutsrqponmlkjihgfedcba!%&*+=?:;,~^()[]";
constexpr std::string_view ScrambleTable2A = "\"'/<>\\`{|}àáâãäçèéêëìíîïñòóôõöùúûüýÿ§°ª";
constexpr std::string_view ScrambleTable2B = "ÀÁÂÃÄÇÈÉÊËÌÍÎÏÑÒÓÔÕÖÙÚÛÜÝºµ¶·¹²³¼½¾¿¡«»";
constexpr std::string_view ScrambleMarker = "qVd#Kx7!mZ%p2@Rw]&J";

size_t SequenceLength(unsigned char aLead) {
  if (aLead >= 0xF0)
    return 4;
  if (aLead >= 0xE0)
    return 3;
  if (aLead >= 0xC0)
    return 2;
  return 1;
}

// One character per element, each the UTF-8 bytes of that character.
std::vector<std::string_view> Characters(std::string_view aText) {
  std::vector<std::string_view> result;
  for (size_t i = 0; i < aText.size();) {
    size_t len = std::min(SequenceLength(static_cast<unsigned char>(aText[i])), aText.size() - i);
    result.push_back(aText.substr(i, len));
    i += len;
  }
  return result;
}

class TSwapTable {
public:
  TSwapTable() {
    Pair(ScrambleTable1A, ScrambleTable1B);
    Pair(ScrambleTable2A, ScrambleTable2B);
  }
  std::string_view Swap(std::string_view aChar) const {
    auto found = FMap.find(aChar);
    return found == FMap.end() ? aChar : found->second;
  }

private:
  void Pair(std::string_view aA, std::string_view aB) {
    auto a = Characters(aA), b = Characters(aB);
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
      FMap.emplace(a[i], b[i]);
      FMap.emplace(b[i], a[i]);
    }
  }
  std::unordered_map<std::string_view, std::string_view> FMap;
};

const TSwapTable& SwapTable() {
  static const TSwapTable table;
  return table;
}

// A character found in no table is kept: dropping it would make Decrypt lose part of the value.
std::string SwapCharacters(std::string_view aText) {
  std::string result;
  result.reserve(aText.size());
  for (std::string_view c : Characters(aText))
    result += SwapTable().Swap(c);
  return result;
}

} // namespace

bool TqvdCriptografia::isCrypto(std::string_view aValue) {
  // The whole marker, not each of its characters somewhere: ordinary text holds the marker's characters
  // easily.
  return !aValue.empty() && SwapCharacters(aValue).find(ScrambleMarker) != std::string::npos;
}

std::string TqvdCriptografia::Encrypt(std::string_view aValue) {
  if (aValue.empty() || isCrypto(aValue))
    return std::string(aValue);
  auto chars = Characters(aValue);
  size_t n = chars.size();
  // n / 2 rounded half to even: 1 -> 0, 3 -> 2, 5 -> 2, 7 -> 4.
  size_t half = n / 2;
  if (n % 2 == 1 && half % 2 == 1)
    ++half;
  size_t split = 0;
  for (size_t i = 0; i < half; ++i)
    split += chars[i].size();
  std::string plain(aValue.substr(0, split));
  plain += ScrambleMarker;
  plain += aValue.substr(split);
  return SwapCharacters(plain);
}

std::string TqvdCriptografia::Decrypt(std::string_view aValue) {
  if (!isCrypto(aValue))
    return std::string(aValue);
  std::string text = SwapCharacters(aValue);
  text.erase(text.find(ScrambleMarker), ScrambleMarker.size());
  return text;
}

} // namespace qvd
