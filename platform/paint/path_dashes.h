#pragma once

#include <QPainterPath>

namespace ostrevane::platform::paint {

// Dashes along every contour of `path`: one starts every `interval` logical pixels from the
// contour's start and is `length` long; the last is cut at the contour's end. Curves are measured
// on their flattened outline.
QPainterPath DashPath(const QPainterPath& path, qreal interval, qreal length);

// The total length of each contour of `path`, in order.
QList<qreal> ContourLengths(const QPainterPath& path);

}  // namespace ostrevane::platform::paint
