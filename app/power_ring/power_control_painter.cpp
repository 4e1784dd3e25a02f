/*
 * Lays out and paints the power control in two styles. The classic style draws the ring, the disc
 * with its glow, and either a spinner or the power icon. The tactile style draws a material face,
 * optional crystal arcs, a progress ring and the icon. TactilePowerLayoutOf turns the palette's
 * material, the stage and the pressed flag into plain sizes, flags and colours.
 * PaintTactilePowerControl only draws from that layout, so tests can check the geometry without
 * painting.
 */
#include "app/power_ring/power_control_painter.h"

#include <QtMath>

#include "app/pastel_themes/color_math.h"
#include "app/power_ring/power_disc_painter.h"
#include "app/power_ring/power_ring_painter.h"
#include "app/preview_materials/preview_material_painter.h"
#include "platform/paint/box_decoration.h"
#include "platform/paint/image_paint.h"

namespace ostrevane::app {

namespace paint = platform::paint;

namespace {

// These materials are drawn by a preview painter instead of loading a power image.
bool isPreview(TactileMaterial m) {
  return m == TactileMaterial::nature || m == TactileMaterial::paper || m == TactileMaterial::leather;
}

// As a fraction of n: at n = 100 a crystal face is 99 wide, plush 96, and every other image
// material 86.
qreal imageFaceFraction(TactileMaterial m) {
  if (m == TactileMaterial::crystal) return 0.99;
  if (m == TactileMaterial::plush) return 0.96;
  return 0.86;
}

// Paper uses the palette's text colour; nature and leather share one fixed colour; every other
// material uses the accent.
QColor iconColorOf(const AppPalette& palette, TactileMaterial m) {
  if (m == TactileMaterial::paper) return palette.text;
  if (m == TactileMaterial::nature || m == TactileMaterial::leather) return Argb(0xFFFFF0CB);
  return palette.accent;
}

// For example, n = 218 and side = 200 give the square (9, 9, 200, 200).
QRectF centred(qreal n, qreal side) { return QRectF((n - side) / 2, (n - side) / 2, side, side); }

}  // namespace

TactilePowerLayout TactilePowerLayoutOf(const AppPalette& palette, RingStage stage, bool pressed, qreal n) {
  // A palette without a tactile theme is laid out as satin, which always shows the progress ring.
  const TactileMaterial m = palette.tactile ? palette.tactile->material() : TactileMaterial::satin;
  const bool connected = IsConnected(stage);
  const bool busy = IsTransitional(stage);
  TactilePowerLayout l{};
  l.previewFace = isPreview(m);
  l.faceSide = (l.previewFace ? 0.97 : imageFaceFraction(m)) * n;
  // A pressed plush face scales by 0.94 × 1.12 ≈ 1.053, so it stays slightly larger than an
  // unpressed non-plush face.
  l.faceScale = (pressed ? 0.94 : 1.0) * (m == TactileMaterial::plush ? 1.12 : 1.0);
  l.crystalArcs = m == TactileMaterial::crystal && connected;
  // Satin shows the ring in every stage; other materials show it only while the stage is
  // transitional.
  l.progress = m == TactileMaterial::satin || busy;
  // While busy the value stays empty, which means spinning; otherwise the ring is full when
  // connected and empty when not.
  if (!busy) l.progressValue = connected ? 1.0 : 0.0;
  l.progressStroke = connected ? 3 : 1.2;
  l.iconSize = (l.previewFace ? 0.33 : 0.27) * n;
  l.iconColor = iconColorOf(palette, m);
  return l;
}

void PaintClassicPowerControl(QPainter& painter, qreal size, const AppPalette& palette, RingStage stage, bool pressed,
                              qreal pulse) {
  // The extra 38 leaves room around the base size for the ring.
  const qreal n = size + 38;
  const bool active = IsActive(stage);
  PaintPowerRing(painter, QSizeF(n, n),
                 PowerRingLook{palette.accent, palette.secondary, palette.tertiary, palette.border, palette.mutedText,
                               active, pulse, pressed, palette.mesh});
  const PowerDiscLook look{palette.accent, palette.secondary, palette.mutedText, active, pressed, palette.mesh};
  // At size 180 the disc is 88.2 wide, or about 78.5 while pressed.
  const qreal d = 0.49 * size * (pressed ? 0.89 : 1.0);
  // A pressed disc also sinks by 3.5% of its diameter.
  const QRectF disc = centred(n, d).translated(0, pressed ? 0.035 * d : 0);
  paint::PaintBoxDecoration(painter, disc, PowerDiscDecoration(look));
  PaintPowerDiscGlow(painter, disc, look, pressed ? 1 : 0);
  // While connecting, a small fixed quarter-arc spinner replaces the icon, and the early return
  // keeps the icon from being drawn over it.
  if (IsConnecting(stage)) {
    const qreal side = 0.3 * d;
    PaintCircularProgress(painter, QRectF(disc.center() - QPointF(side / 2, side / 2), QSizeF(side, side)), 0.25, 2.6,
                          palette.accent, Qt::transparent, false);
    return;
  }
  // The icon is white when pressed or active; otherwise it is the muted text colour passed through
  // At with 0.78.
  const QColor icon = pressed || active ? QColor(Qt::white) : At(palette.mutedText, 0.78);
  PaintPowerIcon(painter, disc, 0.43 * d * (pressed ? 0.86 : 1.0), icon);
}

void PaintTactilePowerFace(QPainter& painter, const QRectF& square, const TactileTheme& theme, paint::AssetImages& images) {
  if (isPreview(theme.material())) {
    CreatePreviewPowerPainter(images, theme)->paint(painter, square);
    return;
  }
  // A missing asset leaves the square empty rather than failing.
  const QImage image = images.image(theme.powerAsset());
  if (image.isNull()) return;
  paint::DrawImageRect(painter, image, QRectF(QPointF(0, 0), image.size()), square, paint::FilterQuality::medium);
}

void PaintTactilePowerControl(QPainter& painter, qreal size, const AppPalette& palette, RingStage stage, bool pressed,
                              paint::AssetImages& images) {
  // Without a tactile theme nothing is drawn.
  if (!palette.tactile) return;
  const qreal n = size + 38;
  const TactilePowerLayout l = TactilePowerLayoutOf(palette, stage, pressed, n);
  PaintTactilePowerFace(painter, centred(n, l.faceSide * l.faceScale), *palette.tactile, images);
  if (l.crystalArcs) {
    // Each arc is rotated by its angle in radians about the square's centre; save and restore keep
    // one rotation from stacking onto the next.
    for (qreal turn : {1.7, 3.8, 5.9}) {
      painter.save();
      painter.translate(n / 2, n / 2);
      painter.rotate(qRadiansToDegrees(turn));
      painter.translate(-n / 2, -n / 2);
      PaintCircularProgress(painter, centred(n, 0.68 * n), 0.16, 3, Argb(0xFFB1FFEC), Qt::transparent, true);
      painter.restore();
    }
  }
  if (l.progress) {
    // An absent value is drawn as a fixed quarter arc.
    PaintCircularProgress(painter, centred(n, 0.93 * n), l.progressValue.value_or(0.25), l.progressStroke, palette.accent,
                          At(palette.accent, 0.16), false);
  }
  PaintPowerIcon(painter, QRectF(0, 0, n, n), l.iconSize, l.iconColor);
}

}  // namespace ostrevane::app
