/*
 * Checks the theme controller and the theme scope items. It covers the default theme, switching by
 * stored name, the fallback for unknown names, and how choose() signals. It also covers converting
 * points to pixels at the primary screen's density, and AppThemeScope's lookup from an item up
 * through its parent items to the nearest scope.
 */
#include "app/pastel_themes/theme_controller.h"

#include <QGuiApplication>
#include <QScreen>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include <cmath>

namespace ostrevane::app {
namespace {

// The unknown name is tried after a real switch away from index 0, so reading 0 afterwards shows a
// fallback rather than a value left over from before.
TEST(ThemeController, FollowsTheThemeAndItsBrightness) {
  ThemeController controller;
  EXPECT_EQ(controller.accentThemeName(), "ostrevane");
  EXPECT_TRUE(controller.dark());
  QSignalSpy changed(&controller, &ThemeController::themeChanged);
  controller.setStoredName("paperSketch");
  EXPECT_EQ(changed.count(), 1);
  EXPECT_TRUE(controller.tactile());
  EXPECT_FALSE(controller.dark());
  EXPECT_EQ(controller.material(), static_cast<int>(TactileMaterial::paper));
  EXPECT_EQ(controller.background().rgba(), 0xFFF8EBD1u);
  controller.setStoredName("no-such-theme");
  EXPECT_EQ(controller.accentTheme(), 0);
  // The label list keeps all 18 entries whatever theme is current.
  EXPECT_EQ(controller.themeLabels().size(), 18);
}

TEST(ThemeController, ChoosingTheShownThemeStillReportsIt) {
  ThemeController controller;
  QSignalSpy chosen(&controller, &ThemeController::chosen);
  QSignalSpy changed(&controller, &ThemeController::themeChanged);
  // Choosing index 0 while "ostrevane" is already shown still emits chosen, but only the switch to
  // amber emits themeChanged, so the counts end at 2 and 1.
  controller.choose(0);
  controller.choose(static_cast<int>(AppAccentTheme::amber));
  ASSERT_EQ(chosen.count(), 2);
  EXPECT_EQ(chosen[0][0].toString(), "ostrevane");
  EXPECT_EQ(chosen[1][0].toString(), "amber");
  EXPECT_EQ(changed.count(), 1);  // only the real change rebuilds
}

// Qt turns points into pixels at the primary screen's logical density, rounded: the controller
// reads it again when that screen reports a new density and when another screen becomes primary.
TEST(ThemeController, PointsFollowThePrimaryScreensDensity) {
  // primaryScreen() needs a QGuiApplication, and Qt requires argc and argv to outlive it, so they
  // are static.
  if (QCoreApplication::instance() == nullptr) {
    static int argc = 1;
    static char name[] = "app_pastel_themes_test";
    static char* argv[] = {name, nullptr};
    new QGuiApplication(argc, argv);  // never destroyed, like the process's other statics
  }
  QScreen* screen = QGuiApplication::primaryScreen();
  ASSERT_NE(screen, nullptr);
  // At a rounded density of 96, fontPoints(12.5) is 12.5 × 72 / 96 = 9.375.
  const double density = std::round(screen->logicalDotsPerInchY());
  ThemeController controller;
  EXPECT_DOUBLE_EQ(controller.fontPoints(12.5), 12.5 * 72 / density);
  QSignalSpy changed(&controller, &ThemeController::pointsPerPixelChanged);
  // 143.7 rounds to 144, so the second call changes nothing and only one signal fires; 72 / 144
  // gives 0.5.
  controller.setLogicalDotsPerInch(143.7);
  controller.setLogicalDotsPerInch(144);
  EXPECT_EQ(changed.count(), 1);
  EXPECT_DOUBLE_EQ(controller.pointsPerPixel(), 0.5);
  // The screen's density signal makes the controller read the real screen again, which drops the
  // 144 set by hand.
  emit screen->logicalDotsPerInchChanged(screen->logicalDotsPerInch());
  EXPECT_EQ(changed.count(), 2);
  EXPECT_DOUBLE_EQ(controller.fontPoints(24.5), 24.5 * 72 / density);
  // Setting 120 is the third change; the primary-screen signal restores the screen's own density
  // as the fourth.
  controller.setLogicalDotsPerInch(120);
  emit qGuiApp->primaryScreenChanged(screen);
  EXPECT_EQ(changed.count(), 4);
  EXPECT_DOUBLE_EQ(controller.pointsPerPixel(), 72 / density);
}

TEST(AppThemeScope, NearestScopeOrTheDefault) {
  AppThemeScope outer;
  outer.setTheme(static_cast<int>(AppAccentTheme::sakura));
  AppThemeScope inner(&outer);
  inner.setParentItem(&outer);
  inner.setTheme(static_cast<int>(AppAccentTheme::hacker));
  QQuickItem leaf;
  leaf.setParentItem(&inner);
  QQuickItem loose;
  EXPECT_EQ(AppThemeScope::of(&leaf), AppAccentTheme::hacker);
  EXPECT_EQ(AppThemeScope::of(&outer), AppAccentTheme::sakura);
  EXPECT_EQ(AppThemeScope::of(&loose), AppAccentTheme::ostrevane);
  QSignalSpy changed(&inner, &AppThemeScope::themeChanged);
  // Setting the theme the scope already has emits nothing.
  inner.setTheme(static_cast<int>(AppAccentTheme::hacker));
  EXPECT_EQ(changed.count(), 0);
  leaf.setParentItem(nullptr);
}

}  // namespace
}  // namespace ostrevane::app
