#pragma once

#include <QColor>
#include <QList>
#include <QPainter>
#include <QPainterPath>
#include <QPointF>
#include <QRectF>

#include <optional>

#include "platform/paint/gradient.h"
#include "platform/paint/image_paint.h"

namespace ostrevane::platform::paint {

struct BoxShadow {
  QColor color;
  QPointF offset;
  qreal blurRadius = 0;
  qreal spreadRadius = 0;
};

struct BorderSide {
  QColor color;
  qreal width = 1;
};

// A decorated box as the interface describes its cards: painted in the order shadows, fill colour,
// gradient, image, border. The border lies inside the box's outline; a circle uses the largest
// circle centred in the box and ignores `radius`.
struct BoxDecoration {
  std::optional<QColor> color;
  std::optional<GradientSpec> gradient;
  std::optional<ImageSpec> image;
  std::optional<BorderSide> border;
  qreal radius = 0;
  bool circle = false;
  QList<BoxShadow> shadows;
};

// The rounded rectangle of `rect` with every corner radius `radius`, clamped to half the shortest
// side.
QPainterPath RoundedRectPath(const QRectF& rect, qreal radius);

// The outline a decoration paints for `rect` (its rounded rectangle or circle).
QPainterPath DecorationOutline(const QRectF& rect, const BoxDecoration& decoration);

// The decoration between `a` (t = 0) and `b` (t = 1), as an implicit animation of a box shows
// it: fill, border, radius and shadows move; shadows pair up by position and an unpaired one
// grows from or shrinks to nothing; a gradient moves when both have one of the same kind with as
// many colours, else the nearer one is taken, as are the image and the circle flag.
BoxDecoration LerpBoxDecoration(const BoxDecoration& a, const BoxDecoration& b, qreal t);

void PaintBoxShadows(QPainter& painter, const QRectF& rect, const BoxDecoration& decoration);

void PaintBoxDecoration(QPainter& painter, const QRectF& rect, const BoxDecoration& decoration);

}  // namespace ostrevane::platform::paint
