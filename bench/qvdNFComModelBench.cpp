// The document model's hot paths next to plain libxml2 in the same run: building the dataset tree from the
// NFCom schemas (first build in the process, then rebuilds) against parsing the same schema files, and
// writing a filled tree as XML (1 and 900 items) against building and serialising an equal document with
// libxml2.
#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <chrono>
#include <memory>

#include "qvd/com/qvdComBase.h"
#include "qvd/nfcom/qvdXsdNFComCustomDataset.h"
#include "qvdFiscogovBench.h"
#include "qvdTestHelpers.h"
#include "qvdXsdNFComSampleFiller.h"

namespace {

using namespace qvd::nfcom;
using qvd::ReadTestFile;

const std::string kSchemas = std::string(QVD_SHARED_DIR) + "/schemas/nfcom/";

void Configure(TqvdNFComCustomXsdDataset& aBuilder) {
  aBuilder.SetXsdFile(kSchemas + "nfcom_v1.00.xsd");
  aBuilder.SetIgnoredXPaths({"NFCom/Signature"});
}

// The first build pays for the utilities object and the engine's file cache; measured once.
void BM_TreeFirstBuild(benchmark::State& aState) {
  qvd::bench::RegisterFiscogov();
  for (auto _ : aState) {
    TqvdNFComCustomXsdDataset builder;
    Configure(builder);
    builder.CreateXsdDataSet("NFCom");
    benchmark::DoNotOptimize(builder.GetDataSetList().Count());
  }
}
BENCHMARK(BM_TreeFirstBuild)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_TreeRebuild(benchmark::State& aState) {
  qvd::bench::RegisterFiscogov();
  TqvdNFComCustomXsdDataset builder;
  Configure(builder);
  for (auto _ : aState) {
    builder.CreateXsdDataSet("NFCom");
    benchmark::DoNotOptimize(builder.GetDataSetList().Count());
  }
}
BENCHMARK(BM_TreeRebuild)->Unit(benchmark::kMillisecond);

void BM_Libxml2ParseSchemas(benchmark::State& aState) {
  std::vector<std::string> texts;
  for (const char* file : {"nfcom_v1.00.xsd", "nfcomTiposBasico_v1.00.xsd", "tiposGeralNFCom_v1.00.xsd",
                           "xmldsig-core-schema_v1.01.xsd"})
    texts.push_back(ReadTestFile(kSchemas + file));
  for (auto _ : aState) {
    for (const std::string& text : texts) {
      xmlDoc* doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr,
                                  XML_PARSE_NONET | XML_PARSE_NOBLANKS);
      benchmark::DoNotOptimize(doc);
      xmlFreeDoc(doc);
    }
  }
}
BENCHMARK(BM_Libxml2ParseSchemas)->Unit(benchmark::kMillisecond);

// The sample with its one item repeated aItems times (nItem 1, 2, ...).
std::string SampleWithItems(int aItems) {
  return qvd::bench::RepeatItem(qvd::bench::Sample(), aItems);
}

class TConverter : public TqvdNFComConvertFactory {
public:
  using TqvdNFComConvertFactory::TqvdNFComConvertFactory;
  void PopulaDataSet() override {}
};

void BM_GeraXMLEnvio(benchmark::State& aState) {
  qvd::bench::RegisterFiscogov();
  TqvdNFComCustomXsdDataset builder;
  Configure(builder);
  builder.CreateXsdDataSet("NFCom");
  builder.SetBeforeReadRecord(test::OnlyFilledFields);
  const std::string xml = SampleWithItems(static_cast<int>(aState.range(0)));
  xmlDoc* doc = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), nullptr, nullptr,
                              XML_PARSE_NONET | XML_PARSE_NOBLANKS);
  test::TSampleFiller(builder).Fill(xmlDocGetRootElement(doc));
  xmlFreeDoc(doc);
  TConverter converter(&builder);
  size_t bytes = 0;
  for (auto _ : aState)
    bytes = converter.GeraXMLEnvio().size();
  aState.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_GeraXMLEnvio)->Arg(1)->Arg(900)->Unit(benchmark::kMillisecond);

// Plain libxml2: the same document built node by node from a parsed copy, then serialised.
xmlNode* CopyInto(xmlDoc* aDoc, xmlNode* aParent, const xmlNode* aFrom) {
  xmlNode* node = xmlNewDocNode(aDoc, nullptr, aFrom->name, nullptr);
  if (aParent)
    xmlAddChild(aParent, node);
  else
    xmlDocSetRootElement(aDoc, node);
  if (!aParent)
    xmlSetNs(node, xmlNewNs(node, aFrom->ns->href, nullptr));
  else
    xmlSetNs(node, aParent->ns);
  for (const xmlAttr* attr = aFrom->properties; attr; attr = attr->next)
    xmlNewProp(node, attr->name, attr->children ? attr->children->content : nullptr);
  for (const xmlNode* child = aFrom->children; child; child = child->next) {
    if (child->type == XML_ELEMENT_NODE)
      CopyInto(aDoc, node, child);
    else if (child->type == XML_TEXT_NODE)
      xmlNodeAddContent(node, child->content);
  }
  return node;
}

void BM_Libxml2BuildSerialise(benchmark::State& aState) {
  const std::string xml = SampleWithItems(static_cast<int>(aState.range(0)));
  xmlDoc* model = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), nullptr, nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOBLANKS);
  size_t bytes = 0;
  for (auto _ : aState) {
    xmlDoc* doc = xmlNewDoc(reinterpret_cast<const xmlChar*>("1.0"));
    xmlNode* root = CopyInto(doc, nullptr, xmlDocGetRootElement(model));
    xmlBuffer* buffer = xmlBufferCreate();
    xmlNodeDump(buffer, doc, root, 0, 0);
    bytes = static_cast<size_t>(xmlBufferLength(buffer));
    xmlBufferFree(buffer);
    xmlFreeDoc(doc);
  }
  aState.counters["bytes"] = static_cast<double>(bytes);
  xmlFreeDoc(model);
}
BENCHMARK(BM_Libxml2BuildSerialise)->Arg(1)->Arg(900)->Unit(benchmark::kMillisecond);

} // namespace
