// qvd foundation: the string-keyed dictionary the product model is built on. Keys keep their insertion
// order and the case in which they were added, and are compared without regard to ASCII case.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "qvd/foundation/qvdVrelException.h"

namespace qvd {

/// Compares keys folding only the ASCII letters (a-z equals A-Z); every other character compares by its
/// code. Keys are UTF-8, so the three-way order is that of the code points.
class TvrCustomEqualityComparer {
public:
  /// Below, equal to or above zero.
  static int Compare(std::string_view aLeft, std::string_view aRight) noexcept;
  static bool Equals(std::string_view aLeft, std::string_view aRight) noexcept {
    return Compare(aLeft, aRight) == 0;
  }
  /// A hash of the key with its ASCII letters upper-cased, so that equal keys hash alike.
  static size_t GetHashCode(std::string_view aValue) noexcept;

  // The hash-map adapters.
  size_t operator()(std::string_view aValue) const noexcept { return GetHashCode(aValue); }
  bool operator()(std::string_view aLeft, std::string_view aRight) const noexcept {
    return Equals(aLeft, aRight);
  }
};

/// Keys in insertion order plus a hash map, both under TvrCustomEqualityComparer. Whether the values are
/// owned is the holder's choice of T: a std::unique_ptr value is freed by Remove, Clear and destruction, a
/// plain pointer never is. Not locked: one writer at a time.
template <class T> class TvrDictionary {
public:
  TvrDictionary() = default;
  virtual ~TvrDictionary() = default;
  TvrDictionary(const TvrDictionary&) = delete;
  TvrDictionary& operator=(const TvrDictionary&) = delete;

  /// Adds aValue under aKey. A key already held (in any ASCII case) throws EvrException
  /// "Chave duplicada: %s" and changes nothing.
  void Add(const std::string& aKey, T aValue) {
    if (FDic.find(aKey) != FDic.end())
      throw EvrException::CreateFmt("Chave duplicada: %s", {aKey});
    FDic.emplace(aKey, std::move(aValue));
    FList.push_back(aKey);
  }
  /// Removes aKey; an absent key changes nothing.
  void Remove(std::string_view aKey) {
    const int index = GetIndexOf(aKey);
    if (index < 0)
      return;
    const std::string key = FList[static_cast<size_t>(index)];
    FList.erase(FList.begin() + index);
    FDic.erase(key);
  }
  void Clear() {
    FList.clear();
    FDic.clear();
  }
  bool ContainsKey(std::string_view aKey) const { return FDic.find(std::string(aKey)) != FDic.end(); }
  int Count() const { return static_cast<int>(FDic.size()); }
  /// True and the value in aValue when aKey is held.
  bool TryGetValue(std::string_view aKey, T& aValue) const requires std::is_copy_assignable_v<T> {
    const auto it = FDic.find(std::string(aKey));
    if (it == FDic.end())
      return false;
    aValue = it->second;
    return true;
  }
  /// The key's position in insertion order, -1 when absent.
  int GetIndexOf(std::string_view aKey) const {
    for (size_t i = 0; i < FList.size(); ++i)
      if (TvrCustomEqualityComparer::Equals(FList[i], aKey))
        return static_cast<int>(i);
    return -1;
  }
  /// The key at position aIndex as it was added; outside 0..Count-1 throws EvrException
  /// "Índice fora dos limites (%d)".
  const std::string& GetKeyOfIndex(int aIndex) const {
    CheckIndex(aIndex);
    return FList[static_cast<size_t>(aIndex)];
  }
  const T& GetValueOfIndex(int aIndex) const { return FDic.find(GetKeyOfIndex(aIndex))->second; }
  /// The value of aKey; throws EvrItemNotFoundException "Item [%s] não foi encontrado" when absent.
  const T& GetItems(std::string_view aKey) const {
    const auto it = FDic.find(std::string(aKey));
    if (it == FDic.end())
      throw EvrItemNotFoundException::CreateFmt("Item [%s] não foi encontrado", {aKey});
    return it->second;
  }
  const T& operator[](std::string_view aKey) const { return GetItems(aKey); }

private:
  void CheckIndex(int aIndex) const {
    if (aIndex < 0 || aIndex >= static_cast<int>(FList.size()))
      throw EvrException::CreateFmt("Índice fora dos limites (%d)", {aIndex});
  }

  std::vector<std::string> FList;
  std::unordered_map<std::string, T, TvrCustomEqualityComparer, TvrCustomEqualityComparer> FDic;
};

} // namespace qvd
