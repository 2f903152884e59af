/*
 * Writes small JPEG and PNG files with libjpeg and libpng, then checks what the qvd loaders make
 * of them. Sound files must give the right size and 32-bit pixels, with alpha in the top byte
 * followed by red, green and blue. Damaged, mislabelled, missing or absurdly large files must be
 * refused quickly and leave the caller's picture as it was. The damaged files are derived from
 * sound ones, so that each fails for the one reason intended.
 */
#include "qvd/foundation/qvdPicture.h"

#include <gtest/gtest.h>

#include <jpeglib.h>
#include <png.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "TqvdTempDir.h"
#include "qvdTestHelpers.h"

namespace qvd {
namespace {

namespace fs = std::filesystem;

void WriteBytes(const std::string& aFile, const std::string& aBytes) {
  std::ofstream(aFile, std::ios::binary) << aBytes;
}

// A JPEG at the best quality: the left half in aLeft, the right half in aRight (components as given).
void WriteJpeg(const std::string& aFile, J_COLOR_SPACE aSpace, int aComponents, std::vector<uint8_t> aLeft,
               std::vector<uint8_t> aRight, int aWidth = 32, int aHeight = 16) {
  FILE* file = std::fopen(aFile.c_str(), "wb");
  // A failed ASSERT leaves only this helper, which has to return void for it; the calling test
  // goes on and fails at its own checks.
  ASSERT_NE(file, nullptr);
  jpeg_compress_struct info{};
  jpeg_error_mgr error{};
  // The error handler has to be in place before jpeg_create_compress, which may already report
  // through it.
  info.err = jpeg_std_error(&error);
  jpeg_create_compress(&info);
  jpeg_stdio_dest(&info, file);
  info.image_width = aWidth;
  info.image_height = aHeight;
  info.input_components = aComponents;
  info.in_color_space = aSpace;
  // Depends on the colour space set above, and resets the quality, so jpeg_set_quality must come
  // after it.
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 100, TRUE);
  jpeg_start_compress(&info, TRUE);
  std::vector<uint8_t> row(static_cast<size_t>(aWidth) * aComponents);
  // All rows are alike, so one is built and written repeatedly. With a width of 32 the colours
  // meet at column 16, on the edge of a compression block, which keeps each half close to its
  // colour.
  for (int x = 0; x < aWidth; ++x)
    for (int c = 0; c < aComponents; ++c)
      row[x * aComponents + c] = (x < aWidth / 2 ? aLeft : aRight)[c];
  // jpeg_write_scanlines advances next_scanline itself, and that is what ends the loop.
  while (info.next_scanline < info.image_height) {
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&info, rows, 1);
  }
  // Flushes the last buffered bytes to the file, so it has to come before the compressor is
  // destroyed and the file closed.
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  std::fclose(file);
}

void WritePng(const std::string& aFile, uint32_t aFormat, int aWidth, int aHeight,
              const std::vector<uint8_t>& aBytes) {
  // libpng expects this structure zeroed, with the version filled in, before it is used.
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = aWidth;
  image.height = aHeight;
  image.format = aFormat;
  // A row stride of 0 means tightly packed rows, so aBytes must hold width times height times the
  // channels of the format.
  ASSERT_TRUE(png_image_write_to_file(&image, aFile.c_str(), 0, aBytes.data(), 0, nullptr)) << image.message;
}

// Rewrites the picture size in a file's header (the JPEG frame header, or the PNG IHDR with its CRC).
std::string WithDeclaredSize(std::string aBytes, uint32_t aWidth, uint32_t aHeight) {
  // Skips the first byte of the PNG signature, which is not a letter. The text must not be empty,
  // or compare throws.
  if (aBytes.compare(1, 3, "PNG") == 0) {
    // The width starts at offset 16, after the 8-byte signature and the length and type of the
    // first chunk, and the height follows it. Both are stored with the high byte first: 60000 is
    // written as 00 00 EA 60.
    for (int i = 0; i < 4; ++i) {
      aBytes[16 + i] = static_cast<char>(aWidth >> (24 - 8 * i));
      aBytes[20 + i] = static_cast<char>(aHeight >> (24 - 8 * i));
    }
    // The checksum covers the 4 type bytes and the 13 data bytes, 17 from offset 12, and is stored
    // right after them at 29. With a stale one the file could be refused for its checksum and not
    // for its size.
    const uint32_t crc = crc32(0, reinterpret_cast<const Bytef*>(aBytes.data() + 12), 17);
    for (int i = 0; i < 4; ++i)
      aBytes[29 + i] = static_cast<char>(crc >> (24 - 8 * i));
    return aBytes;
  }
  // FF C0 starts the baseline frame header. A 2-byte length and a precision byte follow the
  // marker, so the height lies at +5 and the width at +7. Each has only 16 bits, so a size above
  // 65535 would be cut.
  const size_t frame = aBytes.find("\xFF\xC0");
  EXPECT_NE(frame, std::string::npos);
  aBytes[frame + 5] = static_cast<char>(aHeight >> 8);
  aBytes[frame + 6] = static_cast<char>(aHeight);
  aBytes[frame + 7] = static_cast<char>(aWidth >> 8);
  aBytes[frame + 8] = static_cast<char>(aWidth);
  return aBytes;
}

// Compares the four channels, alpha included, one by one with a tolerance of 6, since JPEG does
// not return the exact colours written. Comparing whole numbers would let a small change in a high
// channel look huge.
bool Near(uint32_t aPixel, uint32_t aExpected) {
  for (int shift = 0; shift < 32; shift += 8) {
    const int got = (aPixel >> shift) & 0xFF, want = (aExpected >> shift) & 0xFF;
    if (std::abs(got - want) > 6)
      return false;
  }
  return true;
}

class qvdPicture : public ::testing::Test {
protected:
  std::string File(const std::string& aName) const { return FDir.Path() + aName; }
  TqvdTempDir FDir;
};

TEST_F(qvdPicture, DecodedFilesGiveTheirSizeAndPixels) {
  WriteJpeg(File("rgb.jpg"), JCS_RGB, 3, {200, 30, 40}, {10, 90, 220});
  WriteJpeg(File("cinza.jpg"), JCS_GRAYSCALE, 1, {40}, {230});
  // libjpeg writes CMYK the way Photoshop does: inverted, announced by the Adobe marker.
  WriteJpeg(File("cmyk.jpg"), JCS_CMYK, 4, {255, 0, 0, 255}, {255, 255, 255, 0});
  WritePng(File("rgba.png"), PNG_FORMAT_RGBA, 2, 1, {255, 0, 0, 255, 0, 0, 255, 128});
  WritePng(File("cinza.png"), PNG_FORMAT_GRAY, 2, 1, {0, 200});

  struct TCase {
    const char* File;
    std::function<bool(const std::string&, TqvdPicture&)> Load;
    int Width, Height;
    uint32_t Left, Right; // first pixel and last pixel
    bool Exact;
  };
  // The colours follow from the bytes written: 200, 30, 40 is C8 1E 28 under an opaque alpha of
  // FF. In the inverted CMYK file, 255, 0, 0, 255 means no cyan, full magenta and yellow and no
  // black, which is red. The half-transparent blue keeps its full FF, so colours are not
  // multiplied by alpha.
  const TCase cases[] = {
      {"rgb.jpg", LoadJpegIntoBitmap, 32, 16, 0xFFC81E28, 0xFF0A5ADC, false},
      {"cinza.jpg", LoadJpegIntoBitmap, 32, 16, 0xFF282828, 0xFFE6E6E6, false},
      {"cmyk.jpg", LoadJpegIntoBitmap, 32, 16, 0xFFFF0000, 0xFF000000, false},
      {"rgba.png", LoadPngIntoBitmap, 2, 1, 0xFFFF0000, 0x800000FF, true},
      {"cinza.png", LoadPngIntoBitmap, 2, 1, 0xFF000000, 0xFFC8C8C8, true},
  };
  for (const TCase& c : cases) {
    TqvdPicture picture;
    ASSERT_TRUE(c.Load(File(c.File), picture)) << c.File;
    EXPECT_EQ(picture.Width, c.Width) << c.File;
    EXPECT_EQ(picture.Height, c.Height) << c.File;
    // Stops the test on a wrong count, because front() and back() below need at least one pixel.
    ASSERT_EQ(picture.Pixels.size(), static_cast<size_t>(c.Width) * c.Height) << c.File;
    // The first pixel lies in the left half and the last in the right, both far from the edge
    // where the colours meet.
    const uint32_t left = picture.Pixels.front(), right = picture.Pixels.back();
    if (c.Exact) {
      EXPECT_EQ(left, c.Left) << c.File;
      EXPECT_EQ(right, c.Right) << c.File;
    } else {
      EXPECT_TRUE(Near(left, c.Left)) << c.File << std::hex << " " << left;
      EXPECT_TRUE(Near(right, c.Right)) << c.File << std::hex << " " << right;
    }
  }
}

TEST_F(qvdPicture, BadFilesFailAndLeaveThePictureAlone) {
  WriteJpeg(File("bom.jpg"), JCS_RGB, 3, {1, 2, 3}, {4, 5, 6}, 64, 64);
  WritePng(File("bom.png"), PNG_FORMAT_RGB, 64, 64, std::vector<uint8_t>(64 * 64 * 3, 77));
  const std::string jpeg = ReadTestFile(File("bom.jpg")), png = ReadTestFile(File("bom.png"));
  // Cut inside the compressed rows, after every table the decoder needs.
  const size_t scan = jpeg.find("\xFF\xDA");
  ASSERT_NE(scan, std::string::npos);
  // Keeps everything up to the scan marker FF DA and half of what follows, so decoding starts
  // normally and runs out of data midway.
  WriteBytes(File("cortado.jpg"), jpeg.substr(0, scan + (jpeg.size() - scan) / 2));
  WriteBytes(File("cortado.png"), png.substr(0, png.size() / 2));
  // Just the two bytes of the start marker, with no header after them.
  WriteBytes(File("cabecalho.jpg"), jpeg.substr(0, 2));
  WriteBytes(File("vazio.jpg"), "");
  WriteBytes(File("texto.jpg"), "isto não é uma imagem\n");
  // Begins like the PNG signature and then departs from it, so a check of the first four bytes
  // alone would be fooled.
  WriteBytes(File("texto.png"), "\x89PNG mas não é\n");
  // Tiny files that announce a picture of 3.6 thousand million pixels.
  WriteBytes(File("enorme.jpg"), WithDeclaredSize(jpeg, 60000, 60000));
  WriteBytes(File("enorme.png"), WithDeclaredSize(png, 60000, 60000));

  using TLoad = bool (*)(const std::string&, TqvdPicture&);
  const std::pair<const char*, TLoad> cases[] = {
      {"cortado.jpg", LoadJpegIntoBitmap},
      {"cortado.png", LoadPngIntoBitmap},
      {"cabecalho.jpg", LoadJpegIntoBitmap},
      {"vazio.jpg", LoadJpegIntoBitmap},
      {"texto.jpg", LoadJpegIntoBitmap},
      {"texto.png", LoadPngIntoBitmap},
      {"bom.png", LoadJpegIntoBitmap},
      {"bom.jpg", LoadPngIntoBitmap},
      {"enorme.jpg", LoadJpegIntoBitmap},
      {"enorme.png", LoadPngIntoBitmap},
      {"falta.jpg", LoadJpegIntoBitmap},
      {"falta.png", LoadPngIntoBitmap},
      {"", LoadJpegIntoBitmap},
      {"", LoadPngIntoBitmap},
  };
  for (const auto& [name, load] : cases) {
    // A recognisable one-pixel picture: a loader that resized or cleared its output before failing
    // would show up in the checks below.
    TqvdPicture picture{1, 1, {0x12345678}};
    // The time limit catches a loader that works through the announced size, which at 4 bytes a
    // pixel would be 14.4 thousand million bytes.
    const auto started = std::chrono::steady_clock::now();
    // The empty name is passed as it is; through File() it would become the path of the temporary
    // folder.
    EXPECT_FALSE(load(name[0] ? File(name) : std::string(), picture)) << name;
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2)) << name;
    EXPECT_EQ(picture.Width, 1) << name;
    EXPECT_EQ(picture.Height, 1) << name;
    EXPECT_EQ(picture.Pixels, std::vector<uint32_t>{0x12345678}) << name;
  }
  // The files were sound before they were damaged.
  TqvdPicture picture;
  EXPECT_TRUE(LoadJpegIntoBitmap(File("bom.jpg"), picture));
  EXPECT_TRUE(LoadPngIntoBitmap(File("bom.png"), picture));
  // The same object has just held the JPEG, so this also shows that a later load replaces the
  // picture. The grey value 77 is 4D, under an opaque alpha.
  EXPECT_EQ(picture.Pixels.front(), 0xFF4D4D4Du);
}

} // namespace
} // namespace qvd
