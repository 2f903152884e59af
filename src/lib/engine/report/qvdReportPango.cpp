#include "report/qvdReportPango.h"

#include <cairo-pdf.h>

#include "qvd/foundation/qvdXMLUtils.h"

#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <tuple>

namespace qvd::report {

namespace {

// This thread's font map, the one its reports lay out and draw with (pango's default map is per thread too,
// and a map is never shared between threads), and the helper that may still be loading it. Only the helper
// touches the map until it is joined.
struct TThreadFonts {
  PangoFontMap* FontMap = nullptr;
  std::thread Helper;

  ~TThreadFonts() {
    if (Helper.joinable())
      Helper.join();
    if (FontMap)
      g_object_unref(FontMap);
  }
  PangoFontMap* Ready() {
    if (Helper.joinable())
      Helper.join();
    if (!FontMap)
      FontMap = pango_cairo_font_map_new();
    return FontMap;
  }
};

thread_local TThreadFonts tFonts;

TContextPtr MakeContextOn(cairo_t* aCr, PangoFontMap* aFontMap) {
  // As pango_cairo_create_context does with the thread's default map.
  TContextPtr context(pango_font_map_create_context(aFontMap));
  pango_cairo_update_context(aCr, context.get());
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
  pango_cairo_context_set_font_options(context.get(), options);
  cairo_font_options_destroy(options);
  return context;
}

void AddFonts(const TqvdReportSection& aSection,
              std::set<std::tuple<std::string, double, bool, bool>>& aFonts,
              std::vector<TqvdReportFont>& aList) {
  for (const TqvdReportBand& band : aSection.Bands)
    for (const TqvdReportComponent& component : band.Components) {
      const TqvdReportFont& font = component.Font;
      if (aFonts.emplace(font.Family, font.Size, font.Bold, font.Italic).second)
        aList.push_back(font);
      if (component.SubReport)
        AddFonts(*component.SubReport, aFonts, aList);
    }
}

// Every font of the template, laid out and drawn once with the letters, digits and signs a document prints:
// the fonts are found, opened and their glyphs measured, in aFontMap and in the process's font caches.
void LoadFonts(PangoFontMap* aFontMap, const std::string& aTemplateFile) {
  try {
    const std::unique_ptr<TqvdReportTemplate> report = LoadReportTemplate(aTemplateFile);
    std::set<std::tuple<std::string, double, bool, bool>> seen;
    std::vector<TqvdReportFont> fonts;
    AddFonts(report->Main, seen, fonts);
    TCairoPtr cr = MakeMeasuringCairo();
    TContextPtr context = MakeContextOn(cr.get(), aFontMap);
    TTextLayouts texts(context.get());
    for (const TqvdReportFont& font : fonts) {
      const TLaidOutText& text = texts.Get("0123456789 ABCDEFGHIJKLMNOPQRSTUVWXYZ abcdefghijklmnopqrstuvwxyz "
                                           "ÁÂÃÀÇÉÊÍÓÔÕÚÜ áâãàçéêíóôõúü ºª°§ .,;:!?/\\-+*=%$#@&()[]'\"",
                                           font, 0, false, TqvdReportAlign::raLeft);
      cairo_move_to(cr.get(), 0, 0);
      pango_cairo_show_layout(cr.get(), text.Layout.get());
    }
    cairo_show_page(cr.get());
  } catch (...) {
    // Only the fonts were asked for: the report reads the template again and reports what is wrong.
  }
}

cairo_status_t Discard(void*, const unsigned char*, unsigned int) {
  return CAIRO_STATUS_SUCCESS;
}

// Bounds the memory of a long report whose texts are all different (item numbers, descriptions).
constexpr size_t cMaxTexts = 4096;

void AppendBytes(std::string& aKey, const void* aData, size_t aSize) {
  aKey.append(static_cast<const char*>(aData), aSize);
}

} // namespace

TContextPtr MakeContext(cairo_t* aCr) {
  return MakeContextOn(aCr, tFonts.Ready());
}

void PrepareFonts(const std::string& aTemplateFile) {
  if (tFonts.FontMap)
    return; // loaded, or being loaded
  // libxml2 sets itself up on its first use, without a lock: here, before the helper reads the template.
  InitXmlLibrary();
  tFonts.FontMap = pango_cairo_font_map_new();
  try {
    tFonts.Helper = std::thread(LoadFonts, tFonts.FontMap, aTemplateFile);
  } catch (const std::system_error&) {
    // No thread to be had: the report loads its fonts as it meets them.
  }
}

double TLaidOutText::Offset(double aWidth, TqvdReportAlign aAlign) const {
  if (aAlign == TqvdReportAlign::raLeft || Wrapped)
    return 0;
  const double free = aWidth - Width;
  return aAlign == TqvdReportAlign::raCenter ? free / 2 : free;
}

bool TLaidOutText::InkInside(double aOffset, double aWidth, double aHeight) const {
  return InkLeft + aOffset >= 0 && InkRight + aOffset <= aWidth && InkTop >= 0 && InkBottom <= aHeight;
}

PangoFontDescription* TTextLayouts::FontOf(const TqvdReportFont& aFont) {
  std::string key = aFont.Family;
  AppendBytes(key, &aFont.Size, sizeof aFont.Size);
  key += static_cast<char>(aFont.Bold + 2 * aFont.Italic);
  TFontPtr& owner = FFonts[key];
  if (!owner) {
    owner.reset(pango_font_description_new());
    PangoFontDescription* font = owner.get();
    // Family set on its own: "Times New Roman 9" parsed as one string loses "Roman" to the style words.
    pango_font_description_set_family(font, aFont.Family.c_str());
    pango_font_description_set_absolute_size(font, aFont.Size * PANGO_SCALE);
    pango_font_description_set_weight(font, aFont.Bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    pango_font_description_set_style(font, aFont.Italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
  }
  return owner.get();
}

const TLaidOutText& TTextLayouts::Get(const std::string& aText, const TqvdReportFont& aFont, double aWidth,
                                      bool aWrap, TqvdReportAlign aAlign) {
  // Width and alignment shape only a wrapped layout; an unwrapped one is the same text in any box.
  const bool wrap = aWrap && aWidth > 0;
  FKey.assign(aFont.Family);
  FKey += '\0';
  AppendBytes(FKey, &aFont.Size, sizeof aFont.Size);
  FKey += static_cast<char>(aFont.Bold + 2 * aFont.Italic + 4 * wrap);
  if (wrap) {
    AppendBytes(FKey, &aWidth, sizeof aWidth);
    FKey += static_cast<char>(aAlign);
  }
  FKey += aText;
  if (auto it = FTexts.find(FKey); it != FTexts.end())
    return it->second;
  if (FTexts.size() >= cMaxTexts)
    FTexts.clear();

  TLaidOutText text;
  text.Layout.reset(pango_layout_new(FContext));
  PangoLayout* layout = text.Layout.get();
  pango_layout_set_font_description(layout, FontOf(aFont));
  if (g_utf8_validate(aText.data(), static_cast<gssize>(aText.size()), nullptr)) {
    pango_layout_set_text(layout, aText.data(), static_cast<int>(aText.size()));
  } else {
    gchar* valid = g_utf8_make_valid(aText.data(), static_cast<gssize>(aText.size()));
    pango_layout_set_text(layout, valid, -1);
    g_free(valid);
  }
  if (wrap) {
    pango_layout_set_width(layout, static_cast<int>(aWidth * PANGO_SCALE));
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    pango_layout_set_alignment(layout, aAlign == TqvdReportAlign::raCenter  ? PANGO_ALIGN_CENTER
                                       : aAlign == TqvdReportAlign::raRight ? PANGO_ALIGN_RIGHT
                                                                            : PANGO_ALIGN_LEFT);
  }
  text.Wrapped = pango_layout_get_width(layout) > 0;
  PangoRectangle ink, logical;
  pango_layout_get_extents(layout, &ink, &logical);
  constexpr double unit = PANGO_SCALE;
  text.Width = logical.width / unit;
  text.Height = logical.height / unit;
  text.InkLeft = ink.x / unit;
  text.InkTop = ink.y / unit;
  text.InkRight = (ink.x + ink.width) / unit;
  text.InkBottom = (ink.y + ink.height) / unit;
  return FTexts.emplace(FKey, std::move(text)).first->second;
}

namespace {

std::mutex& SurfaceLock() {
  static std::mutex lock;
  return lock;
}

} // namespace

TSurfacePtr MakePdfSurface(const std::string& aFileName, double aWidth, double aHeight) {
  std::lock_guard<std::mutex> guard(SurfaceLock());
  return TSurfacePtr(cairo_pdf_surface_create(aFileName.c_str(), aWidth, aHeight));
}

TCairoPtr MakeMeasuringCairo() {
  std::unique_lock<std::mutex> guard(SurfaceLock());
  TSurfacePtr surface(cairo_pdf_surface_create_for_stream(Discard, nullptr, 595, 842));
  guard.unlock();
  return TCairoPtr(cairo_create(surface.get()));
}

} // namespace qvd::report
