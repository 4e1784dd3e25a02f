#include "platform/paint/gradient.h"

#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace ostrevane::platform::paint {
namespace {

constexpr qreal kPi = std::numbers::pi;

QImage paintBrush(const QBrush& brush, int size = 200) {
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.fillRect(image.rect(), brush);
  return image;
}

// The colour at clockwise angle `angle` (y down) on a circle of radius 80 around the centre.
QColor at(const QImage& image, qreal angle) {
  const qreal c = image.width() / 2.0;
  return image.pixelColor(qRound(c + 80 * std::cos(angle)), qRound(c + 80 * std::sin(angle)));
}

TEST(Gradient, AlignmentResolvesCornersAndCentre) {
  const QRectF rect(10, 20, 100, 50);
  EXPECT_EQ(Alignment::topLeft().resolve(rect), QPointF(10, 20));
  EXPECT_EQ(Alignment::center().resolve(rect), QPointF(60, 45));
  EXPECT_EQ((Alignment{0.08, 0.16}.resolve(rect)), QPointF(64, 49));
}

TEST(Gradient, SweepRunsClockwiseFromItsStart) {
  // Red at the start (top, -pi/2), green a quarter turn clockwise (right), blue half a turn (bottom).
  const QBrush brush = SweepBrush({100, 100}, -kPi / 2, 3 * kPi / 2,
                                  {{Qt::red, Qt::green, Qt::blue, Qt::yellow, Qt::red}, {}});
  const QImage image = paintBrush(brush);
  EXPECT_GT(at(image, -kPi / 2 + 0.02).red(), 230);
  EXPECT_GT(at(image, 0).green(), 230);
  EXPECT_GT(at(image, kPi / 2).blue(), 230);
  EXPECT_GT(at(image, kPi).red(), 230);
  EXPECT_GT(at(image, kPi).green(), 230);  // yellow on the left
}

TEST(Gradient, PartialSweepClampsToItsEndColours) {
  const QBrush brush = SweepBrush({100, 100}, 0, kPi / 2, {{Qt::red, Qt::blue}, {}});
  const QImage image = paintBrush(brush);
  EXPECT_GT(at(image, 0.05).red(), 220);
  EXPECT_GT(at(image, kPi / 2 - 0.05).blue(), 220);
  EXPECT_GT(at(image, kPi * 0.9).blue(), 220);   // just past the end: end colour
  EXPECT_GT(at(image, -kPi * 0.2).red(), 220);   // just before the start: start colour
}

TEST(Gradient, RadialRadiusIsAFractionOfTheShortestSide) {
  const QBrush brush = GradientBrush(RadialGradientSpec{{}, 0.5, {{Qt::white, Qt::black}, {}}}, QRectF(0, 0, 200, 100));
  QImage image(200, 100, QImage::Format_ARGB32_Premultiplied);
  QPainter painter(&image);
  painter.fillRect(image.rect(), brush);
  painter.end();
  EXPECT_GT(image.pixelColor(100, 50).red(), 240);
  EXPECT_LT(image.pixelColor(100 + 52, 50).red(), 10);  // the rim at 50 = half the height
}

TEST(Gradient, LerpColorMixesEveryChannel) {
  const QColor mid = LerpColor(QColor(0, 0, 0, 0), QColor(255, 255, 255, 255), 0.5);
  EXPECT_NEAR(mid.red(), 128, 1);
  EXPECT_NEAR(mid.alpha(), 128, 1);
}

}  // namespace
}  // namespace ostrevane::platform::paint
