/*
 * Keeps texts in a map under the MD5 digest of their key, so keys of any length cost the same to
 * store. Each access to FCache here holds FLock briefly; LoadOrAdd also holds FLoadLock while a
 * loader runs, so loads go one at a time while cached keys stay readable. FLoadLock is taken
 * before FLock, not the other way round.
 */
#include "qvd/foundation/qvdCachedStrings.h"

#include <openssl/evp.h>

namespace qvd {

std::string TqvdCachedStrings::Digest(std::string_view aKey) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(aKey.data(), aKey.size(), md, &len, EVP_md5(), nullptr);
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // High half first: byte 0xAF gives "AF", so a digest of 16 bytes becomes 32 characters.
  for (unsigned int i = 0; i < len; ++i) {
    out += kHex[md[i] >> 4];
    out += kHex[md[i] & 15];
  }
  return out;
}

void TqvdCachedStrings::Add(std::string_view aKey, std::string aValue) {
  std::lock_guard lock(FLock);
  // emplace does not overwrite: on a duplicate key the first value stays.
  if (!FCache.emplace(Digest(aKey), std::move(aValue)).second)
    throw EqvdCacheException("Cache já foi registrado para " + std::string(aKey));
}

bool TqvdCachedStrings::KeyExists(std::string_view aKey) const {
  std::lock_guard lock(FLock);
  return FCache.count(Digest(aKey)) > 0;
}

std::string TqvdCachedStrings::Load(std::string_view aKey) const {
  std::lock_guard lock(FLock);
  const auto found = FCache.find(Digest(aKey));
  // A missing key and a cached empty text look alike here; KeyExists tells them apart.
  return found == FCache.end() ? std::string() : found->second;
}

void TqvdCachedStrings::Remove(std::string_view aKey) {
  std::lock_guard lock(FLock);
  if (FCache.erase(Digest(aKey)) == 0)
    throw EqvdCacheException("Índice da lista fora dos limites (-1)");
}

std::string TqvdCachedStrings::LoadOrAdd(std::string_view aKey,
                                         const std::function<std::string(bool& aCache)>& aLoader) {
  const std::string digest = Digest(aKey);
  {
    std::lock_guard lock(FLock);
    if (const auto found = FCache.find(digest); found != FCache.end())
      return found->second;
  }
  // A second thread wanting the same file waits here and then finds the first one's text.
  std::lock_guard loading(FLoadLock);
  {
    std::lock_guard lock(FLock);
    if (const auto found = FCache.find(digest); found != FCache.end())
      return found->second;
  }
  bool cache = true;
  std::string text = aLoader(cache);
  if (cache) {
    std::lock_guard lock(FLock);
    // If Add stored the key while the loader ran, that value stays cached and this call still
    // returns its own text.
    FCache.emplace(digest, text);
  }
  return text;
}

void TqvdCachedStrings::BeforeDestroy() {
  std::lock_guard lock(FLock);
  FCache.clear();
}

TqvdCachedStrings& CacheManager() {
  return TqvdSingleton::Instance<TqvdCachedStrings>();
}

} // namespace qvd
