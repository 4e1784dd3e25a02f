/*
 * Turns a tactile SurfaceSpec into the painter for its kind. Maker has one overload for each
 * alternative of `spec.kind`, and std::visit picks the overload matching the alternative held.
 * Every painter is built with the same AssetImages, plus the spec's own fields.
 */
#include "app/surfaces/material_surface_painter.h"

#include "app/preview_materials/preview_material_painter.h"
#include "app/tactile_material/crystal_painters.h"
#include "app/tactile_material/fluffy_painters.h"

namespace ostrevane::app {
namespace {

struct Maker {
  platform::paint::AssetImages& images;

  // Each overload passes on only the fields its painter takes; FluffySubscriptionSurface passes
  // none.
  std::unique_ptr<SurfacePainter> operator()(const CrystalPanelSurface& s) const {
    return std::make_unique<CrystalPanelPainter>(images, s.radius);
  }
  std::unique_ptr<SurfacePainter> operator()(const CrystalRasterSurface& s) const {
    return std::make_unique<CrystalRasterPainter>(images, s.assetName, s.sourceRect);
  }
  std::unique_ptr<SurfacePainter> operator()(const FluffySurface& s) const {
    return std::make_unique<FluffySurfacePainter>(images, s.radius, s.role, s.selected);
  }
  std::unique_ptr<SurfacePainter> operator()(const FluffySubscriptionSurface&) const {
    return std::make_unique<FluffySubscriptionPainter>(images);
  }
  std::unique_ptr<SurfacePainter> operator()(const SatinSurface& s) const {
    return std::make_unique<SatinPainter>(images, s.radius, s.selected);
  }
  std::unique_ptr<SurfacePainter> operator()(const PreviewMaterialSurface& s) const {
    return std::make_unique<PreviewMaterialPainter>(images, s);
  }
};

}  // namespace

std::unique_ptr<SurfacePainter> CreateSurfacePainter(const SurfaceSpec& spec, platform::paint::AssetImages& images) {
  // std::visit needs an overload for every alternative, so adding a spec kind without one here
  // fails to compile.
  return std::visit(Maker{images}, spec.kind);
}

}  // namespace ostrevane::app
