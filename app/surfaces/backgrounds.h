#pragma once

#include <QImage>
#include <QPainter>
#include <QSizeF>

#include "app/pastel_themes/app_palette.h"
#include "platform/paint/asset_images.h"

namespace ostrevane::app {

// The two soft glows of the mesh themes over an area of `size`, at their dark or light alphas.
void PaintBackgroundMesh(QPainter& painter, const QSizeF& size, const QColor& accent, const QColor& secondary, bool dark);

// The screen background: classic themes a diagonal gradient over the background colour (with the
// mesh glows for mesh themes); tactile themes their background image covering the area.
void PaintAppGradientBackground(QPainter& painter, const QSizeF& size, const AppPalette& palette, bool dark,
                                platform::paint::AssetImages& images);

// The import screen's backdrop: classic themes the picture font1.png under a tint; tactile themes
// the material background over its paper colour.
void PaintAppBackdrop(QPainter& painter, const QSizeF& size, const AppPalette& palette, bool dark,
                      platform::paint::AssetImages& images);

// A rendering of the backdrop blurred with sigma 9, kept for as long as the size, scale and theme
// stay the same. The frosted glass panel shows its crop: a live blur of whatever lies behind would
// need a GPU shader, and the only thing behind the glass is this backdrop.
class BlurredBackdrop {
 public:
  // The blurred backdrop of `size` logical pixels at `devicePixelRatio`, rendered on first use.
  const QImage& image(const QSizeF& size, qreal devicePixelRatio, const AppPalette& palette, bool dark,
                      platform::paint::AssetImages& images);

 private:
  QImage image_;
  QSizeF size_;
  qreal ratio_ = 0;
  QColor key_;
  bool dark_ = false;
  bool tactile_ = false;
};

// The frosted glass panel of `box`: the classic look draws the crop of `blurredBackdrop` under the
// box (the box's top left lies at `boxInBackdrop` in the backdrop's logical coordinates), clipped
// to radius 24, then its fill, border and shadows; a tactile theme draws its material surface.
void PaintGlassSurface(QPainter& painter, const QRectF& box, const AppPalette& palette, bool dark,
                       const QImage* blurredBackdrop, QPointF boxInBackdrop, platform::paint::AssetImages& images);

}  // namespace ostrevane::app
