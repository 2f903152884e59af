#include "qvd/engine/qvdReportImage.h"

#include <cstring>
#include <fstream>

#include <csetjmp>
#include <cstdio>

#include <cairo.h>
#include <jpeglib.h>
#include <qrencode.h>

#include "qvd/engine/qvdReportScript.h"
#include "report/qvdReportPango.h"

namespace qvd {

namespace {

using report::TSurfacePtr;

constexpr int cQuietZone = 4;

cairo_status_t AppendToString(void* aClosure, const unsigned char* aData, unsigned int aLength) {
  static_cast<std::string*>(aClosure)->append(reinterpret_cast<const char*>(aData), aLength);
  return CAIRO_STATUS_SUCCESS;
}

// libjpeg's default error handler ends the process: jump back out of the decoder instead.
struct TJpegError {
  jpeg_error_mgr Manager;
  std::jmp_buf Jump;
};

[[noreturn]] void JpegErrorExit(j_common_ptr aInfo) {
  std::longjmp(reinterpret_cast<TJpegError*>(aInfo->err)->Jump, 1);
}

// Decodes a JPEG file into an RGB24 surface; null when the file is not a readable JPEG.
cairo_surface_t* LoadJpeg(const std::string& aFileName) {
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(aFileName.c_str(), "rb"), std::fclose);
  if (!file)
    return nullptr;
  jpeg_decompress_struct info{};
  TJpegError error{};
  info.err = jpeg_std_error(&error.Manager);
  error.Manager.error_exit = JpegErrorExit;
  cairo_surface_t* volatile surface = nullptr;
  if (setjmp(error.Jump)) {
    jpeg_destroy_decompress(&info);
    if (surface)
      cairo_surface_destroy(surface);
    return nullptr;
  }
  jpeg_create_decompress(&info);
  jpeg_stdio_src(&info, file.get());
  jpeg_read_header(&info, TRUE);
  info.out_color_space = JCS_RGB;
  jpeg_start_decompress(&info);
  surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, static_cast<int>(info.output_width),
                                       static_cast<int>(info.output_height));
  cairo_surface_flush(surface);
  unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  // From the decoder's own pool: nothing with a destructor may live across the error jump.
  JSAMPARRAY rows =
      (*info.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&info), JPOOL_IMAGE, info.output_width * 3, 1);
  while (info.output_scanline < info.output_height) {
    const JSAMPROW row = rows[0];
    const unsigned y = info.output_scanline;
    jpeg_read_scanlines(&info, rows, 1);
    auto* out = reinterpret_cast<uint32_t*>(data + static_cast<ptrdiff_t>(y) * stride);
    for (unsigned x = 0; x < info.output_width; ++x)
      out[x] = (uint32_t{row[x * 3]} << 16) | (uint32_t{row[x * 3 + 1]} << 8) | row[x * 3 + 2];
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  cairo_surface_mark_dirty(surface);
  return surface;
}

} // namespace

TqvdBitmap::~TqvdBitmap() {
  if (FSurface)
    cairo_surface_destroy(FSurface);
}

std::shared_ptr<const TqvdBitmap> TqvdBitmap::LoadFromFile(const std::string& aFileName) {
  std::ifstream in(aFileName, std::ios::binary);
  char signature[8] = {};
  if (!in.read(signature, sizeof(signature)))
    return nullptr;
  const bool jpeg = std::memcmp(signature, "\xFF\xD8\xFF", 3) == 0;
  if (!jpeg && std::memcmp(signature, "\x89PNG\r\n\x1a\n", 8) != 0)
    return nullptr;
  TSurfacePtr surface(jpeg ? LoadJpeg(aFileName) : cairo_image_surface_create_from_png(aFileName.c_str()));
  if (!surface)
    return nullptr;
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
    return nullptr;
  std::shared_ptr<TqvdBitmap> bitmap(new TqvdBitmap());
  bitmap->FWidth = cairo_image_surface_get_width(surface.get());
  bitmap->FHeight = cairo_image_surface_get_height(surface.get());
  bitmap->FSurface = surface.release();
  return bitmap;
}

std::shared_ptr<const TqvdBitmap> TqvdBitmap::QRCode(const std::string& aText) {
  std::unique_ptr<QRcode, TqvdFreeWith<QRcode_free>> code(QRcode_encodeData(
      static_cast<int>(aText.size()), reinterpret_cast<const unsigned char*>(aText.data()), 0, QR_ECLEVEL_M));
  if (!code)
    throw EqvdReportScriptException::CreateFmt("Não foi possível gerar o QR Code: %s",
                                               {std::strerror(errno)});
  std::shared_ptr<TqvdBitmap> bitmap(new TqvdBitmap());
  const int side = code->width + 2 * cQuietZone;
  bitmap->FWidth = bitmap->FHeight = side;
  bitmap->FModules.assign(static_cast<size_t>(side) * side, 0);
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

void DrawQRCode(TqvdReportImage* aImage, const std::string& aText) {
  auto symbol = TqvdBitmap::QRCode(aText);
  if (aImage)
    aImage->SetPicture(std::move(symbol));
}

} // namespace qvd
