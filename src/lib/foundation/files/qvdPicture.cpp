#include "qvd/foundation/qvdPicture.h"

#include <csetjmp>
#include <cstdio>
#include <memory>
#include <new>

#include <jpeglib.h>
// After jpeglib.h, which it needs.
#include <jerror.h>
#include <png.h>

namespace qvd {

namespace {

// libjpeg's default error handler ends the process: every error jumps back out of the decoder instead.
struct TJpegError {
  jpeg_error_mgr Manager;
  std::jmp_buf Jump;
};

[[noreturn]] void JpegErrorExit(j_common_ptr aInfo) {
  std::longjmp(reinterpret_cast<TJpegError*>(aInfo->err)->Jump, 1);
}

// A cut file is only a warning to libjpeg, which pads the missing rows with grey; a picture with a grey block
// where the logo should be is a failed load here. Other warnings (stray bytes between markers, which many
// cameras write) keep the picture, and nothing is printed on the process's error output.
void JpegMessage(j_common_ptr aInfo, int aLevel) {
  if (aLevel < 0 && aInfo->err->msg_code == JWRN_JPEG_EOF)
    JpegErrorExit(aInfo);
}

void JpegSilence(j_common_ptr) {}

uint32_t Opaque(uint32_t aRed, uint32_t aGreen, uint32_t aBlue) {
  return 0xFF000000u | (aRed << 16) | (aGreen << 8) | aBlue;
}

// The decoder proper. Only plain C objects live in this frame, so the error jump skips no destructor; the
// pixels go into aOut, which lives in the caller's frame.
bool DecodeJpeg(FILE* aFile, TqvdPicture& aOut) {
  jpeg_decompress_struct info;
  TJpegError error;
  info.err = jpeg_std_error(&error.Manager);
  error.Manager.error_exit = JpegErrorExit;
  error.Manager.emit_message = JpegMessage;
  error.Manager.output_message = JpegSilence;
  if (setjmp(error.Jump)) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  jpeg_create_decompress(&info);
  jpeg_stdio_src(&info, aFile);
  jpeg_read_header(&info, TRUE);
  if (static_cast<int64_t>(info.image_width) * info.image_height > cMaxPicturePixels) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  const bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
  info.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
  jpeg_start_decompress(&info);
  const size_t width = info.output_width;
  try {
    aOut.Pixels.resize(width * info.output_height);
  } catch (const std::bad_alloc&) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  JSAMPARRAY rows = (*info.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&info), JPOOL_IMAGE,
                                              static_cast<JDIMENSION>(width * info.output_components), 1);
  // Photoshop writes CMYK inverted and says so in its APP14 marker.
  const bool inverted = info.saw_Adobe_marker;
  while (info.output_scanline < info.output_height) {
    uint32_t* out = aOut.Pixels.data() + info.output_scanline * width;
    jpeg_read_scanlines(&info, rows, 1);
    const JSAMPLE* in = rows[0];
    for (size_t x = 0; x < width; ++x) {
      if (!cmyk) {
        out[x] = Opaque(in[x * 3], in[x * 3 + 1], in[x * 3 + 2]);
        continue;
      }
      uint32_t ink[4];
      for (int k = 0; k < 4; ++k)
        ink[k] = inverted ? in[x * 4 + k] : 255u - in[x * 4 + k];
      out[x] = Opaque(ink[0] * ink[3] / 255, ink[1] * ink[3] / 255, ink[2] * ink[3] / 255);
    }
  }
  aOut.Width = static_cast<int32_t>(info.output_width);
  aOut.Height = static_cast<int32_t>(info.output_height);
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return true;
}

} // namespace

bool LoadJpegIntoBitmap(const std::string& aFileName, TqvdPicture& aBitmap) {
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(aFileName.c_str(), "rb"), std::fclose);
  if (!file)
    return false;
  TqvdPicture picture;
  if (!DecodeJpeg(file.get(), picture))
    return false;
  aBitmap = std::move(picture);
  return true;
}

bool LoadPngIntoBitmap(const std::string& aFileName, TqvdPicture& aBitmap) {
  // libpng's simplified interface keeps its error jumps to itself and reports by result.
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, aFileName.c_str()))
    return false;
  if (static_cast<int64_t>(image.width) * image.height > cMaxPicturePixels) {
    png_image_free(&image);
    return false;
  }
  image.format = PNG_FORMAT_RGBA;
  std::vector<png_byte> rgba;
  try {
    rgba.resize(PNG_IMAGE_SIZE(image));
  } catch (const std::bad_alloc&) {
    png_image_free(&image);
    return false;
  }
  // Frees the image's reading state whatever it returns.
  if (!png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr))
    return false;
  TqvdPicture picture;
  picture.Width = static_cast<int32_t>(image.width);
  picture.Height = static_cast<int32_t>(image.height);
  picture.Pixels.resize(static_cast<size_t>(image.width) * image.height);
  for (size_t i = 0; i < picture.Pixels.size(); ++i) {
    const png_byte* p = &rgba[i * 4];
    picture.Pixels[i] = (uint32_t{p[3]} << 24) | (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
  }
  aBitmap = std::move(picture);
  return true;
}

} // namespace qvd
