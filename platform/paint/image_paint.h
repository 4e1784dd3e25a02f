#pragma once

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QRectF>

#include <optional>

#include "platform/paint/gradient.h"

namespace ostrevane::platform::paint {

// How an image is resampled: none is nearest-neighbour; low and medium are bilinear; high
// pre-scales large reductions with a smooth filter first, so downscaled material images keep their
// fine grain instead of aliasing.
enum class FilterQuality { none, low, medium, high };

enum class BoxFit { fill, contain, cover, none };

// Draws the `source` part of `image` stretched into `target` (no aspect preservation).
void DrawImageRect(QPainter& painter, const QImage& image, const QRectF& source, const QRectF& target,
                   FilterQuality quality);

// The part of `source` with the aspect ratio of `target` that fills it, placed by `alignment`
// (cover fit of a source region).
QRectF CoverSourceRect(const QRectF& source, const QSizeF& target, Alignment alignment = {});

// Everything a box image needs: fit and alignment in the box, an optional nine-slice centre in the
// image's logical units, the image scale (image pixels per logical pixel) and an optional
// multiplying tint.
struct ImageSpec {
  QImage image;
  BoxFit fit = BoxFit::cover;
  Alignment alignment;
  std::optional<QRectF> centerSlice;
  qreal scale = 1;
  FilterQuality quality = FilterQuality::low;
  std::optional<QColor> multiply;
};

// Paints `spec` into `rect`. With a centre slice the image is stretched to fill as nine slices:
// the corners keep their logical size, the edges stretch along one axis and the centre along both.
void PaintImage(QPainter& painter, const QRectF& rect, const ImageSpec& spec);

}  // namespace ostrevane::platform::paint
