/*
 * Starts a QGuiApplication, registers the fonts from the build's data folder, and checks the
 * loaded families and the two alias substitutions.
 */
#include "app/assets/font_registry.h"

#include <QFontInfo>
#include <QGuiApplication>
#include <gtest/gtest.h>

namespace ostrevane::app {
namespace {

TEST(FontRegistry, LoadsTheFontsAndAliases) {
  int argc = 1;
  char name[] = "app_assets_test";
  char* argv[] = {name, nullptr};
  // The font database needs a GUI application object before any font can be added.
  QGuiApplication app(argc, argv);
  const QStringList families = RegisterAppFonts(QStringLiteral(OSTREVANE_DATA_DIR));
  EXPECT_TRUE(families.contains("Roboto"));
  EXPECT_TRUE(families.contains(kIconFontFamily));
  EXPECT_EQ(QFontInfo(QFont("NatureSerif")).family(), "DejaVu Serif");
  EXPECT_EQ(QFontInfo(QFont("PaperRound")).family(), "Comfortaa");
}

}  // namespace
}  // namespace ostrevane::app
