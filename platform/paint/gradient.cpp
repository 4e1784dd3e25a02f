#include "platform/paint/gradient.h"

#include <QConicalGradient>
#include <QLinearGradient>
#include <QRadialGradient>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace ostrevane::platform::paint {
namespace {

constexpr qreal kFullTurn = 2 * std::numbers::pi;

}  // namespace

QPointF Alignment::resolve(const QRectF& rect) const {
  return rect.center() + QPointF(x * rect.width() / 2, y * rect.height() / 2);
}

QGradientStops ColorStops::resolve() const {
  QGradientStops out;
  const qsizetype n = colors.size();
  for (qsizetype i = 0; i < n; ++i) {
    const qreal at = i < stops.size() ? stops[i] : (n > 1 ? static_cast<qreal>(i) / (n - 1) : 0);
    out.append({std::clamp<qreal>(at, 0, 1), colors[i]});
  }
  return out;
}

QColor WithAlpha(QColor c, qreal alpha) {
  c.setAlphaF(static_cast<float>(std::clamp<qreal>(alpha, 0, 1)));
  return c;
}

QColor LerpColor(const QColor& a, const QColor& b, qreal t) {
  auto mix = [t](float x, float y) { return x + (y - x) * static_cast<float>(t); };
  return QColor::fromRgbF(mix(a.redF(), b.redF()), mix(a.greenF(), b.greenF()), mix(a.blueF(), b.blueF()),
                          mix(a.alphaF(), b.alphaF()));
}

QBrush SweepBrush(QPointF center, qreal startAngle, qreal endAngle, const ColorStops& colors) {
  const QGradientStops stops = colors.resolve();
  if (stops.isEmpty()) return {};
  const qreal covered = std::clamp<qreal>((endAngle - startAngle) / kFullTurn, 0, 1);
  // Qt's conical gradient turns counter-clockwise from its angle, ours clockwise: position p of
  // Qt's gradient lies at the clockwise fraction 1 - p of the turn from the start angle.
  QConicalGradient gradient(center, -startAngle * 180 / std::numbers::pi);
  QGradientStops mapped;
  for (const auto& [at, color] : stops) mapped.append({1 - at * covered, color});
  if (covered < 1 - 1e-9) {
    // The part of the turn the sweep does not cover keeps the end colour for its first half and
    // the start colour for its second, as a clamped sweep does.
    const qreal middle = (1 - covered) / 2;
    mapped.append({middle + 1e-6, stops.back().second});
    mapped.append({middle, stops.front().second});
    mapped.append({0.0, stops.front().second});
  }
  std::stable_sort(mapped.begin(), mapped.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  gradient.setStops(mapped);
  return QBrush(gradient);
}

QBrush GradientBrush(const GradientSpec& spec, const QRectF& rect) {
  if (const auto* linear = std::get_if<LinearGradientSpec>(&spec)) {
    QLinearGradient gradient(linear->begin.resolve(rect), linear->end.resolve(rect));
    gradient.setStops(linear->colors.resolve());
    return QBrush(gradient);
  }
  if (const auto* radial = std::get_if<RadialGradientSpec>(&spec)) {
    const qreal radius = radial->radius * std::min(rect.width(), rect.height());
    QRadialGradient gradient(radial->center.resolve(rect), radius);
    gradient.setStops(radial->colors.resolve());
    return QBrush(gradient);
  }
  const auto& sweep = std::get<SweepGradientSpec>(spec);
  return SweepBrush(sweep.center.resolve(rect), sweep.startAngle, sweep.endAngle, sweep.colors);
}

}  // namespace ostrevane::platform::paint

