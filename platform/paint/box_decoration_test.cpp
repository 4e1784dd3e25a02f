/*
 * Renders decorations into a transparent 120 by 120 image and checks pixels. It covers radius
 * clamping, border placement, shadow offset and spread, circle shape, that an empty box draws
 * nothing, and how LerpBoxDecoration blends every part.
 */
#include "platform/paint/box_decoration.h"

#include <QImage>
#include <gtest/gtest.h>

namespace ostrevane::platform::paint {
namespace {

QImage render(const BoxDecoration& decoration, QRectF box, QSize size = {120, 120}) {
  QImage image(size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  PaintBoxDecoration(painter, box, decoration);
  return image;
}

TEST(BoxDecoration, RadiusIsClampedToHalfTheShortestSide) {
  const QPainterPath path = RoundedRectPath(QRectF(0, 0, 100, 20), 50);
  EXPECT_FALSE(path.contains(QPointF(1, 1)));
  EXPECT_TRUE(path.contains(QPointF(50, 1)));
  // (10, 10) is the centre of the corner arc once the radius is clamped to 10, while (1, 1) lies
  // outside that arc.
  EXPECT_TRUE(path.contains(QPointF(10, 10)));  // a radius of 10 reaches the middle of the side
}

TEST(BoxDecoration, FillsInsideTheBorderAndKeepsCornersClear) {
  BoxDecoration d;
  d.color = QColor(Qt::red);
  d.border = BorderSide{QColor(Qt::blue), 4};
  d.radius = 20;
  const QImage image = render(d, QRectF(10, 10, 100, 100));
  EXPECT_EQ(image.pixelColor(60, 60), QColor(Qt::red));
  // The 4-pixel border covers y 10..14 of the box, so y 11 is border and y 16 is fill; (11, 11)
  // lies outside the 20-pixel corner.
  EXPECT_EQ(image.pixelColor(60, 11), QColor(Qt::blue));
  EXPECT_EQ(image.pixelColor(60, 16), QColor(Qt::red));
  EXPECT_EQ(image.pixelColor(11, 11).alpha(), 0);
}

TEST(BoxDecoration, ShadowIsOffsetAndSpread) {
  BoxDecoration d;
  d.color = QColor(Qt::white);
  d.shadows = {BoxShadow{QColor(0, 0, 0, 255), {0, 10}, 0, 4}};
  const QImage image = render(d, QRectF(20, 20, 60, 60));
  // The shadow spans y 26..94: its top is 20 + 10 − 4 and its bottom 80 + 10 + 4. With no blur its
  // edges are hard.
  EXPECT_EQ(image.pixelColor(50, 92).alpha(), 255);  // below the box: bottom 80 + 10 + 4
  EXPECT_EQ(image.pixelColor(50, 96).alpha(), 0);
  EXPECT_EQ(image.pixelColor(50, 18).alpha(), 0);   // nothing above: the offset moved it down
  EXPECT_EQ(image.pixelColor(50, 50), QColor(Qt::white));
}

TEST(BoxDecoration, CircleIgnoresRadius) {
  BoxDecoration d;
  d.color = QColor(Qt::green);
  d.circle = true;
  const QImage image = render(d, QRectF(0, 0, 100, 100));
  EXPECT_EQ(image.pixelColor(50, 50), QColor(Qt::green));
  // The corner (5, 5) lies outside a circle of radius 50 around (50, 50).
  EXPECT_EQ(image.pixelColor(5, 5).alpha(), 0);
}

TEST(BoxDecoration, ZeroSizedBoxDrawsNothing) {
  BoxDecoration d;
  d.color = QColor(Qt::green);
  d.shadows = {BoxShadow{QColor(Qt::black), {0, 0}, 10, 10}};
  // Width 0 stops painting before the shadows, whose spread of 10 would otherwise give them size.
  const QImage image = render(d, QRectF(50, 50, 0, 40));
  EXPECT_EQ(image.pixelColor(50, 60).alpha(), 0);
}

TEST(BoxDecoration, LerpMovesEveryPartAndGrowsUnpairedShadows) {
  BoxDecoration a;
  a.circle = true;
  a.gradient = RadialGradientSpec{Alignment::center(), 0.5, {{QColor(0, 0, 0), QColor(100, 100, 100)}, {}}};
  a.border = BorderSide{QColor(255, 255, 255, 0), 1.2};
  a.shadows = {BoxShadow{QColor(0, 0, 0, 200), {0, 10}, 22, 0}};
  BoxDecoration b;
  b.circle = true;
  b.gradient = RadialGradientSpec{Alignment{0.08, 0.16}, 0.5, {{QColor(200, 0, 0), QColor(100, 100, 100)}, {}}};
  b.border = BorderSide{QColor(255, 255, 255, 200), 1.8};
  b.shadows = {BoxShadow{QColor(0, 0, 0, 100), {0, 4}, 10, 0}, BoxShadow{QColor(0, 0, 255, 200), {0, 0}, 18, -1}};

  const BoxDecoration half = LerpBoxDecoration(a, b, 0.5);
  const auto& radial = std::get<RadialGradientSpec>(*half.gradient);
  // Midway values are the centre (0.04, 0.08) and red 200 → 100. Border width 1.2 → 1.8 gives 1.5
  // and alpha 0 → 200 gives 100. The paired shadow blends blur 22 and 10 to 16 and offset 10 and 4
  // to 7.
  EXPECT_NEAR(radial.center.x, 0.04, 1e-9);
  EXPECT_NEAR(radial.center.y, 0.08, 1e-9);
  EXPECT_NEAR(radial.colors.colors[0].red(), 100, 1);
  EXPECT_NEAR(half.border->width, 1.5, 1e-9);
  EXPECT_NEAR(half.border->color.alpha(), 100, 1);
  ASSERT_EQ(half.shadows.size(), 2);
  EXPECT_NEAR(half.shadows[0].blurRadius, 16, 1e-9);
  EXPECT_NEAR(half.shadows[0].offset.y(), 7, 1e-9);
  EXPECT_NEAR(half.shadows[1].blurRadius, 9, 1e-9);  // the new glow grows in
  EXPECT_NEAR(half.shadows[1].color.alpha(), 100, 1);
  EXPECT_TRUE(half.circle);

  // The ends are the decorations themselves; a gradient that cannot move is taken from the nearer end.
  EXPECT_EQ(LerpBoxDecoration(a, b, 0).shadows.size(), 1);
  EXPECT_EQ(LerpBoxDecoration(a, b, 1).shadows.size(), 2);
  BoxDecoration linear = b;
  linear.gradient = LinearGradientSpec{};
  // Radial and linear cannot be blended, so at 0.4 the gradient comes from `a` and at 0.6 from
  // `linear`.
  EXPECT_TRUE(std::holds_alternative<RadialGradientSpec>(*LerpBoxDecoration(a, linear, 0.4).gradient));
  EXPECT_TRUE(std::holds_alternative<LinearGradientSpec>(*LerpBoxDecoration(a, linear, 0.6).gradient));
}

}  // namespace
}  // namespace ostrevane::platform::paint
