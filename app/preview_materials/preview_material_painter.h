#pragma once

#include <string_view>

#include "app/tactile_material/crystal_painters.h"
#include "app/tactile_material/surface_painter.h"
#include "app/tactile_material/surface_spec.h"
#include "platform/paint/asset_images.h"

namespace ostrevane::app {

// The image a nature, paper or leather surface uses, by role, selection and row variant.
std::string_view PreviewImageFor(TactileMaterial material, CrystalSurfaceRole role, bool selected, int variant);

// Whether the image is cover-cropped to the box's aspect after a deflation of 0.18 of its
// shortest side: nature roles other than tiles, every paper surface and the leather panel.
bool PreviewImageIsCropped(TactileMaterial material, CrystalSurfaceRole role);

// The part of the measured `source` drawn into a box of `box` size (cropped or whole).
QRectF PreviewSourceRect(TactileMaterial material, CrystalSurfaceRole role, const QRectF& source, const QSizeF& box);

// A nature, paper or leather surface: a soft shadow (not for paper), the material's card colour,
// a measured cut of its image, selection and row overlays, outlines, and for the leather panel a
// stitched frame.
class PreviewMaterialPainter final : public SurfacePainter {
 public:
  PreviewMaterialPainter(platform::paint::AssetImages& images, PreviewMaterialSurface surface);
  void paint(QPainter& painter, const QRectF& box) override;

 private:
  void paintImage(QPainter& painter, const QRectF& box);
  void paintOverlays(QPainter& painter, const QPainterPath& rr);
  void paintOutlines(QPainter& painter, const QRectF& box, qreal radius);
  void paintStitchedFrame(QPainter& painter, const QRectF& box, qreal radius);

  platform::paint::AssetImages& images_;
  PreviewMaterialSurface surface_;
};

// The power button face of the nature, paper and leather themes: the measured cut of the theme's
// power image stretched into the box.
std::unique_ptr<CrystalRasterPainter> CreatePreviewPowerPainter(platform::paint::AssetImages& images,
                                                                const TactileTheme& theme);

}  // namespace ostrevane::app
