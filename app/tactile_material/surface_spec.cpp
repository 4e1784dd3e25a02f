/*
 * Turns a tactile material and surface options into a SurfaceSpec variant naming the painter for a
 * surface. Nature, paper and leather share the preview kind, plush and satin get their own, and
 * crystal picks either a frame panel or a measured raster image by role. The subscription surface
 * is the plush subscription kind for plush and otherwise an ordinary surface with radius 22.
 */
#include "app/tactile_material/surface_spec.h"

#include <cstdlib>

namespace ostrevane::app {
namespace {

// Both are programming errors: every crystal role but panel has a measured image, and panels take
// the frame branch. They cannot happen with the roles there are.
[[noreturn]] void internalError(const char* what) {
  qFatal("%s", what);
  std::abort();
}

SurfaceSpec crystalSurface(const SurfaceOptions& options) {
  if (options.role == CrystalSurfaceRole::panel) return {CrystalPanelSurface{options.radius}};
  const std::string_view name = CrystalImageFor(options.role, options.selected, options.variant);
  const auto rect = MeasuredRect(name);
  // A raster role whose image has no measured rectangle stops the program here instead of painting
  // an empty cut.
  if (!rect) internalError("Unmeasured crystal material");
  return {CrystalRasterSurface{ImageAsset(name), *rect}};
}

}  // namespace

std::string_view CrystalImageFor(CrystalSurfaceRole role, bool selected, int variant) {
  switch (role) {
    case CrystalSurfaceRole::tile: return "crystal-tile-lavender";
    case CrystalSurfaceRole::mintTile: return "crystal-tile-mint";
    case CrystalSurfaceRole::row:
      if (selected) return "crystal-row-mint";
      // Unselected rows alternate by variant parity; a negative odd variant has remainder -1,
      // which is nonzero, so it also gets pink.
      return variant % 2 != 0 ? "crystal-row-pink" : "crystal-row-blue";
    case CrystalSurfaceRole::pill: return "crystal-pill-pink";
    case CrystalSurfaceRole::bluePill: return "crystal-pill-blue";
    case CrystalSurfaceRole::navigation: return "crystal-nav";
    case CrystalSurfaceRole::panel: break;
  }
  internalError("Panel handled separately");
}

SurfaceSpec TactileTheme::surface() const { return surface(SurfaceOptions{}); }

SurfaceSpec TactileTheme::surface(const SurfaceOptions& options) const {
  switch (material_) {
    case TactileMaterial::nature:
    case TactileMaterial::paper:
    case TactileMaterial::leather:
      return {PreviewMaterialSurface{*this, options.role, options.radius, options.selected, options.variant}};
    case TactileMaterial::plush: return {FluffySurface{options.radius, options.role, options.selected}};
    case TactileMaterial::crystal: return crystalSurface(options);
    // satin only breaks out of the switch, so the return below serves it and any value the cases
    // do not list.
    case TactileMaterial::satin: break;
  }
  return {SatinSurface{options.radius, options.selected}};
}

SurfaceSpec TactileTheme::subscriptionSurface() const {
  if (material_ == TactileMaterial::plush) return {FluffySubscriptionSurface{}};
  return surface(SurfaceOptions{.radius = 22});
}

std::optional<qreal> SurfaceClipRadius(const SurfaceSpec& spec) {
  if (const auto* sub = std::get_if<FluffySubscriptionSurface>(&spec.kind)) return sub->radius;
  if (const auto* preview = std::get_if<PreviewMaterialSurface>(&spec.kind)) return preview->radius;
  return std::nullopt;
}

}  // namespace ostrevane::app
