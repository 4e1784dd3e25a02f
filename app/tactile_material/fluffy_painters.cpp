/*
 * Chooses and paints the plush material. FluffyImageFor maps a role, selection and box size to an
 * image name, and FluffySourceRect cuts its measured area. FluffySurfacePainter draws a violet
 * shadow, then the cut through a CrystalRasterPainter cached per image name, clipping the tile
 * images to a rounder outline. The subscription card paints its own lilac decoration and tiles a
 * fixed crop of the tile image over it.
 */
#include "app/tactile_material/fluffy_painters.h"

#include "platform/paint/image_paint.h"

namespace ostrevane::app {

namespace paint = platform::paint;

namespace {

bool isTileImage(std::string_view name) {
  return name == "lavender-fluffy-tile" || name == "lavender-fluffy-tile-mint";
}

std::string_view panelImageFor(const QSizeF& size) {
  // Through paint both sides are positive, so the ratio is defined; e.g. 180 x 60 gives 3.0 and
  // the pill, 180 x 50 gives 3.6 and the row, 80 x 100 gives 0.8 and the panel.
  const qreal aspect = size.width() / size.height();
  if (aspect > 3.4) return "lavender-fluffy-row";
  if (aspect > 2.2) return "lavender-fluffy-pill";
  if (aspect >= 0.9) return "lavender-fluffy-tile";
  return "lavender-fluffy-panel";
}

}  // namespace

std::string_view FluffyImageFor(CrystalSurfaceRole role, bool selected, const QSizeF& size) {
  switch (role) {
    case CrystalSurfaceRole::row: return selected ? "lavender-fluffy-row-mint" : "lavender-fluffy-row";
    case CrystalSurfaceRole::navigation: return "lavender-fluffy-row";
    case CrystalSurfaceRole::pill:
    case CrystalSurfaceRole::bluePill: return "lavender-fluffy-pill";
    case CrystalSurfaceRole::tile: return "lavender-fluffy-tile";
    case CrystalSurfaceRole::mintTile: return "lavender-fluffy-tile-mint";
    case CrystalSurfaceRole::panel: break;
  }
  return panelImageFor(size);
}

QRectF FluffySourceRect(std::string_view imageName) {
  // A name with no measurement yields an empty rectangle instead of failing, and for a tile name
  // the 78 is still subtracted from it.
  QRectF rect = MeasuredRect(imageName).value_or(QRectF());
  if (isTileImage(imageName)) rect.setBottom(rect.bottom() - 78);
  return rect;
}

FluffySurfacePainter::FluffySurfacePainter(paint::AssetImages& images, qreal radius, CrystalSurfaceRole role,
                                           bool selected)
    : images_(images), radius_(radius), role_(role), selected_(selected) {
  shadow_.radius = radius;
  QColor color = QColor::fromRgba(0xFF63418C);
  color.setAlphaF(selected ? 0.23f : 0.15f);
  shadow_.shadows = {paint::BoxShadow{color, {0, 5}, 9, -2}};
}

void FluffySurfacePainter::paint(QPainter& painter, const QRectF& box) {
  if (box.width() <= 0 || box.height() <= 0) return;
  const std::string_view name = FluffyImageFor(role_, selected_, box.size());
  paint::PaintBoxDecoration(painter, box, shadow_);
  const QString key = QString::fromUtf8(name);
  // operator[] inserts an empty entry on first use, so each image name builds its raster painter
  // once; a panel whose aspect ratio crosses a threshold changes image, so one painter may cache
  // several.
  auto& raster = raster_[key];
  if (!raster) raster = std::make_shared<CrystalRasterPainter>(images_, ImageAsset(name), FluffySourceRect(name));
  if (!isTileImage(name)) {
    raster->paint(painter, box);
    return;
  }
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  // The shadow was painted before this clip, so only the image is trimmed to the rounder outline.
  painter.setClipPath(paint::RoundedRectPath(box, radius_ + 7), Qt::IntersectClip);
  raster->paint(painter, box);
  painter.restore();
}

FluffySubscriptionPainter::FluffySubscriptionPainter(paint::AssetImages& images) : images_(images) {
  box_.color = QColor::fromRgba(0xFFF2E9FA);
  box_.border = paint::BorderSide{QColor(255, 255, 255, qRound(0.78 * 255)), 1.2};
  box_.radius = 22;
  box_.shadows = {paint::BoxShadow{QColor::fromRgba(0x245D427E), {0, 5}, 16, 0}};
}

void FluffySubscriptionPainter::paint(QPainter& painter, const QRectF& box) {
  paint::PaintBoxDecoration(painter, box, box_);
  // The decoration, shadow included, is drawn before this check; for an empty box only the texture
  // step is skipped.
  if (box.width() <= 0 || box.height() <= 0) return;
  const QImage texture = images_.image(QStringLiteral("assets/images/lavender-fluffy-tile.png"));
  if (texture.isNull()) return;
  const QRectF source(QPointF(560, 260), QPointF(1040, 660));
  // Inset by the 1.2 border width, and 22 - 1.2 gives the 20.8 clip radius, so the texture stays
  // inside the border.
  const QRectF inner = box.adjusted(1.2, 1.2, -1.2, -1.2);
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setClipPath(paint::RoundedRectPath(inner, 20.8), Qt::IntersectClip);
  // Multiplying keeps any opacity the caller already set on the painter.
  painter.setOpacity(painter.opacity() * (0x7A / 255.0));
  // 120 x 100 cells from the top left; the last row and column overhang and are clipped.
  for (qreal y = inner.top(); y < inner.bottom(); y += 100) {
    for (qreal x = inner.left(); x < inner.right(); x += 120) {
      // Each cell shows the whole 480 x 400 source crop scaled to 120 x 100, a factor of 4 on both
      // axes.
      paint::DrawImageRect(painter, texture, source, QRectF(x, y, 120, 100), paint::FilterQuality::medium);
    }
  }
  painter.restore();
}

}  // namespace ostrevane::app
