#pragma once

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

namespace ostrevane::platform::paint {

// The Gaussian sigma that a shadow's blur radius stands for (the convention of the toolkit the
// interface was designed against: sigma = radius / sqrt(3) + 0.5, and 0 for a radius of 0).
qreal SigmaForBlurRadius(qreal blurRadius);

// Blurs a premultiplied ARGB image in place with three box passes per direction, which
// approximate a Gaussian of the given sigma (in pixels) within a few per cent.
void BlurImage(QImage& image, qreal sigma);

// Fills `path` with `color` through a normal mask blur of `sigma` logical pixels: the shape is
// drawn into an offscreen buffer with a margin of three sigma, blurred and composited. With a
// sigma of 0 it is an ordinary anti-aliased fill.
void FillBlurredPath(QPainter& painter, const QPainterPath& path, const QColor& color, qreal sigma);

}  // namespace ostrevane::platform::paint
