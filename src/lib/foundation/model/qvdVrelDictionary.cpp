/*
 * Orders and hashes dictionary keys with letter case folded.
 */
#include "qvd/foundation/qvdVrelDictionary.h"

#include <functional>

#include "qvd/foundation/qvdStrUtils.h"

namespace qvd {

int TvrCustomEqualityComparer::Compare(std::string_view aLeft, std::string_view aRight) noexcept {
  const size_t n = aLeft.size() < aRight.size() ? aLeft.size() : aRight.size();
  for (size_t i = 0; i < n; ++i) {
    // Upper-case folding: it decides where "_" sorts against letters.
    const unsigned char l = static_cast<unsigned char>(UpperChar(aLeft[i]));
    const unsigned char r = static_cast<unsigned char>(UpperChar(aRight[i]));
    if (l != r)
      return l < r ? -1 : 1;
  }
  if (aLeft.size() == aRight.size())
    return 0;
  // With an equal start the shorter key sorts first: "AB" comes before "abc".
  return aLeft.size() < aRight.size() ? -1 : 1;
}

// Folds case just as Compare does, because keys that compare equal must hash alike.
size_t TvrCustomEqualityComparer::GetHashCode(std::string_view aValue) noexcept {
  return std::hash<std::string>()(UpperCase(aValue));
}

} // namespace qvd
