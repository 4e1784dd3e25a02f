/*
 * Paints the screen background, the import screen's backdrop and the frosted glass panel for both
 * classic and tactile themes. Each painter first checks `palette.tactile` and, when it is set,
 * hands off to the material image or surface. BlurredBackdrop renders the backdrop once into an
 * image, blurs it and keeps it while its inputs stay the same. PaintGlassSurface then draws the
 * crop of that image under the panel's box, so the image's device pixel ratio must be set before
 * the panel reads it.
 */
#include "app/surfaces/backgrounds.h"

#include <QLinearGradient>
#include <QRadialGradient>

#include "app/pastel_themes/color_math.h"
#include "app/surfaces/material_surface_painter.h"
#include "app/surfaces/surface_choice.h"
#include "platform/paint/blur.h"
#include "platform/paint/box_decoration.h"
#include "platform/paint/image_paint.h"

namespace ostrevane::app {

namespace paint = platform::paint;

namespace {

// The radial gradient runs from `color` at the centre to `At(color, 0)` at the rim of a circle of
// `radius`.
void glow(QPainter& painter, QPointF centre, qreal radius, const QColor& color) {
  QRadialGradient gradient(centre, radius);
  gradient.setColorAt(0, color);
  gradient.setColorAt(1, At(color, 0));
  painter.setPen(Qt::NoPen);
  painter.setBrush(gradient);
  painter.drawEllipse(centre, radius, radius);
}

void coverImage(QPainter& painter, const QSizeF& size, const QImage& image, paint::Alignment alignment) {
  // A null image paints nothing, so a missing asset leaves whatever was painted before it visible.
  if (image.isNull()) return;
  paint::PaintImage(painter, QRectF(QPointF(0, 0), size),
                    paint::ImageSpec{image, paint::BoxFit::cover, alignment, std::nullopt, 1, paint::FilterQuality::high,
                                     std::nullopt});
}

void tactileBackground(QPainter& painter, const QSizeF& size, const QColor& fill, const TactileTheme& theme,
                       paint::AssetImages& images) {
  // The fill goes down first, so transparent or missing parts of the material image show this
  // colour.
  painter.fillRect(QRectF(QPointF(0, 0), size), fill);
  coverImage(painter, size, images.image(theme.backgroundAsset()), paint::Alignment::center());
}

}  // namespace

void PaintBackgroundMesh(QPainter& painter, const QSizeF& size, const QColor& accent, const QColor& secondary, bool dark) {
  const qreal w = size.width();
  const qreal h = size.height();
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  // The glows reach far past the area (a 200 × 300 area gets circles of radius 188 and 176), so
  // they are clipped to it. Saving and restoring keeps this clip and the render hint from leaking
  // to the caller.
  painter.setClipRect(QRectF(0, 0, w, h), Qt::IntersectClip);
  glow(painter, QPointF(0.94 * w, 0.18 * h), 0.94 * w, At(accent, dark ? 0.19 : 0.06));
  glow(painter, QPointF(0.08 * w, 0.86 * h), 0.88 * w, At(secondary, dark ? 0.16 : 0.05));
  painter.restore();
}

void PaintAppGradientBackground(QPainter& painter, const QSizeF& size, const AppPalette& palette, bool dark,
                                paint::AssetImages& images) {
  // An empty size paints nothing at all.
  if (size.isEmpty()) return;
  // A tactile theme takes precedence over the gradient and the mesh.
  if (palette.tactile) {
    tactileBackground(painter, size, palette.background, *palette.tactile, images);
    return;
  }
  const QRectF area(QPointF(0, 0), size);
  painter.fillRect(area, palette.background);
  const paint::LinearGradientSpec gradient{paint::Alignment::topLeft(), paint::Alignment::bottomRight(),
                                           {palette.backgroundGradient, BackgroundStops(palette.backgroundGradient.size())}};
  painter.fillRect(area, paint::GradientBrush(gradient, area));
  if (palette.mesh) PaintBackgroundMesh(painter, size, palette.accent, palette.secondary, dark);
}

void PaintAppBackdrop(QPainter& painter, const QSizeF& size, const AppPalette& palette, bool dark,
                      paint::AssetImages& images) {
  if (size.isEmpty()) return;
  if (palette.tactile) {
    // Unlike the screen background, this fills with the material's paper colour rather than
    // `palette.background`.
    tactileBackground(painter, size, palette.tactile->paper(), *palette.tactile, images);
    return;
  }
  coverImage(painter, size, images.image(QStringLiteral("assets/images/font1.png")), paint::Alignment::topCenter());
  // The tint darkens the picture toward the bottom: dark alphas rise from 0.08 to 0.72, light ones
  // from 0.18 to 0.5.
  const QList<QColor> tint = dark ? QList<QColor>{At(Argb(0xFF000000), 0.08), At(Argb(0xFF07101E), 0.1),
                                                  At(Argb(0xFF050914), 0.48), At(Argb(0xFF030711), 0.72)}
                                  : QList<QColor>{At(Argb(0xFFFFFFFF), 0.22), At(Argb(0xFFDCE5F2), 0.18),
                                                  At(Argb(0xFFB9C4D4), 0.34), At(Argb(0xFF9DA8B8), 0.5)};
  const QRectF area(QPointF(0, 0), size);
  painter.fillRect(area, paint::GradientBrush(paint::LinearGradientSpec{paint::Alignment::topCenter(),
                                                                        paint::Alignment::bottomCenter(),
                                                                        {tint, {0, 0.34, 0.66, 1}}},
                                              area));
}

const QImage& BlurredBackdrop::image(const QSizeF& size, qreal devicePixelRatio, const AppPalette& palette, bool dark,
                                     paint::AssetImages& images) {
  const bool tactile = palette.tactile.has_value();
  // Only the size, ratio, this colour, the brightness and the tactile flag are compared, so a
  // palette change that leaves all of them equal returns the old image.
  const QColor key = tactile ? palette.tactile->paper() : palette.background;
  if (!image_.isNull() && size_ == size && ratio_ == devicePixelRatio && key_ == key && dark_ == dark &&
      tactile_ == tactile) {
    return image_;
  }
  size_ = size;
  ratio_ = devicePixelRatio;
  key_ = key;
  dark_ = dark;
  tactile_ = tactile;
  // The size is in device pixels, rounded and kept at least 1: 200 × 300 at ratio 1.5 gives 300 ×
  // 450.
  image_ = QImage(std::max(1, qRound(size.width() * devicePixelRatio)), std::max(1, qRound(size.height() * devicePixelRatio)),
                  QImage::Format_ARGB32_Premultiplied);
  image_.fill(Qt::transparent);
  {
    QPainter painter(&image_);
    painter.scale(devicePixelRatio, devicePixelRatio);
    PaintAppBackdrop(painter, size, palette, dark, images);
  }
  // The sigma is scaled by the ratio so the blur spans 9 logical pixels at any scale.
  paint::BlurImage(image_, 9 * devicePixelRatio);
  // Storing the ratio lets PaintGlassSurface turn logical offsets back into image pixels.
  image_.setDevicePixelRatio(devicePixelRatio);
  return image_;
}

void PaintGlassSurface(QPainter& painter, const QRectF& box, const AppPalette& palette, bool dark,
                       const QImage* blurredBackdrop, QPointF boxInBackdrop, paint::AssetImages& images) {
  // A box with no width or height paints nothing.
  if (box.width() <= 0 || box.height() <= 0) return;
  const SurfaceChoice choice = ChooseSurface(SurfaceKind::glassSurface, palette, {.dark = dark});
  if (const auto* spec = std::get_if<SurfaceSpec>(&choice)) {
    // A tactile theme gets a freshly made material painter on every call.
    CreateSurfacePainter(*spec, images)->paint(painter, box);
    return;
  }
  const auto& decoration = std::get<paint::BoxDecoration>(choice);
  // Shadows are painted first, then the crop, then the face with its shadows removed, so the
  // shadows neither cover the crop nor get drawn twice.
  paint::PaintBoxShadows(painter, box, decoration);
  if (blurredBackdrop && !blurredBackdrop->isNull()) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // Radius 24 matches the classic glass surface's decoration radius.
    painter.setClipPath(paint::RoundedRectPath(box, 24), Qt::IntersectClip);
    const qreal ratio = blurredBackdrop->devicePixelRatio();
    // The source rectangle is in image pixels: a box at (20, 40) of 160 × 200 with ratio 2 reads
    // (40, 80, 320, 400).
    const QRectF source(boxInBackdrop * ratio, box.size() * ratio);
    painter.drawImage(box, *blurredBackdrop, source);
    painter.restore();
  }
  paint::BoxDecoration face = decoration;
  face.shadows.clear();
  paint::PaintBoxDecoration(painter, box, face);
}

}  // namespace ostrevane::app
