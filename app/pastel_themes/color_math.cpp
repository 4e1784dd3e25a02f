/*
 * Implements alpha replacement and straight-alpha source-over compositing on QColor in floating
 * point.
 */
#include "app/pastel_themes/color_math.h"

#include <algorithm>

namespace ostrevane::app {

QColor At(const QColor& color, qreal alpha) {
  QColor out = color;
  // Alpha out of range is clamped, so 1.3 gives opaque and -0.2 gives transparent.
  out.setAlphaF(static_cast<float>(std::clamp<qreal>(alpha, 0, 1)));
  return out;
}

QColor Over(const QColor& top, const QColor& bottom) {
  const double at = top.alphaF();
  const double ab = bottom.alphaF();
  // An opaque or fully transparent top returns an input unchanged, which keeps the bottom's exact
  // values when the top is invisible.
  if (at >= 1) return top;
  if (at <= 0) return bottom;
  const double a = at + ab * (1 - at);
  if (a <= 0) return QColor::fromRgbF(0, 0, 0, 0);
  auto channel = [&](double t, double b) { return static_cast<float>((t * at + b * ab * (1 - at)) / a); };
  return QColor::fromRgbF(channel(top.redF(), bottom.redF()), channel(top.greenF(), bottom.greenF()),
                          channel(top.blueF(), bottom.blueF()), static_cast<float>(a));
}

}  // namespace ostrevane::app
