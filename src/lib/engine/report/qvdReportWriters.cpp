#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <vector>
#include <unistd.h>

#include <cairo-pdf.h>

#include "qvd/engine/qvdReportLayout.h"
#include "qvd/foundation/qvdFileUtils.h"
#include "report/qvdReportPango.h"

namespace qvd {

using namespace report;

namespace {

void SetColor(cairo_t* aCr, uint32_t aColor) {
  cairo_set_source_rgb(aCr, ((aColor >> 16) & 0xFF) / 255.0, ((aColor >> 8) & 0xFF) / 255.0,
                       (aColor & 0xFF) / 255.0);
}

// The dark modules of a QR code as few rectangles: each row's runs, a run stacked over the same run of the
// rows below it. The PDF writer formats every rectangle's numbers, so a module each costs more than the rest
// of a one-page document; the covered area is the same.
void AddQRModules(cairo_t* aCr, const TqvdBitmap& aPicture) {
  struct TRun {
    int X0, X1, Y0;
  };
  std::vector<TRun> open, next;
  auto flush = [&](const TRun& aRun, int aY) {
    cairo_rectangle(aCr, aRun.X0, aRun.Y0, aRun.X1 - aRun.X0, aY - aRun.Y0);
  };
  for (int y = 0; y <= aPicture.Height(); ++y) {
    next.clear();
    size_t o = 0;
    for (int x = 0; y < aPicture.Height() && x < aPicture.Width();) {
      if (!aPicture.Module(x, y)) {
        ++x;
        continue;
      }
      const int x0 = x;
      while (x < aPicture.Width() && aPicture.Module(x, y))
        ++x;
      // Runs of a row come in ascending order: the open runs left of this one ended on the row above.
      while (o < open.size() && open[o].X0 < x0)
        flush(open[o++], y);
      if (o < open.size() && open[o].X0 == x0 && open[o].X1 == x)
        next.push_back(open[o++]);
      else
        next.push_back({x0, x, y});
    }
    while (o < open.size())
      flush(open[o++], y);
    open.swap(next);
  }
}

// Fits a picture into its box keeping its proportions, at the box's top-left corner.
void DrawPicture(cairo_t* aCr, const TqvdDrawItem& aItem) {
  const TqvdBitmap& picture = *aItem.Picture;
  if (picture.Width() <= 0 || picture.Height() <= 0)
    return;
  const double scale = std::min(aItem.W / picture.Width(), aItem.H / picture.Height());
  cairo_save(aCr);
  cairo_translate(aCr, aItem.X, aItem.Y);
  cairo_scale(aCr, scale, scale);
  if (picture.IsQRCode()) {
    cairo_set_source_rgb(aCr, 1, 1, 1);
    cairo_rectangle(aCr, 0, 0, picture.Width(), picture.Height());
    cairo_fill(aCr);
    cairo_set_source_rgb(aCr, 0, 0, 0);
    AddQRModules(aCr, picture);
    // One fill for every module: separate fills leave hairline seams between neighbours.
    cairo_fill(aCr);
  } else {
    cairo_set_source_surface(aCr, picture.Surface(), 0, 0);
    cairo_paint(aCr);
  }
  cairo_restore(aCr);
}

void DrawPage(cairo_t* aCr, TTextLayouts& aTexts, const TqvdReportPage& aPage) {
  for (const TqvdDrawItem& item : aPage.Items) {
    switch (item.Kind) {
    case TqvdDrawItem::TKind::dkBox:
      if (item.Fill) {
        SetColor(aCr, *item.Fill);
        cairo_rectangle(aCr, item.X, item.Y, item.W, item.H);
        cairo_fill(aCr);
      }
      if (item.Border) {
        SetColor(aCr, item.Color);
        cairo_set_line_width(aCr, item.LineWidth);
        cairo_rectangle(aCr, item.X, item.Y, item.W, item.H);
        cairo_stroke(aCr);
      }
      break;
    case TqvdDrawItem::TKind::dkLine:
      SetColor(aCr, item.Color);
      cairo_set_line_width(aCr, item.LineWidth);
      cairo_move_to(aCr, item.X, item.Y);
      cairo_line_to(aCr, item.X + item.W, item.Y + item.H);
      cairo_stroke(aCr);
      break;
    case TqvdDrawItem::TKind::dkImage:
      if (item.Picture)
        DrawPicture(aCr, item);
      break;
    case TqvdDrawItem::TKind::dkText: {
      if (item.Fill) {
        SetColor(aCr, *item.Fill);
        cairo_rectangle(aCr, item.X, item.Y, item.W, item.H);
        cairo_fill(aCr);
      }
      if (item.Border) {
        SetColor(aCr, item.Color);
        cairo_set_line_width(aCr, item.LineWidth);
        cairo_rectangle(aCr, item.X, item.Y, item.W, item.H);
        cairo_stroke(aCr);
      }
      if (item.Text.empty())
        break;
      const TLaidOutText& text = aTexts.Get(item.Text, item.Font, item.W, item.WordWrap, item.Align);
      const double offset = text.Offset(item.W, item.Align);
      SetColor(aCr, item.Font.Color);
      // Most cells hold their text well inside: a clip there cuts nothing and costs the PDF a saved state,
      // a path and the text object's end for every cell.
      const bool clip = !text.InkInside(offset, item.W, item.H);
      if (clip) {
        cairo_save(aCr);
        cairo_rectangle(aCr, item.X, item.Y, item.W, item.H);
        cairo_clip(aCr);
      }
      cairo_move_to(aCr, item.X + offset, item.Y);
      pango_cairo_show_layout(aCr, text.Layout.get());
      if (clip)
        cairo_restore(aCr);
      cairo_new_path(aCr);
      break;
    }
    }
  }
}

// HTML, not the foundation's XmlEscapeText: "'" as &#39; (HTML 4 has no &apos;), LF as <br>, CR dropped, and
// a text that looks like CDATA escaped as any other.
std::string EscapeHtml(std::string_view aText) {
  std::string out;
  out.reserve(aText.size());
  for (char c : aText) {
    switch (c) {
    case '&':
      out += "&amp;";
      break;
    case '<':
      out += "&lt;";
      break;
    case '>':
      out += "&gt;";
      break;
    case '"':
      out += "&quot;";
      break;
    case '\'':
      out += "&#39;";
      break;
    case '\n':
      out += "<br>";
      break;
    case '\r':
      break;
    default:
      out += c;
    }
  }
  return out;
}

std::string Css(double aValue) {
  char buf[32];
  std::snprintf(buf, sizeof(buf), "%.2fpt", aValue);
  return buf;
}

std::string CssColor(uint32_t aColor) {
  char buf[16];
  std::snprintf(buf, sizeof(buf), "#%06X", aColor & 0xFFFFFF);
  return buf;
}

// A picture file under a name no other export has taken: created exclusively, so two exports into one folder
// (even at the same moment) never share a name.
std::string NewImageFile(const std::filesystem::path& aFolder, const std::string& aStem) {
  const std::string name = CreateUniqueFile((aFolder / (aStem + "-XXXXXX.png")).string(), 4);
  if (name.empty())
    throw EqvdPrintRBException::CreateFmt("Não foi possível criar imagem na pasta %s", {aFolder.string()});
  return name;
}

void WriteFile(const std::string& aFileName, const std::string& aContent) {
  std::ofstream out(aFileName, std::ios::binary | std::ios::trunc);
  if (!out || !out.write(aContent.data(), static_cast<std::streamsize>(aContent.size())) || !out.flush())
    throw EqvdPrintRBException::CreateFmt("Não foi possível gravar o arquivo %s", {aFileName});
}

// cairo's PDF writer gathers the area of every drawing of a page into one region, and merging each small
// item into a region of hundreds of separate rectangles costs more with every item. A first drawing whose
// extent is the whole page keeps that region one rectangle: a hairline around the page, outside the paper,
// where no viewer or printer shows it.
void CoverPage(cairo_t* aCr, const TqvdReportDocument& aDocument) {
  constexpr double cOutside = 2;
  cairo_set_source_rgb(aCr, 1, 1, 1);
  cairo_set_line_width(aCr, 0.5);
  cairo_rectangle(aCr, -cOutside, -cOutside, aDocument.PageWidth + 2 * cOutside,
                  aDocument.PageHeight + 2 * cOutside);
  cairo_stroke(aCr);
}

} // namespace

void SaveReportPdf(const TqvdReportDocument& aDocument, const std::string& aFileName) {
  TSurfacePtr surface = MakePdfSurface(aFileName, aDocument.PageWidth, aDocument.PageHeight);
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
    throw EqvdPrintRBException::CreateFmt("Não foi possível gravar o arquivo %s", {aFileName});
  if (!aDocument.Title.empty())
    cairo_pdf_surface_set_metadata(surface.get(), CAIRO_PDF_METADATA_TITLE, aDocument.Title.c_str());
  cairo_pdf_surface_set_metadata(surface.get(), CAIRO_PDF_METADATA_CREATOR, "qvd");
  TCairoPtr cr(cairo_create(surface.get()));
  auto context = MakeContext(cr.get());
  TTextLayouts texts(context.get());
  for (const TqvdReportPage& page : aDocument.Pages) {
    CoverPage(cr.get(), aDocument);
    DrawPage(cr.get(), texts, page);
    cairo_show_page(cr.get());
  }
  cr.reset();
  cairo_surface_finish(surface.get());
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
    throw EqvdPrintRBException::CreateFmt("Não foi possível gravar o arquivo %s", {aFileName});
}

void SaveReportPng(const TqvdReportDocument& aDocument, size_t aPage, const std::string& aFileName,
                   double aDpi) {
  if (aPage >= aDocument.Pages.size())
    throw EqvdPrintRBException::CreateFmt("O relatório não tem a página %d",
                                          {static_cast<int64_t>(aPage + 1)});
  const double scale = aDpi / 72.0;
  TSurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24,
                                                 static_cast<int>(std::ceil(aDocument.PageWidth * scale)),
                                                 static_cast<int>(std::ceil(aDocument.PageHeight * scale))));
  TCairoPtr cr(cairo_create(surface.get()));
  cairo_set_source_rgb(cr.get(), 1, 1, 1);
  cairo_paint(cr.get());
  cairo_scale(cr.get(), scale, scale);
  auto context = MakeContext(cr.get());
  TTextLayouts texts(context.get());
  DrawPage(cr.get(), texts, aDocument.Pages[aPage]);
  cr.reset();
  if (cairo_surface_write_to_png(surface.get(), aFileName.c_str()) != CAIRO_STATUS_SUCCESS)
    throw EqvdPrintRBException::CreateFmt("Não foi possível gravar o arquivo %s", {aFileName});
}

void SaveReportHtml(const TqvdReportDocument& aDocument, const std::string& aFileName,
                    const std::string& aImageFolder) {
  const std::filesystem::path file(aFileName);
  const std::filesystem::path folder = file.parent_path() / aImageFolder;
  const std::string stem = file.stem().string();
  std::string html = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" +
                     EscapeHtml(aDocument.Title) +
                     "</title></head>\n<body style=\"margin:0;background:#808080\">\n";
  std::map<const TqvdBitmap*, std::string> written; // a picture repeated on many pages is stored once
  for (const TqvdReportPage& page : aDocument.Pages) {
    html += "<div style=\"position:relative;overflow:hidden;background:#FFFFFF;margin:12pt auto;width:" +
            Css(aDocument.PageWidth) + ";height:" + Css(aDocument.PageHeight) +
            ";page-break-after:always\">\n";
    for (const TqvdDrawItem& item : page.Items) {
      const std::string box = "position:absolute;left:" + Css(item.X) + ";top:" + Css(item.Y) +
                              ";width:" + Css(item.W) + ";height:" + Css(item.H) + ";";
      switch (item.Kind) {
      case TqvdDrawItem::TKind::dkText: {
        std::string style = box + "overflow:hidden;margin:0;box-sizing:border-box;font-family:'" +
                            EscapeHtml(item.Font.Family) + "';font-size:" + Css(item.Font.Size) +
                            ";color:" + CssColor(item.Font.Color) + ";";
        style += item.WordWrap ? "white-space:pre-wrap;" : "white-space:pre;";
        if (item.Font.Bold)
          style += "font-weight:bold;";
        if (item.Font.Italic)
          style += "font-style:italic;";
        if (item.Align != TqvdReportAlign::raLeft)
          style += item.Align == TqvdReportAlign::raCenter ? "text-align:center;" : "text-align:right;";
        if (item.Border)
          style += "border:" + Css(item.LineWidth) + " solid " + CssColor(item.Color) + ";";
        if (item.Fill)
          style += "background:" + CssColor(*item.Fill) + ";";
        html += "<div style=\"" + style + "\">" + EscapeHtml(item.Text) + "</div>\n";
        break;
      }
      case TqvdDrawItem::TKind::dkBox: {
        std::string style = box + "box-sizing:border-box;";
        if (item.Border)
          style += "border:" + Css(item.LineWidth) + " solid " + CssColor(item.Color) + ";";
        if (item.Fill)
          style += "background:" + CssColor(*item.Fill) + ";";
        html += "<div style=\"" + style + "\"></div>\n";
        break;
      }
      case TqvdDrawItem::TKind::dkLine: {
        // Horizontal and vertical rules (the only ones templates draw) as thin boxes.
        const double x = std::min(item.X, item.X + item.W), y = std::min(item.Y, item.Y + item.H);
        const double w = std::max(std::fabs(item.W), item.LineWidth),
                     h = std::max(std::fabs(item.H), item.LineWidth);
        html += "<div style=\"position:absolute;left:" + Css(x) + ";top:" + Css(y) + ";width:" + Css(w) +
                ";height:" + Css(h) + ";background:" + CssColor(item.Color) + "\"></div>\n";
        break;
      }
      case TqvdDrawItem::TKind::dkImage: {
        if (!item.Picture)
          break;
        auto& name = written[item.Picture.get()];
        if (name.empty()) {
          std::error_code ec;
          std::filesystem::create_directories(folder, ec);
          const std::string imageFile = NewImageFile(folder, stem);
          WriteFile(imageFile, item.Picture->ToPng());
          name = aImageFolder + "/" + std::filesystem::path(imageFile).filename().string();
        }
        const double scale = std::min(item.W / item.Picture->Width(), item.H / item.Picture->Height());
        html += "<img alt=\"" + EscapeHtml(item.Name) + "\" src=\"" + EscapeHtml(name) +
                "\" style=\"position:absolute;left:" + Css(item.X) + ";top:" + Css(item.Y) +
                ";width:" + Css(item.Picture->Width() * scale) +
                ";height:" + Css(item.Picture->Height() * scale) + ";image-rendering:pixelated\">\n";
        break;
      }
      }
    }
    html += "</div>\n";
  }
  html += "</body></html>\n";
  WriteFile(aFileName, html);
}

void SaveReportText(const TqvdReportDocument& aDocument, const std::string& aFileName) {
  constexpr double cColumn = 7.2; // points: 10 characters per inch
  constexpr double cLine = 12.0;  // points: 6 lines per inch
  std::string out;
  for (size_t p = 0; p < aDocument.Pages.size(); ++p) {
    if (p)
      out += '\f';
    struct TPiece {
      size_t Column;
      std::string Text;
    };
    std::map<size_t, std::vector<TPiece>> rows;
    for (const TqvdDrawItem& item : aDocument.Pages[p].Items) {
      if (item.Kind != TqvdDrawItem::TKind::dkText || item.Text.empty())
        continue;
      size_t row = static_cast<size_t>(std::lround(item.Y / cLine));
      const size_t column = static_cast<size_t>(std::lround(item.X / cColumn));
      size_t start = 0;
      while (start <= item.Text.size()) {
        size_t end = item.Text.find('\n', start);
        if (end == std::string::npos)
          end = item.Text.size();
        std::string line = item.Text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
          line.pop_back();
        rows[row++].push_back({column, line});
        start = end + 1;
      }
    }
    size_t lastRow = 0;
    for (auto& [row, pieces] : rows) {
      out.append(row > lastRow ? row - lastRow : 0, '\n');
      lastRow = row;
      std::sort(pieces.begin(), pieces.end(),
                [](const TPiece& a, const TPiece& b) { return a.Column < b.Column; });
      size_t used = 0; // characters (code points) already on this line
      std::string line;
      for (const TPiece& piece : pieces) {
        // Never overwrite: a piece that would start inside the previous one moves right past it.
        const size_t column = std::max(piece.Column, used ? used + 1 : 0);
        line.append(column - used, ' ');
        line += piece.Text;
        used = column;
        for (unsigned char c : piece.Text)
          used += (c & 0xC0) != 0x80;
      }
      out += line;
    }
    out += '\n';
  }
  WriteFile(aFileName, out);
}

} // namespace qvd
