/*
 * Checks the tactile layout for each material and stage, and checks from pixels that the classic
 * control shows a spinner only while connecting.
 */
#include "app/power_ring/power_control_painter.h"

#include <QGuiApplication>
#include <gtest/gtest.h>

namespace ostrevane::app {
namespace {

using S = RingStage;

// All layout checks use light palettes.
AppPalette paletteOf(AppAccentTheme theme) { return PaletteOf(theme, Brightness::light); }

TEST(TactilePowerLayout, SatinProgressRingInEveryStage) {
  const AppPalette satin = paletteOf(AppAccentTheme::roseSatin);
  // Routing is transitional, so the ring has no value (it spins) and uses the thin 1.2 stroke.
  const auto busy = TactilePowerLayoutOf(satin, S::routing, false, 200);
  EXPECT_TRUE(busy.progress);
  EXPECT_FALSE(busy.progressValue);  // spinning
  EXPECT_EQ(busy.progressStroke, 1.2);
  const auto connected = TactilePowerLayoutOf(satin, S::connected, false, 200);
  EXPECT_EQ(connected.progressValue, 1.0);
  EXPECT_EQ(connected.progressStroke, 3);
  for (S stage : {S::disconnected, S::error}) {
    const auto idle = TactilePowerLayoutOf(satin, stage, false, 200);
    EXPECT_TRUE(idle.progress);
    EXPECT_EQ(idle.progressValue, 0.0);
  }
  // For satin at n = 200 the face is 172 wide and the icon 54.
  EXPECT_NEAR(connected.faceSide, 0.86 * 200, 1e-9);
  EXPECT_NEAR(connected.iconSize, 0.27 * 200, 1e-9);
}

TEST(TactilePowerLayout, FacesIconsAndArcsByMaterial) {
  // A pressed plush face is 0.94 × 1.12 ≈ 1.053, and an idle plush stage shows no ring.
  const auto plush = TactilePowerLayoutOf(paletteOf(AppAccentTheme::lavenderCloud), S::disconnected, true, 100);
  EXPECT_NEAR(plush.faceScale, 0.94 * 1.12, 1e-9);
  EXPECT_FALSE(plush.progress);
  const auto crystal = TactilePowerLayoutOf(paletteOf(AppAccentTheme::crystalCloud), S::connected, false, 100);
  EXPECT_TRUE(crystal.crystalArcs);
  EXPECT_NEAR(crystal.faceSide, 99, 1e-9);
  // Preparing is not connected, so crystal draws no arcs.
  EXPECT_FALSE(TactilePowerLayoutOf(paletteOf(AppAccentTheme::crystalCloud), S::preparing, false, 100).crystalArcs);
  const AppPalette paper = paletteOf(AppAccentTheme::paperSketch);
  const auto paperLayout = TactilePowerLayoutOf(paper, S::disconnected, false, 100);
  EXPECT_TRUE(paperLayout.previewFace);
  EXPECT_EQ(paperLayout.iconColor, paper.text);
  // The paper preview face uses the larger 0.33 icon fraction: 33 at n = 100.
  EXPECT_NEAR(paperLayout.iconSize, 33, 1e-9);
  EXPECT_EQ(TactilePowerLayoutOf(paletteOf(AppAccentTheme::natureGlass), S::ready, false, 100).iconColor.rgba(), 0xFFFFF0CBu);
  EXPECT_TRUE(TactilePowerLayoutOf(paletteOf(AppAccentTheme::saddleLeather), S::bootstrap, false, 100).progress);
}

TEST(ClassicPowerControl, DisconnectingShowsTheIconNotTheSpinner) {
  int argc = 1;
  char name[] = "app_power_ring_test";
  char* argv[] = {name, nullptr};
  // A QGuiApplication is created because PaintPowerIcon draws the icon as text in a font.
  QGuiApplication app(argc, argv);  // the power icon is a glyph
  const AppPalette palette = PaletteOf(AppAccentTheme::ostrevane, Brightness::dark);
  auto render = [&](S stage) {
    // 218 is the base size 180 plus 38.
    QImage image(218, 218, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::black);
    QPainter painter(&image);
    PaintClassicPowerControl(painter, 180, palette, stage, false, 0);
    return image;
  };
  // Accent-coloured pixels (087F75: green well above red) inside the disc come only from the
  // spinner; the icon of an inactive ring is muted grey.
  auto accentPixels = [](const QImage& image) {
    int count = 0;
    // The window is 58 pixels square, centred on 109, which is the canvas centre. It lies inside
    // the 88.2-wide disc and covers the spinner, whose side is about 26.5.
    for (int y = 80; y < 138; ++y)
      for (int x = 80; x < 138; ++x) {
        const QColor c = image.pixelColor(x, y);
        if (c.green() > c.red() + 50) ++count;
      }
    return count;
  };
  // Preparing counts as connecting and shows the spinner; disconnecting is transitional but not
  // connecting, so it shows the grey icon.
  EXPECT_GT(accentPixels(render(S::preparing)), 20);
  EXPECT_EQ(accentPixels(render(S::disconnecting)), 0);
}

}  // namespace
}  // namespace ostrevane::app
