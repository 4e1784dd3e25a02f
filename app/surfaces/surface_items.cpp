/*
 * Paints the themed surface items registered for QML. SurfaceBoxItem asks ChooseSurface on every
 * paint and keeps a material painter until the spec it got changes. TactileSurfaceItem builds its
 * painter from its own material properties and drops it on any change. GlassSurfaceItem asks a
 * linked AppBackdropItem for its cached blurred image and maps its own position into the
 * backdrop's coordinates. RegisterSurfaceTypes must run before QML uses these type names.
 */
#include "app/surfaces/surface_items.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QQuickWindow>
#include <QtQml/qqml.h>

#include <algorithm>

#include "app/surfaces/material_surface_painter.h"
#include "platform/paint/asset_images.h"

namespace ostrevane::app {

namespace paint = platform::paint;

namespace {

CrystalSurfaceRole roleOf(int role) {
  // Out-of-range roles are clamped to valid ones: -3 gives the first role, and any number past the
  // end gives the last.
  return static_cast<CrystalSurfaceRole>(std::clamp(role, 0, static_cast<int>(kAllSurfaceRoles.size()) - 1));
}

template <typename T>
bool assign(T& field, const T& value) {
  if (field == value) return false;
  field = value;
  return true;
}

}  // namespace

SurfaceBoxItem::SurfaceBoxItem(QQuickItem* parent) : ThemedItem(parent) {}

void SurfaceBoxItem::setKind(int kind) {
  // The kind is clamped to 0 through SubscriptionCard before it is compared; the comma expression
  // runs lookChanged and then emits.
  if (assign(kind_, std::clamp(kind, 0, static_cast<int>(SubscriptionCard)))) lookChanged(), emit surfaceChanged();
}

void SurfaceBoxItem::setRole(int role) {
  if (assign(role_, role)) lookChanged(), emit surfaceChanged();
}

void SurfaceBoxItem::setSelected(bool selected) {
  if (assign(selected_, selected)) lookChanged(), emit surfaceChanged();
}

void SurfaceBoxItem::setFillSelection(qreal t) {
  // A blend fraction changes only the fill colour, so the cached material painter is kept.
  if (assign(fillSelection_, t)) update(), emit surfaceChanged();
}

void SurfaceBoxItem::lookChanged() {
  // Dropping the cached spec and painter makes the next paint rebuild them.
  spec_.reset();
  painter_.reset();
  update();
}

void SurfaceBoxItem::paint(QPainter* painter) {
  const SurfaceChoice choice = ChooseSurface(static_cast<SurfaceKind>(kind_), palette(),
                                             {.role = roleOf(role_), .selected = selected_, .dark = dark()});
  if (const auto* decoration = std::get_if<paint::BoxDecoration>(&choice)) {
    paint::BoxDecoration d = *decoration;
    // A negative fraction turns the blend off; otherwise the fill is taken from between the
    // unselected and selected colours, e.g. 0.5 is halfway and 2 clamps to fully selected.
    if (fillSelection_ >= 0) {
      const SurfaceChoiceOptions base{.role = roleOf(role_), .dark = dark()};
      const auto off = std::get<paint::BoxDecoration>(ChooseSurface(static_cast<SurfaceKind>(kind_), palette(), base));
      auto on_options = base;
      on_options.selected = true;
      const auto on = std::get<paint::BoxDecoration>(ChooseSurface(static_cast<SurfaceKind>(kind_), palette(), on_options));
      // The blend happens only when both decorations carry a colour.
      if (off.color && on.color) d.color = paint::LerpColor(*off.color, *on.color, std::clamp<qreal>(fillSelection_, 0, 1));
    }
    paint::PaintBoxDecoration(*painter, box(), d);
    return;
  }
  const auto& spec = std::get<SurfaceSpec>(choice);
  // The spec is compared on every paint because the palette can change without any setter running.
  if (!spec_ || !(*spec_ == spec)) {
    spec_ = spec;
    painter_ = CreateSurfacePainter(spec, paint::AssetImages::shared());
  }
  painter_->paint(*painter, box());
}

TactileSurfaceItem::TactileSurfaceItem(QQuickItem* parent) : QQuickPaintedItem(parent) { setAntialiasing(true); }

void TactileSurfaceItem::changed() {
  painter_.reset();
  emit surfaceChanged();
  update();
}

void TactileSurfaceItem::setMaterial(int material) {
  // The material is clamped to the known materials before the cast at paint time.
  if (assign(material_, std::clamp(material, 0, static_cast<int>(kAllTactileMaterials.size()) - 1))) changed();
}
void TactileSurfaceItem::setRole(int role) {
  if (assign(role_, role)) changed();
}
void TactileSurfaceItem::setRadius(qreal radius) {
  if (assign(radius_, radius)) changed();
}
void TactileSurfaceItem::setSelected(bool selected) {
  if (assign(selected_, selected)) changed();
}
void TactileSurfaceItem::setVariant(int variant) {
  if (assign(variant_, variant)) changed();
}
void TactileSurfaceItem::setShadowMargin(qreal margin) {
  if (assign(shadowMargin_, margin)) changed();
}

void TactileSurfaceItem::paint(QPainter* painter) {
  // The painter is built lazily and rebuilt after changed() resets it.
  if (!painter_) {
    const TactileTheme theme(static_cast<TactileMaterial>(material_));
    painter_ = CreateSurfacePainter(
        theme.surface({.radius = radius_, .role = roleOf(role_), .selected = selected_, .variant = variant_}),
        paint::AssetImages::shared());
  }
  const qreal m = shadowMargin_;
  // Insetting by the margin leaves room for shadows: 100 × 40 with margin 8 paints an 84 × 24 box
  // at (8, 8).
  painter_->paint(*painter, QRectF(0, 0, width(), height()).adjusted(m, m, -m, -m));
}

void AppGradientBackgroundItem::paint(QPainter* painter) {
  PaintAppGradientBackground(*painter, size(), palette(), dark(), paint::AssetImages::shared());
}

void AppBackdropItem::paint(QPainter* painter) {
  PaintAppBackdrop(*painter, size(), palette(), dark(), paint::AssetImages::shared());
}

const QImage& AppBackdropItem::blurred() {
  // Without a window the ratio falls back to 1.
  const qreal ratio = window() ? window()->effectiveDevicePixelRatio() : 1.0;
  return blurred_.image(size(), ratio, palette(), dark(), paint::AssetImages::shared());
}

GlassSurfaceItem::GlassSurfaceItem(QQuickItem* parent) : ThemedItem(parent) {
  // The glass crop depends on the item's position over the backdrop, so moving it must repaint it.
  connect(this, &QQuickItem::xChanged, this, [this] { update(); });
  connect(this, &QQuickItem::yChanged, this, [this] { update(); });
}

void GlassSurfaceItem::setBackdrop(AppBackdropItem* backdrop) {
  if (backdrop_ == backdrop) return;
  backdrop_ = backdrop;
  emit backdropChanged();
  update();
}

void GlassSurfaceItem::paint(QPainter* painter) {
  const QRectF b = box();
  // Asking for the blurred image renders it on first use or after the backdrop's inputs change.
  const QImage* blurred = backdrop_ ? &backdrop_->blurred() : nullptr;
  const QPointF at = backdrop_ ? mapToItem(backdrop_, b.topLeft()) : QPointF();
  PaintGlassSurface(*painter, b, palette(), dark(), blurred, at, paint::AssetImages::shared());
}

GlowBarItem::GlowBarItem(QQuickItem* parent) : QQuickPaintedItem(parent) {
  setAntialiasing(true);
  setAcceptedMouseButtons(Qt::NoButton);
  connect(this, &GlowBarItem::lookChanged, this, [this] { update(); });
}

void GlowBarItem::paint(QPainter* painter) {
  const qreal m = shadowMargin_;
  const QRectF bar = QRectF(0, 0, width(), height()).adjusted(m, m, -m, -m);
  // A margin that consumes the whole item leaves nothing to paint.
  if (bar.width() <= 0 || bar.height() <= 0) return;
  paint::BoxDecoration d;
  d.radius = radius_;
  // The gradient runs from the left edge to the right edge through the two colours, with no stop
  // list given.
  d.gradient = paint::LinearGradientSpec{{-1, 0}, {1, 0}, {{startColor_, endColor_}, {}}};
  d.shadows = {paint::BoxShadow{glowColor_, {0, 0}, glowBlur_, 0}};
  paint::PaintBoxDecoration(*painter, bar, d);
}

OutlinedIconItem::OutlinedIconItem(QQuickItem* parent) : QQuickPaintedItem(parent) {
  setAntialiasing(true);
  setAcceptedMouseButtons(Qt::NoButton);
  connect(this, &OutlinedIconItem::lookChanged, this, [this] {
    // The implicit size follows the pixel size, so layouts resize the icon whenever its look
    // changes.
    setImplicitSize(pixelSize_, pixelSize_);
    update();
  });
  setImplicitSize(pixelSize_, pixelSize_);
}

void OutlinedIconItem::paint(QPainter* painter) {
  if (glyph_.isEmpty()) return;
  QFont font(QStringLiteral("Material Icons"));
  // The pixel size is kept at least 1.
  font.setPixelSize(std::max(1, pixelSize_));
  QPainterPath shape;
  shape.addText(0, 0, font, glyph_);
  // The glyph's em box (ascent over the baseline) centred in the item, as a Text would place it.
  const QFontMetricsF metrics(font);
  const qreal advance = metrics.horizontalAdvance(glyph_);
  // The glyph is centred horizontally by its advance: a 24-wide item with an advance of 20 starts
  // at x = 2.
  shape.translate((width() - advance) / 2, (height() - metrics.height()) / 2 + metrics.ascent());
  painter->setRenderHint(QPainter::Antialiasing);
  painter->setClipPath(shape, Qt::IntersectClip);
  // Twice the width, clipped to the shape: only the inner half of the stroke stays.
  painter->strokePath(shape, QPen(color_, 2 * strokeWidth_));
}

void RegisterSurfaceTypes() {
  // Each type is registered under the Ostrevane.Ui 1.0 import with the name QML uses for it.
  qmlRegisterType<SurfaceBoxItem>("Ostrevane.Ui", 1, 0, "SurfaceBox");
  qmlRegisterType<TactileSurfaceItem>("Ostrevane.Ui", 1, 0, "TactileSurface");
  qmlRegisterType<AppGradientBackgroundItem>("Ostrevane.Ui", 1, 0, "AppGradientBackground");
  qmlRegisterType<AppBackdropItem>("Ostrevane.Ui", 1, 0, "AppBackdrop");
  qmlRegisterType<GlassSurfaceItem>("Ostrevane.Ui", 1, 0, "GlassSurfaceBackground");
  qmlRegisterType<GlowBarItem>("Ostrevane.Ui", 1, 0, "GlowBar");
  qmlRegisterType<OutlinedIconItem>("Ostrevane.Ui", 1, 0, "OutlinedIcon");
}

}  // namespace ostrevane::app
