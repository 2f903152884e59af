// The DANFE-COM as PDF through the component (print data from the recipient XML, the data-source JSON, the
// report engine with the portrait template), for the sample and for a document of 900 items; beside it the
// report engine's plain-table export of the same number of pages, in the same run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>

#include "TqvdTempDir.h"
#include "qvd/engine/qvdPrintRB.h"
#include "qvd/foundation/qvdPaths.h"
#include "qvd/nfcom/qvdNFCom.h"
#include "qvdFiscogovBench.h"
#include "qvdTestHelpers.h"

namespace {

using namespace qvd::nfcom;

/// The sample with its item repeated until it holds aItems items.
std::string Documento(int aItems) {
  return qvd::bench::RepeatItem(qvd::bench::Sample(), aItems);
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

  TEnvironment() {
    qvd::bench::RegisterFiscogov();
    qvd::SetAppDirForTesting(App.Path());
    NFCom = std::make_unique<TqvdNFCom>();
    NFCom->SetDiretorioEsquemas(std::string(QVD_BINARY_DIR) + "/bin/Esquemas/");
    NFCom->SetDiagnosticMode(false);
    NFCom->SetAtualizarArquivoServidores(false);
    NFCom->GetDANFEComSettings()->SetModeloRetrato(std::string(QVD_BINARY_DIR) +
                                                   "/bin/Templates/Vm10/DanfeCom/retrato.rtm");
  }
  int Paginas(int aItems) {
    auto it = PaginasDanfe.find(aItems);
    if (it != PaginasDanfe.end())
      return it->second;
    const std::string pdf = App.Path() + "contagem.pdf";
    NFCom->ExportarNFCom(Documento(aItems), "", fePDF, pdf);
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
  const std::string xml = Documento(items);
  const std::string pdf = env.App.Path() + "danfe.pdf";
  for (auto _ : aState)
    env.NFCom->ExportarNFCom(xml, "", fePDF, pdf);
  const int pages = env.Paginas(items);
  aState.counters["pages"] = pages;
  aState.counters["pages_per_second"] =
      benchmark::Counter(static_cast<double>(pages * aState.iterations()), benchmark::Counter::kIsRate);
  aState.SetLabel(std::to_string(items) + " items");
}
BENCHMARK(BM_DanfeComPdf)->Arg(1)->Arg(900)->Unit(benchmark::kMillisecond)->UseRealTime();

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
