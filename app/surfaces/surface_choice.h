#pragma once

#include <optional>
#include <variant>

#include "app/pastel_themes/app_palette.h"
#include "app/tactile_material/surface_spec.h"
#include "platform/paint/box_decoration.h"

namespace ostrevane::app {

// The shared boxes of the interface whose look depends on the theme.
enum class SurfaceKind {
  glassCard,     // statistic tiles and the subscription expiry card
  glassSurface,  // the frosted form panel over the import backdrop
  softIcon,      // 42 × 42 icon tiles
  themePanel,    // the theme chooser's panel
  themeChip,     // one chip of the theme chooser
  subscriptionCard,  // a group of locations on the home screen
};

struct SurfaceChoiceOptions {
  CrystalSurfaceRole role = CrystalSurfaceRole::panel;
  bool selected = false;
  // The colour scheme of the theme data is dark (classic themes are shown dark).
  bool dark = true;
};

// Classic themes get a decorated box of colours; tactile themes the material surface.
using SurfaceChoice = std::variant<platform::paint::BoxDecoration, SurfaceSpec>;

SurfaceChoice ChooseSurface(SurfaceKind kind, const AppPalette& palette, const SurfaceChoiceOptions& options = {});

// The three or four stops of the screen background's diagonal gradient.
QList<qreal> BackgroundStops(qsizetype colorCount);

}  // namespace ostrevane::app
