#include "qvd/engine/qvdReportLayout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>

#include "TqvdTempDir.h"
#include "qvd/foundation/qvdPicture.h"

namespace qvd {
namespace {

constexpr double cDpi = 144; // two pixels a point

TqvdDrawItem Text(std::string aText, double aX, double aY, double aW, double aH, TqvdReportAlign aAlign,
                  bool aBold = false, bool aWrap = false) {
  TqvdDrawItem item;
  item.Kind = TqvdDrawItem::TKind::dkText;
  item.Text = std::move(aText);
  item.X = aX;
  item.Y = aY;
  item.W = aW;
  item.H = aH;
  item.Font.Size = 12;
  item.Font.Bold = aBold;
  item.Align = aAlign;
  item.WordWrap = aWrap;
  return item;
}

// Where the dark pixels of the page lie inside an area given in points, in points.
struct TInk {
  double Left = INT_MAX, Right = -1, Top = INT_MAX, Bottom = -1;
};

TInk InkIn(const TqvdPicture& aPage, double aX0, double aY0, double aX1, double aY1) {
  const double scale = cDpi / 72;
  TInk ink;
  for (int y = std::max(0, static_cast<int>(aY0 * scale)); y < std::min<int>(aPage.Height, aY1 * scale); ++y)
    for (int x = std::max(0, static_cast<int>(aX0 * scale)); x < std::min<int>(aPage.Width, aX1 * scale);
         ++x) {
      if ((aPage.Pixels[static_cast<size_t>(y) * aPage.Width + x] & 0xFF) > 0x80)
        continue;
      ink.Left = std::min(ink.Left, x / scale);
      ink.Right = std::max(ink.Right, (x + 1) / scale);
      ink.Top = std::min(ink.Top, y / scale);
      ink.Bottom = std::max(ink.Bottom, (y + 1) / scale);
    }
  return ink;
}

// A text that does not fit its box is cut at the box, whichever side it overflows; one that fits is drawn
// whole. Texts with the same characters in another style, or wrapped in another width, are each laid out
// in their own: the writer keeps laid-out texts to draw repeated values again.
TEST(qvdReportWriters, TextsAreCutAtTheirBoxAndEachKeepsItsOwnStyle) {
  TqvdTempDir dir;
  TqvdReportDocument document;
  document.PageWidth = 400;
  document.PageHeight = 300;
  const std::string wide = "WWWWWWWWWWWWWWWW";
  const std::string words = "aa bb cc dd ee ff";
  document.Pages.push_back({{
      Text(wide, 20, 10, 60, 20, TqvdReportAlign::raLeft),
      Text(wide, 300, 40, 60, 20, TqvdReportAlign::raRight),
      Text(wide, 150, 70, 60, 20, TqvdReportAlign::raCenter),
      Text("mmmm", 20, 100, 100, 20, TqvdReportAlign::raRight),
      Text("mmmm", 20, 130, 100, 20, TqvdReportAlign::raRight, true),
      Text(words, 200, 100, 300, 60, TqvdReportAlign::raLeft, false, true),
      Text(words, 200, 170, 30, 100, TqvdReportAlign::raLeft, false, true),
  }});
  const std::string png = dir.Path() + "pagina.png";
  SaveReportPng(document, 0, png, cDpi);
  TqvdPicture page;
  ASSERT_TRUE(LoadPngIntoBitmap(png, page));

  const TInk left = InkIn(page, 0, 10, 400, 30);
  EXPECT_LT(left.Left, 22);
  EXPECT_GT(left.Right, 78);
  EXPECT_LE(left.Right, 80);
  const TInk right = InkIn(page, 0, 40, 400, 60);
  EXPECT_GE(right.Left, 300);
  EXPECT_LT(right.Left, 302);
  EXPECT_GT(right.Right, 357);
  const TInk centre = InkIn(page, 0, 70, 400, 90);
  EXPECT_GE(centre.Left, 150);
  EXPECT_LE(centre.Right, 210);
  EXPECT_GT(centre.Right - centre.Left, 58);

  const TInk regular = InkIn(page, 0, 100, 200, 120);
  const TInk bold = InkIn(page, 0, 130, 200, 150);
  EXPECT_GT(regular.Right, 116);
  EXPECT_GT(bold.Right, 116);
  EXPECT_LT(bold.Left, regular.Left - 1); // bold letters are wider

  const TInk oneLine = InkIn(page, 200, 100, 400, 160);
  const TInk column = InkIn(page, 200, 170, 400, 270);
  EXPECT_LT(oneLine.Bottom, 100 + 20);
  EXPECT_GT(oneLine.Right, 200 + 60);
  EXPECT_GT(column.Bottom, 170 + 40);
  EXPECT_LE(column.Right, 200 + 30);
}

} // namespace
} // namespace qvd
