#pragma once

#include <QHash>
#include <QString>

#include <memory>
#include <string_view>

#include "app/tactile_material/crystal_painters.h"
#include "app/tactile_material/surface_painter.h"
#include "app/tactile_material/tactile_theme.h"
#include "platform/paint/asset_images.h"

namespace ostrevane::app {

// The plush image a surface of `role` uses in a box of `size` (panels choose by aspect ratio).
std::string_view FluffyImageFor(CrystalSurfaceRole role, bool selected, const QSizeF& size);

// The source rectangle the plush painter cuts from `imageName`: the measured one, with the bottom
// of the two tile images moved up by 78 pixels (their lower rim is left out).
QRectF FluffySourceRect(std::string_view imageName);

// A plush surface: a soft violet shadow and a cut of a plush image; the tiles are clipped to a
// slightly rounder outline so their fur does not poke out of the corners.
class FluffySurfacePainter final : public SurfacePainter {
 public:
  FluffySurfacePainter(platform::paint::AssetImages& images, qreal radius, CrystalSurfaceRole role, bool selected);
  void paint(QPainter& painter, const QRectF& box) override;

 private:
  platform::paint::AssetImages& images_;
  qreal radius_;
  CrystalSurfaceRole role_;
  bool selected_;
  platform::paint::BoxDecoration shadow_;
  QHash<QString, std::shared_ptr<CrystalRasterPainter>> raster_;
};

// The plush subscription card: a lilac box with the plush texture tiled over it at about half
// opacity.
class FluffySubscriptionPainter final : public SurfacePainter {
 public:
  explicit FluffySubscriptionPainter(platform::paint::AssetImages& images);
  void paint(QPainter& painter, const QRectF& box) override;

 private:
  platform::paint::AssetImages& images_;
  platform::paint::BoxDecoration box_;
};

}  // namespace ostrevane::app
