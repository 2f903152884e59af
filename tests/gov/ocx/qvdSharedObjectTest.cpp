// One engine object called from several threads at once, as a host may (threading model Both): every read
// gives a value some call wrote, never an empty or torn one. The same program is the stress test of the
// ThreadSanitizer build.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <thread>
#include <vector>

#include "qvd/com/qvdRegistry.h"
#include "qvd/com/qvdStrings.h"
#include "qvd/gov/qvdFiscogovTlb.h"
#include "qvdFiscogovFixture.h"

namespace qvd::gov {

using namespace ::qvd::com;
namespace {

namespace fs = std::filesystem;

using qvdSharedObject = ::qvd::test::TqvdFiscogovFixture;

// Four threads rather than three, because the first test picks its work by thread number modulo 3:
// threads 0 and 3 then both validate and compete for the same error list.
constexpr int kThreads = 4;
constexpr int kRounds = 150;

// Runs aWork(thread, round) on kThreads threads at once; returns the number of rounds that saw a bad value.
int RunTogether(const std::function<bool(int, int)>& aWork) {
  // The counters are atomic because the threads share them by reference; they outlive the threads,
  // as every thread is joined before the function returns.
  std::atomic<int> bad{0};
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      ++ready;
      // A starting gate: nobody begins its rounds until all threads are running. Otherwise the
      // first could finish many rounds before the last exists, and the calls would hardly overlap.
      while (ready < kThreads)
        std::this_thread::yield();
      for (int round = 0; round < kRounds; ++round)
        if (!aWork(t, round))
          ++bad;
    });
  for (auto& thread : threads)
    thread.join();
  return bad;
}

// A failed call yields a text that matches none of the expected values, so callers that compare
// the result count a failure as a bad read.
std::string Read(const std::function<HRESULT(BSTR*)>& aGet) {
  TqvdBStr value;
  return Succeeded(aGet(value.Out())) ? value.Utf8() : std::string("<failed>");
}

TEST_F(qvdSharedObject, UtilitiesObjectKeepsItsListsWhole) {
  // The process id keeps two runs of the program at the same time out of each other's folder.
  const fs::path dir = fs::temp_directory_path() / ("qvdSharedObject-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "s.xsd") << "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\">"
                                  "<xs:element name=\"r\" type=\"xs:int\"/></xs:schema>";
  const TqvdBStr xsd((dir / "s.xsd").string()), uri("");
  // Both documents are invalid for different reasons: "z" is not an xs:int, and q is not declared
  // in the schema. This gives two distinct error lists.
  const TqvdBStr docs[2] = {TqvdBStr("<r>z</r>"), TqvdBStr("<q/>")};
  auto utils = CreateComObject<IqvdGovUtils>("Fiscogov.qvdGovUtils");
  std::string errors[2];
  for (int i = 0; i < 2; ++i) {
    TqvdBStr result;
    ASSERT_EQ(utils->ValidateSchema(docs[i].Get(), uri.Get(), xsd.Get(), result.Out()), E_UNEXPECTED);
    TakeErrorDescription();
    // The expected texts are recorded on one thread before the race, so the test does not depend
    // on the validator's wording.
    errors[i] = Read([&](BSTR* v) { return utils->get_ValidatorErrors(v); });
    ASSERT_FALSE(errors[i].empty());
  }
  ASSERT_NE(errors[0], errors[1]);

  const TqvdBStr splits[2] = {TqvdBStr("a;b;c"), TqvdBStr("x;y")};
  const TqvdBStr xmls[2] = {TqvdBStr("<d><i>1</i><i>2</i></d>"), TqvdBStr("<d><j>9</j></d>")};
  const TqvdBStr paths[2] = {TqvdBStr("//i"), TqvdBStr("//j")};
  const TqvdBStr semicolon(";"), none("");
  // These two views are taken before the threads start and read by them while other calls refill
  // the lists behind them.
  TqvdComPtr<IStrings> parseView, nodesView;
  ASSERT_EQ(utils->ParseString(splits[0].Get(), semicolon.Get(), parseView.Out()), S_OK);
  VARIANT_BOOL found = VARIANT_FALSE;
  ASSERT_EQ(utils->XPathSelectNodes(xmls[0].Get(), paths[0].Get(), nodesView.Out(), none.Get(), VARIANT_FALSE,
                                    &found),
            S_OK);

  const int bad = RunTogether([&](int aThread, int aRound) {
    // Alternates the input by round and by thread. In round 0 thread 0 validates docs[0] while
    // thread 3 validates docs[1]; in round 1 they swap.
    const int which = (aThread + aRound) % 2;
    switch (aThread % 3) {
    case 0: { // validation, then the list it left: either document's list, never an empty one
      TqvdBStr result;
      if (utils->ValidateSchema(docs[which].Get(), uri.Get(), xsd.Get(), result.Out()) != E_UNEXPECTED)
        return false;
      TakeErrorDescription();
      const std::string read = Read([&](BSTR* v) { return utils->get_ValidatorErrors(v); });
      // The other validating thread may have run between the two calls, so its list is as
      // acceptable as this thread's own.
      return read == errors[0] || read == errors[1];
    }
    case 1: { // a refill of the split list under the eyes of an older view
      TqvdComPtr<IStrings> view;
      if (Failed(utils->ParseString(splits[which].Get(), semicolon.Get(), view.Out())))
        return false;
      int32_t count = 0;
      const std::string first = Read([&](BSTR* v) { return parseView->get_Item(0, v); });
      // Count and first item come from separate calls, and a refill may fall between them. Each is
      // checked by itself: 3 followed by "x" is accepted, while a count of 0 is not.
      return Succeeded(parseView->get_Count(&count)) && (count == 2 || count == 3) &&
             (first == "a" || first == "x");
    }
    default: { // the same for the XPath list
      TqvdComPtr<IStrings> view;
      VARIANT_BOOL any = VARIANT_FALSE;
      if (Failed(utils->XPathSelectNodes(xmls[which].Get(), paths[which].Get(), view.Out(), none.Get(),
                                         VARIANT_FALSE, &any)))
        return false;
      const std::string first = Read([&](BSTR* v) { return nodesView->get_Item(0, v); });
      const std::string last = Read([&](BSTR* v) { return view->get_Item(0, v); });
      // The new view is held to the same loose rule as the old one, accepting either input's node
      // rather than just the one this call selected.
      return (first == "<i>1</i>" || first == "<j>9</j>") && (last == "<i>1</i>" || last == "<j>9</j>");
    }
    }
  });
  EXPECT_EQ(bad, 0);
  utils = nullptr;
  fs::remove_all(dir);
}

TEST_F(qvdSharedObject, EngineObjectAndItsSettingsObjectsTakeTurns) {
  auto engine = CreateComObject<IqvdGovX>("Fiscogov.qvdGovX");
  TqvdComPtr<ISignerSettings> signer;
  TqvdComPtr<IHttpSettings> http;
  TqvdComPtr<IPrintSettings> print;
  TqvdComPtr<IEmailSettings> email;
  ASSERT_EQ(engine->get_SignerSettings(signer.Out()), S_OK);
  ASSERT_EQ(engine->get_HttpSettings(http.Out()), S_OK);
  ASSERT_EQ(engine->get_PrintSettings(print.Out()), S_OK);
  ASSERT_EQ(engine->get_EmailSettings(email.Out()), S_OK);
  // Long enough that a copy on one thread overlaps a write on another.
  const std::string values[2] = {std::string(300, 'a') + "-primeiro", std::string(500, 'b') + "-segundo"};
  // The two texts differ in letter, length and ending (309 and 508 characters), so a mixture of
  // both, or a cut one, equals neither.
  const TqvdBStr texts[2] = {TqvdBStr(values[0]), TqvdBStr(values[1])};
  struct TProperty {
    const char* Name;
    std::function<HRESULT(BSTR)> Put;
    std::function<HRESULT(BSTR*)> Get;
  } properties[] = {
      {"Componente", [&](BSTR v) { return engine->put_Componente(v); },
       [&](BSTR* v) { return engine->get_Componente(v); }},
      {"IdTag", [&](BSTR v) { return signer->put_IdTag(v); }, [&](BSTR* v) { return signer->get_IdTag(v); }},
      {"ContentTypeUTF8", [&](BSTR v) { return http->put_ContentTypeUTF8(v); },
       [&](BSTR* v) { return http->get_ContentTypeUTF8(v); }},
      {"Encoding", [&](BSTR v) { return http->put_Encoding(v); },
       [&](BSTR* v) { return http->get_Encoding(v); }},
      {"XML", [&](BSTR v) { return print->put_XML(v); }, [&](BSTR* v) { return print->get_XML(v); }},
      {"Subject", [&](BSTR v) { return email->put_Subject(v); },
       [&](BSTR* v) { return email->get_Subject(v); }},
  };
  // Tries each setter on one thread first, where a failure can name the property; the threaded
  // part below only counts.
  for (const auto& p : properties)
    ASSERT_EQ(p.Put(texts[0].Get()), S_OK) << p.Name;
  std::atomic<int> wrong{0};
  const int bad = RunTogether([&](int aThread, int aRound) {
    bool ok = true;
    for (const auto& p : properties) {
      // The write stands before "&& ok" so that it still runs after an earlier property failed;
      // the other order would skip it and weaken the contention.
      ok = Succeeded(p.Put(texts[(aThread + aRound) % 2].Get())) && ok;
      const std::string read = Read(p.Get);
      if (read != values[0] && read != values[1]) {
        // Counts single reads, while RunTogether counts rounds. A failed write raises only the
        // round count, which tells the two kinds of failure apart.
        ++wrong;
        ok = false;
      }
    }
    return ok;
  });
  EXPECT_EQ(bad, 0);
  EXPECT_EQ(wrong, 0);
  // A settings object that outlives its engine object finds its component gone, under the same lock.
  engine = nullptr;
  // From here on the Componente entry of properties must not be called: its lambdas refer to the
  // engine variable, which is now null.
  TqvdBStr subject;
  EXPECT_EQ(email->get_Subject(subject.Out()), E_UNEXPECTED);
  EXPECT_NE(TakeErrorDescription().find("não está ligado a um objeto qvdGovX"), std::string::npos);
}

} // namespace
} // namespace qvd::gov
