/*
 * Paints images into rectangles: fitted and aligned, stretched as nine slices, or tinted by
 * multiplication in an offscreen buffer. PaintImage sends plain images through paintPlain, which
 * chooses nine-slice drawing or a fitted, clipped draw, and every draw ends in DrawImageRect. That
 * function smooths unless quality is none. At high quality, when the source exceeds twice the
 * device size, it draws from a smoothly reduced cut kept in a shared, mutex-guarded cache of 64
 * entries.
 */
#include "platform/paint/image_paint.h"

#include <QCache>
#include <QMutex>
#include <QMutexLocker>

#include <algorithm>
#include <cmath>

namespace ostrevane::platform::paint {
namespace {

// Smoothly reduced cuts of large images, by image, source and device size: material surfaces
// repaint the same cuts of the same large pictures again and again.
QImage reducedCut(const QImage& image, const QRectF& source, QSize device) {
  static QMutex mutex;
  static QCache<QString, QImage> cache(64);
  // The key uses the pixel-aligned source, so nearby fractional sources share an entry, plus the
  // image's cache key and the requested size.
  const QRect aligned = source.toAlignedRect();
  const QString key = QStringLiteral("%1:%2,%3,%4,%5:%6x%7")
                          .arg(image.cacheKey())
                          .arg(aligned.x())
                          .arg(aligned.y())
                          .arg(aligned.width())
                          .arg(aligned.height())
                          .arg(device.width())
                          .arg(device.height());
  QMutexLocker lock(&mutex);
  if (const QImage* hit = cache.object(key)) return *hit;
  auto* reduced = new QImage(image.copy(aligned).scaled(device, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
  // The result is copied before insert because from then on the cache owns the pointer and may
  // delete it on eviction.
  const QImage result = *reduced;
  cache.insert(key, reduced);
  return result;
}

qreal deviceScale(const QPainter& painter) {
  const QTransform t = painter.worldTransform();
  return std::sqrt(std::abs(t.determinant())) * painter.device()->devicePixelRatioF();
}

// The logical rectangles of the nine slices, from the image's logical size and its centre slice.
struct Slices {
  qreal sx[4];
  qreal sy[4];
  qreal dx[4];
  qreal dy[4];
};

// Source edges are in image pixels, logical size times scale. Target corners keep their logical
// size while the middle row and column stretch. For a 30 by 30 logical image with centre (10, 10,
// 10, 10) and target x 0..100, the columns are 0, 10, 90, 100.
Slices nineSlices(const QSizeF& logical, const QRectF& center, const QRectF& target, qreal scale) {
  Slices s{};
  const qreal left = center.left();
  const qreal top = center.top();
  const qreal right = logical.width() - center.right();
  const qreal bottom = logical.height() - center.bottom();
  const qreal sx[4] = {0, left, center.right(), logical.width()};
  const qreal sy[4] = {0, top, center.bottom(), logical.height()};
  for (int i = 0; i < 4; ++i) {
    s.sx[i] = sx[i] * scale;
    s.sy[i] = sy[i] * scale;
  }
  s.dx[0] = target.left();
  s.dx[1] = target.left() + left;
  // The max keeps the middle column from running backwards when the target is narrower than both
  // fixed sides; the right column shrinks instead.
  s.dx[2] = std::max(s.dx[1], target.right() - right);
  s.dx[3] = target.right();
  s.dy[0] = target.top();
  s.dy[1] = target.top() + top;
  s.dy[2] = std::max(s.dy[1], target.bottom() - bottom);
  s.dy[3] = target.bottom();
  return s;
}

void paintNineSlice(QPainter& painter, const QRectF& rect, const ImageSpec& spec) {
  const QSizeF logical(spec.image.width() / spec.scale, spec.image.height() / spec.scale);
  const Slices s = nineSlices(logical, *spec.centerSlice, rect, spec.scale);
  for (int row = 0; row < 3; ++row) {
    for (int column = 0; column < 3; ++column) {
      const QRectF source(QPointF(s.sx[column], s.sy[row]), QPointF(s.sx[column + 1], s.sy[row + 1]));
      const QRectF target(QPointF(s.dx[column], s.dy[row]), QPointF(s.dx[column + 1], s.dy[row + 1]));
      // Empty pieces, such as a zero-width centre slice or a collapsed target column, are skipped.
      if (source.isEmpty() || target.isEmpty()) continue;
      DrawImageRect(painter, spec.image, source, target, spec.quality);
    }
  }
}

QRectF fittedTarget(const QRectF& rect, const QSizeF& logical, BoxFit fit, Alignment alignment) {
  QSizeF size = logical;
  switch (fit) {
    case BoxFit::fill: return rect;
    case BoxFit::contain: size = logical.scaled(rect.size(), Qt::KeepAspectRatio); break;
    case BoxFit::cover: size = logical.scaled(rect.size(), Qt::KeepAspectRatioByExpanding); break;
    case BoxFit::none: break;
  }
  const QPointF free(rect.width() - size.width(), rect.height() - size.height());
  // Alignment −1..1 places the leftover space. A 200 by 200 image fitted with contain into a 100
  // by 50 rect is 50 by 50, so free x is 50 and centre alignment puts it 25 from the left.
  const QPointF origin(rect.left() + free.x() * (alignment.x + 1) / 2, rect.top() + free.y() * (alignment.y + 1) / 2);
  return QRectF(origin, size);
}

void paintPlain(QPainter& painter, const QRectF& rect, const ImageSpec& spec) {
  const QSizeF logical(spec.image.width() / spec.scale, spec.image.height() / spec.scale);
  if (spec.centerSlice) {
    paintNineSlice(painter, rect, spec);
    return;
  }
  const QRectF target = fittedTarget(rect, logical, spec.fit, spec.alignment);
  painter.save();
  // Cover and none can overflow the rect, and nine-slice drawing ignores fit and alignment, so
  // this draw alone is clipped.
  painter.setClipRect(rect, Qt::IntersectClip);
  DrawImageRect(painter, spec.image, QRectF(QPointF(0, 0), spec.image.size()), target, spec.quality);
  painter.restore();
}

}  // namespace

QRectF CoverSourceRect(const QRectF& source, const QSizeF& target, Alignment alignment) {
  if (target.isEmpty() || source.isEmpty()) return source;
  // For a 400 by 200 source and a 100 by 100 target the cut is 200 by 200; centred, it starts at x
  // 100.
  const QSizeF size = target.scaled(source.size(), Qt::KeepAspectRatio);
  const QPointF free(source.width() - size.width(), source.height() - size.height());
  return QRectF(QPointF(source.left() + free.x() * (alignment.x + 1) / 2, source.top() + free.y() * (alignment.y + 1) / 2),
                size);
}

void DrawImageRect(QPainter& painter, const QImage& image, const QRectF& source, const QRectF& target,
                   FilterQuality quality) {
  if (image.isNull() || source.isEmpty() || target.isEmpty()) return;
  painter.save();
  painter.setRenderHint(QPainter::SmoothPixmapTransform, quality != FilterQuality::none);
  const qreal scale = deviceScale(painter);
  const QSizeF device(target.width() * scale, target.height() * scale);
  // At scale 2, a 1000 by 500 source drawn into 100 by 50 is first reduced to 200 by 100 and drawn
  // from (0, 0, 200, 100) of that copy.
  if (quality == FilterQuality::high && (source.width() > 2 * device.width() || source.height() > 2 * device.height())) {
    const QRect aligned = source.toAlignedRect();
    // The size is for the aligned cut, so its pixel density matches the fractional source that
    // lands in the target.
    const QSize size(std::max(1, qRound(device.width() * aligned.width() / source.width())),
                     std::max(1, qRound(device.height() * aligned.height() / source.height())));
    const QImage reduced = reducedCut(image, source, size);
    const QRectF inPart = source.translated(-aligned.topLeft());
    const qreal fx = reduced.width() / static_cast<qreal>(aligned.width());
    const qreal fy = reduced.height() / static_cast<qreal>(aligned.height());
    const QRectF reducedSource(inPart.left() * fx, inPart.top() * fy, inPart.width() * fx, inPart.height() * fy);
    painter.drawImage(target, reduced, reducedSource);
  } else {
    painter.drawImage(target, image, source);
  }
  painter.restore();
}

void PaintImage(QPainter& painter, const QRectF& rect, const ImageSpec& spec) {
  if (spec.image.isNull() || rect.isEmpty() || spec.scale <= 0) return;
  if (!spec.multiply) {
    paintPlain(painter, rect, spec);
    return;
  }
  // A multiplying tint applies to the image's own pixels only: paint it alone into a buffer,
  // multiply the buffer with the colour there, then composite the result.
  const qreal scale = deviceScale(painter);
  // The buffer is in device pixels, and the inner painter maps the logical rect onto it. The
  // multiply fill therefore meets only what paintPlain drew there, not what the outer painter
  // already holds.
  QImage buffer(std::max(1, qRound(rect.width() * scale)), std::max(1, qRound(rect.height() * scale)),
                QImage::Format_ARGB32_Premultiplied);
  buffer.fill(Qt::transparent);
  {
    QPainter inner(&buffer);
    inner.scale(scale, scale);
    inner.translate(-rect.topLeft());
    paintPlain(inner, rect, spec);
    inner.setCompositionMode(QPainter::CompositionMode_Multiply);
    inner.fillRect(rect, *spec.multiply);
  }
  painter.save();
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawImage(rect, buffer);
  painter.restore();
}

}  // namespace ostrevane::platform::paint
