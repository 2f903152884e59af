// Shared by the layout and the writers: text is laid out the same way everywhere, with metric hinting off
// so that positions measured on a PDF surface hold on an image surface too.
#pragma once

#include <memory>
#include <string>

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

constexpr double cPointsPerMm = 72.0 / 25.4;

/// A pango context for aCr with the project's font options.
TContextPtr MakeContext(cairo_t* aCr);

/// A layout of aText. With aWrap the text wraps inside aWidth points and aligns there; without it the text
/// stays on its lines and the caller aligns it (TextOffset).
TLayoutPtr MakeLayout(PangoContext* aContext, const std::string& aText, const TqvdReportFont& aFont,
                      double aWidth, bool aWrap, TqvdReportAlign aAlign);

/// Height in points of a laid-out text.
double LayoutHeight(PangoLayout* aLayout);

/// Horizontal offset that aligns an unwrapped layout inside aWidth points.
double TextOffset(PangoLayout* aLayout, double aWidth, TqvdReportAlign aAlign);

/// A cairo context on a PDF surface that writes nowhere, for measuring.
TCairoPtr MakeMeasuringCairo();

} // namespace qvd::report
