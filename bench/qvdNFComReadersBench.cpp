// Reading one NFCom document into the dataset tree and writing it back as XML, from TX2 and from XML, for the
// authority's sample and for a 900-item document, next to plain libxml2 parsing and serialising the same XML
// in the same run. Documents per second are the items per second. The plain XML cases hand the same text to
// every load, which the component does not parse again; the Parse cases make each load parse.
#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <memory>

#include "qvd/com/qvdComBase.h"
#include "qvd/nfcom/qvdXsdNFComDataset.h"
#include "qvdFiscogovBench.h"
#include "qvdTestHelpers.h"

namespace {

using namespace qvd::nfcom;

// The engine registered in a private registry and one document component on the project's mapping file.
struct TEnvironment {
  std::unique_ptr<TqvdXSDNFComDataset> Document;
  std::string SampleXml, SampleTx2, BigXml, BigTx2;

  TEnvironment() {
    qvd::bench::RegisterFiscogov();
    Document = std::make_unique<TqvdXSDNFComDataset>(std::string(QVD_ESQUEMAS_DIR) + "/Mapping.txt",
                                                     "XMLNFCOM", true);
    SampleXml = qvd::bench::Sample();
    // The TX2 seed of the reader's fuzz target is the sample with the project's names (its first byte is the
    // target's switch).
    SampleTx2 =
        qvd::ReadTestFile(std::string(QVD_SOURCE_DIR) + "/bench/fuzz/corpus/qvdTx2ReaderFuzz/sample.tx2")
            .substr(1);
    BigXml = qvd::bench::RepeatItem(SampleXml, 900);
    BigTx2 = qvd::bench::RepeatBlock(SampleTx2, "INCLUIRDET\r\n", "SALVARDET\r\n", "nItem=1\r\n",
                                     "nItem=%\r\n", 900);
  }
};

TEnvironment& Environment() {
  static TEnvironment environment;
  return environment;
}

// aFresh: every load gets a text other than the one before (a line break added or taken away), so the XML
// reader parses it instead of keeping the document it read last.
void ReadAndWrite(benchmark::State& aState, bool aTx2, bool aBig, bool aFresh = false) {
  TEnvironment& env = Environment();
  const std::string& text = aTx2 ? (aBig ? env.BigTx2 : env.SampleTx2) : (aBig ? env.BigXml : env.SampleXml);
  const std::string other = text + "\r\n";
  bool flip = false;
  size_t bytes = 0;
  for (auto _ : aState) {
    aState.PauseTiming();
    env.Document->GetDataSetList().CleanDataSetsInList();
    flip = aFresh && !flip;
    aState.ResumeTiming();
    const std::string& input = flip ? other : text;
    if (aTx2)
      env.Document->LoadFromTx2Content(input);
    else
      env.Document->LoadFromXMLContent(input);
    const std::string xml = env.Document->AsXML();
    bytes = xml.size();
    benchmark::DoNotOptimize(xml.data());
  }
  aState.SetItemsProcessed(aState.iterations());
  aState.counters["xml_bytes"] = static_cast<double>(bytes);
}

// Writing alone, from a tree that holds the document.
void WriteOnly(benchmark::State& aState, bool aBig) {
  TEnvironment& env = Environment();
  env.Document->GetDataSetList().CleanDataSetsInList();
  env.Document->LoadFromTx2Content(aBig ? env.BigTx2 : env.SampleTx2);
  for (auto _ : aState) {
    const std::string xml = env.Document->AsXML();
    benchmark::DoNotOptimize(xml.data());
  }
  aState.SetItemsProcessed(aState.iterations());
}

void BM_WriteOnlySample(benchmark::State& aState) {
  WriteOnly(aState, false);
}
void BM_WriteOnly900(benchmark::State& aState) {
  WriteOnly(aState, true);
}
void BM_Tx2ReadWriteSample(benchmark::State& aState) {
  ReadAndWrite(aState, true, false);
}
void BM_Tx2ReadWrite900(benchmark::State& aState) {
  ReadAndWrite(aState, true, true);
}
void BM_XmlReadWriteSample(benchmark::State& aState) {
  ReadAndWrite(aState, false, false);
}
void BM_XmlReadWrite900(benchmark::State& aState) {
  ReadAndWrite(aState, false, true);
}
void BM_XmlParseReadWriteSample(benchmark::State& aState) {
  ReadAndWrite(aState, false, false, true);
}
void BM_XmlParseReadWrite900(benchmark::State& aState) {
  ReadAndWrite(aState, false, true, true);
}

// Plain libxml2 on the same XML: parse (blank text dropped, as the model reads it) and serialise.
void Libxml2(benchmark::State& aState, bool aBig) {
  TEnvironment& env = Environment();
  const std::string& text = aBig ? env.BigXml : env.SampleXml;
  for (auto _ : aState) {
    xmlDoc* doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOBLANKS);
    xmlChar* out = nullptr;
    int size = 0;
    xmlDocDumpMemory(doc, &out, &size);
    benchmark::DoNotOptimize(out);
    xmlFree(out);
    xmlFreeDoc(doc);
  }
  aState.SetItemsProcessed(aState.iterations());
}

void BM_Libxml2ParseSerialiseSample(benchmark::State& aState) {
  Libxml2(aState, false);
}
void BM_Libxml2ParseSerialise900(benchmark::State& aState) {
  Libxml2(aState, true);
}

BENCHMARK(BM_Tx2ReadWriteSample)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_XmlReadWriteSample)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_XmlParseReadWriteSample)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Libxml2ParseSerialiseSample)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WriteOnlySample)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Tx2ReadWrite900)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_XmlReadWrite900)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_XmlParseReadWrite900)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteOnly900)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Libxml2ParseSerialise900)->Unit(benchmark::kMillisecond);

} // namespace
