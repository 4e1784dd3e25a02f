/*
 * Maps each accent theme to its stored name and back through one name table indexed by the enum's
 * value, and lists every theme in enum order for callers that iterate over them.
 */
#include "app/pastel_themes/accent_theme.h"

#include <utility>

namespace ostrevane::app {
namespace {

// Entry i is the name of the theme whose value is i, so this order must follow the enum's order
// exactly.
constexpr std::string_view kNames[kAccentThemeCount] = {
    "ostrevane", "ocean",   "emerald",  "graphite", "sunset",        "steampunk",
    "whiteLaser", "hacker", "aurora",   "sakura",   "amethyst",      "amber",
    "lavenderCloud", "roseSatin", "crystalCloud", "natureGlass", "paperSketch", "saddleLeather",
};

}  // namespace

std::array<AppAccentTheme, kAccentThemeCount> AllAccentThemes() {
  std::array<AppAccentTheme, kAccentThemeCount> all{};
  for (int i = 0; i < kAccentThemeCount; ++i) all[i] = static_cast<AppAccentTheme>(i);
  return all;
}

std::string_view AccentThemeName(AppAccentTheme theme) { return kNames[std::to_underlying(theme)]; }

AppAccentTheme AccentThemeFromName(std::string_view name) {
  for (int i = 0; i < kAccentThemeCount; ++i) {
    // The comparison is exact and case-sensitive. A name that matches no entry falls through to
    // the default theme.
    if (kNames[i] == name) return static_cast<AppAccentTheme>(i);
  }
  return kDefaultAccentTheme;
}

QString AccentThemeText(AppAccentTheme theme) {
  return QStringLiteral("AppAccentTheme.") + QString::fromUtf8(AccentThemeName(theme));
}

}  // namespace ostrevane::app
