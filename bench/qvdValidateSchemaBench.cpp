// ValidateSchema of a ~50 KB NFCom document against the NFCom schema set (~200 KB): the first call compiles
// the schema set, later calls must reuse it while its files are unchanged.
#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "qvd/engine/qvdGovMainUtils.h"
#include "qvdTestHelpers.h"

namespace {

const std::string kSchemaDir = QVD_SHARED_DIR "/schemas/nfcom/";

// The sample with its item repeated until the document is about 50 KB (still missing its signature, so the
// validation finds that one error, as an unsigned document does).
std::string FiftyKilobyteDocument() {
  std::string xml = qvd::ReadSample("nfcom/nfcom-unsigned-rich-homolog.xml");
  size_t begin = xml.find("<det nItem=\"1\">");
  size_t end = xml.find("</det>", begin) + 6;
  std::string item = xml.substr(begin, end - begin);
  std::string items;
  for (int n = 1; xml.size() + items.size() < 50 * 1024; ++n) {
    std::string copy = item;
    copy.replace(copy.find("nItem=\"1\""), 9, "nItem=\"" + std::to_string(n) + "\"");
    items += copy + "\n\t\t";
  }
  xml.replace(begin, end - begin, items);
  return xml;
}

void Validate(qvd::TqvdGovMainUtils& aUtils, const std::string& aXml) {
  try {
    aUtils.ValidateSchema(aXml, "http://www.portalfiscal.inf.br/nfcom", kSchemaDir + "nfcom_v1.00.xsd");
  } catch (const std::exception&) {
    // The missing signature: the error list is what a host reads.
  }
}

// First call of the process: parses and compiles the schema set.
void BM_ValidateSchemaFirstCall(benchmark::State& aState) {
  std::string xml = FiftyKilobyteDocument();
  qvd::TqvdGovMainUtils utils;
  for (auto _ : aState) {
    auto start = std::chrono::steady_clock::now();
    Validate(utils, xml);
    aState.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  aState.counters["bytes"] = static_cast<double>(xml.size());
  // ValidatorErrors answers a copy: count in one of them.
  const std::string errors = utils.ValidatorErrors();
  aState.counters["errors"] = static_cast<double>(std::count(errors.begin(), errors.end(), '\n'));
}
BENCHMARK(BM_ValidateSchemaFirstCall)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// Every later call: the compiled schema set is reused.
void BM_ValidateSchemaWarm(benchmark::State& aState) {
  std::string xml = FiftyKilobyteDocument();
  qvd::TqvdGovMainUtils utils;
  Validate(utils, xml);
  for (auto _ : aState)
    Validate(utils, xml);
}
BENCHMARK(BM_ValidateSchemaWarm)->Unit(benchmark::kMillisecond);

} // namespace
