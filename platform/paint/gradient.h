#pragma once

#include <QBrush>
#include <QColor>
#include <QList>
#include <QPointF>
#include <QRectF>

#include <variant>

namespace ostrevane::platform::paint {

// A point of a rectangle in the toolkit's alignment notation: (0, 0) is the centre, (-1, -1) the
// top left corner, (1, 1) the bottom right one.
struct Alignment {
  qreal x = 0;
  qreal y = 0;

  QPointF resolve(const QRectF& rect) const;

  static constexpr Alignment topLeft() { return {-1, -1}; }
  static constexpr Alignment topCenter() { return {0, -1}; }
  static constexpr Alignment center() { return {0, 0}; }
  static constexpr Alignment bottomCenter() { return {0, 1}; }
  static constexpr Alignment bottomRight() { return {1, 1}; }
};

// Colours with optional stops; without stops the colours are spread evenly from 0 to 1.
struct ColorStops {
  QList<QColor> colors;
  QList<qreal> stops;

  QGradientStops resolve() const;
};

struct LinearGradientSpec {
  Alignment begin = Alignment{-1, 0};
  Alignment end = Alignment{1, 0};
  ColorStops colors;
};

// `radius` is a fraction of the shortest side of the painted rectangle.
struct RadialGradientSpec {
  Alignment center;
  qreal radius = 0.5;
  ColorStops colors;
};

// Angles in radians, clockwise from the positive x axis (screen coordinates, y down). The
// colours run from `startAngle` to `endAngle`; outside that range the end colours hold.
struct SweepGradientSpec {
  Alignment center;
  qreal startAngle = 0;
  qreal endAngle = 6.283185307179586;
  ColorStops colors;
};

using GradientSpec = std::variant<LinearGradientSpec, RadialGradientSpec, SweepGradientSpec>;

// The brush that paints `spec` over `rect`.
QBrush GradientBrush(const GradientSpec& spec, const QRectF& rect);

// A sweep gradient around an absolute centre (used by painters that stroke circles).
QBrush SweepBrush(QPointF center, qreal startAngle, qreal endAngle, const ColorStops& colors);

// The colour between `a` and `b` at fraction `t`, channel by channel (alpha included).
QColor LerpColor(const QColor& a, const QColor& b, qreal t);

// The colour with its alpha set to `alpha`, held within 0..1.
QColor WithAlpha(QColor c, qreal alpha);

}  // namespace ostrevane::platform::paint
