/*
 * Checks that every theme's name converts back to the same theme, and that unknown, empty or
 * wrongly cased names give the default. It also checks the shape of the spec table: four mesh
 * themes with four background colours and their own button colours, six tactile themes whose dark
 * and light backgrounds are equal, and three-colour backgrounds for themes that are neither.
 */
#include "app/pastel_themes/accent_theme.h"

#include <gtest/gtest.h>

#include "app/pastel_themes/accent_spec.h"

namespace ostrevane::app {
namespace {

TEST(AccentTheme, NamesRoundTripAndUnknownGivesDefault) {
  for (AppAccentTheme theme : AllAccentThemes()) EXPECT_EQ(AccentThemeFromName(AccentThemeName(theme)), theme);
  EXPECT_EQ(AccentThemeFromName("whiteLaser"), AppAccentTheme::whiteLaser);
  EXPECT_EQ(AccentThemeFromName("neon"), AppAccentTheme::ostrevane);
  EXPECT_EQ(AccentThemeFromName(""), AppAccentTheme::ostrevane);
  EXPECT_EQ(AccentThemeFromName("Ocean"), AppAccentTheme::ostrevane);  // names are case-sensitive
  EXPECT_EQ(AccentThemeText(AppAccentTheme::saddleLeather), "AppAccentTheme.saddleLeather");
}

TEST(AccentSpec, TableShape) {
  int mesh = 0;
  int tactile = 0;
  for (AppAccentTheme theme : AllAccentThemes()) {
    const AppAccentSpec& spec = AccentSpecOf(theme);
    // Mesh specs must carry explicit button colours, and buttonGradient returns them unchanged.
    if (spec.mesh) {
      ++mesh;
      EXPECT_EQ(spec.darkBackground.size(), 4);
      ASSERT_TRUE(spec.buttonColors);
      EXPECT_EQ(spec.buttonGradient(), *spec.buttonColors);
    } else if (!spec.material) {
      EXPECT_EQ(spec.darkBackground.size(), 3);
      EXPECT_EQ(spec.buttonGradient(), (QList<QColor>{spec.primary, spec.secondary, spec.tertiary}));
    }
    if (spec.material) {
      ++tactile;
      EXPECT_EQ(spec.darkBackground, spec.lightBackground);
    }
  }
  EXPECT_EQ(mesh, 4);
  EXPECT_EQ(tactile, 6);
  EXPECT_EQ(AccentSpecOf(AppAccentTheme::whiteLaser).label, "Белый лазер");
  EXPECT_EQ(AccentSpecOf(AppAccentTheme::natureGlass).material, TactileMaterial::nature);
  const AppAccentSpec& lavender = AccentSpecOf(AppAccentTheme::lavenderCloud);
  const AppAccentSpec& crystal = AccentSpecOf(AppAccentTheme::crystalCloud);
  // The two cloud themes share their accent colours and hero gradient and differ only in material.
  EXPECT_EQ(lavender.primary, crystal.primary);
  EXPECT_EQ(lavender.heroGradient, crystal.heroGradient);
  EXPECT_NE(lavender.material, crystal.material);
  EXPECT_EQ(AccentSpecOf(AppAccentTheme::ocean).markGradient(),
            (QList<QColor>{QColor::fromRgba(0xFF006DD2), QColor::fromRgba(0xFF00B8C8)}));
}

}  // namespace
}  // namespace ostrevane::app
