/*
 * Checks the sigma conversion, that BlurImage spreads a square evenly in both axes while keeping
 * its total alpha, and that FillBlurredPath leaves a soft but bounded edge.
 */
#include "platform/paint/blur.h"

#include <gtest/gtest.h>

namespace ostrevane::platform::paint {
namespace {

TEST(Blur, SigmaFollowsTheShadowConvention) {
  EXPECT_DOUBLE_EQ(SigmaForBlurRadius(0), 0);
  EXPECT_NEAR(SigmaForBlurRadius(18), 18 * 0.57735 + 0.5, 1e-9);
}

TEST(Blur, SpreadsAPointSymmetricallyAndKeepsItsWeight) {
  QImage image(81, 81, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  // The square ends 30 pixels from each image edge, beyond the 13-pixel reach of boxes 9, 9 and 11
  // for sigma 5, so no weight is lost at the border.
  for (int y = 30; y <= 50; ++y)
    for (int x = 30; x <= 50; ++x) image.setPixel(x, y, 0xFFFFFFFF);
  BlurImage(image, 5);
  const int centre = qAlpha(image.pixel(40, 40));
  EXPECT_GT(centre, 200);
  EXPECT_EQ(qAlpha(image.pixel(40 - 15, 40)), qAlpha(image.pixel(40 + 15, 40)));
  EXPECT_EQ(qAlpha(image.pixel(40, 40 - 15)), qAlpha(image.pixel(40, 40 + 15)));
  EXPECT_GT(qAlpha(image.pixel(26, 40)), 0);  // it reached outside the square
  EXPECT_LT(qAlpha(image.pixel(26, 40)), 128);
  long before = 21L * 21 * 255;
  long after = 0;
  for (int y = 0; y < 81; ++y)
    for (int x = 0; x < 81; ++x) after += qAlpha(image.pixel(x, y));
  EXPECT_NEAR(static_cast<double>(after) / before, 1.0, 0.02);
}

TEST(Blur, FilledBlurredPathIsSoftAtTheEdge) {
  QImage image(100, 100, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  QPainterPath path;
  path.addRect(30, 30, 40, 40);
  FillBlurredPath(painter, path, Qt::black, 5);
  painter.end();
  EXPECT_GT(qAlpha(image.pixel(50, 50)), 240);
  const int edge = qAlpha(image.pixel(30, 50));
  EXPECT_GT(edge, 90);
  EXPECT_LT(edge, 165);
  // The buffer starts at 30 − 15 = 15, so x = 5 is never painted.
  EXPECT_EQ(qAlpha(image.pixel(5, 50)), 0);
}

}  // namespace
}  // namespace ostrevane::platform::paint
