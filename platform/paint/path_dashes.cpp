/*
 * Cuts each contour of a path into dashes: contours are the path's flattened subpath polygons,
 * their lengths are summed segment by segment, and each dash is the polygon piece between two
 * distances along its contour, emitted as a subpath of its own.
 */
#include "platform/paint/path_dashes.h"

#include <QLineF>
#include <QPolygonF>

#include <algorithm>

namespace ostrevane::platform::paint {
namespace {

// The piece of `polygon` between the distances `from` and `to` along it.
QPolygonF extract(const QPolygonF& polygon, qreal from, qreal to) {
  QPolygonF piece;
  qreal walked = 0;
  for (qsizetype i = 1; i < polygon.size(); ++i) {
    const QLineF segment(polygon[i - 1], polygon[i]);
    const qreal length = segment.length();
    const qreal start = walked;
    const qreal end = walked + length;
    walked = end;
    // Segments that end before `from` are passed over, and so are zero-length ones, which keeps
    // the divisions below off zero; `walked` is already advanced for both.
    if (end < from || length <= 0) continue;
    if (start > to) break;
    const qreal a = std::max(from, start);
    const qreal b = std::min(to, end);
    // Only the first overlapping segment adds its entry point; later ones add just their end, so
    // the piece turns corners: 8 to 13 along (0,0)-(10,0)-(10,10) gives (8,0), (10,0), (10,3).
    if (piece.isEmpty()) piece << segment.pointAt((a - start) / length);
    piece << segment.pointAt((b - start) / length);
  }
  return piece;
}

qreal polygonLength(const QPolygonF& polygon) {
  qreal total = 0;
  for (qsizetype i = 1; i < polygon.size(); ++i) total += QLineF(polygon[i - 1], polygon[i]).length();
  return total;
}

}  // namespace

QList<qreal> ContourLengths(const QPainterPath& path) {
  QList<qreal> lengths;
  for (const QPolygonF& contour : path.toSubpathPolygons()) lengths.append(polygonLength(contour));
  return lengths;
}

QPainterPath DashPath(const QPainterPath& path, qreal interval, qreal length) {
  QPainterPath dashes;
  // A non-positive interval would never advance the loop below.
  if (interval <= 0 || length <= 0) return dashes;
  for (const QPolygonF& contour : path.toSubpathPolygons()) {
    const qreal total = polygonLength(contour);
    for (qreal at = 0; at < total; at += interval) {
      const QPolygonF piece = extract(contour, at, std::min(total, at + length));
      if (piece.size() < 2) continue;
      dashes.moveTo(piece.front());
      for (qsizetype i = 1; i < piece.size(); ++i) dashes.lineTo(piece[i]);
    }
  }
  return dashes;
}

}  // namespace ostrevane::platform::paint
