/*
 * Tests that buildThemeData gives the classic accent a dark scheme with fixed colours, and gives
 * the tactile accents their material's paper, card, primary and ink. It also tests that
 * AppThemeDataModel animates a switch between themes. The second test checks that lerp switches
 * `dark` at the midpoint rather than blending it, and that setTheme starts an animation that ends
 * on exactly the target data. It also checks that finishAnimation jumps straight to the target and
 * that choosing the current theme again starts nothing.
 */
#include "app/main/root/theme_data.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include "app/pastel_themes/accent_spec.h"
#include "app/pastel_themes/color_math.h"
#include "platform/toolkit/testing.h"

namespace ostrevane::app {
namespace {

TEST(ThemeData, ClassicDarkTactileLightAndTheMaterialOverrides) {
  const AppThemeData classic = buildThemeData(AppAccentTheme::ostrevane, shownBrightness(AppAccentTheme::ostrevane));
  EXPECT_TRUE(classic.dark);
  EXPECT_EQ(classic.scaffoldBackground, Argb(0xFF090D12));
  EXPECT_EQ(classic.surface, Argb(0xFF090D12));
  EXPECT_EQ(classic.snackText, Argb(0xFFF2F5F1));
  // The snack fill follows the accent spec's primary at 0.14 laid over a fixed fill, so changing
  // the spec's primary changes this expectation too.
  EXPECT_EQ(classic.snackFill, Over(At(AccentSpecOf(AppAccentTheme::ostrevane).primary, 0.14), Argb(0xFF151A22)));
  EXPECT_EQ(classic.fieldBorder, Argb(0x33FFFFFF));

  const AppThemeData lavender = buildThemeData(AppAccentTheme::lavenderCloud, shownBrightness(AppAccentTheme::lavenderCloud));
  const TactileTheme plush(TactileMaterial::plush);
  EXPECT_FALSE(lavender.dark);
  EXPECT_EQ(lavender.scaffoldBackground, plush.paper());
  EXPECT_EQ(lavender.surface, plush.card());
  EXPECT_NE(lavender.primary, plush.primary());  // plush keeps the scheme's primary
  EXPECT_EQ(lavender.fieldFill, Argb(0xFFFFFDF8));

  // Unlike plush, the paper material takes over the scheme's primary and its text colour when
  // asked for light brightness.
  const AppThemeData paper = buildThemeData(AppAccentTheme::paperSketch, Brightness::light);
  const TactileTheme sketch(TactileMaterial::paper);
  EXPECT_EQ(paper.primary, sketch.primary());
  EXPECT_EQ(paper.onSurface, sketch.ink());

  // Only the dark classic accent gets light system-bar icons, and its navigation bar takes the
  // last entry of the accent's dark background list.
  EXPECT_TRUE(systemBarStyleOf(AppAccentTheme::ostrevane).lightIcons);
  EXPECT_FALSE(systemBarStyleOf(AppAccentTheme::lavenderCloud).lightIcons);
  EXPECT_EQ(systemBarStyleOf(AppAccentTheme::ostrevane).navigationBar,
            AccentSpecOf(AppAccentTheme::ostrevane).darkBackground.last());
}

TEST(ThemeData, ASwitchAnimatesOver200msAndFlipsBrightnessHalfWay) {
  // The model runs a timer-driven animation, so a Qt application must exist before it is made.
  toolkit::testing::EnsureApp();
  const AppThemeData from = buildThemeData(AppAccentTheme::ostrevane, Brightness::dark);
  const AppThemeData to = buildThemeData(AppAccentTheme::lavenderCloud, Brightness::light);
  // Brightness is not interpolated: below t = 0.5 the result keeps `from`'s dark flag, and from
  // 0.5 on it takes `to`'s.
  EXPECT_TRUE(AppThemeDataModel::lerp(from, to, 0.49).dark);
  EXPECT_FALSE(AppThemeDataModel::lerp(from, to, 0.5).dark);
  // At t = 0 the colours equal `from` exactly, so the first frame of a switch shows no jump.
  EXPECT_EQ(AppThemeDataModel::lerp(from, to, 0).scaffoldBackground, from.scaffoldBackground);

  // A fresh model starts on the dark classic theme, which is why it reports dark and why switching
  // back lands on `from`.
  AppThemeDataModel model;
  model.setTheme(AppAccentTheme::lavenderCloud);
  EXPECT_TRUE(model.animating());
  EXPECT_TRUE(model.dark());  // nothing has moved yet
  // The extra 100 ms leaves room for the animation's last timer tick before the check.
  QTest::qWait(AppThemeDataModel::kAnimationMillis + 100);
  EXPECT_FALSE(model.animating());
  EXPECT_EQ(model.shown(), to);
  // And back to dark.
  model.setTheme(AppAccentTheme::ostrevane);
  // Skips the wait: the shown data jumps to the target at once.
  model.finishAnimation();
  EXPECT_EQ(model.shown(), from);
  // The same theme again starts nothing.
  model.setTheme(AppAccentTheme::ostrevane);
  // The current theme chosen again starts no animation.
  EXPECT_FALSE(model.animating());
}

}  // namespace
}  // namespace ostrevane::app
