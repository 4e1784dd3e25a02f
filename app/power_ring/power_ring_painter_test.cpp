#include "app/power_ring/power_ring_painter.h"

#include <QImage>
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace ostrevane::app {
namespace {

constexpr int kSide = 400;
constexpr qreal kPi = std::numbers::pi;
constexpr qreal kMain = 0.355 * kSide;

PowerRingLook look(bool active, qreal pulse = 0) {
  return PowerRingLook{QColor(255, 0, 0), QColor(0, 255, 0), QColor(0, 0, 255), QColor(200, 200, 200),
                       QColor(255, 255, 255), active, pulse, false, false};
}

QImage render(const PowerRingLook& l) {
  QImage image(kSide, kSide, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::black);
  QPainter painter(&image);
  PaintPowerRing(painter, QSizeF(kSide, kSide), l);
  return image;
}

// The colour at clockwise angle `angle` (y down) and `radius` from the centre.
QColor probe(const QImage& image, qreal angle, qreal radius = kMain) {
  return image.pixelColor(qRound(kSide / 2.0 + radius * std::cos(angle)), qRound(kSide / 2.0 + radius * std::sin(angle)));
}

int brightness(const QColor& c) { return c.red() + c.green() + c.blue(); }

// The brightest colour within a pixel of `radius` (thin strokes fall between pixel centres).
QColor brightestNear(const QImage& image, qreal angle, qreal radius) {
  QColor best = probe(image, angle, radius);
  for (qreal r = radius - 1.5; r <= radius + 1.5; r += 0.5) {
    const QColor c = probe(image, angle, r);
    if (brightness(c) > brightness(best)) best = c;
  }
  return best;
}

TEST(PowerRingPainter, ActiveArcsFollowTheClockwiseSweep) {
  const QImage image = render(look(true));
  // Arc 1 starts just after the top: the sweep begins with the accent (red).
  const QColor top = probe(image, -kPi / 2 + 0.2);
  EXPECT_GT(top.red(), 150);
  EXPECT_LT(top.green(), 100);
  // Halfway round the sweep (t = 0.5, the bottom left of arc 2) lies the tertiary (blue).
  const QColor bottom = probe(image, kPi / 2 + 0.1);
  EXPECT_GT(bottom.blue(), 150);
  // A quarter of the sweep (at the right, arc 1) is the secondary (green).
  const QColor right = probe(image, 0.0);
  EXPECT_GT(right.green(), 150);
}

TEST(PowerRingPainter, GapsShowTheDarkBase) {
  const QImage image = render(look(true));
  // Between arcs 1 and 2 and between arcs 2 and 3; arc 3 meets arc 1, which holds arc 4.
  for (qreal gap : {0.636, 2.84}) {
    SCOPED_TRACE(gap);
    EXPECT_LT(brightness(probe(image, gap)), 90);
    EXPECT_GT(brightness(probe(image, gap + 0.5)), 200);  // back on an arc
  }
}

TEST(PowerRingPainter, InactiveArcsAreFaintMutedText) {
  const QImage image = render(look(false));
  const QColor arc = probe(image, 0.0);
  const QColor gap = probe(image, 0.63);
  EXPECT_GT(brightness(arc), brightness(gap) + 60);
  EXPECT_LT(brightness(arc), 300);
  EXPECT_NEAR(arc.red(), arc.green(), 8);  // grey, not the accent
}

TEST(PowerRingPainter, PulseRingGrowsAndFades) {
  const qreal angle = 0.6;  // away from the dots and the outer track
  const qreal radius = kMain + 0.13 * kSide * 0.5;
  const QColor none = brightestNear(render(look(false, 0)), angle, radius);
  const QColor half = brightestNear(render(look(false, 0.5)), angle, radius);
  EXPECT_GT(half.red(), none.red() + 10);    // between accent and secondary
  EXPECT_GT(half.green(), none.green() + 10);
  const QColor done = brightestNear(render(look(false, 1.0)), angle, kMain + 0.13 * kSide);
  EXPECT_EQ(done, brightestNear(render(look(false, 0)), angle, kMain + 0.13 * kSide));  // alpha 0 at the end
}

TEST(PowerRingPainter, ActiveHaloTintsTheMiddle) {
  const QColor active = render(look(true)).pixelColor(200, 200);
  const QColor inactive = render(look(false)).pixelColor(200, 200);
  EXPECT_GT(active.red(), inactive.red() + 20);
}

}  // namespace
}  // namespace ostrevane::app
