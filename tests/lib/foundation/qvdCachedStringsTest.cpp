/*
 * Tests the per-class singleton base and the string cache reached through CacheManager. The
 * singleton tests follow an object from first use through FreeInstance to a fresh replacement,
 * with hooks reporting to global counters. The cache tests cover registering, reading and removing
 * by path, then loading on demand from several threads. The cache object is shared between tests,
 * so each uses different keys.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "qvd/foundation/qvdCachedStrings.h"
#include "qvd/foundation/qvdSingleton.h"

namespace qvd {
namespace {

// Global because BeforeDestroy has to be counted after its object is gone.
int gAfterCreate = 0;
int gBeforeDestroy = 0;

class TFirst : public TqvdSingleton {
public:
  explicit TFirst(TInstanceKey aKey) : TqvdSingleton(aKey) {}
  int Value = 0;

protected:
  void AfterCreate() override { ++gAfterCreate; }
  void BeforeDestroy() override { ++gBeforeDestroy; }
};

class TSecond : public TqvdSingleton {
public:
  explicit TSecond(TInstanceKey aKey) : TqvdSingleton(aKey) {}
};

TEST(qvdSingleton, OneObjectPerClass) {
  gAfterCreate = gBeforeDestroy = 0;
  TFirst& a = TqvdSingleton::Instance<TFirst>();
  a.Value = 7;
  EXPECT_EQ(&TqvdSingleton::Instance<TFirst>(), &a);
  EXPECT_NE(static_cast<void*>(&TqvdSingleton::Instance<TSecond>()), static_cast<void*>(&a));
  EXPECT_EQ(gAfterCreate, 1);
  TqvdSingleton::FreeInstance<TFirst>();
  EXPECT_EQ(gBeforeDestroy, 1);
  // The earlier object held 7, so reading 0 shows that a new one was built.
  EXPECT_EQ(TqvdSingleton::Instance<TFirst>().Value, 0) << "a fresh object after FreeInstance";
  EXPECT_EQ(gAfterCreate, 2);
  TqvdSingleton::FreeInstance<TFirst>();
}

TEST(qvdSingleton, DirectConstructionIsRefused) {
  try {
    TqvdSingleton s;
    FAIL();
  } catch (const EqvdSingletonException& e) {
    EXPECT_STREQ(e.what(), "Construtor inválido para singletons");
  }
}

TEST(qvdCachedStrings, AddLoadAndErrors) {
  TqvdCachedStrings& cache = CacheManager();
  EXPECT_EQ(&cache, &CacheManager());
  // Line breaks and equals signs inside the value must come back unchanged, not be taken for
  // separators between entries.
  const std::string value = "linha 1\r\nchave=valor\r\n=";
  cache.Add("/tmp/cache-test/a.xml", value);
  EXPECT_TRUE(cache.KeyExists("/tmp/cache-test/a.xml"));
  EXPECT_EQ(cache.Load("/tmp/cache-test/a.xml"), value);
  // A missing key reads as empty text without throwing, whereas Remove throws for one.
  EXPECT_EQ(cache.Load("/tmp/cache-test/never.xml"), "");
  try {
    cache.Add("/tmp/cache-test/a.xml", "other");
    FAIL();
  } catch (const EqvdCacheException& e) {
    EXPECT_STREQ(e.what(), "Cache já foi registrado para /tmp/cache-test/a.xml");
  }
  cache.Remove("/tmp/cache-test/a.xml");
  EXPECT_FALSE(cache.KeyExists("/tmp/cache-test/a.xml"));
  EXPECT_THROW(cache.Remove("/tmp/cache-test/a.xml"), EqvdCacheException);
}

TEST(qvdCachedStrings, NonAsciiKeysDoNotCollide) {
  TqvdCachedStrings& cache = CacheManager();
  cache.Add("/tmp/cache-test/ação.xml", "1");
  // The two paths differ in one accented letter; if such letters were folded to one substitute,
  // this Add would throw as a duplicate.
  cache.Add("/tmp/cache-test/açéo.xml", "2");
  EXPECT_EQ(cache.Load("/tmp/cache-test/ação.xml"), "1");
  EXPECT_EQ(cache.Load("/tmp/cache-test/açéo.xml"), "2");
  EXPECT_EQ(TqvdCachedStrings::Digest("abc"), "900150983CD24FB0D6963F7D28E17F72");
}

TEST(qvdCachedStrings, ConcurrentLoadsOfOneKeyLoadOnce) {
  std::atomic<int> loads{0};
  std::vector<std::thread> threads;
  // Sized beforehand so that each thread writes its own element and the vector never reallocates.
  std::vector<std::string> results(8);
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] {
      results[i] = CacheManager().LoadOrAdd("/tmp/cache-test/shared.xml", [&](bool&) {
        ++loads;
        // Keeps the first load running while the other threads arrive, so a loader called outside
        // the cache's protection would be counted more than once.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return std::string("texto");
      });
    });
  for (auto& t : threads)
    t.join();
  EXPECT_EQ(loads.load(), 1);
  for (const auto& r : results)
    EXPECT_EQ(r, "texto");
}

} // namespace
} // namespace qvd
