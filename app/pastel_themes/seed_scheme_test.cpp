#include "app/pastel_themes/seed_scheme.h"

#include <gtest/gtest.h>

namespace ostrevane::app {
namespace {

TEST(SeedScheme, TableHoldsBothBrightnessesOfEveryTheme) {
  for (AppAccentTheme theme : AllAccentThemes()) {
    const SeedScheme& light = SeedSchemeOf(theme, Brightness::light);
    const SeedScheme& dark = SeedSchemeOf(theme, Brightness::dark);
    EXPECT_EQ(qAlpha(light.primary), 255);
    // A light scheme has a lighter surface than its dark twin.
    EXPECT_GT(qGray(light.surface), qGray(dark.surface));
    EXPECT_EQ(light.onPrimary != dark.onPrimary || light.primary != dark.primary, true);
  }
  // The two cloud themes share their seed.
  EXPECT_EQ(SeedSchemeOf(AppAccentTheme::lavenderCloud, Brightness::dark).primary,
            SeedSchemeOf(AppAccentTheme::crystalCloud, Brightness::dark).primary);
}

}  // namespace
}  // namespace ostrevane::app
