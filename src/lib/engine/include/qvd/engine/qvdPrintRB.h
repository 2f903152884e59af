// qvd engine: the report printer. Runs a report template over the report data sources and sends the result to
// a printer (CUPS), to a PDF viewer, to the template editor, or to a PDF, HTML or text file.
// TqvdCustomGovPrint adds the document XML, the parameter text and the QR codes named in the parameters.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "qvd/engine/qvdReportExceptions.h"
#include "qvd/engine/qvdReportImage.h"
#include "qvd/engine/qvdReportLayout.h"
#include "qvd/engine/qvdReportTemplate.h"
#include "qvd/foundation/qvdDataSet.h"

namespace qvd {

enum TqvdImprimirFrenteVerso : int32_t { fvNone = 0, fvVertical = 1, fvHorizontal = 2 };

/// Where printed reports go. The default talks to the CUPS scheduler; tests and hosts may hand another.
class TqvdPrintSpooler {
public:
  virtual ~TqvdPrintSpooler() = default;
  /// Installed printers; empty when there is none or no scheduler answers.
  virtual std::vector<std::string> Printers() = 0;
  /// Paper names the printer offers (the default printer's for a name not installed); empty when unknown.
  virtual std::vector<std::string> PaperNames(const std::string& aPrinter) = 0;
  /// Queues aPdfFile. An empty aPrinter, or one not in the list, means the default printer; an empty
  /// aPaperName the printer's own.
  /// Throws EqvdPrintRBException when the job is refused.
  virtual void PrintFile(const std::string& aPrinter, const std::string& aPdfFile, const std::string& aTitle,
                         int32_t aCopies, const std::string& aPaperName, TqvdImprimirFrenteVerso aDuplex) = 0;
};

/// The CUPS spooler (libcups: the scheduler named by CUPS_SERVER or the client configuration).
std::shared_ptr<TqvdPrintSpooler> CupsPrintSpooler();

/// Printer setup of a loaded report: the template's page, changed by the advanced parameters.
struct TqvdPrinterSetup {
  std::string PrinterName;
  std::string PaperName;
  TqvdPageSetup Page;
  int32_t Copies = 1;
  TqvdImprimirFrenteVerso Duplex = fvNone;
};

/// The loaded report: template, image components with their pictures, printer setup and output settings.
class TqvdReport {
public:
  /// Loads and checks the template; image components get the pictures their template names.
  void LoadFromFile(const std::string& aFileName);
  bool Loaded() const { return FTemplate != nullptr; }
  const TqvdReportTemplate& Template() const { return *FTemplate; }
  TqvdReportTemplate& Template() { return *FTemplate; }
  const std::string& FileName() const { return FFileName; }
  /// The image component of that name (without regard to case), or null.
  TqvdReportImage* FindImage(const std::string& aName) const;
  /// Whether any component (of any kind) has that name, without regard to case.
  bool HasComponent(const std::string& aName) const;
  std::vector<TqvdReportImage*> Images() const;

  TqvdPrinterSetup PrinterSetup;
  std::string TextFileName;
  bool AllowPrintToFile = false;
  bool ShowPrintDialog = true;

private:
  std::unique_ptr<TqvdReportTemplate> FTemplate;
  std::string FFileName;
  std::vector<std::unique_ptr<TqvdReportImage>> FImages;
};

/// A data source as the template sees it: under a name unique in the run.
struct TqvdDataPipeline {
  std::string Name;
  std::string UserName;
  TqvdDataSource* DataSource = nullptr;
};

class TqvdPrintRB {
public:
  TqvdPrintRB();
  virtual ~TqvdPrintRB();
  TqvdPrintRB(const TqvdPrintRB&) = delete;
  TqvdPrintRB& operator=(const TqvdPrintRB&) = delete;

  const std::string& LogotipoEmitente() const { return FLogotipoEmitente; }
  void SetLogotipoEmitente(std::string aValue) { FLogotipoEmitente = std::move(aValue); }
  const std::string& ArquivoRtm() const { return FArquivoRtm; }
  /// Also starts preparing, beside this thread, the fonts the template prints with. Virtual: the engine
  /// library sets the template of a printer the report module made, whose fonts are the module's.
  virtual void SetArquivoRtm(std::string aValue);
  bool ValidarSubreport() const { return FValidarSubreport; }
  void SetValidarSubreport(bool aValue) { FValidarSubreport = aValue; }

  virtual int32_t GetFormatoExportacao() const;
  virtual void SetFormatoExportacao(int32_t aValue);
  /// The data of the next run; null when none was given.
  virtual TqvdDataSourceList* GetDataSources() const;
  virtual std::string GetImpressora() const;
  virtual int32_t GetQtdeCopias() const;
  virtual std::string GetSalvarComo() const;
  virtual void SetQtdeCopias(int32_t aValue);
  /// Frees the previous list with its data sources and tables and takes over aValue.
  virtual void SetDataSources(std::unique_ptr<TqvdDataSourceList> aValue);
  virtual void SetImpressora(std::string aValue);
  virtual void SetSalvarComo(std::string aValue);
  virtual TqvdReport& GetReport();
  virtual void SetReport(std::unique_ptr<TqvdReport> aValue);
  virtual TqvdImprimirFrenteVerso GetImprimirFrenteVerso() const;
  virtual void SetImprimirFrenteVerso(TqvdImprimirFrenteVerso aValue);

  /// Prints on Impressora (or the default printer) through the spooler. Every failure is raised as
  /// EqvdPrintRBException with the cause's message.
  virtual void Imprimir();
  /// Renders a PDF and opens it with the viewer command, waiting for it to end. Fails when there is no
  /// display or no command.
  virtual void Visualizar();
  /// Opens the template with the editor command, waiting for it to end. Fails when there is no display or no
  /// command.
  virtual void Editar();
  /// Exports to SalvarComo in the export format (1 PDF, 2 HTML, 3 text), replacing the name's extension.
  virtual void Exportar();

  // --- this platform's substitutes for the preview window, the designer and the print queue
  /// Program (and leading arguments, split at blanks; no shell) that shows a PDF; the file is the last
  /// argument. Initially the environment's QVD_REPORT_VIEWER, else "xdg-open".
  const std::string& ComandoVisualizador() const { return FComandoVisualizador; }
  void SetComandoVisualizador(std::string aValue) { FComandoVisualizador = std::move(aValue); }
  /// Program that edits a template (same form). Initially QVD_REPORT_EDITOR, else "xdg-open".
  const std::string& ComandoEditor() const { return FComandoEditor; }
  void SetComandoEditor(std::string aValue) { FComandoEditor = std::move(aValue); }
  const std::shared_ptr<TqvdPrintSpooler>& Spooler() const { return FSpooler; }
  void SetSpooler(std::shared_ptr<TqvdPrintSpooler> aValue) { FSpooler = std::move(aValue); }

  /// Pipelines of the current run (empty outside a run).
  const std::vector<TqvdDataPipeline>& Pipelines() const { return FPipelines; }

protected:
  virtual void CheckSettings();
  virtual void PreparePipelines();
  virtual void ReleaseRunData();
  virtual void LoadTemplate();
  virtual void ApplyAdvancedParams();
  virtual void ValidateSubreports();
  virtual void SelectPrinter();

  /// Lays the loaded report out over the run's pipelines.
  TqvdReportDocument Layout();

  std::string FParams;
  std::string FPaperName;

private:
  void RunCommand(const std::string& aCommand, const std::string& aFile, const char* aWhat);

  std::string FLogotipoEmitente;
  std::unique_ptr<TqvdReport> FReport;
  std::vector<TqvdDataPipeline> FPipelines;
  std::unique_ptr<TqvdDataSourceList> FDataSources;
  std::string FArquivoRtm;
  int32_t FQtdeCopias = 1;
  std::string FImpressora;
  std::string FSalvarComo;
  int32_t FFormatoExportacao = 1;
  TqvdImprimirFrenteVerso FImprimirFrenteVerso = fvNone;
  bool FValidarSubreport = false;
  std::string FComandoVisualizador;
  std::string FComandoEditor;
  std::shared_ptr<TqvdPrintSpooler> FSpooler;
};

using TqvdNotifyEvent = std::function<void(void* aSender)>;

class TqvdCustomGovPrint : public TqvdPrintRB {
public:
  virtual void SetParams(std::string aValue);
  virtual void SetXML(std::string aValue);
  virtual void DoAfterCarregarDados(void* aSender);
  virtual void SetOnAfterCarregarDados(TqvdNotifyEvent aValue);
  virtual void SetOnFinished(TqvdNotifyEvent aValue);
  virtual void DoFinished(void* aSender);
  virtual TqvdNotifyEvent GetOnAfterCarregarDados() const;
  virtual TqvdNotifyEvent GetOnFinished() const;
  virtual std::string GetParams() const;
  virtual std::string GetXML() const;

protected:
  /// The template and logo, then the QR codes of "Barcode" (into "ppImage3") and "Barcode2" (into
  /// "ppImage4").
  void LoadTemplate() override;

private:
  std::string FXML;
  TqvdNotifyEvent FOnAfterCarregarDados;
  TqvdNotifyEvent FOnFinished;
};

/// The value of the first "aKey=value" line of aParams (key without regard to case); empty when absent.

} // namespace qvd
