#pragma once

#include <QColor>
#include <QPainter>
#include <QRectF>

#include "platform/paint/box_decoration.h"

namespace ostrevane::app {

// The look of the classic power disc (a circle of 0.49 × the ring's base size).
struct PowerDiscLook {
  QColor accent;
  QColor secondary;
  QColor mutedText;
  bool active = false;
  bool pressed = false;
  bool mesh = false;
};

// The disc's circular decoration: radial fill (its centre moved while pressed), border, shadows.
platform::paint::BoxDecoration PowerDiscDecoration(const PowerDiscLook& look);

// The inner glow that fades in while pressed, at `opacity`.
void PaintPowerDiscGlow(QPainter& painter, const QRectF& disc, const PowerDiscLook& look, qreal opacity);

// The power icon glyph (Material Icons "power_settings_new") of `iconSize` centred in `area`.
void PaintPowerIcon(QPainter& painter, const QRectF& area, qreal iconSize, const QColor& color);

// A circular progress ring in `square`: `value` of the turn from the top clockwise (a fixed
// quarter-turn sweep stands for an indeterminate ring in still pictures), over `track`.
void PaintCircularProgress(QPainter& painter, const QRectF& square, qreal value, qreal strokeWidth,
                           const QColor& color, const QColor& track, bool roundCap);

}  // namespace ostrevane::app
