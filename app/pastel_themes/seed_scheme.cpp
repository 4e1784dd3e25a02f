/*
 * Returns a precomputed scheme from a flat table that holds a light and then a dark entry for each
 * theme, in enum order.
 */
#include "app/pastel_themes/seed_scheme.h"

#include <utility>

namespace ostrevane::app {
namespace {

constexpr SeedScheme kSchemes[kAccentThemeCount * 2] = {
#include "app/pastel_themes/seed_scheme_table.inc"
};

}  // namespace

const SeedScheme& SeedSchemeOf(AppAccentTheme theme, Brightness brightness) {
  // For example, ocean (value 1) in dark is entry 1·2+1 = 3.
  return kSchemes[std::to_underlying(theme) * 2 + (brightness == Brightness::dark ? 1 : 0)];
}

}  // namespace ostrevane::app
