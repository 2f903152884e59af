#include "qvd/engine/qvdReportImage.h"

#include <gtest/gtest.h>

#include <fstream>

#include "TqvdTempDir.h"

namespace qvd {
namespace {

// A picture drawn by the report keeps its colours and its transparency: written out as PNG and decoded again,
// the pixels come back as they went in.
TEST(qvdReportImage, PicturesKeepTheirColoursAndTransparency) {
  TqvdTempDir dir;
  const std::vector<TqvdPicture> pictures = {
      {3, 1, {0xFFFF0000, 0x800000FF, 0x00000000}},
      {2, 2, {0xFF102030, 0xFFFFFFFF, 0xFF000000, 0xFF00FF00}},
  };
  for (const TqvdPicture& picture : pictures) {
    auto bitmap = TqvdBitmap::FromPicture(picture);
    ASSERT_NE(bitmap, nullptr);
    EXPECT_EQ(bitmap->Width(), picture.Width);
    EXPECT_EQ(bitmap->Height(), picture.Height);
    const std::string file = dir.Path() + "imagem.bin"; // recognised by its content, not by its name
    std::ofstream(file, std::ios::binary) << bitmap->ToPng();
    TqvdPicture back;
    ASSERT_TRUE(LoadPngIntoBitmap(file, back));
    EXPECT_EQ(back.Pixels, picture.Pixels);
    auto loaded = TqvdBitmap::LoadFromFile(file);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->ToPng(), bitmap->ToPng());
  }
  std::ofstream(dir.Path() + "texto.png") << "\x89PNG\r\n\x1a\n but cut";
  EXPECT_EQ(TqvdBitmap::LoadFromFile(dir.Path() + "texto.png"), nullptr);
  EXPECT_EQ(TqvdBitmap::LoadFromFile(dir.Path() + "nao-existe.png"), nullptr);
}

} // namespace
} // namespace qvd
