#pragma once

#include <memory>
#include <optional>

#include "app/surfaces/backgrounds.h"
#include "app/surfaces/surface_choice.h"
#include "app/surfaces/themed_item.h"
#include "app/tactile_material/surface_painter.h"

namespace ostrevane::app {

// One of the shared theme-dependent boxes (glass card, soft icon tile, theme panel or chip, glass
// surface without backdrop, subscription card), chosen by `kind`; tactile themes paint their
// material surface.
class SurfaceBoxItem : public ThemedItem {
  Q_OBJECT
  Q_PROPERTY(int kind READ kind WRITE setKind NOTIFY surfaceChanged)
  Q_PROPERTY(int role READ role WRITE setRole NOTIFY surfaceChanged)
  Q_PROPERTY(bool selected READ selected WRITE setSelected NOTIFY surfaceChanged)
  // For classic boxes: the fill's position between unselected (0) and selected (1), so QML can
  // animate a selection change; below 0 (the default) the fill follows `selected`.
  Q_PROPERTY(qreal fillSelection READ fillSelection WRITE setFillSelection NOTIFY surfaceChanged)

 public:
  enum Kind { GlassCard, GlassSurface, SoftIcon, ThemePanel, ThemeChip, SubscriptionCard };
  Q_ENUM(Kind)

  explicit SurfaceBoxItem(QQuickItem* parent = nullptr);

  int kind() const { return kind_; }
  int role() const { return role_; }
  bool selected() const { return selected_; }
  qreal fillSelection() const { return fillSelection_; }
  void setFillSelection(qreal t);
  void setKind(int kind);
  void setRole(int role);
  void setSelected(bool selected);
  void paint(QPainter* painter) override;

 signals:
  void surfaceChanged();

 protected:
  void lookChanged() override;

 private:
  int kind_ = GlassCard;
  int role_ = 0;
  bool selected_ = false;
  qreal fillSelection_ = -1;
  std::optional<SurfaceSpec> spec_;
  std::unique_ptr<SurfacePainter> painter_;
};

// Any material surface by its parameters: `material` (TactileMaterial index), `role`, `radius`,
// `selected` and `variant`, as the tactile screens ask for them.
class TactileSurfaceItem : public QQuickPaintedItem {
  Q_OBJECT
  Q_PROPERTY(int material READ material WRITE setMaterial NOTIFY surfaceChanged)
  Q_PROPERTY(int role READ role WRITE setRole NOTIFY surfaceChanged)
  Q_PROPERTY(qreal radius READ radius WRITE setRadius NOTIFY surfaceChanged)
  Q_PROPERTY(bool selected READ selected WRITE setSelected NOTIFY surfaceChanged)
  Q_PROPERTY(int variant READ variant WRITE setVariant NOTIFY surfaceChanged)
  Q_PROPERTY(qreal shadowMargin READ shadowMargin WRITE setShadowMargin NOTIFY surfaceChanged)

 public:
  explicit TactileSurfaceItem(QQuickItem* parent = nullptr);

  int material() const { return material_; }
  int role() const { return role_; }
  qreal radius() const { return radius_; }
  bool selected() const { return selected_; }
  int variant() const { return variant_; }
  qreal shadowMargin() const { return shadowMargin_; }
  void setMaterial(int material);
  void setRole(int role);
  void setRadius(qreal radius);
  void setSelected(bool selected);
  void setVariant(int variant);
  void setShadowMargin(qreal margin);
  void paint(QPainter* painter) override;

 signals:
  void surfaceChanged();

 private:
  void changed();

  int material_ = 0;
  int role_ = 0;
  qreal radius_ = 18;
  bool selected_ = false;
  int variant_ = 0;
  qreal shadowMargin_ = 0;
  std::unique_ptr<SurfacePainter> painter_;
};

// The screen background of the classic and tactile themes.
class AppGradientBackgroundItem : public ThemedItem {
  Q_OBJECT

 public:
  using ThemedItem::ThemedItem;
  void paint(QPainter* painter) override;
};

// The import screen's backdrop; it also keeps the blurred copy that glass surfaces show.
class AppBackdropItem : public ThemedItem {
  Q_OBJECT

 public:
  using ThemedItem::ThemedItem;
  void paint(QPainter* painter) override;
  const QImage& blurred();

 private:
  BlurredBackdrop blurred_;
};

// The frosted glass panel over an AppBackdrop (`backdrop`); without one the glass is not blurred.
class GlassSurfaceItem : public ThemedItem {
  Q_OBJECT
  Q_PROPERTY(ostrevane::app::AppBackdropItem* backdrop READ backdrop WRITE setBackdrop NOTIFY backdropChanged)

 public:
  explicit GlassSurfaceItem(QQuickItem* parent = nullptr);

  AppBackdropItem* backdrop() const { return backdrop_; }
  void setBackdrop(AppBackdropItem* backdrop);
  void paint(QPainter* painter) override;

 signals:
  void backdropChanged();

 private:
  AppBackdropItem* backdrop_ = nullptr;
};

// A rounded bar filled with a horizontal gradient from `startColor` to `endColor`, glowing in
// `glowColor` blurred by `glowBlur`. The bar is the item deflated by `shadowMargin`, so the glow
// can fall outside it (QML places the item with negative margins of the same size).
class GlowBarItem : public QQuickPaintedItem {
  Q_OBJECT
  Q_PROPERTY(QColor startColor MEMBER startColor_ NOTIFY lookChanged)
  Q_PROPERTY(QColor endColor MEMBER endColor_ NOTIFY lookChanged)
  Q_PROPERTY(QColor glowColor MEMBER glowColor_ NOTIFY lookChanged)
  Q_PROPERTY(qreal glowBlur MEMBER glowBlur_ NOTIFY lookChanged)
  Q_PROPERTY(qreal radius MEMBER radius_ NOTIFY lookChanged)
  Q_PROPERTY(qreal shadowMargin MEMBER shadowMargin_ NOTIFY lookChanged)

 public:
  explicit GlowBarItem(QQuickItem* parent = nullptr);
  void paint(QPainter* painter) override;

 signals:
  void lookChanged();

 private:
  QColor startColor_;
  QColor endColor_;
  QColor glowColor_;
  qreal glowBlur_ = 0;
  qreal radius_ = 0;
  qreal shadowMargin_ = 0;
};

// The outlined form of a "Material Icons" glyph, which the icon font has no glyph of: the
// glyph's shape at `pixelSize`, centred in the item, traced `strokeWidth` wide along the inside
// of its edges (the outline of a filled home or account-circle icon is its outlined icon).
class OutlinedIconItem : public QQuickPaintedItem {
  Q_OBJECT
  Q_PROPERTY(QString glyph MEMBER glyph_ NOTIFY lookChanged)
  Q_PROPERTY(int pixelSize MEMBER pixelSize_ NOTIFY lookChanged)
  Q_PROPERTY(QColor color MEMBER color_ NOTIFY lookChanged)
  Q_PROPERTY(qreal strokeWidth MEMBER strokeWidth_ NOTIFY lookChanged)

 public:
  explicit OutlinedIconItem(QQuickItem* parent = nullptr);
  void paint(QPainter* painter) override;

 signals:
  void lookChanged();

 private:
  QString glyph_;
  int pixelSize_ = 20;
  QColor color_;
  qreal strokeWidth_ = 1.6;
};

// Registers the surface items with QML as "Ostrevane.Ui" 1.0 SurfaceBox, TactileSurface,
// AppGradientBackground, AppBackdrop, GlassSurfaceBackground, GlowBar and OutlinedIcon.
void RegisterSurfaceTypes();

}  // namespace ostrevane::app
