/*
 * Builds the classic disc's decoration as data and paints the disc glow, the power glyph and the
 * circular progress arcs. Both the classic and tactile controls and the QML items use these.
 * Returning the decoration as a BoxDecoration value lets PowerDiscItem blend two of them.
 */
#include "app/power_ring/power_disc_painter.h"

#include <QFont>
#include <QRadialGradient>

#include "platform/paint/gradient.h"

namespace ostrevane::app {

namespace paint = platform::paint;

namespace {

QColor argb(QRgb v) { return QColor::fromRgba(v); }

// The drop shadow is always first. A mesh halo is added only when idle and unpressed, an accent
// halo when active or pressed, and a secondary halo when active. That gives 1 shadow idle, 2 idle
// with mesh or pressed while inactive, and 3 when active.
QList<paint::BoxShadow> discShadows(const PowerDiscLook& l) {
  QList<paint::BoxShadow> shadows;
  shadows.append(l.pressed ? paint::BoxShadow{paint::WithAlpha(Qt::black, 0.72), {0, 4}, 10, 0}
                           : paint::BoxShadow{paint::WithAlpha(Qt::black, 0.58), {0, 10}, 22, 0});
  if (l.mesh && !l.active && !l.pressed) shadows.append({paint::WithAlpha(l.secondary, 0.1), {0, 0}, 28, -2});
  if (l.active || l.pressed) {
    shadows.append(l.pressed ? paint::BoxShadow{paint::WithAlpha(l.accent, 0.34), {0, 0}, 18, -1}
                             : paint::BoxShadow{paint::WithAlpha(l.accent, 0.22), {0, 0}, 30, 1});
  }
  if (l.active) {
    shadows.append(l.pressed ? paint::BoxShadow{paint::WithAlpha(l.secondary, 0.28), {0, 0}, 26, 0}
                             : paint::BoxShadow{paint::WithAlpha(l.secondary, 0.18), {0, 0}, 42, 0});
  }
  return shadows;
}

}  // namespace

paint::BoxDecoration PowerDiscDecoration(const PowerDiscLook& l) {
  paint::BoxDecoration d;
  d.circle = true;
  // Active and idle each have their own three colour stops, and only the first stop changes while
  // pressed.
  const QList<QColor> fill = l.active ? QList<QColor>{argb(l.pressed ? 0xFF1B222D : 0xFF303743), argb(0xFF111821), argb(0xFF05080D)}
                                      : QList<QColor>{argb(l.pressed ? 0xFF171D26 : 0xFF232A34), argb(0xFF10151D), argb(0xFF05070B)};
  // While pressed the gradient centre moves off the middle.
  d.gradient = paint::RadialGradientSpec{l.pressed ? paint::Alignment{0.08, 0.16} : paint::Alignment::center(), 0.5, {fill, {}}};
  QColor border;
  // Pressed takes priority over active, active over mesh, and mesh over the plain border.
  if (l.pressed) {
    border = paint::WithAlpha(l.accent, 0.42);
  } else if (l.active) {
    border = paint::WithAlpha(Qt::white, 0.2);
  } else if (l.mesh) {
    border = paint::WithAlpha(l.accent, 0.24);
  } else {
    border = paint::WithAlpha(Qt::white, 0.1);
  }
  d.border = paint::BorderSide{border, l.pressed ? 1.8 : 1.2};
  d.shadows = discShadows(l);
  return d;
}

void PaintPowerDiscGlow(QPainter& painter, const QRectF& disc, const PowerDiscLook& l, qreal opacity) {
  // An opacity of zero or less returns before the painter is touched; any other value multiplies
  // the painter's current opacity, so an outer fade still applies.
  if (opacity <= 0) return;
  painter.save();
  painter.setOpacity(painter.opacity() * opacity);
  painter.setRenderHint(QPainter::Antialiasing);
  const qreal r = std::min(disc.width(), disc.height()) / 2;
  // The gradient ends at 0.82 of the radius, so the outer ring of the ellipse keeps the last,
  // fully transparent stop.
  QRadialGradient glow(disc.center(), 0.82 * r);
  glow.setColorAt(0, paint::WithAlpha(l.accent, 0.28));
  glow.setColorAt(0.5, paint::WithAlpha(l.secondary, 0.1));
  glow.setColorAt(1, paint::WithAlpha(l.accent, 0));
  painter.setPen(Qt::NoPen);
  painter.setBrush(glow);
  painter.drawEllipse(disc.center(), r, r);
  painter.restore();
}

void PaintPowerIcon(QPainter& painter, const QRectF& area, qreal iconSize, const QColor& color) {
  QFont font(QStringLiteral("Material Icons"));
  // The pixel size is rounded and kept at least 1, so a size of 0.4 still gives 1.
  font.setPixelSize(std::max(1, qRound(iconSize)));
  painter.save();
  painter.setFont(font);
  painter.setPen(color);
  painter.drawText(area, Qt::AlignCenter, QString(QChar(0xE8AC)));
  painter.restore();
}

void PaintCircularProgress(QPainter& painter, const QRectF& square, qreal value, qreal strokeWidth, const QColor& color,
                           const QColor& track, bool roundCap) {
  // The ring is inset by half the stroke so the stroke stays inside the square.
  const QRectF ring = square.adjusted(strokeWidth / 2, strokeWidth / 2, -strokeWidth / 2, -strokeWidth / 2);
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setBrush(Qt::NoBrush);
  // A fully transparent track is skipped.
  if (track.alpha() > 0) {
    painter.setPen(QPen(track, strokeWidth));
    painter.drawEllipse(ring);
  }
  if (value > 0) {
    painter.setPen(QPen(color, strokeWidth, Qt::SolidLine, roundCap ? Qt::RoundCap : Qt::FlatCap));
    // Qt measures angles in sixteenths of a degree. The arc starts at 90° (the top) and a negative
    // span runs clockwise. Values above 1 are clamped, so 0.25 gives −1440, a quarter turn
    // clockwise.
    painter.drawArc(ring, 90 * 16, -qRound(std::min<qreal>(value, 1) * 360 * 16));
  }
  painter.restore();
}

}  // namespace ostrevane::app
