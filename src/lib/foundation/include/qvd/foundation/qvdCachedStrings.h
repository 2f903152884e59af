// qvd foundation: the process-wide text cache (file contents keyed by their full path).
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "qvd/foundation/qvdSingleton.h"

namespace qvd {

QVD_DECLARE_EXCEPTION(EqvdCacheException, EqvdException);

/// Texts kept for the life of the process, keyed by the MD5 of the key's UTF-8 bytes (so keys that differ
/// only in non-ASCII characters stay apart). Entries are never replaced, evicted or expired.
/// Every operation is thread-safe.
class TqvdCachedStrings : public TqvdSingleton {
public:
  explicit TqvdCachedStrings(TInstanceKey aKey) : TqvdSingleton(aKey) {}

  /// Adds the entry; a key already cached throws EqvdCacheException "Cache já foi registrado para " + aKey.
  void Add(std::string_view aKey, std::string aValue);
  bool KeyExists(std::string_view aKey) const;
  /// The cached text; an empty text when the key is not cached.
  std::string Load(std::string_view aKey) const;
  /// Deletes a cached entry; a key that is not cached throws EqvdCacheException.
  void Remove(std::string_view aKey);

  /// The cached text of aKey, or, when absent, the text aLoader gives, which is cached unless aLoader sets
  /// its argument to false. Two threads asking for the same missing key load it once and get the same text.
  std::string LoadOrAdd(std::string_view aKey, const std::function<std::string(bool& aCache)>& aLoader);

  /// The digest of a key: 32 upper-case hexadecimal digits.
  static std::string Digest(std::string_view aKey);

protected:
  void BeforeDestroy() override;

private:
  mutable std::mutex FLock;
  std::mutex FLoadLock; // one load of a missing key at a time; FLock is never held while loading
  std::map<std::string, std::string> FCache;
};

/// The process's one cache.
TqvdCachedStrings& CacheManager();

} // namespace qvd
