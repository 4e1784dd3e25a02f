#pragma once

#include <QString>

#include <array>
#include <string_view>

namespace ostrevane::app {

// The accent themes in the order of the chooser. Their value names are what the profile library
// stores; the first twelve are classic (dark) themes, the last six tactile (light) ones.
enum class AppAccentTheme {
  ostrevane,
  ocean,
  emerald,
  graphite,
  sunset,
  steampunk,
  whiteLaser,
  hacker,
  aurora,
  sakura,
  amethyst,
  amber,
  lavenderCloud,
  roseSatin,
  crystalCloud,
  natureGlass,
  paperSketch,
  saddleLeather,
};

inline constexpr int kAccentThemeCount = 18;
inline constexpr AppAccentTheme kDefaultAccentTheme = AppAccentTheme::ostrevane;

std::array<AppAccentTheme, kAccentThemeCount> AllAccentThemes();

// The stored value name ("ostrevane", "whiteLaser", …).
std::string_view AccentThemeName(AppAccentTheme theme);

// The theme stored under `name`; an unknown or empty name gives the default theme.
AppAccentTheme AccentThemeFromName(std::string_view name);

// "AppAccentTheme." followed by the value name.
QString AccentThemeText(AppAccentTheme theme);

}  // namespace ostrevane::app
