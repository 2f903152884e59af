#include "qvd/foundation/qvdVrelDictionary.h"

#include <functional>

namespace qvd {

namespace {

unsigned char FoldAscii(unsigned char aChar) {
  return (aChar >= 'a' && aChar <= 'z') ? static_cast<unsigned char>(aChar - 'a' + 'A') : aChar;
}

} // namespace

int TvrCustomEqualityComparer::Compare(std::string_view aLeft, std::string_view aRight) noexcept {
  const size_t n = aLeft.size() < aRight.size() ? aLeft.size() : aRight.size();
  for (size_t i = 0; i < n; ++i) {
    const unsigned char l = FoldAscii(static_cast<unsigned char>(aLeft[i]));
    const unsigned char r = FoldAscii(static_cast<unsigned char>(aRight[i]));
    if (l != r)
      return l < r ? -1 : 1;
  }
  if (aLeft.size() == aRight.size())
    return 0;
  return aLeft.size() < aRight.size() ? -1 : 1;
}

size_t TvrCustomEqualityComparer::GetHashCode(std::string_view aValue) noexcept {
  std::string upper(aValue);
  for (char& c : upper)
    c = static_cast<char>(FoldAscii(static_cast<unsigned char>(c)));
  return std::hash<std::string>()(upper);
}

} // namespace qvd
