// PDF export of the sample report: template load, layout over the data and the PDF file, as one run does.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "qvd/engine/qvdPrintRB.h"

namespace {

using namespace qvd;

// Builds the report's input in memory: one header row in Nota and aItems rows in Itens, with every
// value stored as text. The caller owns the returned list.
std::unique_ptr<TqvdDataSourceList> Data(int aItems) {
  auto list = std::make_unique<TqvdDataSourceList>();
  auto nota = std::make_unique<TqvdDataSet>("Nota");
  for (const char* f : {"Emitente", "Numero", "dhEmi", "vTotal", "infCpl"})
    nota->AddField(f);
  nota->CreateDataSet();
  nota->Append();
  nota->FieldByName("Emitente").SetAsString("Telecomunicações Ágil & Cia");
  nota->FieldByName("Numero").SetAsString("000.123.456");
  nota->FieldByName("dhEmi").SetAsString("2024-01-31T13:45:00-03:00");
  nota->FieldByName("vTotal").SetAsString("1234567,89");
  nota->FieldByName("infCpl").SetAsString("Informações complementares do documento de amostra.");
  nota->Post();
  auto itens = std::make_unique<TqvdDataSet>("Itens");
  for (const char* f : {"nItem", "xProd", "vProd"})
    itens->AddField(f);
  itens->CreateDataSet();
  for (int i = 1; i <= aItems; ++i) {
    itens->Append();
    itens->FieldByName("nItem").SetAsString(std::to_string(i));
    itens->FieldByName("xProd").SetAsString("Serviço de comunicação multimídia nº " + std::to_string(i));
    // The amount is text with a decimal comma, so row 1 holds "20001,5" and row 2107 holds
    // "22107,5".
    itens->FieldByName("vProd").SetAsString(std::to_string(20000 + i) + ",5");
    itens->Post();
  }
  // The order matters: ExportPdf takes Items(0) as Nota and Items(1) as Itens when it counts the
  // pages.
  list->Add(std::move(nota));
  list->Add(std::move(itens));
  return list;
}

// 43 rows fit on a page: 20 rows make one page, 2107 rows 49 full pages and the summary on the 50th.
void ExportPdf(benchmark::State& aState) {
  const int items = static_cast<int>(aState.range(0));
  const std::string out = (std::filesystem::temp_directory_path() / "qvd-report-bench.pdf").string();
  TqvdCustomGovPrint print;
  print.SetArquivoRtm(QVD_SOURCE_DIR "/tests/lib/engine/data/NotaAmostra.rtm");
  print.SetParams(
      "Barcode=https://example.invalid/qrcode?chNFCom=43240112345678000190620010000000011000000017");
  size_t pages = 0;
  for (auto _ : aState) {
    // Each iteration gets a freshly built list, and building it stays off the clock, so the time
    // measured is that of Exportar.
    aState.PauseTiming();
    print.SetDataSources(Data(items));
    print.SetSalvarComo(out);
    aState.ResumeTiming();
    print.Exportar();
  }
  {
    // The page count comes from a second, untimed layout of the same template over equal data,
    // because the loop keeps nothing from Exportar to count.
    TqvdReport report;
    report.LoadFromFile(print.ArquivoRtm());
    auto data = Data(items);
    TqvdReportRun run;
    run.Pipelines = {{"Nota", data->Items(0)->DataSet()}, {"Itens", data->Items(1)->DataSet()}};
    run.Images = report.Images();
    run.Page = report.PrinterSetup.Page;
    pages = LayoutReport(report.Template(), run).Pages.size();
  }
  // Every iteration exports to the same name, so one removal after the loop is enough.
  std::filesystem::remove(out);
  aState.counters["pages"] = static_cast<double>(pages);
  // Total pages over all iterations, divided by the elapsed time: 10 iterations of 50 pages in 2
  // seconds give 250.
  aState.counters["pages_per_second"] =
      benchmark::Counter(static_cast<double>(pages * aState.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(ExportPdf)->Arg(20)->Arg(2107)->Unit(benchmark::kMillisecond);

} // namespace
