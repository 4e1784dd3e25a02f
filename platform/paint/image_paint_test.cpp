/*
 * Checks PaintImage and CoverSourceRect by painting into a transparent canvas and reading single
 * pixels back; the red frame and green centre of the test image show which part of it landed
 * where.
 */
#include "platform/paint/image_paint.h"

#include <gtest/gtest.h>

namespace ostrevane::platform::paint {
namespace {

// A 30 x 30 image: a red frame 10 wide around a green centre.
QImage framed() {
  QImage image(30, 30, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::red);
  for (int y = 10; y < 20; ++y)
    for (int x = 10; x < 20; ++x) image.setPixelColor(x, y, Qt::green);
  return image;
}

QImage canvas() {
  QImage image(120, 80, QImage::Format_ARGB32_Premultiplied);
  // A transparent canvas makes any pixel the paint never touched read with alpha 0.
  image.fill(Qt::transparent);
  return image;
}

TEST(ImagePaint, NineSliceKeepsCornersAtTheirLogicalSize) {
  QImage out = canvas();
  QPainter painter(&out);
  // Image scale 2: the 30-pixel image is 15 logical units, its frame 5.
  PaintImage(painter, QRectF(0, 0, 120, 80),
             ImageSpec{framed(), BoxFit::fill, {}, QRectF(5, 5, 5, 5), 2, FilterQuality::none, std::nullopt});
  painter.end();
  EXPECT_EQ(out.pixelColor(2, 2), QColor(Qt::red));
  EXPECT_EQ(out.pixelColor(60, 2), QColor(Qt::red));   // top edge stays 5 high
  EXPECT_EQ(out.pixelColor(60, 7), QColor(Qt::green));
  // The right corners span x 115 to 120, so x 117 is frame while x 110 is already stretched
  // centre.
  EXPECT_EQ(out.pixelColor(117, 40), QColor(Qt::red));
  EXPECT_EQ(out.pixelColor(110, 40), QColor(Qt::green));
}

TEST(ImagePaint, CoverSourceRectTakesTheCentredPartWithTheTargetAspect) {
  // A 200 x 100 source into a square keeps its full height and the middle 100 of its width; a 100
  // x 100 source into a 2:1 target keeps 50 rows, starting (100 - 50) / 2 = 25 below its top at
  // 10.
  EXPECT_EQ(CoverSourceRect(QRectF(0, 0, 200, 100), QSizeF(50, 50)), QRectF(50, 0, 100, 100));
  EXPECT_EQ(CoverSourceRect(QRectF(10, 10, 100, 100), QSizeF(100, 50)), QRectF(10, 35, 100, 50));
}

TEST(ImagePaint, MultiplyTintsTheImage) {
  QImage white(10, 10, QImage::Format_ARGB32_Premultiplied);
  white.fill(Qt::white);
  QImage out = canvas();
  QPainter painter(&out);
  PaintImage(painter, QRectF(0, 0, 40, 40),
             ImageSpec{white, BoxFit::fill, {}, std::nullopt, 1, FilterQuality::low, QColor(200, 100, 50)});
  painter.end();
  // White multiplied by the tint gives the tint itself.
  EXPECT_EQ(out.pixelColor(20, 20), QColor(200, 100, 50));
  EXPECT_EQ(out.pixelColor(60, 20).alpha(), 0);
}

TEST(ImagePaint, CoverFitFillsTheBoxAndClips) {
  QImage out = canvas();
  QPainter painter(&out);
  PaintImage(painter, QRectF(0, 0, 60, 20),
             ImageSpec{framed(), BoxFit::cover, {}, std::nullopt, 1, FilterQuality::none, std::nullopt});
  painter.end();
  // The 60 x 20 box is 3:1, so cover takes the image's middle 30 x 10 band (rows 10 to 20), and
  // the box centre lands in green.
  EXPECT_EQ(out.pixelColor(30, 10), QColor(Qt::green));
  EXPECT_EQ(out.pixelColor(30, 30).alpha(), 0);  // clipped to the box
}

}  // namespace
}  // namespace ostrevane::platform::paint
