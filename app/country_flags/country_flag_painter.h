#pragma once

#include <QPainter>
#include <QSizeF>
#include <QString>

namespace ostrevane::app {

// Draws the flag of a two-letter country code into the area (0, 0)–(w, h) of `painter`, filling it.
// The code is compared case-insensitively; "GB" and "UK" share a flag; any other code ("UN" and the
// empty text included) draws the fallback bands 087F75, white, 7657DC. The dots of the United
// States and the strip and sun of Kazakhstan are placed in absolute logical pixels, as measured on
// the badge sizes the interface uses.
void PaintCountryFlag(QPainter& painter, const QSizeF& size, const QString& countryCode);

// A country code is drawn by its own rule when this is true, else as the fallback.
bool HasCountryFlag(const QString& countryCode);

// The badge around a flag: a box of 1.12 × 0.72 of `size`, its margin and its inner radius.
struct CountryFlagBadgeGeometry {
  QSizeF box;
  qreal cornerRadius;
  qreal margin;       // inside the one-pixel border
  QSizeF flag;        // box less border and margin on each side
  qreal flagRadius;
};
CountryFlagBadgeGeometry BadgeGeometry(qreal size);

}  // namespace ostrevane::app
