// The pictures of the application's raster assets, drawn from scratch. Every picture is a smooth
// material object inside its measured rectangle (transparent around it), so the painters' cuts
// land on the object; the grain comes from a seeded generator, so a rebuild gives the same pixels.
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "app/assets/asset_catalog.h"
#include "platform/paint/gradient.h"

namespace ostrevane::app {

namespace paint = platform::paint;

namespace {

// A small deterministic generator (xorshift), seeded from the image name.
class Random {
 public:
  // Each UTF-16 unit is folded into the state by xor then multiply, so the same name always seeds
  // the same sequence.
  explicit Random(const QString& seed) {
    for (QChar c : seed) state_ = (state_ ^ c.unicode()) * 1099511628211ULL;
  }
  qreal next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    // The top 53 bits divided by 2^53 give a value in [0, 1) that uses a double's full precision.
    return static_cast<qreal>(state_ >> 11) / static_cast<qreal>(1ULL << 53);
  }
  // Uniform in [a, b).
  qreal between(qreal a, qreal b) { return a + (b - a) * next(); }

 private:
  std::uint64_t state_ = 1469598103934665603ULL;
};

QColor shade(QRgb base, int factor) {
  const QColor c = QColor::fromRgba(base);
  // A factor of 100 or more lightens. Below 100 the colour is darkened by the inverse percentage:
  // 82 gives darker(121) through integer division 10000/82. `std::max` keeps a zero factor from
  // dividing by zero.
  return factor >= 100 ? c.lighter(factor) : c.darker(100 * 100 / std::max(1, factor));
}

QPainterPath objectShape(const QRectF& r, bool round) {
  QPainterPath path;
  if (round) {
    // A round object is the largest centred circle. For example, a 300×160 rectangle gives a 160
    // px circle.
    const qreal d = std::min(r.width(), r.height());
    path.addEllipse(QRectF(r.center() - QPointF(d / 2, d / 2), QSizeF(d, d)));
  } else {
    // The corner radius is 22% of the shorter side.
    const qreal radius = 0.22 * std::min(r.width(), r.height());
    path.addRoundedRect(r, radius, radius);
  }
  return path;
}

void speckle(QPainter& p, const QRectF& r, Random& random, int count, qreal minRadius, qreal maxRadius,
             const QColor& light, const QColor& dark) {
  p.setPen(Qt::NoPen);
  for (int i = 0; i < count; ++i) {
    const QPointF at(random.between(r.left(), r.right()), random.between(r.top(), r.bottom()));
    const qreal radius = random.between(minRadius, maxRadius);
    // On average half the dots are light and half dark.
    p.setBrush(random.next() < 0.5 ? light : dark);
    p.drawEllipse(at, radius, radius);
  }
}

// The outline of `r` inset by `inset`: a circle for round objects, else a rounded rectangle.
void insetOutline(QPainter& p, const QRectF& r, qreal inset, bool round) {
  const QRectF in = r.adjusted(inset, inset, -inset, -inset);
  if (round) {
    const qreal d = std::min(in.width(), in.height());
    p.drawEllipse(QRectF(in.center() - QPointF(d / 2, d / 2), QSizeF(d, d)));
    return;
  }
  // The radius is taken from the rectangle before the inset, at 20% of its shorter side.
  const qreal radius = 0.2 * std::min(r.width(), r.height());
  p.drawRoundedRect(in, radius, radius);
}

// The count is area divided by `per`, capped at 9000. A 1254×1254 plush gives 1572516/260 = 6048
// dots; a 260×100 leather object gives 216 at 120 per dot.
int grainCount(const QRectF& r, qreal per) { return std::min(9000, static_cast<int>(r.width() * r.height() / per)); }

void paintPlush(QPainter& p, const QRectF& r, QRgb base, Random& random) {
  // The gradient centre is raised by 15% of the height, so the top reads lighter.
  QRadialGradient body(r.center() - QPointF(0, r.height() * 0.15), std::max(r.width(), r.height()) * 0.7);
  body.setColorAt(0, shade(base, 118));
  body.setColorAt(0.6, QColor::fromRgba(base));
  body.setColorAt(1, shade(base, 82));
  // The painters fill all of `r`; the caller's clip limits the fill to the object's shape.
  p.fillRect(r, body);
  speckle(p, r, random, grainCount(r, 260), 2.5, 7, paint::WithAlpha(Qt::white, 0.16), paint::WithAlpha(shade(base, 70), 0.12));
  QLinearGradient gloss(r.topLeft(), QPointF(r.left(), r.top() + r.height() * 0.5));
  gloss.setColorAt(0, paint::WithAlpha(Qt::white, 0.35));
  gloss.setColorAt(1, paint::WithAlpha(Qt::white, 0));
  p.fillRect(r, gloss);
}

void paintCrystal(QPainter& p, const QRectF& r, QRgb base, Random& random) {
  QLinearGradient body(r.topLeft(), r.bottomRight());
  body.setColorAt(0, paint::WithAlpha(shade(base, 125), 0.95));
  body.setColorAt(0.5, paint::WithAlpha(QColor::fromRgba(base), 0.9));
  body.setColorAt(1, paint::WithAlpha(shade(base, 85), 0.95));
  p.fillRect(r, body);
  p.setPen(Qt::NoPen);
  // Seven translucent wedges run from the top edge to the bottom edge, each slanting by a random
  // share of the width.
  for (int i = 0; i < 7; ++i) {
    QPainterPath facet;
    const qreal x = random.between(r.left(), r.right());
    facet.moveTo(x, r.top());
    facet.lineTo(x + random.between(0.05, 0.25) * r.width(), r.top());
    facet.lineTo(x - random.between(0.05, 0.3) * r.width(), r.bottom());
    facet.closeSubpath();
    p.fillPath(facet, paint::WithAlpha(Qt::white, random.between(0.05, 0.14)));
  }
  QRadialGradient gloss(QPointF(r.center().x(), r.top() + r.height() * 0.18), r.width() * 0.45);
  gloss.setColorAt(0, paint::WithAlpha(Qt::white, 0.55));
  gloss.setColorAt(1, paint::WithAlpha(Qt::white, 0));
  p.fillRect(r, gloss);
}

void paintSatin(QPainter& p, const QRectF& r, QRgb base, Random&) {
  QLinearGradient sheen(r.topLeft(), r.bottomRight());
  // Nine stops alternate lighter and darker, which gives diagonal satin stripes.
  for (int i = 0; i <= 8; ++i) sheen.setColorAt(i / 8.0, i % 2 == 0 ? shade(base, 112) : shade(base, 94));
  p.fillRect(r, sheen);
  QRadialGradient glow(r.center(), std::min(r.width(), r.height()) * 0.5);
  glow.setColorAt(0, paint::WithAlpha(Qt::white, 0.3));
  glow.setColorAt(1, paint::WithAlpha(Qt::white, 0));
  p.fillRect(r, glow);
}

void paintNature(QPainter& p, const QRectF& r, QRgb base, Random& random) {
  QLinearGradient body(r.topLeft(), r.bottomLeft());
  body.setColorAt(0, shade(base, 125));
  body.setColorAt(1, shade(base, 88));
  p.fillRect(r, body);
  p.setBrush(Qt::NoBrush);
  // Forty quadratic veins whose offsets are in pixels, so they do not scale with the object.
  for (int i = 0; i < 40; ++i) {
    QPainterPath vein;
    const QPointF from(random.between(r.left(), r.right()), random.between(r.top(), r.bottom()));
    vein.moveTo(from);
    vein.quadTo(from + QPointF(random.between(-120, 120), random.between(-120, 120)),
                from + QPointF(random.between(-240, 240), random.between(-160, 160)));
    p.setPen(QPen(paint::WithAlpha(random.next() < 0.5 ? shade(base, 150) : shade(base, 70), 0.25), random.between(2, 6)));
    p.drawPath(vein);
  }
  // The grain is drawn after the veins, so it lies on top of them.
  speckle(p, r, random, grainCount(r, 900), 1.5, 4, paint::WithAlpha(QColor(255, 250, 220), 0.2), paint::WithAlpha(shade(base, 60), 0.15));
}

void paintPaper(QPainter& p, const QRectF& r, QRgb base, Random& random, bool round) {
  p.fillRect(r, QColor::fromRgba(base));
  p.setPen(QPen(paint::WithAlpha(QColor(70, 60, 45), 0.07), 2));
  // The lines rise at 45° every 18 px. Starting one height to the left lets the first lines still
  // cross the object's left part.
  for (qreal x = r.left() - r.height(); x < r.right(); x += 18) {
    p.drawLine(QPointF(x, r.bottom()), QPointF(x + r.height(), r.top()));
  }
  p.setPen(QPen(paint::WithAlpha(QColor(60, 50, 35), 0.35), 5));
  p.setBrush(Qt::NoBrush);
  // Two outlines at random insets between 4 and 14 give a slightly doubled border.
  for (int i = 0; i < 2; ++i) {
    insetOutline(p, r, random.between(4, 14), round);
  }
}

void paintLeather(QPainter& p, const QRectF& r, QRgb base, Random& random, bool round) {
  QRadialGradient body(r.center(), std::max(r.width(), r.height()) * 0.65);
  body.setColorAt(0, shade(base, 120));
  body.setColorAt(1, shade(base, 75));
  p.fillRect(r, body);
  speckle(p, r, random, grainCount(r, 120), 1, 3.5, paint::WithAlpha(shade(base, 140), 0.18), paint::WithAlpha(QColor(20, 8, 2), 0.22));
  // The stitching sits 8% of the shorter side inside the edge. The dash pattern of 3 on and 2.5
  // off is in Qt's pen-width units.
  const qreal inset = 0.08 * std::min(r.width(), r.height());
  QPen stitch(QColor(232, 199, 155, 210), 5, Qt::DashLine, Qt::RoundCap);
  stitch.setDashPattern({3, 2.5});
  p.setPen(stitch);
  p.setBrush(Qt::NoBrush);
  insetOutline(p, r, inset, round);
}

// Any style without its own material painter falls back to satin.
void paintMaterial(QPainter& p, AssetStyle style, const QRectF& r, QRgb base, Random& random, bool round = false) {
  switch (style) {
    case AssetStyle::plush: return paintPlush(p, r, base, random);
    case AssetStyle::satin: return paintSatin(p, r, base, random);
    case AssetStyle::crystal: return paintCrystal(p, r, base, random);
    case AssetStyle::nature: return paintNature(p, r, base, random);
    case AssetStyle::paper: return paintPaper(p, r, base, random, round);
    case AssetStyle::leather: return paintLeather(p, r, base, random, round);
    default: return paintSatin(p, r, base, random);
  }
}

// The name prefix picks the material. "lavender-fluffy-power" gives plush, "rose-power" gives
// satin, and a name with none of these prefixes, such as "leather-power", gives leather.
AssetStyle powerMaterial(const QString& name) {
  if (name.startsWith("lavender")) return AssetStyle::plush;
  if (name.startsWith("rose")) return AssetStyle::satin;
  if (name.startsWith("crystal")) return AssetStyle::crystal;
  if (name.startsWith("nature")) return AssetStyle::nature;
  if (name.startsWith("paper")) return AssetStyle::paper;
  return AssetStyle::leather;
}

void paintObject(QPainter& p, const AssetImageSpec& spec, const QRectF& r, bool round, AssetStyle material) {
  // A fresh generator seeded by the name keeps each image's pixels independent of every other
  // image.
  Random random(spec.name);
  const QPainterPath shape = objectShape(r, round);
  p.save();
  // The clip keeps the material inside the shape. The restore comes before the outline, so the
  // outline stroke is not clipped.
  p.setClipPath(shape);
  paintMaterial(p, material, r, spec.base, random, round);
  p.restore();
  // The outline is 1.2% of the shorter side, at least 3 px. A plain power face's 1153.68 px object
  // gives about 13.8 px.
  p.setPen(QPen(paint::WithAlpha(Qt::white, 0.55), std::max<qreal>(3, 0.012 * std::min(r.width(), r.height()))));
  p.setBrush(Qt::NoBrush);
  p.drawPath(shape);
}

void paintFrame(QPainter& p, const AssetImageSpec& spec) {
  Random random(spec.name);
  const QRectF outer(QPointF(0, 0), spec.size);
  // The outer edge of the ring is 20 px inside the image. On a 1430×1100 frame its corners get a
  // radius of 0.22×1060 = 233.2.
  QPainterPath ring = objectShape(outer.adjusted(20, 20, -20, -20), false);
  // The hole is the stretched centre slice (300, 350)–(1130, 750), a little enlarged.
  QPainterPath hole;
  // The hole is the centre slice grown by 60 px on each side: 300−60=240, 350−60=290, 1130+60=1190
  // and 750+60=810.
  hole.addRoundedRect(QRectF(QPointF(240, 290), QPointF(1190, 810)), 90, 90);
  ring = ring.subtracted(hole);
  p.save();
  p.setClipPath(ring);
  // The crystal is painted over the whole image, and the ring clip keeps it out of the hole and
  // the outer margin.
  paintCrystal(p, outer, spec.base, random);
  p.restore();
  p.setPen(QPen(paint::WithAlpha(Qt::white, 0.8), 8));
  p.drawPath(ring);
}

void paintBackground(QPainter& p, const AssetImageSpec& spec) {
  Random random(spec.name);
  const QRectF r(QPointF(0, 0), spec.size);
  QLinearGradient body(r.topLeft(), r.bottomRight());
  body.setColorAt(0, shade(spec.base, 106));
  body.setColorAt(1, shade(spec.base, 92));
  p.fillRect(r, body);
  // Nine soft blobs with radii of 20–55% of the width, each either white or a darker shade.
  for (int i = 0; i < 9; ++i) {
    const QPointF at(random.between(0, r.width()), random.between(0, r.height()));
    const qreal radius = random.between(0.2, 0.55) * r.width();
    QRadialGradient blob(at, radius);
    blob.setColorAt(0, paint::WithAlpha(random.next() < 0.5 ? QColor(Qt::white) : shade(spec.base, 80), 0.22));
    blob.setColorAt(1, paint::WithAlpha(Qt::white, 0));
    p.fillRect(r, blob);
  }
}

void paintBackdrop(QPainter& p, const AssetImageSpec& spec) {
  Random random(spec.name);
  const QRectF r(QPointF(0, 0), spec.size);
  QLinearGradient sky(r.topLeft(), r.bottomLeft());
  sky.setColorAt(0, QColor(8, 22, 44));
  sky.setColorAt(0.55, QColor::fromRgba(spec.base));
  sky.setColorAt(1, QColor(4, 9, 18));
  p.fillRect(r, sky);
  QRadialGradient glow(QPointF(0.7 * r.width(), 0.28 * r.height()), 0.6 * r.width());
  glow.setColorAt(0, QColor(86, 200, 255, 90));
  glow.setColorAt(1, QColor(86, 200, 255, 0));
  p.fillRect(r, glow);
  for (int layer = 0; layer < 3; ++layer) {
    QPainterPath ridge;
    // Three ridges whose baselines sit at 58%, 68% and 78% of the height. Their peaks shrink from
    // 140 through 110 to 80 px, and each later layer is painted over the earlier ones.
    const qreal base = r.height() * (0.58 + 0.1 * layer);
    ridge.moveTo(0, r.height());
    // The loop runs 60 px past the width, so the ridge line continues beyond the right edge.
    for (qreal x = 0; x <= r.width() + 60; x += 60) ridge.lineTo(x, base - random.between(0, 140 - 30 * layer));
    ridge.lineTo(r.width(), r.height());
    ridge.closeSubpath();
    p.fillPath(ridge, QColor(6 + 4 * layer, 16 + 6 * layer, 30 + 8 * layer, 230));
  }
}

void paintOverlay(QPainter& p, const AssetImageSpec& spec) {
  Random random(spec.name);
  const QRectF r(QPointF(0, 0), spec.size);
  const QPointF c = r.center();
  const qreal radius = 0.45 * r.width();
  p.setPen(Qt::NoPen);
  // A grid of dots every 16 px inside a circle of radius 45% of the width (360 px on an 800
  // image).
  for (qreal y = c.y() - radius; y <= c.y() + radius; y += 16) {
    for (qreal x = c.x() - radius; x <= c.x() + radius; x += 16) {
      // Points outside the circle are skipped, and about 45% of the points inside it are dropped
      // at random.
      if (QLineF(c, QPointF(x, y)).length() > radius || random.next() < 0.45) continue;
      p.setBrush(paint::WithAlpha(QColor::fromRgba(spec.base), 0.35));
      p.drawEllipse(QPointF(x, y), 3, 3);
    }
  }
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(paint::WithAlpha(QColor::fromRgba(spec.base), 0.5), 3));
  for (int i = 0; i < 4; ++i) {
    QPainterPath arc;
    // Each arc runs from the left half to the right half, at least 100 px from the sides and 150
    // px from the top and bottom. Its control point 160 px above the midpoint bows it upward.
    const QPointF a(random.between(r.left() + 100, c.x()), random.between(r.top() + 150, r.bottom() - 150));
    const QPointF b(random.between(c.x(), r.right() - 100), random.between(r.top() + 150, r.bottom() - 150));
    arc.moveTo(a);
    arc.quadTo((a + b) / 2 - QPointF(0, 160), b);
    p.drawPath(arc);
  }
}

}  // namespace

QImage GenerateAssetImage(const AssetImageSpec& spec) {
  // The image is painted in premultiplied form and converted to plain ARGB32 on return.
  QImage image(spec.size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF whole(QPointF(0, 0), spec.size);
  // Without a measured rectangle the object fills the image inset by 4% on each side. For example,
  // a 1254 square gets a 50.16 px margin.
  const QRectF object = spec.measured.value_or(whole.adjusted(0.04 * whole.width(), 0.04 * whole.height(),
                                                              -0.04 * whole.width(), -0.04 * whole.height()));
  switch (spec.style) {
    case AssetStyle::backdrop: paintBackdrop(p, spec); break;
    case AssetStyle::overlay: paintOverlay(p, spec); break;
    case AssetStyle::background: paintBackground(p, spec); break;
    case AssetStyle::frame: paintFrame(p, spec); break;
    case AssetStyle::power: paintObject(p, spec, object, true, powerMaterial(spec.name)); break;
    // Cushions fill the whole image: they are stretched over boxes as nine slices or covers.
    case AssetStyle::satin:
    case AssetStyle::plush:
      // An unmeasured cushion is painted edge to edge with no clip and no outline. A measured one
      // falls through and is drawn as a rounded object.
      if (!spec.measured) {
        Random random(spec.name);
        paintMaterial(p, spec.style, whole, spec.base, random);
        break;
      }
      [[fallthrough]];
    // This branch covers crystal, nature, paper, leather and measured plush or satin, always as a
    // non-round object with its rectangle as the clip.
    default: paintObject(p, spec, object, false, spec.style); break;
  }
  p.end();
  return image.convertToFormat(QImage::Format_ARGB32);
}

}  // namespace ostrevane::app
