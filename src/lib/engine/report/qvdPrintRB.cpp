/*
 * Turns a report template and a list of data sources into a printed, previewed or exported
 * document, or opens the template for editing. A run checks the settings, names one pipeline per
 * data source, loads the template with its pictures and then applies the caller's advanced
 * parameters. That order matters, because loading writes the template's page into the printer
 * setup and the parameters override it. Printing, preview and export then lay out the pages and
 * pass them to the spooler, a viewer or a file writer. The data sources serve one run: they are
 * dropped with the pipelines when it ends or fails after preparation begins, so they must be set
 * again for the next.
 */
#include "qvd/engine/qvdPrintRB.h"

#include "qvd/foundation/qvdFileUtils.h"
#include "qvd/foundation/qvdStrUtils.h"
#include "qvd/foundation/qvdTextUtils.h"
#include "report/qvdReportPango.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>

namespace qvd {

namespace {

// Accepts an optional sign and 1 to 15 digits, nothing else: "80" and "-5" pass, while "80,5", "
// 80" and a lone "-" do not. The digit limit keeps std::stoll within range and lets the result fit
// a double exactly. aValue is untouched on failure.
bool IsWholeNumber(const std::string& aText, int64_t& aValue) {
  size_t i = (!aText.empty() && (aText[0] == '-' || aText[0] == '+')) ? 1 : 0;
  if (i == aText.size() || aText.size() - i > 15)
    return false;
  for (size_t k = i; k < aText.size(); ++k)
    if (!std::isdigit(static_cast<unsigned char>(aText[k])))
      return false;
  aValue = std::stoll(aText);
  return true;
}

// Either an X11 or a Wayland session is enough; a variable set to an empty string counts as no
// session.
bool HasDisplay() {
  return !GetEnvOr("DISPLAY", "").empty() || !GetEnvOr("WAYLAND_DISPLAY", "").empty();
}

// A temporary PDF under a name nobody else holds.
std::string TempPdf() {
  const std::string name =
      CreateUniqueFile((std::filesystem::temp_directory_path() / "qvd-report-XXXXXX.pdf").string(), 4);
  if (name.empty())
    throw EqvdPrintRBException::CreateFmt("Não foi possível criar arquivo temporário: %s",
                                          {std::strerror(errno)});
  return name;
}

} // namespace

// --------------------------------------------------------------------------------------------------
// TqvdReport

void TqvdReport::LoadFromFile(const std::string& aFileName) {
  // Everything is built in locals and moved into the members at the end, so a template or picture
  // that cannot be read throws with the previous report still in place.
  auto loaded = LoadReportTemplate(aFileName);
  std::vector<std::unique_ptr<TqvdReportImage>> images;
  for (const std::string& name : loaded->ImageNames())
    images.push_back(std::make_unique<TqvdReportImage>(name));
  // These pointers lead into the tree owned by loaded, so they must be used up before it is moved
  // or changed. Subreports nest to any depth, hence the recursion.
  std::vector<const TqvdReportComponent*> pending;
  std::function<void(const TqvdReportSection&)> walk = [&](const TqvdReportSection& aSection) {
    for (const auto& band : aSection.Bands)
      for (const auto& component : band.Components) {
        if (component.Kind == TqvdComponentKind::ckImage && !component.ImageFile.empty())
          pending.push_back(&component);
        if (component.SubReport)
          walk(*component.SubReport);
      }
  };
  walk(loaded->Main);
  for (const TqvdReportComponent* component : pending) {
    auto picture = TqvdBitmap::LoadFromFile(component->ImageFile);
    if (!picture)
      throw EqvdPrintRBException::CreateFmt("Modelo de relatório inválido: imagem \"%s\" não pôde ser lida",
                                            {component->ImageFile});
    // Names are compared exactly here, and the loop runs on after a match: images sharing a name
    // all receive the picture.
    for (auto& image : images)
      if (image->Name() == component->Name)
        image->SetPicture(picture);
  }
  FTemplate = std::move(loaded);
  FImages = std::move(images);
  FFileName = aFileName;
  // The template's page replaces whatever an earlier run left in these fields. Printer name,
  // copies and duplex are not touched.
  PrinterSetup.PaperName = FTemplate->PaperName;
  PrinterSetup.Page.PaperWidth = FTemplate->PaperWidth;
  PrinterSetup.Page.PaperHeight = FTemplate->PaperHeight;
  PrinterSetup.Page.Landscape = FTemplate->Landscape;
  PrinterSetup.Page.MarginLeft = FTemplate->MarginLeft;
  PrinterSetup.Page.MarginTop = FTemplate->MarginTop;
  PrinterSetup.Page.MarginRight = FTemplate->MarginRight;
  PrinterSetup.Page.MarginBottom = FTemplate->MarginBottom;
}

// Ignores case and returns the first match, or nullptr. The report keeps ownership, and the next
// LoadFromFile destroys the image, so don't hold on to the pointer.
TqvdReportImage* TqvdReport::FindImage(const std::string& aName) const {
  for (const auto& image : FImages)
    if (SameText(image->Name(), aName))
      return image.get();
  return nullptr;
}

// Looks at components of any kind, subreports included. Together with FindImage this tells a name
// that is absent from one that belongs to something other than an image.
bool TqvdReport::HasComponent(const std::string& aName) const {
  if (!FTemplate)
    return false;
  std::function<bool(const TqvdReportSection&)> walk = [&](const TqvdReportSection& aSection) {
    for (const auto& band : aSection.Bands)
      for (const auto& component : band.Components)
        if (SameText(component.Name, aName) || (component.SubReport && walk(*component.SubReport)))
          return true;
    return false;
  };
  return walk(FTemplate->Main);
}

// The pointers are borrowed and last until the next LoadFromFile.
std::vector<TqvdReportImage*> TqvdReport::Images() const {
  std::vector<TqvdReportImage*> out;
  for (const auto& image : FImages)
    out.push_back(image.get());
  return out;
}

// -------------------------------------------------------------------------------------------------
// TqvdPrintRB

TqvdPrintRB::TqvdPrintRB()
    : FReport(std::make_unique<TqvdReport>()),
      FComandoVisualizador(GetEnvOr("QVD_REPORT_VIEWER", "xdg-open")),
      FComandoEditor(GetEnvOr("QVD_REPORT_EDITOR", "xdg-open")), FSpooler(CupsPrintSpooler()) {}

TqvdPrintRB::~TqvdPrintRB() = default;

int32_t TqvdPrintRB::GetFormatoExportacao() const {
  return FFormatoExportacao;
}
// Any number is stored; Exportar is where a value other than 1 (PDF), 2 (HTML) or 3 (text) is
// refused.
void TqvdPrintRB::SetFormatoExportacao(int32_t aValue) {
  FFormatoExportacao = aValue;
}
// Null before a list is set and again after a run, because ReleaseRunData drops it.
TqvdDataSourceList* TqvdPrintRB::GetDataSources() const {
  return FDataSources.get();
}
std::string TqvdPrintRB::GetImpressora() const {
  return FImpressora;
}
int32_t TqvdPrintRB::GetQtdeCopias() const {
  return FQtdeCopias;
}
std::string TqvdPrintRB::GetSalvarComo() const {
  return FSalvarComo;
}
void TqvdPrintRB::SetQtdeCopias(int32_t aValue) {
  FQtdeCopias = aValue;
}
// With no printer name, SelectPrinter leaves the printer setup as it is, and a non-standard paper
// name is ignored.
void TqvdPrintRB::SetImpressora(std::string aValue) {
  FImpressora = std::move(aValue);
}
// Exportar trims this path and changes its extension, so after an export the getter returns the
// name actually used.
void TqvdPrintRB::SetSalvarComo(std::string aValue) {
  FSalvarComo = std::move(aValue);
}
TqvdReport& TqvdPrintRB::GetReport() {
  return *FReport;
}
TqvdImprimirFrenteVerso TqvdPrintRB::GetImprimirFrenteVerso() const {
  return FImprimirFrenteVerso;
}
void TqvdPrintRB::SetImprimirFrenteVerso(TqvdImprimirFrenteVerso aValue) {
  FImprimirFrenteVerso = aValue;
}

void TqvdPrintRB::SetDataSources(std::unique_ptr<TqvdDataSourceList> aValue) {
  // The pipelines of a run point into the list: they go first.
  FPipelines.clear();
  FDataSources = std::move(aValue);
}

// Null is replaced by an empty report, since FReport is dereferenced throughout without a test.
// References obtained from GetReport end here.
void TqvdPrintRB::SetReport(std::unique_ptr<TqvdReport> aValue) {
  FReport = aValue ? std::move(aValue) : std::make_unique<TqvdReport>();
}

void TqvdPrintRB::CheckSettings() {
  // Data sources and template are mandatory, the logo is not: a logo path that leads to no file is
  // cleared, and the template keeps its own picture. The error_code overload makes a failed lookup
  // count as "not a file" instead of throwing.
  if (!FDataSources || FDataSources->Empty())
    throw EqvdPrintRBException("A propriedade DataSources está vazia");
  std::error_code ec;
  if (FArquivoRtm.empty() || !std::filesystem::is_regular_file(FArquivoRtm, ec))
    throw EqvdPrintRBException::CreateFmt("Arquivo RTM \"%s\" não foi encontrado.", {FArquivoRtm});
  if (!FLogotipoEmitente.empty() && !std::filesystem::is_regular_file(FLogotipoEmitente, ec))
    FLogotipoEmitente.clear();
}

void TqvdPrintRB::PreparePipelines() {
  CheckSettings();
  FPipelines.clear();
  for (size_t i = 0; i < FDataSources->Count(); ++i) {
    TqvdDataSource* source = FDataSources->Items(i);
    // A source without a data set starts with an empty name; a second one then becomes "1".
    std::string name = source->DataSet() ? source->DataSet()->Name() : std::string();
    auto taken = [&](const std::string& aName) {
      return std::any_of(FPipelines.begin(), FPipelines.end(),
                         [&](const TqvdDataPipeline& p) { return SameText(p.Name, aName); });
    };
    // Three data sets called "Itens" become "Itens", "Itens1" and "Itens2". Only the last digit is
    // raised, so a taken "Itens9" turns into "Itens10", but a taken "Itens19" into "Itens110".
    // Subreports find their data by these names, so the order of the data sources decides which
    // one a template gets.
    while (taken(name)) {
      if (!name.empty() && std::isdigit(static_cast<unsigned char>(name.back()))) {
        const int digit = name.back() - '0';
        name.pop_back();
        name += std::to_string(digit + 1);
      } else {
        name += "1";
      }
    }
    // The source pointer is borrowed from FDataSources, which must outlive this entry.
    FPipelines.push_back({name, name, source});
  }
  LoadTemplate();
  ApplyAdvancedParams();
}

void TqvdPrintRB::SetArquivoRtm(std::string aValue) {
  // Fonts are prepared as soon as the path is known, ahead of any layout. Whether the template
  // exists is checked only by CheckSettings.
  FArquivoRtm = std::move(aValue);
  if (!FArquivoRtm.empty())
    report::PrepareFonts(FArquivoRtm);
}

void TqvdPrintRB::LoadTemplate() {
  FReport->LoadFromFile(FArquivoRtm);
  // Without a logo the template's own pictures stay as loaded.
  if (FLogotipoEmitente.empty())
    return;
  const std::string logo = FLogotipoEmitente;
  auto fail = [&] {
    return EqvdPrintRBException::CreateFmt("Não foi possível encontrar o arquivo de logotipo da empresa: %s",
                                           {logo});
  };
  std::error_code ec;
  // CheckSettings has already cleared a missing logo during a run, so this throws only if the file
  // disappeared in between.
  if (!std::filesystem::is_regular_file(logo, ec))
    throw fail();
  // The logo goes to the image with this name in any case, "ppImage1" included. A template without
  // it is printed without the logo and without an error.
  TqvdReportImage* image = FReport->FindImage("ppimage1");
  if (!image)
    return;
  // The comparison is case-sensitive: "logo.JPG" takes the general loader below, which throws when
  // it cannot read the file, whereas an unreadable "logo.jpg" leaves the image empty.
  const std::string extension = std::filesystem::path(logo).extension().string();
  const bool jpeg = extension == ".jpg" || extension == ".jpeg";
  if (jpeg || extension == ".png") {
    // These loaders report failure only by their result; the image must not keep an older picture then.
    TqvdPicture decoded;
    const bool loaded = jpeg ? LoadJpegIntoBitmap(logo, decoded) : LoadPngIntoBitmap(logo, decoded);
    image->SetPicture(loaded ? TqvdBitmap::FromPicture(decoded) : nullptr);
    return;
  }
  auto picture = TqvdBitmap::LoadFromFile(logo);
  if (!picture)
    throw fail();
  image->SetPicture(std::move(picture));
}

void TqvdPrintRB::ApplyAdvancedParams() {
  // A paper accepted in an earlier run must not reach the spooler in this one.
  FPaperName.clear();
  std::string advanced = GetValueParam(FParams, "ParamsAvancados");
  // ParamsAvancados is itself a parameter list packed into one value, with semicolons between
  // entries. Putting each entry on its own line lets GetValueParam read it like the outer list.
  std::replace(advanced.begin(), advanced.end(), ';', '\n');
  TqvdPrinterSetup& setup = FReport->PrinterSetup;
  struct TNumeric {
    const char* Name;
    double* Target;
  };
  const TNumeric numeric[] = {
      {"PaperWidth", &setup.Page.PaperWidth},   {"PaperHeight", &setup.Page.PaperHeight},
      {"MarginLeft", &setup.Page.MarginLeft},   {"MarginTop", &setup.Page.MarginTop},
      {"MarginRight", &setup.Page.MarginRight}, {"MarginBottom", &setup.Page.MarginBottom}};
  // A value that is missing or not a whole number leaves the template's measure in force. Negative
  // numbers are accepted.
  for (const TNumeric& entry : numeric) {
    int64_t value = 0;
    if (IsWholeNumber(GetValueParam(advanced, entry.Name), value))
      *entry.Target = static_cast<double>(value);
  }
  const std::string paper = std::string(TrimChars(GetValueParam(advanced, "PaperName"), kWhiteSpace));
  // These names are turned into a page size here, which replaces any PaperWidth and PaperHeight
  // given in the same parameters. FPaperName stays empty for them, so the print job asks for no
  // particular medium. The escaped bytes are the UTF-8 form of "í".
  static const char* standard[] = {"Carta", "Ofic\xc3\xado", "Executivo", "A3", "A4", "A5"};
  const bool isStandard = std::any_of(std::begin(standard), std::end(standard),
                                      [&](const char* s) { return SameText(s, paper); });
  if (isStandard) {
    setup.PaperName = paper;
    StandardPaperSize(paper, setup.Page.PaperWidth, setup.Page.PaperHeight);
  } else if (!paper.empty()) {
    // Any other name makes sense only for a given printer, so it is checked against that queue's
    // list. Previews, exports and editing come through here too, and an unknown paper stops them
    // as well.
    const std::string printer = std::string(TrimChars(FImpressora, kWhiteSpace));
    if (!printer.empty()) {
      const auto names = FSpooler->PaperNames(printer);
      if (std::none_of(names.begin(), names.end(), [&](const std::string& n) { return SameText(n, paper); }))
        throw EqvdPrintPaperNameException::CreateFmt(
            "O papel \"%s\" não consta na configuração da impressora.", {paper});
      FPaperName = paper;
    }
  }
  const std::string folder =
      std::string(TrimChars(GetValueParam(advanced, "DiretorioImpressao"), kWhiteSpace));
  if (!folder.empty()) {
    FReport->AllowPrintToFile = true;
    // Text containing ".pdf" is taken as a file name: "/tmp/a.pdf" is used as it stands, while
    // "/tmp/saida" is created as a folder and yields "/tmp/saida/Report.pdf".
    if (ContainsText(folder, ".pdf")) {
      FReport->TextFileName = folder;
    } else {
      std::error_code ec;
      std::filesystem::create_directories(folder, ec);
      FReport->TextFileName = (std::filesystem::path(folder) / "Report.pdf").string();
    }
  }
}

void TqvdPrintRB::ValidateSubreports() {
  if (!FValidarSubreport)
    return;
  // Problems are collected rather than thrown one by one, so a single message names each unlinked
  // subreport. This needs the final pipeline names and the loaded template, so PreparePipelines
  // comes first.
  std::string problems;
  for (const auto& [name, section] : FReport->Template().SubReports()) {
    const std::string& pipeline = section->Pipeline; // a structured binding is not captured by clang
    const bool linked = !pipeline.empty() &&
                        std::any_of(FPipelines.begin(), FPipelines.end(),
                                    [&](const TqvdDataPipeline& p) { return SameText(p.Name, pipeline); });
    if (!linked)
      problems += Format("Subreport \"%s\" esta sem DataPipeline configurado", {name}) + "\r\n";
  }
  if (!problems.empty())
    throw EqvdPrintDataPipelineException(
        "Arquivo rtm: " + FArquivoRtm + "\r\nProblemas: " + problems +
        "\r\nCorreção: Edite o arquivo e adicione as fontes de dados (dataset)");
}

void TqvdPrintRB::SelectPrinter() {
  // At least one queue must exist even when a printer is named; the name itself is not checked
  // here. FPaperName is set by ApplyAdvancedParams, so this must follow PreparePipelines.
  if (FSpooler->Printers().empty())
    throw EqvdPrintRBException("Não há impressora instalada ou spooler de impressão está desativado.");
  if (!FImpressora.empty()) {
    FReport->PrinterSetup.PrinterName = FImpressora;
    if (!FPaperName.empty())
      FReport->PrinterSetup.PaperName = FPaperName;
    FReport->ShowPrintDialog = false;
  }
}

void TqvdPrintRB::ReleaseRunData() {
  // Pipelines go before the list they point into, as in SetDataSources.
  FPipelines.clear();
  FDataSources.reset();
}

TqvdReportDocument TqvdPrintRB::Layout() {
  // Gathers what the layout needs: data sets under their pipeline names, pictures and the
  // effective page. Data sets and images are only borrowed, so this must run before
  // ReleaseRunData.
  TqvdReportRun run;
  for (const TqvdDataPipeline& pipeline : FPipelines)
    run.Pipelines.emplace_back(pipeline.Name, pipeline.DataSource->DataSet());
  run.Images = FReport->Images();
  run.Page = FReport->PrinterSetup.Page;
  return LayoutReport(FReport->Template(), run);
}

void TqvdPrintRB::Imprimir() {
  // Stands outside the try, so a bad setting is reported without dropping the data sources, and
  // the caller can correct it and print again.
  CheckSettings();
  try {
    PreparePipelines();
    SelectPrinter();
    ValidateSubreports();
    FReport->PrinterSetup.Copies = FQtdeCopias;
    FReport->PrinterSetup.Duplex = FImprimirFrenteVerso;
    const std::string pdf = TempPdf();
    try {
      SaveReportPdf(Layout(), pdf);
      // A paper the printer offers goes by its own name; a standard sheet is already the page size.
      FSpooler->PrintFile(FReport->PrinterSetup.PrinterName, pdf, FReport->Template().Name,
                          FReport->PrinterSetup.Copies, FPaperName, FReport->PrinterSetup.Duplex);
    } catch (...) {
      // The temporary file goes on failure as on success. CUPS takes the file's contents along
      // with the job, so nothing needs it once PrintFile has returned.
      std::filesystem::remove(pdf);
      throw;
    }
    std::filesystem::remove(pdf);
  } catch (const std::exception& e) {
    // Printing reports its errors under one exception type and keeps just the message. Visualizar,
    // Editar and Exportar rethrow the original, so there a caller can still tell a paper or
    // pipeline problem apart.
    ReleaseRunData();
    throw EqvdPrintRBException(e.what());
  }
  ReleaseRunData();
}

void TqvdPrintRB::RunCommand(const std::string& aCommand, const std::string& aFile, const char* aWhat) {
  // The command is split at blanks and quotes have no special meaning: "viewer --page 1" gives
  // three arguments. The file is added afterwards as a single argument, so blanks in its path do
  // no harm.
  std::vector<std::string> args;
  std::istringstream words(aCommand);
  for (std::string word; words >> word;)
    args.push_back(word);
  if (args.empty() || !HasDisplay())
    throw EqvdPrintRBException::CreateFmt(
        "Não foi possível abrir o %s: nenhum programa configurado ou nenhuma tela disponível.", {aWhat});
  args.push_back(aFile);
  pid_t pid = 0;
  if (const int rc = StartProgram(args, pid); rc != 0)
    throw EqvdPrintRBException::CreateFmt("Não foi possível abrir o %s: %s: %s",
                                          {aWhat, args[0], std::strerror(rc)});
  // Waits until the program ends, so the caller is blocked as long as it keeps running. Any exit
  // code but 0 becomes an exception.
  if (const int code = WaitProgram(pid); code != 0)
    throw EqvdPrintRBException::CreateFmt("O %s terminou com erro (%s, código %d).", {aWhat, args[0], code});
}

void TqvdPrintRB::Visualizar() {
  CheckSettings();
  try {
    // There is no SelectPrinter step, so a preview works without an installed queue unless the
    // parameters name a non-standard paper for a given printer.
    PreparePipelines();
    ValidateSubreports();
    FReport->PrinterSetup.Copies = FQtdeCopias;
    FReport->PrinterSetup.Duplex = FImprimirFrenteVerso;
    // Checked before rendering, so a headless host gets its answer at once.
    if (FComandoVisualizador.find_first_not_of(' ') == std::string::npos || !HasDisplay())
      RunCommand(FComandoVisualizador, {}, "visualizador de relatório");
    // The viewer may hand the file to another process and return: the file stays in the temporary folder.
    const std::string pdf = TempPdf();
    SaveReportPdf(Layout(), pdf);
    RunCommand(FComandoVisualizador, pdf, "visualizador de relatório");
  } catch (...) {
    ReleaseRunData();
    throw;
  }
  ReleaseRunData();
}

void TqvdPrintRB::Editar() {
  try {
    // The program receives the template file itself, not a laid-out copy. ValidateSubreports is
    // left out, so a template with unlinked subreports can still be opened and corrected, as that
    // check's message asks.
    PreparePipelines();
    FReport->PrinterSetup.Copies = 1;
    FReport->PrinterSetup.Duplex = fvNone;
    RunCommand(FComandoEditor, FArquivoRtm, "editor de relatório");
  } catch (...) {
    ReleaseRunData();
    throw;
  }
  ReleaseRunData();
}

void TqvdPrintRB::Exportar() {
  CheckSettings();
  try {
    PreparePipelines();
    ValidateSubreports();
    FReport->PrinterSetup.Copies = 1;
    FReport->PrinterSetup.Duplex = fvNone;
    // Undoes what DiretorioImpressao may have set while the parameters were applied: the target of
    // an export comes from FSalvarComo alone.
    FReport->ShowPrintDialog = false;
    FReport->AllowPrintToFile = false;
    FReport->TextFileName.clear();
    const char* extension = nullptr;
    // The format is settled before the layout and before any folder is created, so an invalid
    // number leaves nothing behind on disk.
    switch (FFormatoExportacao) {
    case 1:
      extension = ".pdf";
      break;
    case 2:
      extension = ".html";
      break;
    case 3:
      extension = ".txt";
      break;
    default:
      throw EqvdPrintRBException::CreateFmt(
          "Formato de exportação %d inválido: use 1 (PDF), 2 (HTML) ou 3 (TXT).", {FFormatoExportacao});
    }
    // No save dialog on this platform: the file name must be given.
    FSalvarComo = std::string(TrimChars(FSalvarComo, kWhiteSpace));
    if (FSalvarComo.empty())
      throw EqvdPrintRBException("Arquivo de saída da exportação não foi informado.");
    // The format decides the extension, whatever the caller typed: with format 1, "nota" and
    // "nota.xml" both become "nota.pdf". Text after the last dot counts as an extension, so
    // "nota.v2" also ends up as "nota.pdf".
    FSalvarComo = std::filesystem::path(FSalvarComo).replace_extension(extension).string();
    // Empty for a bare file name, which is written to the current directory and needs no folder.
    const std::filesystem::path folder = std::filesystem::path(FSalvarComo).parent_path();
    std::error_code ec;
    if (!folder.empty() && !std::filesystem::exists(folder, ec))
      std::filesystem::create_directories(folder, ec);
    const TqvdReportDocument document = Layout();
    if (FFormatoExportacao == 1) {
      FReport->TextFileName = FSalvarComo;
      SaveReportPdf(document, FSalvarComo);
    } else if (FFormatoExportacao == 2) {
      SaveReportHtml(document, FSalvarComo, "img");
    } else {
      FReport->TextFileName = FSalvarComo;
      FReport->AllowPrintToFile = true;
      SaveReportText(document, FSalvarComo);
    }
  } catch (...) {
    ReleaseRunData();
    throw;
  }
  ReleaseRunData();
}

// ------------------------------------------------------------------------------------------
// TqvdCustomGovPrint

void TqvdCustomGovPrint::SetParams(std::string aValue) {
  // Read while a run loads its template, both for the advanced parameters and for the QR codes, so
  // it must be set before the run starts.
  FParams = std::move(aValue);
}
void TqvdCustomGovPrint::SetXML(std::string aValue) {
  FXML = std::move(aValue);
}
void TqvdCustomGovPrint::SetOnAfterCarregarDados(TqvdNotifyEvent aValue) {
  FOnAfterCarregarDados = std::move(aValue);
}
void TqvdCustomGovPrint::SetOnFinished(TqvdNotifyEvent aValue) {
  FOnFinished = std::move(aValue);
}
TqvdNotifyEvent TqvdCustomGovPrint::GetOnAfterCarregarDados() const {
  return FOnAfterCarregarDados;
}
TqvdNotifyEvent TqvdCustomGovPrint::GetOnFinished() const {
  return FOnFinished;
}
std::string TqvdCustomGovPrint::GetParams() const {
  return FParams;
}
std::string TqvdCustomGovPrint::GetXML() const {
  return FXML;
}

// An event nobody has set is skipped; calling an empty one would fail.
void TqvdCustomGovPrint::DoAfterCarregarDados(void* aSender) {
  if (FOnAfterCarregarDados)
    FOnAfterCarregarDados(aSender);
}

void TqvdCustomGovPrint::DoFinished(void* aSender) {
  if (FOnFinished)
    FOnFinished(aSender);
}

void TqvdCustomGovPrint::LoadTemplate() {
  // The base class goes first, because the images to draw on exist only once the template is
  // loaded.
  TqvdPrintRB::LoadTemplate();
  // Parameter "Barcode" is drawn into ppImage3 and "Barcode2" into ppImage4. An empty parameter
  // leaves the template's picture alone.
  const std::pair<const char*, const char*> codes[] = {{"Barcode", "ppImage3"}, {"Barcode2", "ppImage4"}};
  for (const auto& [key, component] : codes) {
    const std::string value = GetValueParam(FParams, key);
    if (value.empty())
      continue;
    // A template may lack the component, and the code is then left out. A component of that name
    // that is no image is an error, since the code would otherwise be missing without notice.
    TqvdReportImage* image = GetReport().FindImage(component);
    if (!image && GetReport().HasComponent(component))
      throw EqvdPrintRBException::CreateFmt("O componente \"%s\" do modelo não é uma imagem.", {component});
    if (image)
      DrawQRCode(image, value);
  }
}

} // namespace qvd
