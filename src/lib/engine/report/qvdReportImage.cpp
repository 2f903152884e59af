/*
 * Builds bitmaps from JPEG or PNG files, from decoded pictures and from QR code text, and hands
 * them out as cairo surfaces or PNG bytes. A file is recognised by its first bytes, decoded into a
 * picture and passed to FromPicture, which fills a surface at once. A QR code keeps only its grid
 * of modules, and Surface() paints that grid when first asked. ToPng goes through Surface(), so it
 * serves both kinds.
 */
#include "qvd/engine/qvdReportImage.h"

#include <algorithm>
#include <cstring>
#include <fstream>

#include <cairo.h>
#include <qrencode.h>

#include "qvd/engine/qvdReportScript.h"
#include "report/qvdReportPango.h"

namespace qvd {

namespace {

using report::TSurfacePtr;

// Light modules kept on each side of a QR symbol: a 21-module symbol becomes 21 + 2 * 4 = 29 wide.
constexpr int cQuietZone = 4;

cairo_status_t AppendToString(void* aClosure, const unsigned char* aData, unsigned int aLength) {
  static_cast<std::string*>(aClosure)->append(reinterpret_cast<const char*>(aData), aLength);
  return CAIRO_STATUS_SUCCESS;
}

} // namespace

// The bitmap owns its surface; a QR code that was never painted has none.
TqvdBitmap::~TqvdBitmap() {
  if (FSurface)
    cairo_surface_destroy(FSurface);
}

// The content decides the decoder, whatever the file's extension. Null means the file could not be
// read, has fewer than 8 bytes, starts with neither signature or failed to decode.
std::shared_ptr<const TqvdBitmap> TqvdBitmap::LoadFromFile(const std::string& aFileName) {
  std::ifstream in(aFileName, std::ios::binary);
  char signature[8] = {};
  if (!in.read(signature, sizeof(signature)))
    return nullptr;
  TqvdPicture picture;
  const bool loaded = std::memcmp(signature, "\xFF\xD8\xFF", 3) == 0 ? LoadJpegIntoBitmap(aFileName, picture)
                      : std::memcmp(signature, "\x89PNG\r\n\x1a\n", 8) == 0
                          ? LoadPngIntoBitmap(aFileName, picture)
                          : false;
  return loaded ? FromPicture(picture) : nullptr;
}

std::shared_ptr<const TqvdBitmap> TqvdBitmap::FromPicture(const TqvdPicture& aPicture) {
  // One translucent pixel is enough to need the alpha format.
  const bool opaque = std::all_of(aPicture.Pixels.begin(), aPicture.Pixels.end(),
                                  [](uint32_t p) { return (p >> 24) == 0xFF; });
  TSurfacePtr surface(cairo_image_surface_create(opaque ? CAIRO_FORMAT_RGB24 : CAIRO_FORMAT_ARGB32,
                                                 aPicture.Width, aPicture.Height));
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
    return nullptr;
  cairo_surface_flush(surface.get());
  unsigned char* data = cairo_image_surface_get_data(surface.get());
  const int stride = cairo_image_surface_get_stride(surface.get());
  for (int y = 0; y < aPicture.Height; ++y) {
    // The stride counts bytes and may exceed Width * 4, so rows are found from the byte pointer.
    auto* row = reinterpret_cast<uint32_t*>(data + static_cast<ptrdiff_t>(y) * stride);
    const uint32_t* in = aPicture.Pixels.data() + static_cast<size_t>(y) * aPicture.Width;
    for (int x = 0; x < aPicture.Width; ++x) {
      // cairo keeps colour premultiplied by alpha.
      const uint32_t alpha = in[x] >> 24;
      // Adding 127 rounds to the nearest value: 100 at alpha 130 gives 13127 / 255 = 51, where
      // plain division would give 50.
      auto channel = [&](int aShift) { return (((in[x] >> aShift) & 0xFF) * alpha + 127) / 255; };
      row[x] = opaque ? in[x] : (alpha << 24) | (channel(16) << 16) | (channel(8) << 8) | channel(0);
    }
  }
  cairo_surface_mark_dirty(surface.get());
  std::shared_ptr<TqvdBitmap> bitmap(new TqvdBitmap());
  bitmap->FWidth = aPicture.Width;
  bitmap->FHeight = aPicture.Height;
  bitmap->FSurface = surface.release();
  return bitmap;
}

std::shared_ptr<const TqvdBitmap> TqvdBitmap::QRCode(const std::string& aText) {
  // Version 0 lets the library pick the symbol size. The length is passed along, so a zero byte
  // does not end the text.
  std::unique_ptr<QRcode, TqvdFreeWith<QRcode_free>> code(QRcode_encodeData(
      static_cast<int>(aText.size()), reinterpret_cast<const unsigned char*>(aText.data()), 0, QR_ECLEVEL_M));
  if (!code)
    throw EqvdReportScriptException::CreateFmt("Não foi possível gerar o QR Code: %s",
                                               {std::strerror(errno)});
  std::shared_ptr<TqvdBitmap> bitmap(new TqvdBitmap());
  const int side = code->width + 2 * cQuietZone;
  bitmap->FWidth = bitmap->FHeight = side;
  // Zero is a light module, so the border needs no further work.
  bitmap->FModules.assign(static_cast<size_t>(side) * side, 0);
  // Only the lowest bit of a libqrencode byte is the module's colour; the others describe its
  // role.
  for (int y = 0; y < code->width; ++y)
    for (int x = 0; x < code->width; ++x)
      bitmap->FModules[static_cast<size_t>(y + cQuietZone) * side + x + cQuietZone] =
          code->data[y * code->width + x] & 1;
  return bitmap;
}

cairo_surface_t* TqvdBitmap::Surface() const {
  if (!FSurface && !FModules.empty()) {
    FSurface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, FWidth, FHeight);
    cairo_surface_flush(FSurface);
    unsigned char* data = cairo_image_surface_get_data(FSurface);
    const int stride = cairo_image_surface_get_stride(FSurface);
    for (int y = 0; y < FHeight; ++y) {
      auto* row = reinterpret_cast<uint32_t*>(data + static_cast<ptrdiff_t>(y) * stride);
      for (int x = 0; x < FWidth; ++x)
        row[x] = Module(x, y) ? 0x000000 : 0xFFFFFF;
    }
    cairo_surface_mark_dirty(FSurface);
  }
  return FSurface;
}

std::string TqvdBitmap::ToPng() const {
  std::string png;
  if (cairo_surface_t* surface = Surface())
    cairo_surface_write_to_png_stream(surface, AppendToString, &png);
  return png;
}

// The symbol is built before aImage is checked, so text that cannot be encoded throws even without
// an image.
void DrawQRCode(TqvdReportImage* aImage, const std::string& aText) {
  auto symbol = TqvdBitmap::QRCode(aText);
  if (aImage)
    aImage->SetPicture(std::move(symbol));
}

} // namespace qvd
