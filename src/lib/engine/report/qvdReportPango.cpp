#include "report/qvdReportPango.h"

#include <cairo-pdf.h>

namespace qvd::report {

namespace {

cairo_status_t Discard(void*, const unsigned char*, unsigned int) {
  return CAIRO_STATUS_SUCCESS;
}

} // namespace

TContextPtr MakeContext(cairo_t* aCr) {
  TContextPtr context(pango_cairo_create_context(aCr));
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
  pango_cairo_context_set_font_options(context.get(), options);
  cairo_font_options_destroy(options);
  return context;
}

TLayoutPtr MakeLayout(PangoContext* aContext, const std::string& aText, const TqvdReportFont& aFont,
                      double aWidth, bool aWrap, TqvdReportAlign aAlign) {
  TLayoutPtr layout(pango_layout_new(aContext));
  PangoFontDescription* font = pango_font_description_new();
  // Family set on its own: "Times New Roman 9" parsed as one string loses "Roman" to the style words.
  pango_font_description_set_family(font, aFont.Family.c_str());
  pango_font_description_set_absolute_size(font, aFont.Size * PANGO_SCALE);
  pango_font_description_set_weight(font, aFont.Bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
  pango_font_description_set_style(font, aFont.Italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
  pango_layout_set_font_description(layout.get(), font);
  pango_font_description_free(font);
  if (g_utf8_validate(aText.data(), static_cast<gssize>(aText.size()), nullptr)) {
    pango_layout_set_text(layout.get(), aText.data(), static_cast<int>(aText.size()));
  } else {
    gchar* valid = g_utf8_make_valid(aText.data(), static_cast<gssize>(aText.size()));
    pango_layout_set_text(layout.get(), valid, -1);
    g_free(valid);
  }
  if (aWrap && aWidth > 0) {
    pango_layout_set_width(layout.get(), static_cast<int>(aWidth * PANGO_SCALE));
    pango_layout_set_wrap(layout.get(), PANGO_WRAP_WORD_CHAR);
    pango_layout_set_alignment(layout.get(), aAlign == TqvdReportAlign::raCenter  ? PANGO_ALIGN_CENTER
                                             : aAlign == TqvdReportAlign::raRight ? PANGO_ALIGN_RIGHT
                                                                                  : PANGO_ALIGN_LEFT);
  }
  return layout;
}

double LayoutHeight(PangoLayout* aLayout) {
  int width = 0, height = 0;
  pango_layout_get_size(aLayout, &width, &height);
  return static_cast<double>(height) / PANGO_SCALE;
}

double TextOffset(PangoLayout* aLayout, double aWidth, TqvdReportAlign aAlign) {
  if (aAlign == TqvdReportAlign::raLeft || pango_layout_get_width(aLayout) > 0)
    return 0;
  int width = 0, height = 0;
  pango_layout_get_size(aLayout, &width, &height);
  const double free = aWidth - static_cast<double>(width) / PANGO_SCALE;
  return aAlign == TqvdReportAlign::raCenter ? free / 2 : free;
}

TCairoPtr MakeMeasuringCairo() {
  TSurfacePtr surface(cairo_pdf_surface_create_for_stream(Discard, nullptr, 595, 842));
  return TCairoPtr(cairo_create(surface.get()));
}

} // namespace qvd::report
