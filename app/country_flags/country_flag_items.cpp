/*
 * QML items that draw a country flag, either filling the item or framed as a badge, both through
 * the flag painter's functions. Each setter ignores an unchanged value; otherwise it stores the
 * value, signals and schedules a repaint. The badge also recomputes its implicit size when its
 * size changes, so layouts follow. All four badge properties share one change signal.
 */
#include "app/country_flags/country_flag_items.h"

#include <QPainter>
#include <QtQml/qqml.h>

#include "app/country_flags/country_flag_painter.h"
#include "platform/paint/box_decoration.h"

namespace ostrevane::app {

CountryFlagItem::CountryFlagItem(QQuickItem* parent) : QQuickPaintedItem(parent) { setAntialiasing(true); }

void CountryFlagItem::setCountryCode(const QString& code) {
  if (code == countryCode_) return;
  countryCode_ = code;
  emit countryCodeChanged();
  update();
}

void CountryFlagItem::paint(QPainter* painter) { PaintCountryFlag(*painter, size(), countryCode_); }

CountryFlagBadge::CountryFlagBadge(QQuickItem* parent) : QQuickPaintedItem(parent) {
  setAntialiasing(true);
  updateImplicitSize();
}

void CountryFlagBadge::setCountryCode(const QString& code) {
  if (code == countryCode_) return;
  countryCode_ = code;
  emit changed();
  update();
}

void CountryFlagBadge::setSize(qreal size) {
  if (size == size_) return;
  size_ = size;
  // The implicit size follows BadgeGeometry, so a badge of size 24 asks for 26.88 × 17.28.
  updateImplicitSize();
  emit changed();
  update();
}

void CountryFlagBadge::setTileColor(const QColor& color) {
  if (color == tileColor_) return;
  tileColor_ = color;
  emit changed();
  update();
}

void CountryFlagBadge::setBorderColor(const QColor& color) {
  if (color == borderColor_) return;
  borderColor_ = color;
  emit changed();
  update();
}

void CountryFlagBadge::updateImplicitSize() {
  const CountryFlagBadgeGeometry g = BadgeGeometry(size_);
  setImplicitSize(g.box.width(), g.box.height());
}

void CountryFlagBadge::paint(QPainter* painter) { PaintBadge(*painter, countryCode_, size_, tileColor_, borderColor_); }

void CountryFlagBadge::PaintBadge(QPainter& painter, const QString& code, qreal size, const QColor& tile,
                                  const QColor& border) {
  const CountryFlagBadgeGeometry g = BadgeGeometry(size);
  platform::paint::BoxDecoration box;
  box.color = tile;
  box.border = platform::paint::BorderSide{border, 1};
  box.radius = g.cornerRadius;
  platform::paint::PaintBoxDecoration(painter, QRectF(QPointF(0, 0), g.box), box);
  // The flag starts past the one-pixel border and the margin, matching the inset BadgeGeometry
  // uses to size the flag.
  const qreal inset = 1 + g.margin;
  // save and restore keep the translation and clip from affecting later painting on the same
  // painter.
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.translate(inset, inset);
  // The rounded clip is intersected with any clip already set, so the flag's square corners never
  // show outside its own radius.
  painter.setClipPath(platform::paint::RoundedRectPath(QRectF(QPointF(0, 0), g.flag), g.flagRadius), Qt::IntersectClip);
  PaintCountryFlag(painter, g.flag, code);
  painter.restore();
}

void RegisterCountryFlagTypes() {
  qmlRegisterType<CountryFlagItem>("Ostrevane.Ui", 1, 0, "CountryFlag");
  qmlRegisterType<CountryFlagBadge>("Ostrevane.Ui", 1, 0, "CountryFlagBadge");
}

}  // namespace ostrevane::app
