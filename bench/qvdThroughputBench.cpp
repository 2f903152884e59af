// Throughput of the engine's objects on many threads, each thread with objects of its own, against plain
// OpenSSL and libxml2 doing the same work on the same threads:
//   BM_EngineSignValidate      qvdGovX.SignXmlById of the 5 KB sample (RSA-2048, SHA-1) and
//                              qvdGovUtils.ValidateSchema of the signed document
//   BM_ReferenceSignValidate   libxml2 parse of the sample, SHA-1 of its text, an RSA-2048 signature of a
//                              SignedInfo-sized block, then libxml2 parse and validation of the signed
//                              document with one compiled schema shared by the threads
//   BM_EngineValidateSchema / BM_ReferenceValidate   validation alone, one thread
//   BM_PairedSignValidate      both in turn on the same threads, each side's time per document counted
//                              apart (wall and the thread's CPU time, in ms) with their CPU ratio
// Goals: sign + validate speeds up at least 0.8 N times on N <= 4 threads, and reaches at least 0.7 of the
// reference's throughput on 8; ValidateSchema costs at most 1.1 times the reference's validation.
// On a shared machine the host's speed moves by tens of percent between runs, so a speed-up taken from two
// separate runs says little: take the figures with --benchmark_enable_random_interleaving=true and
// repetitions, or read the paired run, whose two sides share every moment. Shared state that one side
// contends on shows there as its CPU per document growing with the threads against the other side's; a
// side that waits for a lock shows as its wall time growing against its CPU time.
#include <benchmark/benchmark.h>

#include <libxml/parser.h>
#include <libxml/xmlschemas.h>
#include <openssl/evp.h>

#include <chrono>
#include <ctime>

#include "qvdFiscogovBench.h"

namespace {

using namespace qvd::bench;

// ---- the engine's objects

void BM_EngineSignValidate(benchmark::State& aState) {
  const std::string& signedSample = SignedSample();
  (void)signedSample;
  TEngine engine;
  const qvd::com::TqvdBStr sample(Sample());
  for (auto _ : aState)
    engine.Validate(engine.Sign(sample));
  aState.SetItemsProcessed(aState.iterations());
}

void BM_EngineValidateSchema(benchmark::State& aState) {
  TEngine engine;
  const qvd::com::TqvdBStr signedXml(SignedSample());
  for (auto _ : aState)
    engine.Validate(signedXml);
  aState.SetItemsProcessed(aState.iterations());
}

// ---- the reference: OpenSSL and libxml2 as a program of their own would use them

// Handles are freed by hand: the reference is written as a plain libxml2 and OpenSSL program would be.
struct TReference {
  TReference() {
    xmlInitParser();
    xmlSchemaParserCtxtPtr parser = xmlSchemaNewParserCtxt(cSchemaFile.c_str());
    Schema = xmlSchemaParse(parser);
    xmlSchemaFreeParserCtxt(parser);
    if (!Schema)
      throw std::runtime_error("the NFCom schema does not compile");
    Key = qvd::test::TqvdTestPki::Shared().Issuer().Key.get();
  }
  static TReference& Shared() {
    static TReference reference;
    return reference;
  }

  void Sign(const std::string& aXml) const {
    xmlDocPtr doc =
        xmlReadMemory(aXml.data(), static_cast<int>(aXml.size()), nullptr, "UTF-8", XML_PARSE_NONET);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    EVP_Digest(aXml.data(), aXml.size(), digest, &digestLength, EVP_sha1(), nullptr);
    static const std::string signedInfo(600, 'x');
    unsigned char signature[512];
    size_t length = sizeof signature;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestSignInit(ctx, nullptr, EVP_sha1(), nullptr, Key);
    EVP_DigestSign(ctx, signature, &length, reinterpret_cast<const unsigned char*>(signedInfo.data()),
                   signedInfo.size());
    EVP_MD_CTX_free(ctx);
    xmlFreeDoc(doc);
    benchmark::DoNotOptimize(signature);
  }
  /// Parses and validates; throws when the document does not pass.
  void Validate(const std::string& aXml) const {
    xmlDocPtr doc =
        xmlReadMemory(aXml.data(), static_cast<int>(aXml.size()), nullptr, "UTF-8", XML_PARSE_NONET);
    xmlSchemaValidCtxtPtr valid = xmlSchemaNewValidCtxt(Schema);
    const int rc = doc ? xmlSchemaValidateDoc(valid, doc) : -1;
    xmlSchemaFreeValidCtxt(valid);
    xmlFreeDoc(doc);
    if (rc != 0)
      throw std::runtime_error("the signed sample does not pass the schema");
  }

  xmlSchemaPtr Schema = nullptr; // for the process's whole life
  EVP_PKEY* Key = nullptr;
};

void BM_ReferenceSignValidate(benchmark::State& aState) {
  const TReference& reference = TReference::Shared();
  const std::string& sample = Sample();
  const std::string& signedXml = SignedSample();
  for (auto _ : aState) {
    reference.Sign(sample);
    reference.Validate(signedXml);
  }
  aState.SetItemsProcessed(aState.iterations());
}

void BM_ReferenceValidate(benchmark::State& aState) {
  const TReference& reference = TReference::Shared();
  const std::string& signedXml = SignedSample();
  for (auto _ : aState)
    reference.Validate(signedXml);
  aState.SetItemsProcessed(aState.iterations());
}

double ThreadCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

double WallSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void BM_PairedSignValidate(benchmark::State& aState) {
  const TReference& reference = TReference::Shared();
  const std::string& sample = Sample();
  const std::string& signedXml = SignedSample();
  TEngine engine;
  const qvd::com::TqvdBStr engineSample(sample);
  double engineCpu = 0, engineWall = 0, referenceCpu = 0, referenceWall = 0;
  for (auto _ : aState) {
    const double cpu0 = ThreadCpuSeconds(), wall0 = WallSeconds();
    engine.Validate(engine.Sign(engineSample));
    const double cpu1 = ThreadCpuSeconds(), wall1 = WallSeconds();
    reference.Sign(sample);
    reference.Validate(signedXml);
    referenceCpu += ThreadCpuSeconds() - cpu1;
    referenceWall += WallSeconds() - wall1;
    engineCpu += cpu1 - cpu0;
    engineWall += wall1 - wall0;
  }
  using benchmark::Counter;
  aState.counters["engine_ms"] = Counter(engineWall * 1e3, Counter::kAvgIterations);
  aState.counters["engine_cpu_ms"] = Counter(engineCpu * 1e3, Counter::kAvgIterations);
  aState.counters["reference_ms"] = Counter(referenceWall * 1e3, Counter::kAvgIterations);
  aState.counters["reference_cpu_ms"] = Counter(referenceCpu * 1e3, Counter::kAvgIterations);
  aState.counters["cpu_ratio"] =
      Counter(referenceCpu > 0 ? engineCpu / referenceCpu : 0, Counter::kAvgThreads);
  aState.SetItemsProcessed(aState.iterations());
}

// Validation alone first: after many threads have run, a single thread of either kind runs measurably slower
// for a while, whatever it runs.
BENCHMARK(BM_EngineValidateSchema)->UseRealTime();
BENCHMARK(BM_ReferenceValidate)->UseRealTime();
BENCHMARK(BM_EngineSignValidate)->Threads(1)->Threads(2)->Threads(4)->Threads(8)->UseRealTime();
BENCHMARK(BM_ReferenceSignValidate)->Threads(1)->Threads(2)->Threads(4)->Threads(8)->UseRealTime();
BENCHMARK(BM_PairedSignValidate)->Threads(1)->Threads(2)->Threads(4)->Threads(8)->UseRealTime();

} // namespace
