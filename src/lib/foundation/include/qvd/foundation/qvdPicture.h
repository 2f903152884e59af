// qvd foundation: JPEG and PNG files decoded into a plain picture (its size and its pixels). These are the
// system's only decoders of the two formats; the report engine draws its logos and images from them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qvd {

/// A raster picture: Width x Height pixels, row by row from the top left, each 0xAARRGGBB with straight (not
/// premultiplied) alpha. A picture without transparency has alpha 0xFF everywhere.
struct TqvdPicture {
  int32_t Width = 0;
  int32_t Height = 0;
  std::vector<uint32_t> Pixels;
};

/// The largest picture the loaders accept, in pixels. The size is read from the file's header before any
/// pixel buffer exists, so a small hostile file that declares an enormous picture is refused instead of
/// exhausting memory.
inline constexpr int64_t cMaxPicturePixels = 64LL * 1024 * 1024;

/// Decodes a JPEG file (grey, colour or CMYK) into aBitmap. True on success. False on any error (missing or
/// unreadable file, not a JPEG, corrupt or truncated data, a picture above cMaxPicturePixels), with aBitmap
/// unchanged. Never throws for bad data and never ends the process.
bool LoadJpegIntoBitmap(const std::string& aFileName, TqvdPicture& aBitmap);

/// Decodes a PNG file (any colour type and bit depth, transparency kept) into aBitmap. True on success; False
/// with aBitmap unchanged on any error, as LoadJpegIntoBitmap.
bool LoadPngIntoBitmap(const std::string& aFileName, TqvdPicture& aBitmap);

} // namespace qvd
