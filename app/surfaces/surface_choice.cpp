/*
 * Decides how each shared interface box looks under the current theme. ChooseSurface returns one
 * of two things: for classic themes, a BoxDecoration built from palette colours with fixed radii,
 * borders and shadows; for tactile themes, the SurfaceSpec the theme's material gives, with the
 * same radii. BackgroundStops gives the stop positions for the screen background's diagonal
 * gradient.
 */
#include "app/surfaces/surface_choice.h"

#include "app/pastel_themes/app_shadows.h"
#include "app/pastel_themes/color_math.h"

namespace ostrevane::app {

namespace paint = platform::paint;

namespace {

paint::BoxDecoration glassCard(const AppPalette& p) {
  paint::BoxDecoration d;
  d.radius = 18;
  d.color = p.glass;
  // Mesh themes get a diagonal gradient, the palette border and one deep shadow; the other classic
  // themes get a faint white border and the soft shadow preset.
  if (p.mesh) {
    d.gradient = paint::LinearGradientSpec{paint::Alignment::topLeft(), paint::Alignment::bottomRight(),
                                           {p.surfaceGradient(), {0, 0.42, 1}}};
    d.border = paint::BorderSide{p.border, 1};
    d.shadows = {paint::BoxShadow{At(Argb(0xFF000000), 0.23), {0, 10}, 24, 0}};
  } else {
    d.border = paint::BorderSide{At(Argb(0xFFFFFFFF), 0.08), 1};
    d.shadows = SoftShadows(p);
  }
  return d;
}

// Depends only on the brightness flag, not on the palette, so every classic theme's glass panel
// looks the same.
paint::BoxDecoration glassSurface(bool dark) {
  paint::BoxDecoration d;
  d.radius = 24;
  d.color = Argb(dark ? 0x40101625 : 0x78FFFFFF);
  d.border = paint::BorderSide{Argb(dark ? 0x3DFFFFFF : 0x90FFFFFF), 1};
  d.shadows = {paint::BoxShadow{At(Argb(0xFF000000), dark ? 0.24 : 0.08), {0, 16}, 30, 0}};
  // Dark adds a second shadow with no offset and a spread of -8.
  if (dark) d.shadows.append(paint::BoxShadow{At(Argb(0xFF56C8FF), 0.08), {0, 0}, 24, -8});
  return d;
}

paint::BoxDecoration softIcon(const AppPalette& p) {
  paint::BoxDecoration d;
  d.radius = 16;
  d.color = p.tile;
  d.border = paint::BorderSide{p.border, 1};
  return d;
}

paint::BoxDecoration themePanel(const AppPalette& p) {
  paint::BoxDecoration d;
  d.radius = 19;
  d.color = p.surface;
  d.border = paint::BorderSide{p.border, 1};
  d.shadows = SoftShadows(p);
  return d;
}

paint::BoxDecoration themeChip(const AppPalette& p, bool selected) {
  paint::BoxDecoration d;
  d.radius = 16;
  d.color = selected ? p.selectedTile : p.tile;
  // A selected chip gets the accent border at 1.4 width instead of the plain 1.0 border.
  d.border = selected ? paint::BorderSide{p.accent, 1.4} : paint::BorderSide{p.border, 1.0};
  return d;
}

// The mesh themes give the card the glass card's gradient and shadow.
paint::BoxDecoration subscriptionCard(const AppPalette& p) {
  paint::BoxDecoration d;
  d.radius = 22;
  d.color = p.surface;
  d.border = paint::BorderSide{p.border, 1};
  // Without mesh the card has no gradient and no shadows.
  if (p.mesh) {
    d.gradient = paint::LinearGradientSpec{paint::Alignment::topLeft(), paint::Alignment::bottomRight(),
                                           {p.surfaceGradient(), {0, 0.42, 1}}};
    d.shadows = {paint::BoxShadow{At(Argb(0xFF000000), 0.23), {0, 10}, 24, 0}};
  }
  return d;
}

// These radii mirror the classic decorations, so switching theme kinds keeps each box's corner
// shape; soft icons and chips fall to 16.
qreal tactileRadius(SurfaceKind kind) {
  switch (kind) {
    case SurfaceKind::glassCard: return 18;
    case SurfaceKind::glassSurface: return 24;
    case SurfaceKind::themePanel: return 19;
    case SurfaceKind::subscriptionCard: return 22;
    case SurfaceKind::softIcon:
    case SurfaceKind::themeChip: break;
  }
  return 16;
}

}  // namespace

SurfaceChoice ChooseSurface(SurfaceKind kind, const AppPalette& palette, const SurfaceChoiceOptions& options) {
  if (palette.tactile) {
    // The subscription card ignores all options and takes the material's own subscription surface.
    if (kind == SurfaceKind::subscriptionCard) return palette.tactile->subscriptionSurface();
    SurfaceOptions surface{.radius = tactileRadius(kind)};
    // The role reaches only glass cards and the selection only theme chips; the dark flag never
    // reaches a tactile theme.
    if (kind == SurfaceKind::glassCard) surface.role = options.role;
    if (kind == SurfaceKind::themeChip) surface.selected = options.selected;
    return palette.tactile->surface(surface);
  }
  switch (kind) {
    case SurfaceKind::glassCard: return glassCard(palette);
    case SurfaceKind::glassSurface: return glassSurface(options.dark);
    case SurfaceKind::softIcon: return softIcon(palette);
    case SurfaceKind::themePanel: return themePanel(palette);
    case SurfaceKind::subscriptionCard: return subscriptionCard(palette);
    // themeChip leaves the switch so that the return after it covers it, and every kind returns a
    // value.
    case SurfaceKind::themeChip: break;
  }
  return themeChip(palette, options.selected);
}

QList<qreal> BackgroundStops(qsizetype colorCount) {
  // Four colours get stops 0, 0.34, 0.68 and 1; any other count gets 0, 0.56 and 1.
  if (colorCount == 4) return {0, 0.34, 0.68, 1};
  return {0, 0.56, 1};
}

}  // namespace ostrevane::app
