// The DANFE-COM as PDF through the component, as a host exports a stored recipient XML (the document signed
// by the component and joined with its authorisation): print data from the XML, the data-source JSON, the
// report engine with the portrait template; for the sample and for a document of 900 items. Beside it the
// report engine's plain-table export of the same number of pages, in the same run.
//
// What a host sees is measured too: a fresh qvd-host process that creates the control Fiscora by name and
// exports the 900-item document (BM_DanfeComHost), against a fresh process that writes the same number of
// pages of plain text with cairo and pango (BM_CairoPangoTexto, this program started again in that role) and
// against the same writer inside this process (BM_CairoPangoTextoNoProcesso). Goal: at least 50 pages a
// second, and at least 0.3 times the plain text.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cairo-pdf.h>
#include <pango/pangocairo.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <vector>

#include "TqvdTempDir.h"
#include "qvd/engine/qvdPrintRB.h"
#include "qvd/nfcom/qvdNFCom.h"
#include "qvd/nfcom/qvdNFComUtils.h"
#include "qvdNFComBench.h"
#include "qvdTestHelpers.h"

extern char** environ;

namespace {

using namespace qvd::nfcom;

// aPaginas pages of plain text, as full as a page of items, written to aPdf with cairo and pango.
bool TextoSimples(int aPaginas, const char* aPdf) {
  constexpr double cLargura = 595.28, cAltura = 841.89; // A4 in points
  cairo_surface_t* surface = cairo_pdf_surface_create(aPdf, cLargura, cAltura);
  cairo_t* cr = cairo_create(surface);
  PangoLayout* layout = pango_cairo_create_layout(cr);
  PangoFontDescription* font = pango_font_description_from_string("DejaVu Sans 7");
  pango_layout_set_font_description(layout, font);
  pango_layout_set_width(layout, static_cast<int>((cLargura - 28) * PANGO_SCALE));
  int item = 1;
  for (int pagina = 0; pagina < aPaginas; ++pagina) {
    // A page of the DANFE-COM holds about 65 item lines of a dozen columns.
    std::string texto;
    for (int linha = 0; linha < 65; ++linha, ++item)
      texto += std::to_string(item) + "  0123456789  Servico de telecomunicacoes " + std::to_string(item) +
               "  UN  1,0000  1.234,10  1.234,10  0,00  0,00  18,00  222,14  0,00\n";
    cairo_move_to(cr, 14, 14);
    pango_layout_set_text(layout, texto.c_str(), -1);
    pango_cairo_show_layout(cr, layout);
    cairo_show_page(cr);
  }
  pango_font_description_free(font);
  g_object_unref(layout);
  cairo_destroy(cr);
  cairo_surface_finish(surface);
  const bool ok = cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(surface);
  return ok;
}

// This program in the role of the plain-text writer: QVD_BENCH_TEXTO_PAGINAS=N makes it write N pages to
// QVD_BENCH_TEXTO_PDF and end, before any benchmark starts.
const bool cTextoSimples = [] {
  const char* paginas = std::getenv("QVD_BENCH_TEXTO_PAGINAS");
  const char* pdf = std::getenv("QVD_BENCH_TEXTO_PDF");
  if (!paginas || !pdf)
    return false;
  std::_Exit(TextoSimples(std::atoi(paginas), pdf) ? 0 : 1);
}();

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

// ---- a fresh host process against a fresh plain-text writer

// Starts the program with aEnv added to the environment, its output discarded; true when it ends with 0.
bool Executa(const std::vector<std::string>& aArgs, const std::vector<std::string>& aEnv = {}) {
  std::vector<char*> argv;
  for (const std::string& a : aArgs)
    argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp(aEnv.size());
  for (size_t i = 0; i < aEnv.size(); ++i)
    envp[i] = const_cast<char*>(aEnv[i].c_str());
  for (char** e = environ; *e; ++e)
    envp.push_back(*e);
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  return rc == 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The control's libraries registered in the engine's registry, the 900-item recipient XML stored as a host
// stores it, and the script of a host that exports it.
struct THost {
  std::string Script, Pdf;
  int Paginas = 0;
  THost() {
    TEnvironment& env = Environment(); // registers the engine library in a registry of its own
    for (const char* library : {QVD_FISCODATA_PATH, QVD_FISCORA_PATH})
      if (!Executa({QVD_HOST_PATH, "--register", library}))
        throw std::runtime_error(std::string("cannot register ") + library);
    const std::string pasta = env.App.Path() + "host/";
    std::filesystem::create_directories(pasta);
    const std::string xml = pasta + "nfcom900-procNFCom.xml";
    std::ofstream(xml, std::ios::binary) << env.Autorizado(900);
    Pdf = pasta + "danfe900.pdf";
    Script = pasta + "exportar.qvd";
    std::ofstream script(Script, std::ios::binary);
    script << "nf = create Fiscora.qvdFiscora\nnf.DiagnosticMode = false\n";
    for (const char* folder :
         {"DiretorioLogErro", "DiretorioLog", "DiretorioTemporario", "DiretorioXmlDestinatario"})
      script << "nf." << folder << " = \"" << pasta << folder << "/\"\n";
    script << "nf.DiretorioEsquemas = \"" << QVD_BINARY_DIR << "/bin/Esquemas/\"\n"
           << "nf.ModeloRetrato = \"" << QVD_BINARY_DIR << "/bin/Templates/Vm10/DanfeCom/retrato.rtm\"\n"
           << "call nf.ExportarNFCom(@" << xml << ", \"\", 1, \"" << Pdf << "\")\n";
    script.close();
    Paginas = env.Paginas(900);
  }
  static const THost& Shared() {
    static THost host;
    return host;
  }
};

void PaginasPorSegundo(benchmark::State& aState, int aPaginas) {
  aState.counters["pages"] = aPaginas;
  aState.counters["pages_per_second"] =
      benchmark::Counter(static_cast<double>(aPaginas * aState.iterations()), benchmark::Counter::kIsRate);
}

void BM_DanfeComHost(benchmark::State& aState) {
  const THost& host = THost::Shared();
  for (auto _ : aState)
    if (!Executa({QVD_HOST_PATH, host.Script}))
      aState.SkipWithError("qvd-host failed");
  if (Paginas(host.Pdf) != host.Paginas)
    aState.SkipWithError("the host's PDF has another page count");
  PaginasPorSegundo(aState, host.Paginas);
  aState.SetLabel("fresh qvd-host, Fiscora by name, 900 items");
}
BENCHMARK(BM_DanfeComHost)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

void BM_CairoPangoTexto(benchmark::State& aState) {
  const THost& host = THost::Shared();
  const std::string pdf = Environment().App.Path() + "texto.pdf";
  const std::vector<std::string> env = {"QVD_BENCH_TEXTO_PAGINAS=" + std::to_string(host.Paginas),
                                        "QVD_BENCH_TEXTO_PDF=" + pdf};
  char self[4096];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  const std::string programa(self, n > 0 ? static_cast<size_t>(n) : 0);
  for (auto _ : aState)
    if (!Executa({programa}, env))
      aState.SkipWithError("the plain-text writer failed");
  if (Paginas(pdf) != host.Paginas)
    aState.SkipWithError("the plain text has another page count");
  PaginasPorSegundo(aState, host.Paginas);
  aState.SetLabel("fresh process, cairo + pango plain text, as many pages");
}
BENCHMARK(BM_CairoPangoTexto)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

// The same writer in this process, its fonts already found: the plain text without a process's start.
void BM_CairoPangoTextoNoProcesso(benchmark::State& aState) {
  const THost& host = THost::Shared();
  const std::string pdf = Environment().App.Path() + "texto-aqui.pdf";
  for (auto _ : aState)
    if (!TextoSimples(host.Paginas, pdf.c_str()))
      aState.SkipWithError("the plain-text writer failed");
  PaginasPorSegundo(aState, host.Paginas);
  aState.SetLabel("cairo + pango plain text in this process, as many pages");
}
BENCHMARK(BM_CairoPangoTextoNoProcesso)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

} // namespace
