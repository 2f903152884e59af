// qvd engine: the report template model and its XML file form (docs/report-templates.md, checked against
// docs/report-templates.xsd, which is compiled into the engine). Lengths are in millimetres, font sizes and
// line widths in points.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qvd/engine/qvdReportExceptions.h"

namespace qvd {

struct TqvdReportFont {
  std::string Family = "DejaVu Sans";
  double Size = 8;
  bool Bold = false;
  bool Italic = false;
  uint32_t Color = 0x000000; // 0xRRGGBB
};

enum class TqvdReportAlign { raLeft, raCenter, raRight };

enum class TqvdComponentKind {
  ckLabel,
  ckField,
  ckExpression,
  ckLine,
  ckBox,
  ckImage,
  ckQRCode,
  ckSubReport
};

struct TqvdReportBand;

/// A subreport: its own pipeline and bands, laid out below the band that holds it, one detail band per
/// record of its pipeline (a detail table follows its master's current record).
struct TqvdReportSection {
  std::string Pipeline;
  std::vector<TqvdReportBand> Bands;
};

struct TqvdReportComponent {
  TqvdComponentKind Kind = TqvdComponentKind::ckLabel;
  std::string Name;
  double Left = 0, Top = 0, Width = 0, Height = 0;
  TqvdReportFont Font;
  TqvdReportAlign Align = TqvdReportAlign::raLeft;
  bool WordWrap = false;
  /// The component (and its band) grows to hold all of its text.
  bool Stretch = false;
  /// Expression deciding whether the component prints; empty: always.
  std::string Visible;
  std::string Text;       // label
  std::string Pipeline;   // field
  std::string Field;      // field
  std::string Expression; // expression, QR code
  double LineWidth = 0.5; // line, box, border
  bool Border = false;    // texts; boxes always draw their border unless LineWidth is 0
  std::optional<uint32_t> FillColor;
  std::string ImageFile; // image: picture loaded with the template, relative to the template's folder
  std::shared_ptr<TqvdReportSection> SubReport;
};

enum class TqvdBandKind { bkTitle, bkPageHeader, bkGroupHeader, bkDetail, bkSummary, bkPageFooter };

struct TqvdReportBand {
  TqvdBandKind Kind = TqvdBandKind::bkDetail;
  double Height = 0;
  std::string Visible;
  /// Evaluated before the band prints, for its effect (GerarQRCode).
  std::string BeforePrint;
  /// Group header: a new group starts whenever this expression's value changes.
  std::string BreakOn;
  /// Group header: every group after the first starts on a new page.
  bool NewPage = false;
  std::vector<TqvdReportComponent> Components;
};

struct TqvdReportTemplate {
  std::string Name;
  std::string FileName;
  std::string PaperName = "A4";
  double PaperWidth = 210, PaperHeight = 297;
  bool Landscape = false;
  double MarginLeft = 10, MarginTop = 10, MarginRight = 10, MarginBottom = 10;
  TqvdReportFont Font;
  /// The main section; its pipeline is the report's first data pipeline when the template names none.
  TqvdReportSection Main;

  /// Every subreport, depth first, with its component name.
  std::vector<std::pair<std::string, TqvdReportSection*>> SubReports();
  /// Names of every image and QR code component.
  std::vector<std::string> ImageNames() const;
};

/// Reads and validates a template file. Throws EqvdPrintRBException with the schema's or the parser's first
/// error when the file is not a valid template, and EqvdFileNotFoundException when it does not exist.
std::unique_ptr<TqvdReportTemplate> LoadReportTemplate(const std::string& aFileName);
/// The same from text; relative image files resolve against aBaseDir.
std::unique_ptr<TqvdReportTemplate> ParseReportTemplate(const std::string& aXml,
                                                        const std::string& aBaseDir = {});
/// The XSD every template is checked against.
const char* ReportTemplateSchema();

/// Standard paper sizes by name without regard to case ("A4", "Carta", "Oficío"...), width and height in
/// millimetres, portrait. Returns false for a name that is not one of them.
bool StandardPaperSize(const std::string& aName, double& aWidth, double& aHeight);

} // namespace qvd
