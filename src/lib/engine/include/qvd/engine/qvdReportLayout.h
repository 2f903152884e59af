// qvd engine: lays a report template out over its data pipelines into pages of positioned items, and writes
// those pages as PDF, PNG images, one HTML file or plain text. Text is measured once, on PDF metrics (metric
// hinting off), and every writer reuses those positions.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qvd/engine/qvdReportImage.h"
#include "qvd/engine/qvdReportTemplate.h"
#include "qvd/foundation/qvdDataSet.h"

namespace qvd {

/// One thing drawn on a page. Coordinates and sizes in points from the page's top-left corner.
struct TqvdDrawItem {
  enum class TKind { dkText, dkLine, dkBox, dkImage };
  TKind Kind = TKind::dkText;
  std::string Name;
  double X = 0, Y = 0, W = 0, H = 0; // a line runs from (X, Y) to (X + W, Y + H)
  std::string Text;
  TqvdReportFont Font;
  TqvdReportAlign Align = TqvdReportAlign::raLeft;
  bool WordWrap = false;
  bool Border = false;
  double LineWidth = 0.5;
  uint32_t Color = 0;
  std::optional<uint32_t> Fill;
  std::shared_ptr<const TqvdBitmap> Picture;
};

struct TqvdReportPage {
  std::vector<TqvdDrawItem> Items;
};

struct TqvdReportDocument {
  std::string Title;
  double PageWidth = 0, PageHeight = 0; // points
  std::vector<TqvdReportPage> Pages;
};

/// Page geometry of a run in millimetres (the template's, changed by the printer setup).
struct TqvdPageSetup {
  double PaperWidth = 210, PaperHeight = 297;
  bool Landscape = false;
  double MarginLeft = 10, MarginTop = 10, MarginRight = 10, MarginBottom = 10;
};

/// What a layout reads: the pipelines by name (the first is the main one unless the template names its
/// own), the image components by name and the page geometry.
struct TqvdReportRun {
  std::vector<std::pair<std::string, TqvdDataSet*>> Pipelines;
  std::vector<TqvdReportImage*> Images;
  TqvdPageSetup Page;
};

/// Lays aTemplate out. Errors of expressions propagate (EqvdReportScriptException); a main pipeline named by
/// the template but not given raises EqvdPrintRBException.
TqvdReportDocument LayoutReport(const TqvdReportTemplate& aTemplate, const TqvdReportRun& aRun);

/// Writes every page to one PDF file. Throws EqvdPrintRBException when the file cannot be written.
void SaveReportPdf(const TqvdReportDocument& aDocument, const std::string& aFileName);
/// Writes page aPage (0-based) as a PNG image at aDpi.
void SaveReportPng(const TqvdReportDocument& aDocument, size_t aPage, const std::string& aFileName,
                   double aDpi);
/// Writes one HTML file with inline CSS; pictures go to the folder aImageFolder beside it (created when
/// missing), each under a new unique name, so exports into one folder never overwrite each other's images.
void SaveReportHtml(const TqvdReportDocument& aDocument, const std::string& aFileName,
                    const std::string& aImageFolder = "img");
/// Writes the texts of every page on a character grid (10 columns and 6 lines per inch), pages separated by
/// a form feed, UTF-8.
void SaveReportText(const TqvdReportDocument& aDocument, const std::string& aFileName);

} // namespace qvd
