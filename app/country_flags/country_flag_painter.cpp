/*
 * Paints flags for two-letter country codes by looking up the upper-cased code in a static table
 * of painting functions and calling the match with the target width and height; when nothing
 * matches, it paints three fallback bands. The helpers fill the area from (0, 0) to (w, h) with
 * bands, crosses and shapes placed as fractions of that area, apart from a few measures in
 * absolute pixels. BadgeGeometry derives the badge box, its margin and the flag size from the
 * single size value the badge items use.
 */
#include "app/country_flags/country_flag_painter.h"

#include <QPainterPath>

#include <functional>
#include <optional>
#include <vector>
#include <initializer_list>
#include <utility>

namespace ostrevane::app {
namespace {

using Paint = void (*)(QPainter&, qreal w, qreal h);

constexpr QRgb kWhite = 0xFFFFFFFF;
constexpr QRgb kBlack = 0xFF000000;

void fill(QPainter& p, const QRectF& r, QRgb c) { p.fillRect(r, QColor::fromRgba(c)); }

// Band i runs from i·h/n to (i+1)·h/n. With h 60 and three colours that gives 0–20, 20–40 and
// 40–60, and neighbouring bands share each computed edge, so no gap opens between them.
void horizontalBands(QPainter& p, qreal w, qreal h, std::initializer_list<QRgb> colors) {
  const qreal n = static_cast<qreal>(colors.size());
  int i = 0;
  for (QRgb c : colors) {
    fill(p, QRectF(QPointF(0, i * h / n), QPointF(w, (i + 1) * h / n)), c);
    ++i;
  }
}

// The same division, across the width instead of the height.
void verticalBands(QPainter& p, qreal w, qreal h, std::initializer_list<QRgb> colors) {
  const qreal n = static_cast<qreal>(colors.size());
  int i = 0;
  for (QRgb c : colors) {
    fill(p, QRectF(QPointF(i * w / n, 0), QPointF((i + 1) * w / n, h)), c);
    ++i;
  }
}

// Each band's height is its weight over the total: weights 1, 2, 1 at height 60 give 15, 30 and
// 15, and weights 2, 1, 2 give 24, 12 and 24.
void weightedBands(QPainter& p, qreal w, qreal h, std::initializer_list<std::pair<QRgb, int>> bands) {
  int total = 0;
  for (const auto& band : bands) total += band.second;
  qreal y = 0;
  for (const auto& [c, weight] : bands) {
    const qreal height = weight * h / total;
    fill(p, QRectF(0, y, w, height), c);
    y += height;
  }
}

// The cross is drawn over the field and the optional narrower inner cross over the cross, so the
// order of the fills decides what shows.
void paintNordicCross(QPainter& p, qreal w, qreal h, QRgb field, QRgb cross, std::optional<QRgb> innerCross = {}) {
  fill(p, QRectF(0, 0, w, h), field);
  fill(p, QRectF(QPointF(0.29 * w, 0), QPointF(0.47 * w, h)), cross);
  fill(p, QRectF(QPointF(0, 0.38 * h), QPointF(w, 0.62 * h)), cross);
  if (innerCross) {
    fill(p, QRectF(QPointF(0.335 * w, 0), QPointF(0.425 * w, h)), *innerCross);
    fill(p, QRectF(QPointF(0, 0.44 * h), QPointF(w, 0.56 * h)), *innerCross);
  }
}

void disc(QPainter& p, QPointF centre, qreal radius, QRgb c) {
  QPainterPath path;
  path.addEllipse(centre, radius, radius);
  p.fillPath(path, QColor::fromRgba(c));
}

void kazakhstan(QPainter& p, qreal w, qreal h) {
  constexpr QRgb kGold = 0xFFFFD54A;
  fill(p, QRectF(0, 0, w, h), 0xFF00AFCA);
  // The strip and the disc radius are absolute pixels and do not scale with the flag; the wing
  // below is placed by fractions.
  fill(p, QRectF(QPointF(3, 0), QPointF(5.2, h)), kGold);
  disc(p, QPointF(0.56 * w, 0.43 * h), 4.2, kGold);
  QPainterPath wing;
  // The wing is two quadratic curves between the same end points, the second bulging less, and the
  // area between them is filled.
  wing.moveTo(0.42 * w, 0.68 * h);
  wing.quadTo(0.56 * w, 0.52 * h, 0.7 * w, 0.68 * h);
  wing.quadTo(0.56 * w, 0.62 * h, 0.42 * w, 0.68 * h);
  wing.closeSubpath();
  p.fillPath(wing, QColor::fromRgba(kGold));
}

void finland(QPainter& p, qreal w, qreal h) {
  fill(p, QRectF(0, 0, w, h), kWhite);
  fill(p, QRectF(QPointF(0.28 * w, 0), QPointF(0.46 * w, h)), 0xFF002F6C);
  fill(p, QRectF(QPointF(0, 0.39 * h), QPointF(w, 0.59 * h)), 0xFF002F6C);
}

void czechia(QPainter& p, qreal w, qreal h) {
  fill(p, QRectF(0, 0, w, h / 2), kWhite);
  fill(p, QRectF(QPointF(0, h / 2), QPointF(w, h)), 0xFFD7141A);
  QPainterPath triangle;
  triangle.moveTo(0, 0);
  triangle.lineTo(0.56 * w, h / 2);
  triangle.lineTo(0, h);
  triangle.closeSubpath();
  p.fillPath(triangle, QColor::fromRgba(0xFF11457E));
}

void unitedStates(QPainter& p, qreal w, qreal h) {
  // The seven stripes alternate from the top, with the first colour at even indices.
  for (int i = 0; i < 7; ++i) fill(p, QRectF(0, i * h / 7, w, h / 7), i % 2 == 0 ? 0xFFB22234 : kWhite);
  // The canton covers 45 % of the width and the top four stripes.
  fill(p, QRectF(QPointF(0, 0), QPointF(0.45 * w, 4 * h / 7)), 0xFF3C3B6E);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 4; ++j) disc(p, QPointF(3.5 + 3 * j, 3.2 + 3.2 * i), 0.55, kWhite);
}

void switzerland(QPainter& p, qreal w, qreal h) {
  fill(p, QRectF(0, 0, w, h), 0xFFFF0000);
  const QPointF c(w / 2, h / 2);
  fill(p, QRectF(c.x() - 0.24 * w, c.y() - 0.095 * h, 0.48 * w, 0.19 * h), kWhite);
  fill(p, QRectF(c.x() - 0.07 * w, c.y() - 0.29 * h, 0.14 * w, 0.58 * h), kWhite);
}

void japan(QPainter& p, qreal w, qreal h) {
  fill(p, QRectF(0, 0, w, h), kWhite);
  disc(p, QPointF(w / 2, h / 2), 0.27 * h, 0xFFBC002D);
}

void unitedKingdom(QPainter& p, qreal w, qreal h) {
  fill(p, QRectF(0, 0, w, h), 0xFF012169);
  // Lines are stroked with flat caps so they end at the corners. The red stroke, half as wide, is
  // drawn on the same lines over the white one.
  auto diagonals = [&](QRgb c, qreal width) {
    p.setPen(QPen(QColor::fromRgba(c), width, Qt::SolidLine, Qt::FlatCap));
    p.drawLine(QPointF(0, 0), QPointF(w, h));
    p.drawLine(QPointF(w, 0), QPointF(0, h));
  };
  diagonals(kWhite, 0.18 * h);
  diagonals(0xFFC8102E, 0.09 * h);
  // Returns the pen to the no-pen state PaintCountryFlag set before the fills that follow.
  p.setPen(Qt::NoPen);
  // The white cross is painted after the diagonals so it covers them at the centre, then the
  // narrower red cross goes over it.
  fill(p, QRectF(QPointF(0.41 * w, 0), QPointF(0.59 * w, h)), kWhite);
  fill(p, QRectF(QPointF(0, 0.36 * h), QPointF(w, 0.64 * h)), kWhite);
  fill(p, QRectF(QPointF(0.455 * w, 0), QPointF(0.545 * w, h)), 0xFFC8102E);
  fill(p, QRectF(QPointF(0, 0.43 * h), QPointF(w, 0.57 * h)), 0xFFC8102E);
}

struct Flag {
  const char* code;
  std::function<void(QPainter&, qreal, qreal)> paint;
};

const std::vector<Flag>& flags() {
  using P = QPainter;
  // The table is built on first use as a function-local static; "GB" and "UK" map to the same
  // painter.
  static const std::vector<Flag> table = {
      {"RU", [](P& p, qreal w, qreal h) { horizontalBands(p, w, h, {kWhite, 0xFF0039A6, 0xFFD52B1E}); }},
      {"KZ", kazakhstan},
      {"NL", [](P& p, qreal w, qreal h) { horizontalBands(p, w, h, {0xFFAE1C28, kWhite, 0xFF21468B}); }},
      {"FI", finland},
      {"CZ", czechia},
      {"US", unitedStates},
      {"DE", [](P& p, qreal w, qreal h) { horizontalBands(p, w, h, {kBlack, 0xFFDD0000, 0xFFFFCE00}); }},
      {"SE", [](P& p, qreal w, qreal h) { paintNordicCross(p, w, h, 0xFF006AA7, 0xFFFECC02); }},
      {"NO", [](P& p, qreal w, qreal h) { paintNordicCross(p, w, h, 0xFFBA0C2F, kWhite, 0xFF00205B); }},
      {"DK", [](P& p, qreal w, qreal h) { paintNordicCross(p, w, h, 0xFFC8102E, kWhite); }},
      {"BG", [](P& p, qreal w, qreal h) { horizontalBands(p, w, h, {kWhite, 0xFF00966E, 0xFFD62612}); }},
      {"EE", [](P& p, qreal w, qreal h) { horizontalBands(p, w, h, {0xFF4891D9, kBlack, kWhite}); }},
      {"PL", [](P& p, qreal w, qreal h) { horizontalBands(p, w, h, {kWhite, 0xFFDC143C}); }},
      {"UA", [](P& p, qreal w, qreal h) { horizontalBands(p, w, h, {0xFF0057B7, 0xFFFFD700}); }},
      {"AT", [](P& p, qreal w, qreal h) { horizontalBands(p, w, h, {0xFFED2939, kWhite, 0xFFED2939}); }},
      {"ES", [](P& p, qreal w, qreal h) { weightedBands(p, w, h, {{0xFFAA151B, 1}, {0xFFF1BF00, 2}, {0xFFAA151B, 1}}); }},
      {"FR", [](P& p, qreal w, qreal h) { verticalBands(p, w, h, {0xFF0055A4, kWhite, 0xFFEF4135}); }},
      {"IT", [](P& p, qreal w, qreal h) { verticalBands(p, w, h, {0xFF009246, kWhite, 0xFFCE2B37}); }},
      {"BE", [](P& p, qreal w, qreal h) { verticalBands(p, w, h, {kBlack, 0xFFFFD90C, 0xFFEF3340}); }},
      {"RO", [](P& p, qreal w, qreal h) { verticalBands(p, w, h, {0xFF002B7F, 0xFFFCD116, 0xFFCE1126}); }},
      {"IE", [](P& p, qreal w, qreal h) { verticalBands(p, w, h, {0xFF169B62, kWhite, 0xFFFF883E}); }},
      {"LT", [](P& p, qreal w, qreal h) { horizontalBands(p, w, h, {0xFFFDB913, 0xFF006A44, 0xFFC1272D}); }},
      {"LV", [](P& p, qreal w, qreal h) { weightedBands(p, w, h, {{0xFF9E3039, 2}, {kWhite, 1}, {0xFF9E3039, 2}}); }},
      {"CH", switzerland},
      {"JP", japan},
      {"GB", unitedKingdom},
      {"UK", unitedKingdom},
  };
  return table;
}

// A linear search compares the upper-cased code with each entry in order, so "ru", "Ru" and "RU"
// all match; any other text, empty included, gives null.
const Flag* find(const QString& code) {
  const QString upper = code.toUpper();
  for (const Flag& flag : flags()) {
    if (upper == QLatin1String(flag.code)) return &flag;
  }
  return nullptr;
}

}  // namespace

bool HasCountryFlag(const QString& countryCode) { return find(countryCode) != nullptr; }

void PaintCountryFlag(QPainter& painter, const QSizeF& size, const QString& countryCode) {
  // A zero or negative size paints nothing and leaves the painter's state untouched.
  if (size.width() <= 0 || size.height() <= 0) return;
  // Saving the painter state means the pen and hints set here, and any pen a flag sets, are
  // restored for the caller.
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  if (const Flag* flag = find(countryCode)) {
    flag->paint(painter, size.width(), size.height());
  } else {
    // Every unknown code gets the same fallback, so "UN" and "zz" draw identical images.
    horizontalBands(painter, size.width(), size.height(), {0xFF087F75, kWhite, 0xFF7657DC});
  }
  painter.restore();
}

// Traced for size 24: box 26.88 × 17.28, corner radius 4.56, margin 1.08, inset 2.08, flag 22.72 ×
// 13.12, flag radius 2.52.
CountryFlagBadgeGeometry BadgeGeometry(qreal size) {
  CountryFlagBadgeGeometry g;
  g.box = QSizeF(1.12 * size, 0.72 * size);
  g.cornerRadius = 0.19 * size;
  g.margin = 0.045 * size;
  // The inset is the one-pixel border plus the margin, taken from each side, which is why the flag
  // is twice the inset smaller than the box.
  const qreal inset = 1 + g.margin;
  g.flag = QSizeF(g.box.width() - 2 * inset, g.box.height() - 2 * inset);
  g.flagRadius = 0.105 * size;
  return g;
}

}  // namespace ostrevane::app
