#pragma once

#include <QColor>
#include <QPainter>
#include <QSizeF>

#include <array>

namespace ostrevane::app {

// The inputs of the instrument ring around the classic power disc.
struct PowerRingLook {
  QColor accent;
  QColor secondary;
  QColor tertiary;
  QColor border;
  QColor mutedText;
  bool active = false;
  qreal pulse = 0;  // the pulse animation's value, 0 to 1
  bool pressed = false;
  bool mesh = false;

  friend bool operator==(const PowerRingLook&, const PowerRingLook&) = default;
};

// An arc of the ring in radians, clockwise from the positive x axis (y down).
struct RingArc {
  qreal start;
  qreal sweep;
};

// The four arc segments of the main ring; the fourth lies inside the range of the first.
inline constexpr std::array<RingArc, 4> kRingArcs = {{
    {-1.4607963267948965, 1.9477874452256718},
    {0.7854866776461628, 1.7278759594743864},
    {3.1730970943744055, 1.6336281798666925},
    {5.183716392671873, 0.9424777960769379},
}};

// Paints the ring into the square of the shorter side of `size`, centred: glows, pulse ring,
// outer track, main ring with its arc segments, hairlines, six dots and two inner circles.
void PaintPowerRing(QPainter& painter, const QSizeF& size, const PowerRingLook& look);

}  // namespace ostrevane::app
