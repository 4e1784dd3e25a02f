/*
 * Checks what ChooseSurface returns for each surface kind across classic and tactile themes. The
 * classic cases read back radii, colours, borders, gradient stops and shadow counts from the
 * returned BoxDecoration. The tactile cases compare the returned SurfaceSpec with what the theme's
 * own material gives, or with a spec built by hand.
 */
#include "app/surfaces/surface_choice.h"

#include <gtest/gtest.h>

namespace ostrevane::app {
namespace {

namespace paint = platform::paint;

// std::get throws std::bad_variant_access if a tactile spec comes back, which fails the test.
const paint::BoxDecoration& box(const SurfaceChoice& choice) { return std::get<paint::BoxDecoration>(choice); }

TEST(SurfaceChoice, GlassCardOfMeshAndPlainClassicThemes) {
  const AppPalette mesh = PaletteOf(AppAccentTheme::sakura, Brightness::dark);
  const paint::BoxDecoration m = box(ChooseSurface(SurfaceKind::glassCard, mesh));
  EXPECT_EQ(m.radius, 18);
  ASSERT_TRUE(m.gradient);
  // Mesh glass cards use a linear gradient whose stops are 0, 0.42 and 1, over the palette's
  // surface gradient colours.
  const auto& linear = std::get<paint::LinearGradientSpec>(*m.gradient);
  EXPECT_EQ(linear.colors.stops, (QList<qreal>{0, 0.42, 1}));
  EXPECT_EQ(linear.colors.colors, mesh.surfaceGradient());
  EXPECT_EQ(m.border->color, mesh.border);
  EXPECT_EQ(m.shadows.front().blurRadius, 24);

  const AppPalette plain = PaletteOf(AppAccentTheme::ocean, Brightness::dark);
  const paint::BoxDecoration p = box(ChooseSurface(SurfaceKind::glassCard, plain));
  EXPECT_FALSE(p.gradient);
  EXPECT_EQ(*p.color, plain.glass);
  EXPECT_NEAR(p.border->color.alphaF(), 0.08, 1e-3);
  // A plain classic theme's glass card has no gradient, its glass colour, a faint border and the
  // soft shadow preset.
  EXPECT_EQ(p.shadows.front().blurRadius, 18);  // the soft preset
}

TEST(SurfaceChoice, ChipsAndTilesOfClassicThemes) {
  const AppPalette p = PaletteOf(AppAccentTheme::emerald, Brightness::dark);
  const paint::BoxDecoration on = box(ChooseSurface(SurfaceKind::themeChip, p, {.selected = true}));
  EXPECT_EQ(*on.color, p.selectedTile);
  EXPECT_EQ(on.border->color, p.accent);
  // Only selection changes the chip's colour and border width; the radius stays 16 for icon tiles
  // and 19 for the panel.
  EXPECT_EQ(on.border->width, 1.4);
  const paint::BoxDecoration off = box(ChooseSurface(SurfaceKind::themeChip, p));
  EXPECT_EQ(*off.color, p.tile);
  EXPECT_EQ(off.border->width, 1.0);
  EXPECT_EQ(box(ChooseSurface(SurfaceKind::softIcon, p)).radius, 16);
  EXPECT_EQ(box(ChooseSurface(SurfaceKind::themePanel, p)).radius, 19);
}

TEST(SurfaceChoice, GlassSurfaceTakesTheBrightnessColours) {
  const AppPalette p = PaletteOf(AppAccentTheme::ostrevane, Brightness::light);
  const paint::BoxDecoration dark = box(ChooseSurface(SurfaceKind::glassSurface, p, {.dark = true}));
  const paint::BoxDecoration light = box(ChooseSurface(SurfaceKind::glassSurface, p, {.dark = false}));
  // QColor::rgba returns the same ARGB value the decoration was built from, so the literals can be
  // compared directly.
  EXPECT_EQ(dark.color->rgba(), 0x40101625u);
  EXPECT_EQ(light.color->rgba(), 0x78FFFFFFu);
  // Only the dark panel carries the extra shadow.
  EXPECT_EQ(dark.shadows.size(), 2);
  EXPECT_EQ(light.shadows.size(), 1);
  EXPECT_EQ(dark.radius, 24);
}

TEST(SurfaceChoice, TactileThemesAskTheirMaterial) {
  const AppPalette paper = PaletteOf(AppAccentTheme::paperSketch, Brightness::light);
  // The glass card passes radius 18 and the given role to the material, exactly as a direct
  // TactileTheme call does.
  EXPECT_EQ(std::get<SurfaceSpec>(ChooseSurface(SurfaceKind::glassCard, paper, {.role = CrystalSurfaceRole::mintTile})),
            TactileTheme(TactileMaterial::paper).surface({.radius = 18, .role = CrystalSurfaceRole::mintTile}));
  const AppPalette crystal = PaletteOf(AppAccentTheme::crystalCloud, Brightness::light);
  EXPECT_EQ(std::get<SurfaceSpec>(ChooseSurface(SurfaceKind::glassSurface, crystal)),
            (SurfaceSpec{CrystalPanelSurface{24}}));
  const AppPalette satin = PaletteOf(AppAccentTheme::roseSatin, Brightness::light);
  // A selected theme chip on satin becomes a satin surface of radius 16 with the selected flag
  // set.
  EXPECT_EQ(std::get<SurfaceSpec>(ChooseSurface(SurfaceKind::themeChip, satin, {.selected = true})),
            (SurfaceSpec{SatinSurface{16, true}}));
}

TEST(SurfaceChoice, SubscriptionCardByTheme) {
  // Classic: the surface colour with a border; mesh themes add the gradient and a shadow.
  const AppPalette plain = PaletteOf(AppAccentTheme::ostrevane, Brightness::dark);
  const paint::BoxDecoration p = box(ChooseSurface(SurfaceKind::subscriptionCard, plain));
  EXPECT_EQ(p.radius, 22);
  EXPECT_EQ(*p.color, plain.surface);
  EXPECT_EQ(p.border->color, plain.border);
  EXPECT_FALSE(p.gradient);
  // The plain subscription card has no gradient and an empty shadow list.
  EXPECT_TRUE(p.shadows.isEmpty());
  const AppPalette mesh = PaletteOf(AppAccentTheme::aurora, Brightness::dark);
  const paint::BoxDecoration m = box(ChooseSurface(SurfaceKind::subscriptionCard, mesh));
  ASSERT_TRUE(m.gradient);
  EXPECT_EQ(std::get<paint::LinearGradientSpec>(*m.gradient).colors.colors, mesh.surfaceGradient());
  EXPECT_EQ(m.shadows.size(), 1);
  // Tactile: the material's own subscription surface (plush has its textured one).
  for (AppAccentTheme theme : {AppAccentTheme::lavenderCloud, AppAccentTheme::natureGlass}) {
    const AppPalette tactile = PaletteOf(theme, Brightness::light);
    EXPECT_EQ(std::get<SurfaceSpec>(ChooseSurface(SurfaceKind::subscriptionCard, tactile)),
              tactile.tactile->subscriptionSurface());
  }
  // The plush theme's card uses the textured fluffy subscription surface.
  EXPECT_TRUE(std::holds_alternative<FluffySubscriptionSurface>(
      std::get<SurfaceSpec>(ChooseSurface(SurfaceKind::subscriptionCard, PaletteOf(AppAccentTheme::lavenderCloud, Brightness::light))).kind));
}

TEST(SurfaceChoice, BackgroundStopsByColourCount) {
  EXPECT_EQ(BackgroundStops(4), (QList<qreal>{0, 0.34, 0.68, 1}));
  EXPECT_EQ(BackgroundStops(3), (QList<qreal>{0, 0.56, 1}));
}

}  // namespace
}  // namespace ostrevane::app
