// Shared by the layout and the writers: text is laid out the same way everywhere, with metric hinting off
// so that positions measured on a PDF surface hold on an image surface too.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>

#include <cairo.h>
#include <pango/pangocairo.h>

#include "qvd/engine/qvdReportTemplate.h"
#include "qvd/foundation/qvdFreeWith.h"

namespace qvd::report {

// The owners of cairo and pango handles, for every unit of the report engine.
using TLayoutPtr = std::unique_ptr<PangoLayout, TqvdFreeWith<g_object_unref>>;
using TContextPtr = std::unique_ptr<PangoContext, TqvdFreeWith<g_object_unref>>;
using TCairoPtr = std::unique_ptr<cairo_t, TqvdFreeWith<cairo_destroy>>;
using TSurfacePtr = std::unique_ptr<cairo_surface_t, TqvdFreeWith<cairo_surface_destroy>>;
using TFontPtr = std::unique_ptr<PangoFontDescription, TqvdFreeWith<pango_font_description_free>>;

constexpr double cPointsPerMm = 72.0 / 25.4;

/// A pango context for aCr with the project's font options, on this thread's font map.
TContextPtr MakeContext(cairo_t* aCr);

/// Starts loading, on a helper thread, the fonts the template aTemplateFile prints with into the font map
/// this thread's next report will use, once per thread. Finding, opening and shaping with a dozen fonts and
/// sizes costs a fresh process tens of milliseconds that the report would otherwise wait for at its first
/// text; meanwhile the host's thread gathers the report's data. The report waits for the helper at its first
/// context. A template that cannot be read leaves the fonts to the report, which says what is wrong.
void PrepareFonts(const std::string& aTemplateFile);

/// A text laid out once, with the sizes every caller asks about (points, from the layout's top-left corner).
struct TLaidOutText {
  TLayoutPtr Layout;
  bool Wrapped = false;
  double Width = 0, Height = 0;                                // logical size
  double InkLeft = 0, InkTop = 0, InkRight = 0, InkBottom = 0; // what the glyphs cover

  /// Horizontal offset that aligns the text inside aWidth points (a wrapped layout aligns itself).
  double Offset(double aWidth, TqvdReportAlign aAlign) const;
  /// True when every glyph drawn at aOffset stays inside a box aWidth by aHeight: clipping to the box would
  /// cut nothing.
  bool InkInside(double aOffset, double aWidth, double aHeight) const;
};

/// The laid-out texts of one pango context, kept by text and style. A report repeats the same values
/// (units, rates, zero amounts, every page's footer) on many rows, and itemizing and shaping a text costs far
/// more than drawing it again. With aWrap the text wraps inside aWidth points and aligns there; without it
/// the text stays on its lines and the caller aligns it (TLaidOutText::Offset).
class TTextLayouts {
public:
  explicit TTextLayouts(PangoContext* aContext) : FContext(aContext) {}

  /// The text laid out; the reference holds until the next call.
  const TLaidOutText& Get(const std::string& aText, const TqvdReportFont& aFont, double aWidth, bool aWrap,
                          TqvdReportAlign aAlign);

private:
  PangoFontDescription* FontOf(const TqvdReportFont& aFont);

  PangoContext* FContext;
  std::string FKey; // reused: a lookup builds no new text
  std::unordered_map<std::string, TLaidOutText> FTexts;
  std::unordered_map<std::string, TFontPtr> FFonts;
};

/// A cairo context on a PDF surface that writes nowhere, for measuring.
TCairoPtr MakeMeasuringCairo();

/// A PDF surface of aWidth by aHeight points writing to aFileName. cairo stamps a new PDF surface with the
/// local time through localtime(), whose answer lies in one buffer for the whole process: the report's
/// surfaces (the font helper's among them) are made one at a time.
TSurfacePtr MakePdfSurface(const std::string& aFileName, double aWidth, double aHeight);

} // namespace qvd::report
