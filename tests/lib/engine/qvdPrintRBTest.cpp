/*
 * Drives TqvdCustomGovPrint from template and data to finished output, then examines the PDF,
 * HTML, text or print job from outside. PDF checks pass the file to command line tools through
 * Shell, so pdfinfo, pdftotext, pdftoppm, zbarimg and xmllint must be on the path. The fixture
 * supplies spooler, template and data before a test body starts. A run releases its data sources
 * whether it succeeds or throws, so a test that runs the same object again first calls
 * SetDataSources. Local TProbe subclasses open up inner steps that the public calls hide.
 */
#include "qvd/engine/qvdPrintRB.h"
#include "qvd/foundation/qvdSerializer2.h"
#include "TqvdTempDir.h"
#include "qvdTestHelpers.h"

#include <gtest/gtest.h>

#include <cairo.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace qvd {
namespace {

namespace fs = std::filesystem;

const std::string cSample = QVD_SOURCE_DIR "/tests/lib/engine/data/NotaAmostra.rtm";
// Travels as the value of a "Barcode=" parameter although it holds "=" and "&" itself, so the
// parameter must be split at its first "=" for the decoded text to match.
const std::string cQrText = "https://dfe-portal.svrs.rs.gov.br/NFCom/"
                            "QRCode?chNFCom=43240112345678000190620010000000011000000017&tpAmb=2";

// Returns what the command writes to standard output; error output is not captured. If the pipe
// can't be opened the result is empty and aStatus is left as it was, which is why callers start it
// at -1. The command goes through the shell, so callers put paths in single quotes.
std::string Shell(const std::string& aCommand, int* aStatus = nullptr) {
  std::string output;
  FILE* pipe = popen(aCommand.c_str(), "r");
  if (!pipe)
    return output;
  std::array<char, 4096> buffer;
  // Reads until fread returns 0 and appends by count, so short reads and zero bytes are kept. The
  // pipe is drained before pclose so that the child can finish writing.
  while (size_t n = fread(buffer.data(), 1, buffer.size(), pipe))
    output.append(buffer.data(), n);
  const int status = pclose(pipe);
  // The exit code has a meaning only after a normal exit; a child ended by a signal is reported as
  // -1.
  if (aStatus)
    *aStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return output;
}

void WritePng(const fs::path& aFile) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 40, 40);
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgb(cr, 0.1, 0.3, 0.8);
  cairo_paint(cr);
  cairo_destroy(cr);
  cairo_surface_write_to_png(surface, aFile.c_str());
  cairo_surface_destroy(surface);
}

// The sample's data: one "Nota" header row and 60 "Itens" rows, rebuilt from JSON like a host's.
std::unique_ptr<TqvdDataSourceList> SampleData(int aItems = 60) {
  TqvdDataSourceList list;
  auto nota = std::make_unique<TqvdDataSet>("Nota");
  for (const char* f : {"Emitente", "Numero", "dhEmi", "vTotal", "infCpl"})
    nota->AddField(f, TqvdFieldType::ftString, 0);
  nota->CreateDataSet();
  nota->Append();
  // The ampersand and angle brackets here, and the script tag and quotes in infCpl, must show
  // literally in the PDF and come out escaped in HTML.
  nota->FieldByName("Emitente").SetAsString("Telecomunicações Ágil & Cia <Ltda>");
  nota->FieldByName("Numero").SetAsString("000.123.456");
  // The PDF test expects this as "31/01/2024 13:45": the local time is kept, and seconds and
  // offset are dropped.
  nota->FieldByName("dhEmi").SetAsString("2024-01-31T13:45:00-03:00");
  // Text with a decimal comma and no grouping; the report turns it into "1.234.567,89".
  nota->FieldByName("vTotal").SetAsString("1234567,89");
  nota->FieldByName("infCpl").SetAsString(
      "Informações complementares: <script>alert(1)</script> \"aspas\" e a/b");
  nota->Post();
  auto itens = std::make_unique<TqvdDataSet>("Itens");
  for (const char* f : {"nItem", "xProd", "vProd"})
    itens->AddField(f, TqvdFieldType::ftString, 0);
  itens->CreateDataSet();
  for (int i = 1; i <= aItems; ++i) {
    itens->Append();
    itens->FieldByName("nItem").SetAsString(std::to_string(i));
    itens->FieldByName("xProd").SetAsString("Serviço de comunicação multimídia nº " + std::to_string(i) +
                                            " – plano ÇÃÔ ê ú");
    // Row 1 holds "20001,5" and prints as "20.001,50"; row 60 holds "20060,5" and prints as
    // "20.060,50". The tests look for these two to prove that the first and last rows arrive.
    itens->FieldByName("vProd").SetAsString(std::to_string(20000 + i) + ",5");
    itens->Post();
  }
  list.Add(std::move(nota));
  list.Add(std::move(itens));
  // The sets built above die with the local list; the caller owns new ones made from the JSON
  // text.
  return JsonToDataSources(DataSourcesToJson(list.Sources()));
}

// Stands in for the print system: offers a fixed choice of printers and papers and records what
// PrintFile receives, so tests can inspect a job without a printer.
class TFakeSpooler : public TqvdPrintSpooler {
public:
  std::vector<std::string> Installed = {"Laser", "Matricial"};
  std::vector<std::string> Papers = {"iso_a4_210x297mm", "na_letter_8.5x11in", "Formulario Continuo"};
  struct TJob {
    std::string Printer, Title, PaperName;
    int32_t Copies;
    TqvdImprimirFrenteVerso Duplex;
    std::string Pdf;
  };
  std::vector<TJob> Jobs;
  // Name of the printer whose papers were last requested, proving that the lookup concerns the
  // chosen printer.
  std::string PapersAskedFor;

  std::vector<std::string> Printers() override { return Installed; }
  std::vector<std::string> PaperNames(const std::string& aPrinter) override {
    PapersAskedFor = aPrinter;
    return Papers;
  }
  void PrintFile(const std::string& aPrinter, const std::string& aPdfFile, const std::string& aTitle,
                 int32_t aCopies, const std::string& aPaperName, TqvdImprimirFrenteVerso aDuplex) override {
    // Reads the PDF during the call, so later checks don't depend on the file still existing after
    // the run.
    Jobs.push_back({aPrinter, aTitle, aPaperName, aCopies, aDuplex, ReadTestFile(aPdfFile)});
  }
};

class TqvdPrintRBTest : public ::testing::Test {
protected:
  void SetUp() override {
    // Shared between the fixture and FPrint, so the recorded jobs can be read after the run.
    FSpooler = std::make_shared<TFakeSpooler>();
    FPrint.SetSpooler(FSpooler);
    FPrint.SetArquivoRtm(cSample);
    FPrint.SetDataSources(SampleData());
  }
  // Must stay declared before FDir, which is initialised from it. Being destroyed after FPrint, it
  // also outlives the object that writes into the folder.
  TqvdTempDir FTemp;
  fs::path FDir = FTemp.Path();
  std::shared_ptr<TFakeSpooler> FSpooler;
  TqvdCustomGovPrint FPrint;
};

TEST_F(TqvdPrintRBTest, SampleExportsToPdfWithTwoPagesValuesAndQRCode) {
  WritePng(FDir / "logo.png");
  FPrint.SetLogotipoEmitente((FDir / "logo.png").string());
  FPrint.SetParams("Barcode=" + cQrText + "\r\n");
  // Neither the folder "saida" nor the extension fits yet: the export creates the folder and
  // replaces ".qualquer" with ".pdf", then stores the final name back in SalvarComo.
  FPrint.SetSalvarComo((FDir / "saida" / "nota.qualquer").string());
  FPrint.Exportar();

  const fs::path pdf = FDir / "saida" / "nota.pdf";
  EXPECT_EQ(FPrint.GetSalvarComo(), pdf.string());
  ASSERT_TRUE(fs::exists(pdf));
  EXPECT_NE(Shell("pdfinfo '" + pdf.string() + "'").find("Pages:           2"), std::string::npos);
  // The final "-" sends the text to standard output, where Shell collects it; -layout keeps the
  // columns of a row together on a line.
  const std::string text = Shell("pdftotext -layout '" + pdf.string() + "' -");
  for (const char* expected :
       {"NOTA DE AMOSTRA – SERVIÇOS", "Telecomunicações Ágil & Cia <Ltda>", "Número: 000.123.456",
        "Emissão: 31/01/2024 13:45", "Página 1 de 2", "Página 2 de 2", "1.234.567,89", "20.001,50",
        "20.060,50", "Serviço de comunicação multimídia nº 60 – plano ÇÃÔ ê ú", "<script>alert(1)</script>"})
    EXPECT_NE(text.find(expected), std::string::npos) << expected;

  // The QR code sits in the summary on page 2: rasterise it and decode it.
  Shell("pdftoppm -r 150 -png '" + pdf.string() + "' '" + (FDir / "page").string() + "'");
  ASSERT_TRUE(fs::exists(FDir / "page-1.png"));
  int status = -1;
  const std::string decoded = Shell("zbarimg -q --nodbus '" + (FDir / "page-2.png").string() + "'", &status);
  EXPECT_EQ(status, 0);
  // zbarimg puts the symbology name before the content and ends it with a newline.
  EXPECT_EQ(decoded, "QR-Code:" + cQrText + "\n");
  // Exit code 4 is how zbarimg reports that it found no barcode, as opposed to failing to read the
  // image.
  Shell("zbarimg -q --nodbus '" + (FDir / "page-1.png").string() + "'", &status);
  EXPECT_EQ(status, 4) << "page 1 holds no QR code";
  // Setting this variable to a file name keeps a rendering of page 1 for viewing after the
  // temporary folder is gone.
  if (const char* keep = std::getenv("QVD_KEEP_REPORT_PNG"))
    fs::copy_file(FDir / "page-1.png", keep, fs::copy_options::overwrite_existing);

  // A run consumes its data.
  EXPECT_EQ(FPrint.GetDataSources(), nullptr);
  EXPECT_TRUE(FPrint.Pipelines().empty());
}

TEST_F(TqvdPrintRBTest, HtmlEscapesValuesAndKeepsEveryExportsImages) {
  WritePng(FDir / "logo.png");
  FPrint.SetLogotipoEmitente((FDir / "logo.png").string());
  FPrint.SetParams("Barcode=" + cQrText);
  // Format 2 is HTML, so the ".pdf" given next is replaced and the result is "a.html".
  FPrint.SetFormatoExportacao(2);
  FPrint.SetSalvarComo((FDir / "a.pdf").string());
  FPrint.Exportar();
  EXPECT_EQ(FPrint.GetSalvarComo(), (FDir / "a.html").string());
  FPrint.SetDataSources(SampleData(3));
  FPrint.SetSalvarComo((FDir / "a.html").string());
  FPrint.Exportar(); // the same name again: its pictures must not replace the first export's

  const std::string html = ReadTestFile(FDir / "a.html");
  EXPECT_NE(html.find("&lt;script&gt;alert(1)&lt;/script&gt; &quot;aspas&quot;"), std::string::npos);
  EXPECT_EQ(html.find("<script>"), std::string::npos);
  EXPECT_NE(html.find("Telecomunicações Ágil &amp; Cia &lt;Ltda&gt;"), std::string::npos);
  EXPECT_NE(html.find("1.234.567,89"), std::string::npos);
  size_t images = 0;
  for (const auto& entry : fs::directory_iterator(FDir / "img")) {
    ++images;
    EXPECT_EQ(entry.path().extension(), ".png");
  }
  EXPECT_NE(html.find("src=\"img/a-"), std::string::npos);
  // Two exports with two pictures each give 4 files; had the second export reused the first one's
  // names, there would be 2.
  EXPECT_EQ(images, 4u) << "logo and QR code of each of the two exports";
  int status = -1;
  std::string qrFile;
  // The picture names aren't known in advance, so the QR code is found by decoding each file; the
  // plain logo yields no match.
  for (const auto& entry : fs::directory_iterator(FDir / "img"))
    if (Shell("zbarimg -q --nodbus '" + entry.path().string() + "'", &status) == "QR-Code:" + cQrText + "\n")
      qrFile = entry.path().string();
  EXPECT_FALSE(qrFile.empty());
}

TEST_F(TqvdPrintRBTest, TextExportHoldsTheValues) {
  FPrint.SetFormatoExportacao(3);
  FPrint.SetSalvarComo((FDir / "nota").string());
  FPrint.Exportar();
  const std::string text = ReadTestFile(FDir / "nota.txt");
  for (const char* expected : {"NOTA DE AMOSTRA – SERVIÇOS", "1.234.567,89", "Página 2 de 2",
                               "Serviço de comunicação multimídia nº 60 – plano ÇÃÔ ê ú", "20.060,50"})
    EXPECT_NE(text.find(expected), std::string::npos) << expected;
  // Pages of the text export are separated by a form feed.
  EXPECT_NE(text.find('\f'), std::string::npos);
}

TEST_F(TqvdPrintRBTest, SettingsAndExportErrors) {
  // One wrong setting and the exact message it must produce. Arrange spoils a configuration that
  // the loop has just restored.
  struct TCase {
    std::function<void(TqvdCustomGovPrint&)> Arrange;
    std::string Message;
  };
  const std::vector<TCase> cases = {
      {[](auto& p) { p.SetDataSources(nullptr); }, "A propriedade DataSources está vazia"},
      {[](auto& p) { p.SetDataSources(std::make_unique<TqvdDataSourceList>()); },
       "A propriedade DataSources está vazia"},
      {[](auto& p) { p.SetArquivoRtm("/nao/existe.rtm"); },
       "Arquivo RTM \"/nao/existe.rtm\" não foi encontrado."},
      {[](auto& p) { p.SetSalvarComo("   "); }, "Arquivo de saída da exportação não foi informado."},
      {[this](auto& p) {
         // A usable output name is needed here, or the error about the missing name could come
         // before the one about the format.
         p.SetSalvarComo((FDir / "x").string());
         p.SetFormatoExportacao(4);
       },
       "Formato de exportação 4 inválido: use 1 (PDF), 2 (HTML) ou 3 (TXT)."},
  };
  for (const auto& c : cases) {
    // Restores format, template and data before each case, because the previous case changed one
    // of them and its run released the data.
    FPrint.SetFormatoExportacao(1);
    FPrint.SetArquivoRtm(cSample);
    FPrint.SetDataSources(SampleData(1));
    c.Arrange(FPrint);
    try {
      FPrint.Exportar();
      // Records the failure without leaving the function, so the remaining cases still run.
      ADD_FAILURE() << c.Message;
    } catch (const EqvdPrintRBException& e) {
      EXPECT_EQ(e.Message(), c.Message);
    }
  }
  EXPECT_FALSE(fs::exists(FDir / "x.pdf"));
  EXPECT_EQ(FPrint.GetDataSources(), nullptr) << "a failed run still releases its data";
}

// Names are compared without regard to case and made unique by counting up a trailing number.
// "dados" clashes with "Dados", and "dados1" with "Dados1", so it becomes "dados2"; the second
// "NF1" becomes "NF2" and the second "NF9" becomes "NF10".
TEST_F(TqvdPrintRBTest, PipelinesGetUniqueNames) {
  auto list = std::make_unique<TqvdDataSourceList>();
  for (const char* name : {"Dados", "Dados", "dados", "NF1", "NF1", "NF9", "NF9"}) {
    auto ds = std::make_unique<TqvdDataSet>(name);
    ds->AddField("A");
    ds->CreateDataSet();
    list->Add(std::move(ds));
  }
  struct TProbe : TqvdCustomGovPrint {
    std::vector<std::string> Names;
    // Copies the names before calling the base method, since the pipelines are empty once the run
    // data is released. The hook is also reached when the run fails, which this test relies on.
    void ReleaseRunData() override {
      for (const auto& p : Pipelines())
        Names.push_back(p.Name);
      TqvdCustomGovPrint::ReleaseRunData();
    }
  } probe;
  probe.SetArquivoRtm(cSample);
  probe.SetDataSources(std::move(list));
  probe.SetSalvarComo((FDir / "p.pdf").string());
  EXPECT_THROW(probe.Exportar(), EqvdPrintRBException); // the template's "Itens" is not among them
  EXPECT_EQ(probe.Names,
            (std::vector<std::string>{"Dados", "Dados1", "dados2", "NF1", "NF2", "NF9", "NF10"}));
}

TEST_F(TqvdPrintRBTest, PrintGoesToTheSpoolerWithCopiesDuplexAndPaper) {
  FPrint.SetImpressora("Laser");
  FPrint.SetQtdeCopias(2);
  FPrint.SetImprimirFrenteVerso(fvHorizontal);
  // Two levels of parameters: lines split the outer list, and the value of ParamsAvancados is
  // itself a list split by semicolons. The paper name differs in case from the spooler's
  // "Formulario Continuo" and is still accepted, keeping the spelling given here.
  FPrint.SetParams("Outro=1\r\nParamsAvancados=PaperName=formulario continuo;MarginLeft=5;MarginTop=5.5\r\n");
  FPrint.Imprimir();
  ASSERT_EQ(FSpooler->Jobs.size(), 1u);
  const auto& job = FSpooler->Jobs[0];
  EXPECT_EQ(job.Printer, "Laser");
  EXPECT_EQ(job.Copies, 2);
  EXPECT_EQ(job.Duplex, fvHorizontal);
  EXPECT_EQ(job.PaperName, "formulario continuo");
  EXPECT_EQ(job.Title, "Nota de amostra");
  EXPECT_TRUE(job.Pdf.starts_with("%PDF-"));
  EXPECT_EQ(FSpooler->PapersAskedFor, "Laser");
  EXPECT_EQ(FPrint.GetReport().PrinterSetup.Page.MarginLeft, 5);
  EXPECT_EQ(FPrint.GetReport().PrinterSetup.Page.MarginTop, 10) << "5.5 is not a whole number";

  // The first print used up the data, so a second one without new data must be refused.
  try {
    FPrint.Imprimir();
    FAIL();
  } catch (const EqvdPrintRBException& e) {
    EXPECT_EQ(e.Message(), "A propriedade DataSources está vazia");
  }
}

TEST_F(TqvdPrintRBTest, PrintFailuresBecomePrintExceptions) {
  FPrint.SetImpressora("Laser");
  FPrint.SetParams("ParamsAvancados=PaperName=Papel Inexistente");
  // Were the paper exception to escape unconverted, its own handler, placed ahead of the general
  // one, would catch it and fail the test.
  try {
    FPrint.Imprimir();
    FAIL();
  } catch (const EqvdPrintPaperNameException&) {
    FAIL() << "Imprimir reports every failure as EqvdPrintRBException";
  } catch (const EqvdPrintRBException& e) {
    EXPECT_EQ(e.Message(), "O papel \"Papel Inexistente\" não consta na configuração da impressora.");
  }
  EXPECT_EQ(FPrint.GetDataSources(), nullptr);

  // The real CUPS client against a scheduler that is not there: no printers.
  setenv("CUPS_SERVER", "127.0.0.1:9", 1);
  // Gets no SetSpooler call, unlike the fixture's object, so it uses its own default spooler.
  TqvdCustomGovPrint real;
  real.SetArquivoRtm(cSample);
  real.SetDataSources(SampleData(1));
  try {
    real.Imprimir();
    FAIL();
  } catch (const EqvdPrintRBException& e) {
    EXPECT_EQ(e.Message(), "Não há impressora instalada ou spooler de impressão está desativado.");
  }
  // The environment belongs to the whole process, so the setting must not reach later tests.
  unsetenv("CUPS_SERVER");
}

TEST_F(TqvdPrintRBTest, AdvancedParamsPaperMarginsAndPrintFolder) {
  // The using declaration makes the preparation step callable, so its effect on the report can be
  // checked without printing.
  struct TProbe : TqvdCustomGovPrint {
    using TqvdCustomGovPrint::PreparePipelines;
  } probe;
  probe.SetSpooler(FSpooler);
  probe.SetArquivoRtm(cSample);
  probe.SetDataSources(SampleData(1));
  probe.SetParams("ParamsAvancados=PaperName=a5;MarginLeft=5;MarginRight=x;DiretorioImpressao=" +
                  (FDir / "novo" / "pasta").string());
  probe.PreparePipelines();
  const TqvdReport& report = probe.GetReport();
  EXPECT_EQ(report.PrinterSetup.PaperName, "a5");
  EXPECT_EQ(report.PrinterSetup.Page.PaperWidth, 148);
  EXPECT_EQ(report.PrinterSetup.Page.MarginLeft, 5);
  // "x" is not a number, so the right margin stays at 10 while the valid left margin in the same
  // list is applied.
  EXPECT_EQ(report.PrinterSetup.Page.MarginRight, 10);
  // A value without a PDF file name is taken as a folder: it is created, and the file in it is
  // called "Report.pdf".
  EXPECT_EQ(report.TextFileName, (FDir / "novo" / "pasta" / "Report.pdf").string());
  EXPECT_TRUE(fs::is_directory(FDir / "novo" / "pasta"));
  EXPECT_TRUE(report.AllowPrintToFile);

  probe.SetParams("ParamsAvancados=DiretorioImpressao=/x/Saida.PDF;PaperName=Oficío");
  probe.PreparePipelines();
  // A value ending in ".PDF" is taken as the complete file name, whatever the case of the
  // extension.
  EXPECT_EQ(probe.GetReport().TextFileName, "/x/Saida.PDF");
  // The height in millimetres is 14 inches: 14 x 25.4 = 355.6.
  EXPECT_DOUBLE_EQ(probe.GetReport().PrinterSetup.Page.PaperHeight, 355.6);
}

TEST_F(TqvdPrintRBTest, LogoLoadsAndABadOneLeavesNoStalePicture) {
  struct TProbe : TqvdCustomGovPrint {
    using TqvdCustomGovPrint::LoadTemplate;
  } probe;
  probe.SetArquivoRtm(cSample);
  WritePng(FDir / "logo.png");
  probe.SetLogotipoEmitente((FDir / "logo.png").string());
  probe.LoadTemplate();
  // Images are found without regard to case; the next line looks up the same one in lower case.
  ASSERT_NE(probe.GetReport().FindImage("PPIMAGE1"), nullptr);
  EXPECT_NE(probe.GetReport().FindImage("ppimage1")->Picture(), nullptr);

  // The temporary stream closes at the end of the statement, so the content is on disk before
  // LoadTemplate reads it.
  std::ofstream(FDir / "ruim.png") << "not a png";
  probe.SetLogotipoEmitente((FDir / "ruim.png").string());
  probe.LoadTemplate();
  EXPECT_EQ(probe.GetReport().FindImage("ppimage1")->Picture(), nullptr);

  // A JPEG logo (made from a rendered page) loads; a damaged one leaves the image empty, without crashing.
  probe.SetLogotipoEmitente("");
  probe.SetDataSources(SampleData(1));
  FPrint.SetSalvarComo((FDir / "fonte.pdf").string());
  FPrint.Exportar();
  // With -singlefile the page number is left off, giving exactly "logo.jpg".
  Shell("pdftoppm -jpeg -r 10 -f 1 -l 1 -singlefile '" + (FDir / "fonte.pdf").string() + "' '" +
        (FDir / "logo").string() + "'");
  ASSERT_TRUE(fs::exists(FDir / "logo.jpg"));
  probe.SetLogotipoEmitente((FDir / "logo.jpg").string());
  probe.LoadTemplate();
  ASSERT_NE(probe.GetReport().FindImage("ppimage1")->Picture(), nullptr);
  // At 10 dots per inch, more than 50 pixels means a page wider than 5 inches, so the picture has
  // the page's real size.
  EXPECT_GT(probe.GetReport().FindImage("ppimage1")->Picture()->Width(), 50);
  // Begins with JPEG marker bytes and then breaks off. The space after \xE0 also ends the hex
  // escape, keeping the following letters out of it.
  std::ofstream(FDir / "ruim.jpg") << "\xFF\xD8\xFF\xE0 truncated";
  probe.SetLogotipoEmitente((FDir / "ruim.jpg").string());
  probe.LoadTemplate();
  EXPECT_EQ(probe.GetReport().FindImage("ppimage1")->Picture(), nullptr);
  // Replaces the data consumed by the export above; the last export of this test needs it.
  FPrint.SetDataSources(SampleData());

  // Content in no known picture format raises an error naming the file, whereas the damaged PNG
  // and JPEG above merely leave the picture empty.
  std::ofstream(FDir / "ruim.bmp") << "not a picture";
  probe.SetLogotipoEmitente((FDir / "ruim.bmp").string());
  try {
    probe.LoadTemplate();
    FAIL();
  } catch (const EqvdPrintRBException& e) {
    EXPECT_EQ(e.Message(),
              "Não foi possível encontrar o arquivo de logotipo da empresa: " + (FDir / "ruim.bmp").string());
  }

  // A missing logo file is dropped by the settings check: the report prints without it.
  FPrint.SetLogotipoEmitente((FDir / "nao-existe.png").string());
  FPrint.SetSalvarComo((FDir / "semlogo.pdf").string());
  FPrint.Exportar();
  EXPECT_TRUE(fs::exists(FDir / "semlogo.pdf"));
  EXPECT_EQ(FPrint.LogotipoEmitente(), "");
}

TEST_F(TqvdPrintRBTest, PreviewAndDesignerNeedADisplayAndACommand) {
  const char* display = std::getenv("DISPLAY");
  // Copied into a string because the pointer from getenv may not survive the unsetenv that
  // follows.
  const std::string saved = display ? display : "";
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  // pdfinfo itself needs no display, so the exception can be put down to the missing display
  // variables.
  FPrint.SetComandoVisualizador("pdfinfo");
  EXPECT_THROW(FPrint.Visualizar(), EqvdPrintRBException);
  EXPECT_EQ(FPrint.GetDataSources(), nullptr);

  // The display need not exist: the commands used below open no window.
  setenv("DISPLAY", ":99", 1);
  FPrint.SetDataSources(SampleData(2));
  FPrint.Visualizar(); // pdfinfo exits 0 only for a readable PDF

  FPrint.SetDataSources(SampleData(2));
  FPrint.SetComandoVisualizador("");
  EXPECT_THROW(FPrint.Visualizar(), EqvdPrintRBException);

  FPrint.SetDataSources(SampleData(2));
  // A command may carry its own arguments. xmllint parses the file it is given and, with --noout,
  // doesn't print it back.
  FPrint.SetComandoEditor("xmllint --noout");
  FPrint.Editar();
  FPrint.SetDataSources(SampleData(2));
  FPrint.SetComandoEditor("/nao/existe/editor");
  EXPECT_THROW(FPrint.Editar(), EqvdPrintRBException);
  if (saved.empty())
    unsetenv("DISPLAY");
  else
    setenv("DISPLAY", saved.c_str(), 1);
}

TEST_F(TqvdPrintRBTest, BarcodeWithoutItsImageAndSubreportsWithoutPipeline) {
  const fs::path rtm = FDir / "Sub.rtm";
  // SubItens has a pipeline and must list its rows; SubSemDados has none, which the first run
  // tolerates and the validated run reports.
  std::ofstream(rtm) << R"(<report name="Sub" pipeline="Nota"><page paper="A4"/>
    <detail height="10"><field x="0" y="0" width="50" height="5" pipeline="Nota" field="Numero"/>
      <subreport name="SubItens" pipeline="Itens" x="0" y="5" width="190">
        <detail height="5"><field x="5" y="0" width="100" height="5" pipeline="Itens" field="xProd"/></detail>
      </subreport>
      <subreport name="SubSemDados" x="0" y="5" width="190"><detail height="5"/></subreport>
    </detail></report>)";
  FPrint.SetArquivoRtm(rtm.string());
  FPrint.SetParams("Barcode=" + cQrText);
  FPrint.SetSalvarComo((FDir / "sub.pdf").string());
  FPrint.Exportar(); // no ppImage3: no QR code and no error
  const std::string text = Shell("pdftotext '" + (FDir / "sub.pdf").string() + "' -");
  EXPECT_NE(text.find("nº 60"), std::string::npos);
  // Sixty rows of 5 mm make 300 mm, which needs more than one A4 page but far fewer than ten, so
  // the page number has one digit and the file is "s-1.png".
  Shell("pdftoppm -r 100 -png -f 1 -l 1 '" + (FDir / "sub.pdf").string() + "' '" + (FDir / "s").string() +
        "'");
  int status = -1;
  Shell("zbarimg -q --nodbus '" + (FDir / "s-1.png").string() + "'", &status);
  EXPECT_EQ(status, 4);

  FPrint.SetDataSources(SampleData(1));
  // With validation on, the template that has just exported is refused, and the message names the
  // file and the subreport without a pipeline.
  FPrint.SetValidarSubreport(true);
  try {
    FPrint.Exportar();
    FAIL();
  } catch (const EqvdPrintDataPipelineException& e) {
    EXPECT_EQ(e.Message(),
              "Arquivo rtm: " + rtm.string() +
                  "\r\nProblemas: Subreport \"SubSemDados\" esta sem DataPipeline configurado\r\n"
                  "\r\nCorreção: Edite o arquivo e adicione as fontes de dados (dataset)");
  }
}

TEST_F(TqvdPrintRBTest, AnEditedTemplateTakesEffectOnTheNextRun) {
  // Runs reuse what they parsed of a template; an edit of the file, even to a broken one, must show.
  const fs::path rtm = FDir / "Editado.rtm";
  const auto escreve = [&](const std::string& aLabel) {
    std::ofstream(rtm, std::ios::trunc) << R"(<report name="Editado" pipeline="Nota"><page paper="A4"/>
      <detail height="10"><label x="0" y="0" width="100" height="5" text=")"
                                        << aLabel << R"("/></detail></report>)";
  };
  const fs::path pdf = FDir / "editado.pdf";
  FPrint.SetArquivoRtm(rtm.string());
  // The third pass returns to the first text, so neither the parse from the second run nor a check
  // that the file changed just once would do.
  for (const std::string label : {"Primeira versao", "Segunda versao", "Primeira versao"}) {
    escreve(label);
    FPrint.SetDataSources(SampleData(1));
    FPrint.SetSalvarComo(pdf.string());
    FPrint.Exportar();
    EXPECT_NE(Shell("pdftotext '" + pdf.string() + "' -").find(label), std::string::npos) << label;
  }
  // The unclosed root can't be parsed; reusing the last good parse would hide the error.
  std::ofstream(rtm, std::ios::trunc) << "<report>";
  FPrint.SetDataSources(SampleData(1));
  EXPECT_THROW(FPrint.Exportar(), EqvdPrintRBException);
}

// A thread's report fonts are loaded by a helper as soon as the thread names a template; a thread that did
// not name one (or named one that could not be read) loads them as it meets them. Either way the same bytes
// come out.
TEST_F(TqvdPrintRBTest, FontsLoadedAheadPrintTheSameAsFontsLoadedOnUse) {
  // Cuts the creation date, which differs between runs, up to but not including its closing
  // bracket, so the remaining bytes can be compared.
  const auto semData = [](std::string aPdf) {
    const size_t at = aPdf.find("/CreationDate (");
    if (at != std::string::npos)
      aPdf.erase(at, aPdf.find(')', at) - at);
    return aPdf;
  };
  const auto exporta = [&](TqvdCustomGovPrint& aPrint, const std::string& aName) {
    aPrint.SetDataSources(SampleData());
    aPrint.SetSalvarComo((FDir / aName).string());
    aPrint.Exportar();
    return semData(ReadTestFile((FDir / aName).string()));
  };
  std::string adiantadas, noUso, depoisDeFalha;
  // Each export gets a new thread because report fonts are held per thread. Joining at once runs
  // them one after another.
  std::thread([&] {
    TqvdCustomGovPrint print;
    print.SetArquivoRtm(cSample);
    adiantadas = exporta(print, "adiantadas.pdf");
  }).join();
  std::thread([&] { noUso = exporta(FPrint, "no-uso.pdf"); }).join(); // named on the test's thread
  std::thread([&] {
    TqvdCustomGovPrint print;
    // Naming a file that doesn't exist must not throw here; the valid name that follows has to
    // work in spite of it.
    print.SetArquivoRtm((FDir / "nao-existe.rtm").string());
    print.SetArquivoRtm(cSample);
    depoisDeFalha = exporta(print, "depois-de-falha.pdf");
  }).join();
  // Without this check, empty results would compare equal and the test would pass for nothing.
  ASSERT_NE(adiantadas.find("%PDF"), std::string::npos);
  EXPECT_EQ(adiantadas, noUso);
  EXPECT_EQ(adiantadas, depoisDeFalha);
}

TEST(qvdReportTemplate, InvalidTemplatesAreRefusedWithTheFirstError) {
  // The smallest template accepted is a root with a page; the refused ones below include an
  // unclosed root, a missing page, a detail without height, a label without text, an unknown paper
  // and a name starting with a digit.
  EXPECT_NO_THROW(ParseReportTemplate(R"(<report><page/></report>)"));
  for (
      const char* bad :
      {"<report>", "<report/>", R"(<report><page/><detail/></report>)",
       R"(<report><page/><detail height="5"><label x="0" y="0" width="1" height="1"/></detail></report>)",
       R"(<report><page paper="B7"/></report>)",
       R"(<report><page/><detail height="5"><label name="1x" x="0" y="0" width="1" height="1" text="a"/></detail></report>)"})
    EXPECT_THROW(ParseReportTemplate(bad), EqvdPrintRBException) << bad;
}

} // namespace
} // namespace qvd
