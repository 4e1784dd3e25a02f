/*
 * Builds the two shadow presets as single box shadows of the palette's shadow colour; they differ
 * only in alpha, offset and blur.
 */
#include "app/pastel_themes/app_shadows.h"

#include "app/pastel_themes/color_math.h"

namespace ostrevane::app {

QList<platform::paint::BoxShadow> SoftShadows(const AppPalette& palette) {
  return {platform::paint::BoxShadow{At(palette.shadow, 0.05), {0, 10}, 18, 0}};
}

QList<platform::paint::BoxShadow> DeepShadows(const AppPalette& palette) {
  return {platform::paint::BoxShadow{At(palette.shadow, 0.24), {0, 26}, 70, 0}};
}

}  // namespace ostrevane::app
