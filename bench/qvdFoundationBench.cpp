// The foundation's hot paths: decoding text files, character references, XPath selection and XSD
// validation of a whole document against the authority's schema.
#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <string>

#include "qvd/foundation/qvdTextFiles.h"
#include "qvd/foundation/qvdTextUtils.h"
#include "qvd/foundation/qvdXMLUtils.h"
#include "qvdTestHelpers.h"

namespace {

// Reads the file anew on each call, so the benchmarks call it once before their loop to keep disk
// reading out of the measured time.
std::string Sample() {
  return qvd::ReadSample("nfcom/nfcom-unsigned-rich-homolog.xml");
}

// Has no trailing separator: BM_ValidateSchemaCall adds the "/" itself when it joins the file
// name.
const std::string kSchemaFolder = std::string(QVD_SHARED_DIR) + "/schemas/nfcom";

void BM_DecodeTextBytes(benchmark::State& aState) {
  const std::string sample = Sample();
  for (auto _ : aState)
    benchmark::DoNotOptimize(qvd::DecodeTextBytes(sample));
  aState.SetBytesProcessed(static_cast<int64_t>(aState.iterations() * sample.size()));
}
BENCHMARK(BM_DecodeTextBytes);

// The byte rate counts the sample's size once per iteration, though each iteration both escapes it
// and unescapes the longer result.
void BM_EscapeUnescape(benchmark::State& aState) {
  const std::string sample = Sample();
  for (auto _ : aState)
    benchmark::DoNotOptimize(qvd::TqvdEscUn::unescape(qvd::TqvdEscUn::escape(sample)));
  aState.SetBytesProcessed(static_cast<int64_t>(aState.iterations() * sample.size()));
}
BENCHMARK(BM_EscapeUnescape);

// The XPath object is made inside the loop, so each iteration pays for loading the text and
// binding the prefix as well as for the selection.
void BM_ParseAndSelect(benchmark::State& aState) {
  const std::string sample = Sample();
  for (auto _ : aState) {
    qvd::TqvdXPath xpath;
    xpath.SetXml(sample);
    // XPath 1.0 matches an unprefixed name only in no namespace, so the document's default
    // namespace needs a prefix here for "//n:det" to find its items.
    xpath.AddNameSpace("xmlns:n='http://www.portalfiscal.inf.br/nfcom'");
    benchmark::DoNotOptimize(xpath.SelectNodes("//n:det"));
  }
}
BENCHMARK(BM_ParseAndSelect);

// Folder and schema are set once before the loop; only handing over the document and collecting
// its errors repeat.
void BM_ValidateWithCompiledSchema(benchmark::State& aState) {
  const std::string sample = Sample();
  qvd::TqvdSchemaValidator validator;
  validator.SetSchemaFolder(kSchemaFolder);
  validator.AddSchema("http://www.portalfiscal.inf.br/nfcom", "nfcom_v1.00.xsd");
  for (auto _ : aState) {
    validator.SetXml(sample);
    benchmark::DoNotOptimize(validator.GetAllErrors());
  }
}
BENCHMARK(BM_ValidateWithCompiledSchema);

// Unlike BM_ValidateWithCompiledSchema, passes the schema's path on every call and keeps no
// validator between iterations. When the call throws, the throw and catch count in the time.
void BM_ValidateSchemaCall(benchmark::State& aState) {
  const std::string sample = Sample();
  std::string errors;
  for (auto _ : aState) {
    try {
      qvd::ValidateSchema(sample, "http://www.portalfiscal.inf.br/nfcom", kSchemaFolder + "/nfcom_v1.00.xsd",
                          errors);
    } catch (const qvd::EqvdException&) {
      // the unsigned sample lacks its signature: one error, as expected
    }
  }
}
BENCHMARK(BM_ValidateSchemaCall);

} // namespace
