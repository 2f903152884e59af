/*
 * Checks how an XPath cache shares parsed documents, counting parses through the creation callback
 * the fixture installs. One dictionary fills itself on a first request and notifies; the other,
 * chosen by passing true, caches just what the host has pre-added and stays silent. The cache is
 * one shared instance that outlives each test, so every test uses XML text of its own: a text
 * already cached would not raise the count.
 */
#include "qvd/foundation/qvdCache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace qvd {
namespace {

class qvdCacheTest : public testing::Test {
protected:
  void SetUp() override {
    // The callback captures this fixture, so TearDown must replace it with an empty one before the
    // fixture is destroyed.
    TqvdCache::GetInstance().SetOnCreate([this](const std::string& aMessage) {
      ++FCreated;
      FLast = aMessage;
    });
  }
  void TearDown() override { TqvdCache::GetInstance().SetOnCreate({}); }
  std::atomic<int> FCreated{0};
  std::string FLast;
};

TEST_F(qvdCacheTest, MainDictionaryParsesOnceAndSharesTheDocument) {
  const std::string xml = "<a><b>main-1</b></a>";
  auto first = CacheInstance().CreateXPathByXml(xml);
  auto second = TqvdCache::GetInstance().CreateXPathByXml(xml);
  EXPECT_EQ(FCreated, 1);
  EXPECT_EQ(FLast, "Cache de XPath criado");
  // Each call returns its own XPath object; the parsed document behind them is what is shared.
  EXPECT_NE(first.get(), second.get());
  EXPECT_EQ(first->XMLDOMDocument(), second->XMLDOMDocument());
  // One blank more is another key.
  CacheInstance().CreateXPathByXml("<a><b>main-1</b></a> ");
  EXPECT_EQ(FCreated, 2);
}

TEST_F(qvdCacheTest, PreAddedDictionaryIsFilledAndEmptiedByTheHost) {
  const std::string xml = "<a><b>pre-1</b></a>";
  TqvdCache& cache = TqvdCache::GetInstance();
  auto before1 = cache.CreateXPathByXml(xml, true);
  auto before2 = cache.CreateXPathByXml(xml, true);
  EXPECT_NE(before1->XMLDOMDocument(), before2->XMLDOMDocument()) << "uncached: parsed on every call";
  cache.PreAddXPathCache(xml);
  // Adding the same text twice is accepted and not counted: the single removal below is enough to
  // make the next call parse afresh.
  cache.PreAddXPathCache(xml);
  auto during1 = cache.CreateXPathByXml(xml, true);
  auto during2 = cache.CreateXPathByXml(xml, true);
  EXPECT_EQ(during1->XMLDOMDocument(), during2->XMLDOMDocument());
  cache.RemovePreAddedXPathCache(xml);
  cache.RemovePreAddedXPathCache("<never-added/>");
  auto after = cache.CreateXPathByXml(xml, true);
  EXPECT_NE(after->XMLDOMDocument(), during1->XMLDOMDocument());
  // Handed out before removal, still working on its own reference.
  EXPECT_NE(during1->GetXml().find("pre-1"), std::string::npos);
  EXPECT_EQ(FCreated, 0) << "the pre-added dictionary does not notify";
}

TEST_F(qvdCacheTest, LoadFailureKeepsNothingAndReleasesTheLock) {
  TqvdCache& cache = TqvdCache::GetInstance();
  EXPECT_ANY_THROW(cache.CreateXPathByXml("<a><b></a>"));
  EXPECT_ANY_THROW(cache.PreAddXPathCache("<a><b></a>"));
  EXPECT_ANY_THROW(cache.CreateXPathByXml("<a><b></a>", true));
  EXPECT_EQ(FCreated, 0);
  // This call would hang if one of the throws above had left the lock held.
  EXPECT_NO_THROW(cache.CreateXPathByXml("<a>after-failure</a>"));
  EXPECT_EQ(FCreated, 1);
}

TEST_F(qvdCacheTest, ConcurrentRequestsParseEachTextOnce) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([] {
      for (int i = 0; i < 50; ++i)
        CacheInstance().CreateXPathByXml("<c n=\"" + std::to_string(i % 10) + "\">concurrent</c>");
    });
  for (auto& t : threads)
    t.join();
  // Four threads make 200 requests, but i % 10 yields ten distinct texts, hence ten creations.
  EXPECT_EQ(FCreated, 10);
}

} // namespace
} // namespace qvd
