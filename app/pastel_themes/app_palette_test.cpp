/*
 * Pins palette colours to worked values: the default theme in dark and light, graphite's accent
 * override, a mesh theme, a tactile theme under both brightnesses, and the derived gradients and
 * shadow presets. Expected colours are mostly the Over formula worked by hand, so a change to a
 * recipe's tint or base shows up as a channel difference larger than one.
 */
#include "app/pastel_themes/app_palette.h"

#include <gtest/gtest.h>

#include "app/pastel_themes/app_shadows.h"
#include "app/pastel_themes/color_math.h"

namespace ostrevane::app {
namespace {

// Colours compared as 8-bit ARGB, with one step of rounding slack per channel.
void expectColor(const QColor& actual, QRgb expected, const char* what) {
  // Names the colour under test in the output of each failing assertion.
  SCOPED_TRACE(what);
  EXPECT_NEAR(actual.alpha(), qAlpha(expected), 1);
  EXPECT_NEAR(actual.red(), qRed(expected), 1);
  EXPECT_NEAR(actual.green(), qGreen(expected), 1);
  EXPECT_NEAR(actual.blue(), qBlue(expected), 1);
}

TEST(AppPalette, OstrevaneDarkGoldenValues) {
  const AppPalette p = PaletteOf(AppAccentTheme::ostrevane, Brightness::dark);
  expectColor(p.background, 0xFF020808, "background");
  // 087F75 at 0.14 over 151A22: 0.14·08+0.86·15 = 19.2, 0.14·7F+0.86·1A = 40.14, 0.14·75+0.86·22 = 45.62.
  expectColor(p.surface, qRgba(19, 40, 46, 255), "surface");
  // 4C79FF at 0.06 over 94101827 (alpha 0x94/255 = 0.5804): alpha 0.06 + 0.5804·0.94 = 0.6056.
  const double a = 0.06 + (0x94 / 255.0) * 0.94;
  // Each channel weights the top by 0.06 and the bottom by its own alpha times 0.94, then divides
  // by the result alpha, which gives the straight-alpha colour Over returns.
  auto ch = [&](int t, int b) { return qRound((t * 0.06 + b * (0x94 / 255.0) * 0.94) / a); };
  expectColor(p.glass, qRgba(ch(0x4C, 0x10), ch(0x79, 0x18), ch(0xFF, 0x27), qRound(a * 255)), "glass");
  expectColor(p.text, 0xFFF2F5F1, "text");
  expectColor(p.mutedText, 0xFF9AA4AE, "mutedText");
  // The border of classic non-mesh dark themes is white at 0.09; mesh themes raise it to 0.12, as
  // the aurora test checks.
  expectColor(p.border, qRgba(255, 255, 255, qRound(0.09 * 255)), "border");
  expectColor(p.accent, 0xFF087F75, "accent");
  expectColor(p.accentSoft, qRgba(0x08, 0x7F, 0x75, qRound(0.2 * 255)), "accentSoft");
  expectColor(p.shadow, 0xFF000000, "shadow");
  EXPECT_FALSE(p.mesh);
  EXPECT_FALSE(p.tactile);
  EXPECT_EQ(p.backgroundGradient.size(), 3);
}

TEST(AppPalette, OstrevaneLightGoldenValues) {
  const AppPalette p = PaletteOf(AppAccentTheme::ostrevane, Brightness::light);
  expectColor(p.background, 0xFFFFF7E4, "background is the second light colour");
  // DFF5EF at 0.5 over FFFFFDF8.
  expectColor(p.surface, qRgba(qRound((0xDF + 0xFF) / 2.0), qRound((0xF5 + 0xFF) / 2.0), qRound((0xEF + 0xF8) / 2.0), 255),
              "surface");
  expectColor(p.selectedTile, 0xFFDFF5EF, "selectedTile");
  expectColor(p.border, qRgba(0x08, 0x7F, 0x75, qRound(0.18 * 255)), "border");
  expectColor(p.shadow, 0xFF121417, "shadow");
  expectColor(p.text, 0xFF121417, "text");
}

TEST(AppPalette, GraphiteAccentException) {
  expectColor(PaletteOf(AppAccentTheme::graphite, Brightness::dark).accent, 0xFF8DD8FF, "dark");
  // In light brightness graphite keeps its spec primary, because the override applies only to the
  // dark recipe.
  expectColor(PaletteOf(AppAccentTheme::graphite, Brightness::light).accent, 0xFF374151, "light");
}

TEST(AppPalette, MeshThemeDark) {
  const AppPalette p = PaletteOf(AppAccentTheme::aurora, Brightness::dark);
  // 6AD3C0 at 0.07 over 111723.
  expectColor(p.surface, qRgba(qRound(0.07 * 0x6A + 0.93 * 0x11), qRound(0.07 * 0xD3 + 0.93 * 0x17),
                               qRound(0.07 * 0xC0 + 0.93 * 0x23), 255), "surface");
  expectColor(p.border, qRgba(255, 255, 255, qRound(0.12 * 255)), "border");
  EXPECT_TRUE(p.mesh);
  EXPECT_EQ(p.backgroundGradient.size(), 4);
  // A mesh theme's button gradient is its spec's own button colours, so it starts with a colour
  // other than the primary 6AD3C0.
  expectColor(p.buttonGradient.front(), 0xFF267B79, "button");
}

TEST(AppPalette, TactileIgnoresBrightness) {
  // Both brightnesses must give the same colours, because tactile palettes come from the material
  // theme alone.
  for (Brightness b : {Brightness::light, Brightness::dark}) {
    const AppPalette p = PaletteOf(AppAccentTheme::saddleLeather, b);
    expectColor(p.background, 0xFF29140B, "background = paper");
    expectColor(p.surface, 0xFF59301A, "surface = card");
    expectColor(p.glass, 0xFF59301A, "glass = card");
    expectColor(p.text, 0xFFFFE9BC, "text = ink");
    expectColor(p.selectedTile, 0xFF975127, "selected");
    expectColor(p.accent, 0xFFF6D7A3, "accent = primary");
    expectColor(p.secondary, 0xFF7BC99A, "spec secondary");
    expectColor(p.accentSoft, 0xFF895027, "spec soft");
    expectColor(p.border, qRgba(0xF6, 0xD7, 0xA3, qRound(0.22 * 255)), "border");
    // The tactile background gradient is the spec's light gradient, which here has two colours.
    EXPECT_EQ(p.backgroundGradient.size(), 2);
    EXPECT_FALSE(p.mesh);
    ASSERT_TRUE(p.tactile);
    EXPECT_EQ(p.tactile->material(), TactileMaterial::leather);
  }
}

TEST(AppPalette, DerivedGradientsAndShadows) {
  const AppPalette p = PaletteOf(AppAccentTheme::ocean, Brightness::dark);
  const QList<QColor> selection = p.selectionGradient();
  ASSERT_EQ(selection.size(), 3);
  expectColor(selection[0], Over(At(p.accent, 0.13), Argb(0xFF101826)).rgba(), "selection 0");
  // The derived gradients are recomputed here from the palette's own fields, so these checks test
  // the formulas rather than fixed numbers.
  expectColor(p.rowGradient()[2], Over(At(Argb(0xFF000000), 0.09), p.glass).rgba(), "row 2");
  expectColor(p.surfaceGradient()[0], Over(At(Argb(0xFFFFFFFF), 0.035), Over(At(p.accent, 0.085), p.surface)).rgba(),
              "surface 0");
  const auto soft = SoftShadows(p);
  ASSERT_EQ(soft.size(), 1);
  EXPECT_EQ(soft[0].offset, QPointF(0, 10));
  EXPECT_EQ(soft[0].blurRadius, 18);
  // The shadow colour of a dark classic theme is opaque black, so the soft preset's alpha is
  // exactly 0.05.
  EXPECT_NEAR(soft[0].color.alphaF(), 0.05, 1e-3);
  EXPECT_EQ(DeepShadows(p)[0].blurRadius, 70);
}

}  // namespace
}  // namespace ostrevane::app
