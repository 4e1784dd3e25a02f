/*
 * Setters of the shared theme state: each ignores an unchanged value, otherwise stores it, emits
 * themeChanged and calls the virtual lookChanged, which repaints unless a subclass overrides it.
 */
#include "app/surfaces/themed_item.h"

#include <algorithm>

namespace ostrevane::app {

ThemedItem::ThemedItem(QQuickItem* parent) : QQuickPaintedItem(parent) { setAntialiasing(true); }

void ThemedItem::setAccentTheme(int theme) {
  // Out-of-range indices are clamped, not rejected, e.g. -3 becomes 0, so the enum cast in
  // palette() only sees 0 to kAccentThemeCount - 1.
  theme = std::clamp(theme, 0, kAccentThemeCount - 1);
  if (theme == accentTheme_) return;
  accentTheme_ = theme;
  emit themeChanged();
  lookChanged();
}

void ThemedItem::setDark(bool dark) {
  if (dark == dark_) return;
  dark_ = dark;
  emit themeChanged();
  lookChanged();
}

void ThemedItem::setShadowMargin(qreal margin) {
  if (margin == shadowMargin_) return;
  shadowMargin_ = margin;
  emit themeChanged();
  lookChanged();
}

AppPalette ThemedItem::palette() const {
  return PaletteOf(static_cast<AppAccentTheme>(accentTheme_), dark_ ? Brightness::dark : Brightness::light);
}

QRectF ThemedItem::box() const {
  const qreal m = shadowMargin_;
  return QRectF(0, 0, width(), height()).adjusted(m, m, -m, -m);
}

void ThemedItem::lookChanged() { update(); }

}  // namespace ostrevane::app
