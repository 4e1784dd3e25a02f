/*
 * Chooses an asset image for a nature, paper or leather surface from its role, selection and row
 * variant, and decides whether that image is cropped to the box. PreviewMaterialPainter::paint is
 * the entry point and draws in layers. First comes a blurred shadow, then, inside a rounded clip,
 * the card colour, the image and the selection or row overlays. Last come outlines, or for the
 * leather panel a stitched frame. The private helpers run only from paint, in this order, and read
 * the surface held by the painter. CreatePreviewPowerPainter looks up the measured cut of the
 * theme's power image for a raster painter.
 */
#include "app/preview_materials/preview_material_painter.h"

#include <QLinearGradient>

#include <algorithm>

#include "platform/paint/blur.h"
#include "platform/paint/box_decoration.h"
#include "platform/paint/gradient.h"
#include "platform/paint/image_paint.h"
#include "platform/paint/path_dashes.h"

namespace ostrevane::app {

namespace paint = platform::paint;

namespace {

using Role = CrystalSurfaceRole;

// Only the two tile roles have their own nature images. Every other role uses the panel image.
std::string_view natureImage(Role role) {
  if (role == Role::tile) return "nature-location";
  if (role == Role::mintTile) return "nature-route";
  return "nature-panel";
}

std::string_view paperImage(Role role, bool selected, int variant) {
  switch (role) {
    case Role::mintTile:
    case Role::navigation: return "paper-mint";
    case Role::bluePill: return "paper-blue";
    case Role::row:
      if (selected) return "paper-mint";
      // Unselected rows alternate by variant parity: odd variants (including negative ones, since
      // -1 % 2 is -1) get the panel image, even ones the blue image.
      return variant % 2 != 0 ? "paper-panel" : "paper-blue";
    case Role::panel:
    case Role::tile:
    case Role::pill: break;
  }
  return "paper-panel";
}

// The leather roles share images in pairs. The panel falls through to its own image.
std::string_view leatherImage(Role role) {
  switch (role) {
    case Role::tile:
    case Role::mintTile: return "leather-tile";
    case Role::row:
    case Role::navigation: return "leather-row";
    case Role::pill:
    case Role::bluePill: return "leather-pill";
    case Role::panel: break;
  }
  return "leather-panel";
}

void strokeRounded(QPainter& painter, const QRectF& rect, qreal radius, const QPen& pen) {
  painter.setPen(pen);
  painter.setBrush(Qt::NoBrush);
  painter.drawPath(paint::RoundedRectPath(rect, radius));
}

// Shrinks the rect by `by` on every side, so each dimension loses 2·by.
QRectF deflated(const QRectF& r, qreal by) { return r.adjusted(by, by, -by, -by); }

}  // namespace

std::string_view PreviewImageFor(TactileMaterial material, Role role, bool selected, int variant) {
  switch (material) {
    case TactileMaterial::nature: return natureImage(role);
    case TactileMaterial::paper: return paperImage(role, selected, variant);
    // Leather and any other material value fall to the leather table.
    default: return leatherImage(role);
  }
}

bool PreviewImageIsCropped(TactileMaterial material, Role role) {
  switch (material) {
    case TactileMaterial::nature: return role != Role::tile && role != Role::mintTile;
    case TactileMaterial::paper: return true;
    case TactileMaterial::leather: return role == Role::panel;
    default: return false;
  }
}

QRectF PreviewSourceRect(TactileMaterial material, Role role, const QRectF& source, const QSizeF& box) {
  if (!PreviewImageIsCropped(material, role)) return source;
  // The inset is 0.18 of the shorter side. A 1134 × 1120 source loses 201.6 on each side, giving
  // 730.8 × 716.8, before being covered to the box's aspect.
  const qreal by = 0.18 * std::min(source.width(), source.height());
  return paint::CoverSourceRect(deflated(source, by), box);
}

PreviewMaterialPainter::PreviewMaterialPainter(paint::AssetImages& images, PreviewMaterialSurface surface)
    : images_(images), surface_(surface) {}

void PreviewMaterialPainter::paint(QPainter& painter, const QRectF& box) {
  // An empty box returns before save, so nothing is painted.
  if (box.width() <= 0 || box.height() <= 0) return;
  const TactileMaterial material = surface_.theme.material();
  // The radius is capped at half the shorter side, so a large radius still gives a pill. For
  // example, 500 on a 200 × 40 box becomes 20.
  const qreal radius = std::min(surface_.radius, std::min(box.width(), box.height()) / 2);
  const QPainterPath rr = paint::RoundedRectPath(box, radius);
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  if (material != TactileMaterial::paper) {
    // The shadow is drawn before the clip is set, so it can spread 4 below the box and blur
    // outside it.
    const QColor shadow = material == TactileMaterial::leather ? paint::WithAlpha(0xFF000000, 0.4) : paint::WithAlpha(0xFF76804A, 0.16);
    paint::FillBlurredPath(painter, rr.translated(0, 4), shadow, 5);
  }
  // This nested save lets the clip be dropped before the outlines, which are stroked on the edge.
  painter.save();
  painter.setClipPath(rr, Qt::IntersectClip);
  // The card colour is filled under the image, so it remains when the image is missing.
  painter.fillPath(rr, surface_.theme.card());
  paintImage(painter, box);
  paintOverlays(painter, rr);
  painter.restore();
  // Nature and paper get outlines. Among leather roles only the panel gets a frame; other leather
  // surfaces get no edge stroke.
  if (material != TactileMaterial::leather) {
    paintOutlines(painter, box, radius);
  } else if (surface_.role == Role::panel) {
    paintStitchedFrame(painter, box, radius);
  }
  painter.restore();
}

void PreviewMaterialPainter::paintImage(QPainter& painter, const QRectF& box) {
  const TactileMaterial material = surface_.theme.material();
  const std::string_view name = PreviewImageFor(material, surface_.role, surface_.selected, surface_.variant);
  const QImage image = images_.image(ImageAsset(name));
  const auto measured = MeasuredRect(name);
  // If the image fails to load or has no measured rect, nothing is drawn here and the card colour
  // shows.
  if (image.isNull() || !measured) return;
  const QRectF source = PreviewSourceRect(material, surface_.role, *measured, box.size());
  paint::DrawImageRect(painter, image, source, box, paint::FilterQuality::high);
}

void PreviewMaterialPainter::paintOverlays(QPainter& painter, const QPainterPath& rr) {
  const bool leather = surface_.theme.material() == TactileMaterial::leather;
  // Unselected leather rows are darkened by black at 0.22.
  if (leather && surface_.role == Role::row && !surface_.selected) painter.fillPath(rr, paint::WithAlpha(0xFF000000, 0.22));
  if (surface_.selected) {
    // The selection tint is inset by 1, and its radius is recomputed with the same cap that paint
    // uses.
    const QRectF inner = deflated(rr.boundingRect(), 1);
    const qreal radius = std::min(surface_.radius, std::min(rr.boundingRect().width(), rr.boundingRect().height()) / 2);
    painter.fillPath(paint::RoundedRectPath(inner, radius), paint::WithAlpha(surface_.theme.selected(), leather ? 0.28 : 0.22));
  }
}

void PreviewMaterialPainter::paintOutlines(QPainter& painter, const QRectF& box, qreal radius) {
  if (surface_.theme.material() == TactileMaterial::paper) {
    strokeRounded(painter, deflated(box, 0.8), radius, QPen(paint::WithAlpha(surface_.theme.ink(), 0.85), 1.25));
    return;
  }
  // Non-paper outlines are two light strokes, at insets of 0.8 and 2.2.
  strokeRounded(painter, deflated(box, 0.8), radius, QPen(paint::WithAlpha(0xFFFFFDF0, 0.92), 1.4));
  strokeRounded(painter, deflated(box, 2.2), radius, QPen(paint::WithAlpha(0xFFFDFDEB, 0.35), 1.0));
}

void PreviewMaterialPainter::paintStitchedFrame(QPainter& painter, const QRectF& box, qreal radius) {
  QLinearGradient rim(box.topLeft(), box.bottomRight());
  rim.setColorAt(0, QColor::fromRgba(0xFFB2754B));
  rim.setColorAt(0.5, QColor::fromRgba(0xFF48210F));
  rim.setColorAt(1, QColor::fromRgba(0xFF91512D));
  // The rim is centred 2.5 inside the box with width 5, so it covers the insets from 0 to 5.
  strokeRounded(painter, deflated(box, 2.5), radius, QPen(QBrush(rim), 5));
  strokeRounded(painter, deflated(box, 1), radius, QPen(QColor::fromRgba(0xFFDDB18A), 0.8));
  // Stitches: 3.5 long, one every 6.5 from each contour's start.
  const QPainterPath stitches = paint::DashPath(paint::RoundedRectPath(deflated(box, 6), radius), 6.5, 3.5);
  painter.setPen(QPen(QColor::fromRgba(0xFFE8C79B), 0.9, Qt::SolidLine, Qt::RoundCap));
  painter.setBrush(Qt::NoBrush);
  painter.drawPath(stitches);
}

std::unique_ptr<CrystalRasterPainter> CreatePreviewPowerPainter(paint::AssetImages& images, const TactileTheme& theme) {
  const QString name = MaterialWord(theme.material()) + QStringLiteral("-power");
  // A missing measured rect yields an empty QRectF rather than failing.
  const QRectF source = MeasuredRect(name.toStdString()).value_or(QRectF());
  return std::make_unique<CrystalRasterPainter>(images, theme.powerAsset(), source);
}

}  // namespace ostrevane::app
