// qvd engine: pictures of report image components: a raster loaded from a file, or a QR code symbol kept as
// its module matrix so that PDF pages draw it as sharp vector squares.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "qvd/foundation/qvdPicture.h"

typedef struct _cairo_surface cairo_surface_t;

namespace qvd {

/// An immutable picture. Width and Height are in pixels (modules for a QR code, quiet zone included).
class TqvdBitmap {
public:
  /// Loads a PNG or JPEG file (recognised by content). Returns null when the file cannot be read as either.
  static std::shared_ptr<const TqvdBitmap> LoadFromFile(const std::string& aFileName);
  /// The raster of a decoded picture; null when the picture is too large for a drawing surface.
  static std::shared_ptr<const TqvdBitmap> FromPicture(const TqvdPicture& aPicture);
  /// The QR code symbol (ISO/IEC 18004, 8-bit mode, error correction M) of aText with a quiet zone of four
  /// modules on every side. Throws EqvdReportScriptException when the text cannot be encoded.
  static std::shared_ptr<const TqvdBitmap> QRCode(const std::string& aText);

  ~TqvdBitmap();
  int Width() const { return FWidth; }
  int Height() const { return FHeight; }
  bool IsQRCode() const { return !FModules.empty(); }
  /// Dark modules, row by row (QR codes only).
  bool Module(int aX, int aY) const { return FModules[static_cast<size_t>(aY) * FWidth + aX] != 0; }
  /// The raster as a cairo image surface (QR codes are rasterised one pixel per module). Owned by the bitmap.
  cairo_surface_t* Surface() const;
  /// PNG bytes of the raster.
  std::string ToPng() const;

private:
  TqvdBitmap() = default;
  int FWidth = 0;
  int FHeight = 0;
  std::vector<uint8_t> FModules;
  mutable cairo_surface_t* FSurface = nullptr;
};

/// Runtime state of an image component of a loaded report: its name and its current picture.
class TqvdReportImage {
public:
  explicit TqvdReportImage(std::string aName) : FName(std::move(aName)) {}
  const std::string& Name() const { return FName; }
  const std::shared_ptr<const TqvdBitmap>& Picture() const { return FPicture; }
  void SetPicture(std::shared_ptr<const TqvdBitmap> aPicture) { FPicture = std::move(aPicture); }

private:
  std::string FName;
  std::shared_ptr<const TqvdBitmap> FPicture;
};

/// Draws the QR code of aText into aImage (its picture becomes the symbol); a null image only encodes.
void DrawQRCode(TqvdReportImage* aImage, const std::string& aText);

} // namespace qvd
