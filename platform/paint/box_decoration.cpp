/*
 * Builds box outlines, blends whole decorations for animation, and paints them. PaintBoxDecoration
 * draws shadows first, each a blurred fill of the outline moved by its offset and grown by its
 * spread. It then fills the outline with colour, gradient and clipped image, and last subtracts an
 * inset outline to leave a border ring. LerpBoxDecoration blends parts with mix and LerpColor,
 * taking the nearer end wherever two parts cannot be blended.
 */
#include "platform/paint/box_decoration.h"

#include <algorithm>

#include "platform/paint/blur.h"

namespace ostrevane::platform::paint {
namespace {

QPainterPath outlineOf(const QRectF& rect, qreal radius, bool circle) {
  if (circle) {
    // A circle takes half the shorter side, so a 100 by 60 box gets radius 30 and the radius
    // argument plays no part.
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
  // A 100 by 20 box with radius 50 is drawn with radius 10, so opposite arcs never overlap.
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

namespace {

qreal mix(qreal a, qreal b, qreal t) { return a + (b - a) * t; }

QColor transparentOf(const QColor& c) {
  QColor clear = c;
  clear.setAlpha(0);
  return clear;
}

Alignment mixAlignment(const Alignment& a, const Alignment& b, qreal t) { return {mix(a.x, b.x, t), mix(a.y, b.y, t)}; }

std::optional<ColorStops> mixStops(const ColorStops& a, const ColorStops& b, qreal t) {
  // Stops pair by index, so both lists need equal colour and stop counts; otherwise the caller
  // keeps the nearer gradient.
  if (a.colors.size() != b.colors.size() || a.stops.size() != b.stops.size()) return std::nullopt;
  ColorStops out;
  for (qsizetype i = 0; i < a.colors.size(); ++i) out.colors.append(LerpColor(a.colors[i], b.colors[i], t));
  for (qsizetype i = 0; i < a.stops.size(); ++i) out.stops.append(mix(a.stops[i], b.stops[i], t));
  return out;
}

std::optional<GradientSpec> mixGradient(const GradientSpec& a, const GradientSpec& b, qreal t) {
  if (const auto* la = std::get_if<LinearGradientSpec>(&a)) {
    const auto* lb = std::get_if<LinearGradientSpec>(&b);
    if (lb == nullptr) return std::nullopt;
    auto colors = mixStops(la->colors, lb->colors, t);
    if (!colors) return std::nullopt;
    return LinearGradientSpec{mixAlignment(la->begin, lb->begin, t), mixAlignment(la->end, lb->end, t), *colors};
  }
  if (const auto* ra = std::get_if<RadialGradientSpec>(&a)) {
    const auto* rb = std::get_if<RadialGradientSpec>(&b);
    if (rb == nullptr) return std::nullopt;
    auto colors = mixStops(ra->colors, rb->colors, t);
    if (!colors) return std::nullopt;
    return RadialGradientSpec{mixAlignment(ra->center, rb->center, t), mix(ra->radius, rb->radius, t), *colors};
  }
  const auto& sa = std::get<SweepGradientSpec>(a);
  const auto* sb = std::get_if<SweepGradientSpec>(&b);
  if (sb == nullptr) return std::nullopt;
  auto colors = mixStops(sa.colors, sb->colors, t);
  if (!colors) return std::nullopt;
  return SweepGradientSpec{mixAlignment(sa.center, sb->center, t), mix(sa.startAngle, sb->startAngle, t),
                           mix(sa.endAngle, sb->endAngle, t), *colors};
}

// A shadow at `factor` of itself: nothing at 0.
BoxShadow scaled(const BoxShadow& s, qreal factor) {
  QColor color = s.color;
  // At factor 0.5 a shadow of blur 18 and alpha 200 becomes blur 9 and alpha 100.
  color.setAlphaF(static_cast<float>(s.color.alphaF() * factor));
  return {color, s.offset * factor, s.blurRadius * factor, s.spreadRadius * factor};
}

}  // namespace

BoxDecoration LerpBoxDecoration(const BoxDecoration& a, const BoxDecoration& b, qreal t) {
  if (t <= 0) return a;
  if (t >= 1) return b;
  // At exactly 0.5 the parts that are not blended come from `b`.
  const BoxDecoration& nearer = t < 0.5 ? a : b;
  BoxDecoration out;
  if (a.color || b.color) {
    // A colour present at one end only is blended with its own fully transparent version, so it
    // fades in or out without a hue shift.
    const QColor from = a.color.value_or(transparentOf(*b.color));
    const QColor to = b.color.value_or(transparentOf(*a.color));
    out.color = LerpColor(from, to, t);
  }
  out.gradient = nearer.gradient;
  if (a.gradient && b.gradient) {
    if (auto mixed = mixGradient(*a.gradient, *b.gradient, t)) out.gradient = *mixed;
  }
  out.image = nearer.image;
  if (a.border || b.border) {
    // A missing border becomes a zero-width one in the other side's colour made transparent, so
    // width and alpha grow together.
    const BorderSide from = a.border.value_or(BorderSide{transparentOf(b.border->color), 0});
    const BorderSide to = b.border.value_or(BorderSide{transparentOf(a.border->color), 0});
    out.border = BorderSide{LerpColor(from.color, to.color, t), mix(from.width, to.width, t)};
  }
  out.radius = mix(a.radius, b.radius, t);
  out.circle = nearer.circle;
  const qsizetype common = std::min(a.shadows.size(), b.shadows.size());
  for (qsizetype i = 0; i < common; ++i) {
    const BoxShadow& x = a.shadows[i];
    const BoxShadow& y = b.shadows[i];
    out.shadows.append(BoxShadow{LerpColor(x.color, y.color, t), x.offset + (y.offset - x.offset) * t,
                                 mix(x.blurRadius, y.blurRadius, t), mix(x.spreadRadius, y.spreadRadius, t)});
  }
  // Shadows beyond the common count fade out of `a` and into `b` through scaled, which is how the
  // list can take the longer length at once.
  for (qsizetype i = common; i < a.shadows.size(); ++i) out.shadows.append(scaled(a.shadows[i], 1 - t));
  for (qsizetype i = common; i < b.shadows.size(); ++i) out.shadows.append(scaled(b.shadows[i], t));
  return out;
}

void PaintBoxShadows(QPainter& painter, const QRectF& rect, const BoxDecoration& decoration) {
  for (const BoxShadow& shadow : decoration.shadows) {
    if (shadow.color.alpha() == 0) continue;
    const qreal spread = shadow.spreadRadius;
    // The offset moves the shape, then the spread grows it on every side. A negative spread can
    // shrink it to nothing, and such shadows are skipped.
    const QRectF shape = rect.translated(shadow.offset).adjusted(-spread, -spread, spread, spread);
    if (shape.width() <= 0 || shape.height() <= 0) continue;
    // The corner radius grows with the spread so the shadow corners stay concentric with the box;
    // a circle ignores it.
    const qreal radius = decoration.circle ? 0 : std::max<qreal>(0, decoration.radius + spread);
    FillBlurredPath(painter, outlineOf(shape, radius, decoration.circle), shadow.color,
                    SigmaForBlurRadius(shadow.blurRadius));
  }
}

void PaintBoxDecoration(QPainter& painter, const QRectF& rect, const BoxDecoration& decoration) {
  // Returning before the shadows means a zero-sized box casts none, even with a positive spread.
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
      // A box 10..110 with border 4 and radius 20 gives an inner outline 14..106 with radius 16.
      // When the border leaves no inner area, the whole outline is filled.
      ring = outline.subtracted(outlineOf(inner, std::max<qreal>(0, decoration.radius - w), decoration.circle));
    }
    painter.fillPath(ring, decoration.border->color);
  }
  painter.restore();
}

}  // namespace ostrevane::platform::paint
