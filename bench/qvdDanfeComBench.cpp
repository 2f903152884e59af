// The DANFE-COM as PDF through the component, as a host exports a stored recipient XML (the document signed
// by the component and joined with its authorisation): print data from the XML, the data-source JSON, the
// report engine with the portrait template; for the sample and for a document of 900 items. Beside it the
// report engine's plain-table export of the same number of pages, in the same run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>

#include "TqvdTempDir.h"
#include "qvd/engine/qvdPrintRB.h"
#include "qvd/nfcom/qvdNFCom.h"
#include "qvd/nfcom/qvdNFComUtils.h"
#include "qvdNFComBench.h"
#include "qvdTestHelpers.h"

namespace {

using namespace qvd::nfcom;

std::string Entre(const std::string& aText, const std::string& aOpen, const std::string& aClose) {
  const size_t a = aText.find(aOpen);
  const size_t b = a == std::string::npos ? a : aText.find(aClose, a + aOpen.size());
  return a == std::string::npos || b == std::string::npos
             ? std::string()
             : aText.substr(a + aOpen.size(), b - a - aOpen.size());
}

int Paginas(const std::string& aPdf) {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(("pdfinfo '" + aPdf + "'").c_str(), "r"), ::pclose);
  char line[256];
  int pages = 0;
  while (pipe && std::fgets(line, sizeof line, pipe.get()))
    std::sscanf(line, "Pages: %d", &pages);
  return pages;
}

struct TEnvironment {
  qvd::TqvdTempDir App;
  std::unique_ptr<TqvdNFCom> NFCom;
  std::map<int, int> PaginasDanfe; // items -> pages of its DANFE-COM

  std::map<std::pair<int, int>, std::string> Autorizados; // (items, which) -> recipient XML

  TEnvironment() {
    NFCom = qvd::bench::MakeIssuer(App.Path());
    NFCom->GetDANFEComSettings()->SetModeloRetrato(std::string(QVD_BINARY_DIR) +
                                                   "/bin/Templates/Vm10/DanfeCom/retrato.rtm");
  }
  /// The sample with its item repeated until it holds aItems items, signed by the component (QR-code
  /// supplement included) and joined by the component with an authorisation written as the authority writes
  /// it: the recipient XML a host keeps and prints. aWhich tells apart documents that differ in a note: a
  /// host prints one document after another, never the same text again and again.
  const std::string& Autorizado(int aItems, int aWhich = 0) {
    std::string& xml = Autorizados[{aItems, aWhich}];
    if (!xml.empty())
      return xml;
    std::string info = qvd::bench::SampleInfNFCom(aItems);
    info.replace(info.find("Informacao 1"), 12, "Informacao " + std::to_string(aWhich + 1));
    const std::string assinado = NFCom->AssinarNFCom(info);
    const std::string nfcom = GetValueTagCompleta("NFCom", assinado);
    const std::string chave = Entre(nfcom, "Id=\"NFCom", "\"");
    const std::string& ns = qvd::bench::cNamespace;
    const std::string envio =
        "<enviNFCom xmlns=\"" + ns + "\" versao=\"1.00\"><idLote>1</idLote>" + nfcom + "</enviNFCom>";
    const std::string resposta =
        "<retNFCom xmlns=\"" + ns +
        "\" versao=\"1.00\"><tpAmb>2</tpAmb><cUF>41</cUF><verAplic>1.0</verAplic>"
        "<cStat>100</cStat><xMotivo>Autorizado o uso da NFCom</xMotivo><protNFCom versao=\"1.00\">"
        "<infProt Id=\"ID341250000000001\"><tpAmb>2</tpAmb><verAplic>1.0</verAplic><chNFCom>" +
        chave +
        "</chNFCom><dhRecbto>2025-03-06T09:49:10-03:00</dhRecbto><nProt>341250000000001</nProt><digVal>" +
        Entre(nfcom, "<DigestValue>", "</DigestValue>") +
        "</digVal><cStat>100</cStat><xMotivo>Autorizado o uso da NFCom</xMotivo></infProt></protNFCom>"
        "</retNFCom>";
    xml = NFCom->GerarXMLDestinatarioNFCom(chave, envio, resposta, "");
    if (xml.find("<nfcomProc") == std::string::npos || xml.find("<qrCodNFCom>") == std::string::npos)
      throw std::runtime_error("no recipient XML: " + xml.substr(0, 300));
    return xml;
  }
  int Paginas(int aItems) {
    auto it = PaginasDanfe.find(aItems);
    if (it != PaginasDanfe.end())
      return it->second;
    const std::string pdf = App.Path() + "contagem.pdf";
    NFCom->ExportarNFCom(Autorizado(aItems), "", fePDF, pdf);
    return PaginasDanfe[aItems] = ::Paginas(pdf);
  }
};

TEnvironment& Environment() {
  static TEnvironment environment;
  return environment;
}

void BM_DanfeComPdf(benchmark::State& aState) {
  TEnvironment& env = Environment();
  const int items = static_cast<int>(aState.range(0));
  const std::string* xml[] = {&env.Autorizado(items, 0), &env.Autorizado(items, 1)};
  const std::string pdf = env.App.Path() + "danfe.pdf";
  size_t run = 0;
  for (auto _ : aState)
    env.NFCom->ExportarNFCom(*xml[run++ % 2], "", fePDF, pdf);
  const int pages = env.Paginas(items);
  aState.counters["pages"] = pages;
  aState.counters["pages_per_second"] =
      benchmark::Counter(static_cast<double>(pages * aState.iterations()), benchmark::Counter::kIsRate);
  aState.SetLabel(std::to_string(items) + " items, " + std::to_string(xml[0]->size()) + " bytes");
}
BENCHMARK(BM_DanfeComPdf)->Arg(1)->Arg(900)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same call with a template that prints one field once: what is left is the component's part (print data
// from the XML, the hand-over to the engine) and the engine reading the data sources back.
void BM_DanfeComCarga(benchmark::State& aState) {
  TEnvironment& env = Environment();
  const int items = static_cast<int>(aState.range(0));
  const std::string* xml[] = {&env.Autorizado(items, 0), &env.Autorizado(items, 1)};
  const std::string rtm = env.App.Path() + "carga.rtm";
  std::ofstream(rtm) << R"(<report name="Carga" pipeline="nfcomProc"><page paper="A4"/>)"
                        R"(<detail height="5"><field x="0" y="0" width="50" height="5" pipeline="nfcomProc" )"
                        R"(field="nNF_ide"/></detail></report>)";
  const std::string pdf = env.App.Path() + "carga.pdf";
  size_t run = 0;
  for (auto _ : aState)
    env.NFCom->ExportarNFCom(*xml[run++ % 2], rtm, fePDF, pdf);
  aState.SetLabel(std::to_string(items) + " items, one field printed");
}
BENCHMARK(BM_DanfeComCarga)->Arg(1)->Arg(900)->Unit(benchmark::kMillisecond)->UseRealTime();

// The engine's sample report: 20 rows make one page, then 43 rows a page.
std::unique_ptr<qvd::TqvdDataSourceList> Tabela(int aRows) {
  auto list = std::make_unique<qvd::TqvdDataSourceList>();
  auto nota = std::make_unique<qvd::TqvdDataSet>("Nota");
  for (const char* f : {"Emitente", "Numero", "dhEmi", "vTotal", "infCpl"})
    nota->AddField(f);
  nota->CreateDataSet();
  nota->Append();
  nota->FieldByName("Emitente").SetAsString("Empresa Teste Ltda");
  nota->FieldByName("Numero").SetAsString("123");
  nota->FieldByName("dhEmi").SetAsString("2025-03-06T09:48:58-03:00");
  nota->FieldByName("vTotal").SetAsString("111,54");
  nota->Post();
  auto itens = std::make_unique<qvd::TqvdDataSet>("Itens");
  for (const char* f : {"nItem", "xProd", "vProd"})
    itens->AddField(f);
  itens->CreateDataSet();
  for (int i = 1; i <= aRows; ++i) {
    itens->Append();
    itens->FieldByName("nItem").SetAsString(std::to_string(i));
    itens->FieldByName("xProd").SetAsString("teste");
    itens->FieldByName("vProd").SetAsString("1234,10");
    itens->Post();
  }
  list->Add(std::move(nota));
  list->Add(std::move(itens));
  return list;
}

// The plain table with as many pages as the DANFE-COM of aState.range(0) items.
void BM_TabelaSimplesPdf(benchmark::State& aState) {
  TEnvironment& env = Environment();
  const int pages = env.Paginas(static_cast<int>(aState.range(0)));
  const int rows = pages <= 1 ? 20 : 43 * (pages - 1);
  const std::string pdf = env.App.Path() + "tabela.pdf";
  qvd::TqvdCustomGovPrint print;
  print.SetArquivoRtm(QVD_SOURCE_DIR "/tests/lib/engine/data/NotaAmostra.rtm");
  for (auto _ : aState) {
    aState.PauseTiming();
    print.SetDataSources(Tabela(rows));
    print.SetSalvarComo(pdf);
    aState.ResumeTiming();
    print.Exportar();
  }
  const int printed = Paginas(pdf);
  aState.counters["pages"] = printed;
  aState.counters["pages_per_second"] =
      benchmark::Counter(static_cast<double>(printed * aState.iterations()), benchmark::Counter::kIsRate);
  aState.SetLabel("as the DANFE-COM of " + std::to_string(aState.range(0)) + " items");
}
BENCHMARK(BM_TabelaSimplesPdf)->Arg(1)->Arg(900)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
