#pragma once

#include <QPainter>
#include <QRectF>

namespace ostrevane::app {

// Paints one kind of material surface into boxes. A painter lives as long as the box (item) that
// paints with it; it may cache images and helper painters between paints. Asset images load
// synchronously from the asset store, so a surface is complete at its first paint; a missing
// image leaves its layer out, silently.
class SurfacePainter {
 public:
  virtual ~SurfacePainter() = default;

  // Paints into `box` (logical pixels). A box with a side that is not positive draws nothing.
  virtual void paint(QPainter& painter, const QRectF& box) = 0;
};

}  // namespace ostrevane::app
