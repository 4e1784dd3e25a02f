#include "platform/paint/box_decoration.h"

#include <algorithm>

#include "platform/paint/blur.h"

namespace ostrevane::platform::paint {
namespace {

QPainterPath outlineOf(const QRectF& rect, qreal radius, bool circle) {
  if (circle) {
    const qreal r = std::min(rect.width(), rect.height()) / 2;
    QPainterPath path;
    path.addEllipse(rect.center(), r, r);
    return path;
  }
  return RoundedRectPath(rect, radius);
}

}  // namespace

QPainterPath RoundedRectPath(const QRectF& rect, qreal radius) {
  QPainterPath path;
  const qreal r = std::clamp<qreal>(radius, 0, std::min(rect.width(), rect.height()) / 2);
  if (r <= 0) {
    path.addRect(rect);
  } else {
    path.addRoundedRect(rect, r, r);
  }
  return path;
}

QPainterPath DecorationOutline(const QRectF& rect, const BoxDecoration& decoration) {
  return outlineOf(rect, decoration.radius, decoration.circle);
}

void PaintBoxShadows(QPainter& painter, const QRectF& rect, const BoxDecoration& decoration) {
  for (const BoxShadow& shadow : decoration.shadows) {
    if (shadow.color.alpha() == 0) continue;
    const qreal spread = shadow.spreadRadius;
    const QRectF shape = rect.translated(shadow.offset).adjusted(-spread, -spread, spread, spread);
    if (shape.width() <= 0 || shape.height() <= 0) continue;
    const qreal radius = decoration.circle ? 0 : std::max<qreal>(0, decoration.radius + spread);
    FillBlurredPath(painter, outlineOf(shape, radius, decoration.circle), shadow.color,
                    SigmaForBlurRadius(shadow.blurRadius));
  }
}

void PaintBoxDecoration(QPainter& painter, const QRectF& rect, const BoxDecoration& decoration) {
  if (rect.width() <= 0 || rect.height() <= 0) return;
  PaintBoxShadows(painter, rect, decoration);
  const QPainterPath outline = DecorationOutline(rect, decoration);
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  if (decoration.color) painter.fillPath(outline, *decoration.color);
  if (decoration.gradient) painter.fillPath(outline, GradientBrush(*decoration.gradient, rect));
  if (decoration.image) {
    painter.save();
    painter.setClipPath(outline, Qt::IntersectClip);
    PaintImage(painter, rect, *decoration.image);
    painter.restore();
  }
  if (decoration.border && decoration.border->width > 0) {
    const qreal w = decoration.border->width;
    const QRectF inner = rect.adjusted(w, w, -w, -w);
    QPainterPath ring = outline;
    if (inner.width() > 0 && inner.height() > 0) {
      ring = outline.subtracted(outlineOf(inner, std::max<qreal>(0, decoration.radius - w), decoration.circle));
    }
    painter.fillPath(ring, decoration.border->color);
  }
  painter.restore();
}

}  // namespace ostrevane::platform::paint
