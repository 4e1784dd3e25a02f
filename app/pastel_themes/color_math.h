#pragma once

#include <QColor>

namespace ostrevane::app {

// Colour C with its alpha replaced by `alpha` (0 to 1), channels unchanged.
QColor At(const QColor& color, qreal alpha);

// `top` composited over `bottom` by source-over blending of straight-alpha colours: result alpha
// aT + aB(1 - aT), each channel (cT aT + cB aB (1 - aT)) / result alpha. Computed in floating point
// and quantised to 8 bits per channel only when the colour is read as 8-bit values.
QColor Over(const QColor& top, const QColor& bottom);

inline QColor Argb(QRgb argb) { return QColor::fromRgba(argb); }

}  // namespace ostrevane::app
