/*
 * Paints a circular instrument ring, scaled to the shorter side of the given size and centred in
 * it. PaintPowerRing is the only entry point and draws fixed layers from back to front: halo
 * glows, the pulse ring, the outer track, a dark base band, the coloured arc segments, hairlines,
 * the dots and two inner circles. The helpers share the caller's painter and set its pen and brush
 * again on every call, because each layer needs a different one. The whole pass sits inside
 * save/restore, so none of these settings reach the caller.
 */
#include "app/power_ring/power_ring_painter.h"

#include <QPainterPath>
#include <QRadialGradient>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "platform/paint/blur.h"
#include "platform/paint/gradient.h"

namespace ostrevane::app {

namespace paint = platform::paint;

namespace {

constexpr qreal kPi = std::numbers::pi;
// Converts radians to degrees, the unit the QPainterPath arc calls expect.
constexpr qreal kDegrees = 180 / kPi;

// Fills a disc with a gradient whose stops come from the colour list alone, with no explicit
// positions. The pen is cleared so the disc gets no outline.
void fillRadial(QPainter& p, QPointF c, qreal radius, const QList<QColor>& colors) {
  QRadialGradient gradient(c, radius);
  gradient.setStops(paint::ColorStops{colors, {}}.resolve());
  p.setPen(Qt::NoPen);
  p.setBrush(gradient);
  p.drawEllipse(c, radius, radius);
}

// The brush is cleared so only the outline is drawn, never a filled disc.
void strokeCircle(QPainter& p, QPointF c, qreal radius, const QBrush& brush, qreal width, Qt::PenCapStyle cap = Qt::FlatCap) {
  p.setPen(QPen(brush, width, Qt::SolidLine, cap));
  p.setBrush(Qt::NoBrush);
  p.drawEllipse(c, radius, radius);
}

// An open arc of `radius` around `c`, in our clockwise radians.
QPainterPath arcPath(QPointF c, qreal radius, qreal start, qreal sweep) {
  const QRectF box(c - QPointF(radius, radius), QSizeF(2 * radius, 2 * radius));
  QPainterPath path;
  // Qt measures angles counter-clockwise in degrees with y up, so our clockwise radians are
  // negated. For example, start -1.4608 becomes 83.7°, just right of the top. arcMoveTo places the
  // start without drawing a line from the origin, which keeps the path open.
  path.arcMoveTo(box, -start * kDegrees);
  path.arcTo(box, -start * kDegrees, -sweep * kDegrees);
  return path;
}

void paintArcs(QPainter& p, QPointF c, qreal s, qreal g, const PowerRingLook& look) {
  // The active list runs accent, secondary, tertiary, secondary, accent, so the sweep begins and
  // ends on the accent. The inactive list is four faint shades of the muted text colour.
  const QList<QColor> colors =
      look.active ? QList<QColor>{look.accent, look.secondary, look.tertiary, look.secondary, look.accent}
                  : QList<QColor>{paint::WithAlpha(look.mutedText, 0.25), paint::WithAlpha(look.mutedText, 0.16), paint::WithAlpha(look.mutedText, 0.22),
                                  paint::WithAlpha(look.mutedText, 0.16)};
  // The sweep is anchored at the top (-π/2), so the ring's first colour sits at the top.
  const QBrush brush = paint::SweepBrush(c, -kPi / 2, 3 * kPi / 2, {colors, {}});
  p.setPen(QPen(brush, 0.052 * s, Qt::SolidLine, Qt::RoundCap));
  p.setBrush(Qt::NoBrush);
  // Each arc is stroked as its own path with round caps, so every segment gets its own rounded
  // ends.
  for (const RingArc& arc : kRingArcs) p.drawPath(arcPath(c, g, arc.start, arc.sweep));
}

void paintDots(QPainter& p, QPointF c, qreal s, qreal o, const PowerRingLook& look) {
  // The first four angles are the top, right, bottom and left. 0.26π and 1.26π lie exactly
  // opposite each other.
  constexpr qreal kAngles[] = {-kPi / 2, 0, kPi / 2, kPi, 0.26 * kPi, 1.26 * kPi};
  for (qreal angle : kAngles) {
    const QPointF point = c + o * QPointF(std::cos(angle), std::sin(angle));
    QPainterPath glow;
    glow.addEllipse(point, 0.017 * s, 0.017 * s);
    // The blurred glow is drawn before the small core dot so that the dot stays sharp on top of
    // it.
    paint::FillBlurredPath(p, glow, look.active ? paint::WithAlpha(look.accent, 0.34) : paint::WithAlpha(look.mutedText, 0.08), 8);
    p.setPen(Qt::NoPen);
    p.setBrush(look.active ? paint::WithAlpha(Qt::white, 0.9) : paint::WithAlpha(look.mutedText, 0.34));
    p.drawEllipse(point, 0.009 * s, 0.009 * s);
  }
}

QBrush outerTrack(QPointF c, const PowerRingLook& look) {
  // Without mesh the track is one flat colour. With mesh it is a sweep over a full turn that
  // starts at angle 0.
  if (!look.mesh) return look.active ? paint::WithAlpha(look.accent, 0.3) : paint::WithAlpha(look.mutedText, 0.16);
  const QList<QColor> colors =
      look.active ? QList<QColor>{paint::WithAlpha(look.accent, 0.3), paint::WithAlpha(look.secondary, 0.3), paint::WithAlpha(look.mutedText, 0.18), paint::WithAlpha(look.accent, 0.3)}
                  : QList<QColor>{paint::WithAlpha(look.accent, 0.16), paint::WithAlpha(look.secondary, 0.27), paint::WithAlpha(look.mutedText, 0.08),
                                  paint::WithAlpha(look.accent, 0.16)};
  return paint::SweepBrush(c, 0, 2 * kPi, {colors, {}});
}

}  // namespace

void PaintPowerRing(QPainter& p, const QSizeF& size, const PowerRingLook& look) {
  // The ring is laid out on the shorter side. An empty or negative size returns before the painter
  // is touched.
  const qreal s = std::min(size.width(), size.height());
  if (s <= 0) return;
  const QPointF c(size.width() / 2, size.height() / 2);
  const qreal a = look.active ? 1 : 0;
  // Pressing scales the halo alphas by 0.74. For example, the accent alpha of 0.2 becomes 0.148.
  const qreal k = look.pressed ? 0.74 : 1;
  // For s = 400, the main ring lies at g = 142 and the outer track and dots at o = 174.
  const qreal g = 0.355 * s;
  const qreal o = 0.435 * s;
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  if (look.mesh && !look.active) {
    fillRadial(p, c, s / 2, {paint::WithAlpha(look.accent, 0.065), paint::WithAlpha(look.secondary, 0.035), paint::WithAlpha(look.accent, 0)});
  }
  if (a > 0) fillRadial(p, c, s / 2, {paint::WithAlpha(look.accent, 0.2 * a * k), paint::WithAlpha(look.secondary, 0.12 * a * k), paint::WithAlpha(look.accent, 0)});
  if (look.pulse > 0) {
    // The pulse is capped at 1. The ring then grows from g to g + 0.13·s while its alpha falls
    // from 0.32 to 0. At pulse 0.5 the radius is g + 0.065·s and the alpha is 0.16.
    const qreal pulse = std::min<qreal>(look.pulse, 1);
    const QColor color = paint::WithAlpha(paint::LerpColor(look.accent, look.secondary, pulse), std::clamp<qreal>(1 - pulse, 0, 1) * 0.32);
    strokeCircle(p, c, g + 0.13 * s * pulse, color, 1.6);
  }
  strokeCircle(p, c, o, outerTrack(c, look), 1.0);
  // Both base strokes are wider than the 0.052·s arcs, so the gaps between arcs show this dark
  // band.
  strokeCircle(p, c, g, paint::WithAlpha(QColor::fromRgba(0xFF111923), 0.92), 0.064 * s, Qt::RoundCap);
  strokeCircle(p, c, g, paint::WithAlpha(Qt::black, 0.28), 0.084 * s, Qt::RoundCap);
  paintArcs(p, c, s, g, look);
  const QColor hairline = paint::WithAlpha(Qt::white, look.active ? 0.22 : 0.06);
  // At g ± 0.047·s, the hairlines sit just outside the black band, whose half-width is 0.042·s.
  strokeCircle(p, c, g - 0.047 * s, hairline, 1.1);
  strokeCircle(p, c, g + 0.047 * s, hairline, 1.1);
  paintDots(p, c, s, o, look);
  // Both inner circles lie inside the base band, whose inner edge is at g - 0.042·s = 0.313·s.
  strokeCircle(p, c, 0.235 * s, paint::WithAlpha(look.border, 0.5), 1.0);
  strokeCircle(p, c, 0.275 * s, paint::WithAlpha(Qt::white, 0.06), 1.0);
  p.restore();
}

}  // namespace ostrevane::app
