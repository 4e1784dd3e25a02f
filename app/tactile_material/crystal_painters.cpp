/*
 * Paints the crystal and satin materials from asset images. The raster painter stretches one
 * measured cut of an image. The panel painter layers a clipped lavender cushion, a nine-slice
 * crystal frame and a second cushion inside an inset, so only a ring of the frame shows. The satin
 * painter passes the decoration built by SatinDecoration to PaintBoxDecoration. Images are fetched
 * from the shared AssetImages on each paint, and an image that does not load drops only its own
 * layer.
 */
#include "app/tactile_material/crystal_painters.h"

#include <algorithm>

#include "app/tactile_material/tactile_theme.h"
#include "platform/paint/image_paint.h"

namespace ostrevane::app {

namespace paint = platform::paint;

CrystalRasterPainter::CrystalRasterPainter(paint::AssetImages& images, QString assetName, QRectF sourceRect)
    : images_(images), assetName_(std::move(assetName)), sourceRect_(sourceRect) {}

void CrystalRasterPainter::paint(QPainter& painter, const QRectF& box) {
  if (box.width() <= 0 || box.height() <= 0) return;
  const QImage image = images_.image(assetName_);
  if (image.isNull()) return;
  // The whole cut is scaled to the box separately on each axis, so a 161 x 58 cut drawn into a 180
  // x 100 box stretches about 1.12 times across and 1.72 times down.
  paint::DrawImageRect(painter, image, sourceRect_, box, paint::FilterQuality::high);
}

CrystalPanelGeometry CrystalPanelParameters(const QSizeF& size, qreal radius) {
  const qreal shortest = std::min(size.width(), size.height());
  CrystalPanelGeometry g;
  // Panels whose shorter side exceeds 150 ignore the requested radius and use 32; any radius is
  // then capped at half the shorter side, e.g. a 40 x 20 box asking for 18 gets 10.
  g.radius = std::clamp<qreal>(shortest > 150 ? 32 : radius, 0, std::max<qreal>(0, shortest / 2));
  // A shorter side of exactly 45 or exactly 150 falls in the middle band and gets scale 12 with
  // inset 6.
  g.frameScale = shortest < 45 ? 20 : (shortest > 150 ? 8 : 12);
  g.inset = shortest >= 45 ? 6 : 3.5;
  return g;
}

CrystalPanelPainter::CrystalPanelPainter(paint::AssetImages& images, qreal radius) : images_(images), radius_(radius) {}

void CrystalPanelPainter::paintCushion(QPainter& painter, const QRectF& box, qreal radius) {
  paint::BoxDecoration cushion;
  cushion.radius = radius;
  const QImage image = images_.image(QStringLiteral("assets/images/lavender-cushion.png"));
  if (!image.isNull()) cushion.image = paint::ImageSpec{image, paint::BoxFit::cover, {}, std::nullopt, 1, paint::FilterQuality::high, std::nullopt};
  paint::PaintBoxDecoration(painter, box, cushion);
}

void CrystalPanelPainter::paint(QPainter& painter, const QRectF& box) {
  if (box.width() <= 0 || box.height() <= 0) return;
  const CrystalPanelGeometry g = CrystalPanelParameters(box.size(), radius_);
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  // The clip to the rounded box comes first so that the grown frame and both cushions are trimmed
  // to its corners; the outer save/restore undoes this clip and the antialiasing hint.
  painter.setClipPath(paint::RoundedRectPath(box, g.radius), Qt::IntersectClip);
  paintCushion(painter, box, g.radius);
  const QImage frame = images_.image(QStringLiteral("assets/images/crystal-frame.png"));
  if (!frame.isNull()) {
    const qreal k = g.frameScale;
    // The centre slice measured on the frame image, in image pixels 300, 350 to 1130, 750.
    const QRectF slice(QPointF(300 / k, 350 / k), QPointF(1130 / k, 750 / k));
    // The frame fills a rectangle grown 15/k sideways and 96/k vertically, so its outer edge lies
    // beyond the box and is cut off by the clip.
    const QRectF grown = box.adjusted(-15 / k, -96 / k, 15 / k, 96 / k);
    paint::PaintImage(painter, grown, paint::ImageSpec{frame, paint::BoxFit::fill, {}, slice, k, paint::FilterQuality::high, std::nullopt});
  }
  // Only a ring of the frame stays visible: the cushion again inside the inset.
  const QRectF inner = box.adjusted(g.inset, g.inset, -g.inset, -g.inset);
  if (inner.width() > 0 && inner.height() > 0) {
    painter.save();
    // The clamp turns an inset larger than the radius into square inner corners instead of a
    // negative radius.
    const qreal innerRadius = std::clamp<qreal>(g.radius - g.inset, 0, g.radius);
    painter.setClipPath(paint::RoundedRectPath(inner, innerRadius), Qt::IntersectClip);
    // The cushion is drawn over the full box again rather than over inner, so its image lines up
    // with the first layer; only the inner clip limits it.
    paintCushion(painter, box, g.radius);
    painter.restore();
  }
  painter.restore();
}

paint::BoxDecoration SatinDecoration(paint::AssetImages& images, qreal radius, bool selected) {
  // A freshly built satin theme supplies the primary and selected colours, so the decoration does
  // not depend on any item's accent theme.
  const TactileTheme theme(TactileMaterial::satin);
  paint::BoxDecoration d;
  d.radius = radius;
  d.color = QColor(255, 255, 255, qRound(0.3 * 255));
  const QImage cushion = images.image(QStringLiteral("assets/images/rose-cushion.png"));
  if (!cushion.isNull()) {
    // Ten image pixels per logical pixel; the centre slice is image pixels 170 to 1084.
    d.image = paint::ImageSpec{cushion,
                               paint::BoxFit::fill,
                               {},
                               QRectF(QPointF(17, 17), QPointF(108.4, 108.4)),
                               10,
                               paint::FilterQuality::medium,
                               selected ? std::optional<QColor>(theme.selected()) : std::nullopt};
  }
  if (selected) d.border = paint::BorderSide{theme.primary(), 1.5};
  QColor shadow = theme.primary();
  shadow.setAlphaF(selected ? 0.15f : 0.08f);
  d.shadows = {paint::BoxShadow{shadow, {0, 4}, 12, 0}};
  return d;
}

SatinPainter::SatinPainter(paint::AssetImages& images, qreal radius, bool selected)
    : images_(images), radius_(radius), selected_(selected) {}

// The decoration is rebuilt and the cushion fetched from the store on every paint; this painter
// caches nothing.
void SatinPainter::paint(QPainter& painter, const QRectF& box) {
  paint::PaintBoxDecoration(painter, box, SatinDecoration(images_, radius_, selected_));
}

}  // namespace ostrevane::app
