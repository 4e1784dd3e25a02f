#pragma once

#include <QColor>
#include <QPainter>

#include <optional>

#include "app/pastel_themes/app_palette.h"
#include "app/power_ring/ring_stage.h"
#include "platform/paint/asset_images.h"

namespace ostrevane::app {

// The layers of the tactile power control of side n for a stage, as fractions and colours.
struct TactilePowerLayout {
  qreal faceSide;     // side of the face square
  qreal faceScale;    // 0.94 while pressed, times 1.12 for plush
  bool previewFace;   // nature, paper, leather: the measured cut of the power image
  bool crystalArcs;   // crystal while connected: three short arcs
  // The progress ring, when shown: its value (absent = spinning), stroke and colours.
  bool progress;
  std::optional<qreal> progressValue;
  qreal progressStroke;
  qreal iconSize;
  QColor iconColor;
};
TactilePowerLayout TactilePowerLayoutOf(const AppPalette& palette, RingStage stage, bool pressed, qreal n);

// The whole classic control (ring, disc and its content) of base `size` in a square of side
// `size` + 38 at the painter's origin: the still picture the gallery renders.
void PaintClassicPowerControl(QPainter& painter, qreal size, const AppPalette& palette, RingStage stage, bool pressed,
                              qreal pulse);

// The tactile control of side n = `size` + 38 at the painter's origin.
void PaintTactilePowerControl(QPainter& painter, qreal size, const AppPalette& palette, RingStage stage, bool pressed,
                              platform::paint::AssetImages& images);

// The tactile face alone, filling `square` (before scaling).
void PaintTactilePowerFace(QPainter& painter, const QRectF& square, const TactileTheme& theme,
                           platform::paint::AssetImages& images);

}  // namespace ostrevane::app
