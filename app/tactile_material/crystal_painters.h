#pragma once

#include <QHash>
#include <QImage>
#include <QString>

#include <memory>
#include <optional>

#include "app/tactile_material/surface_painter.h"
#include "platform/paint/asset_images.h"
#include "platform/paint/box_decoration.h"

namespace ostrevane::app {

// Stretches a measured cut of one image into the box (no aspect preservation, no clip).
class CrystalRasterPainter final : public SurfacePainter {
 public:
  CrystalRasterPainter(platform::paint::AssetImages& images, QString assetName, QRectF sourceRect);
  void paint(QPainter& painter, const QRectF& box) override;

  const QRectF& sourceRect() const { return sourceRect_; }

 private:
  platform::paint::AssetImages& images_;
  QString assetName_;
  QRectF sourceRect_;
};

// The corner radius, frame scale and inset of a crystal panel of `size`.
struct CrystalPanelGeometry {
  qreal radius = 0;
  qreal frameScale = 12;
  qreal inset = 6;
};
CrystalPanelGeometry CrystalPanelParameters(const QSizeF& size, qreal radius);

// A lavender cushion seen through a ring of the nine-slice crystal frame.
class CrystalPanelPainter final : public SurfacePainter {
 public:
  CrystalPanelPainter(platform::paint::AssetImages& images, qreal radius);
  void paint(QPainter& painter, const QRectF& box) override;

 private:
  void paintCushion(QPainter& painter, const QRectF& box, qreal radius);

  platform::paint::AssetImages& images_;
  qreal radius_;
};

// The satin cushion as a plain box decoration for `box`: white at 0.3, the nine-slice rose cushion
// (multiplied by `selected` while selected), a primary border and a soft primary shadow.
platform::paint::BoxDecoration SatinDecoration(platform::paint::AssetImages& images, qreal radius, bool selected);

class SatinPainter final : public SurfacePainter {
 public:
  SatinPainter(platform::paint::AssetImages& images, qreal radius, bool selected);
  void paint(QPainter& painter, const QRectF& box) override;

 private:
  platform::paint::AssetImages& images_;
  qreal radius_;
  bool selected_;
};

}  // namespace ostrevane::app
