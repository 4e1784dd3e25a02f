/*
 * Maps each TactileMaterial to its colour palette, its names and text forms, and its background
 * and power image paths. A private table also holds the measured source rectangles of material
 * images. Name and word lookups index constant arrays by the enum's underlying value. Each colour
 * accessor rebuilds the palette through colorsOf on every call rather than storing it.
 * MeasuredRect searches the table linearly by name.
 */
#include "app/tactile_material/tactile_theme.h"

#include <utility>

namespace ostrevane::app {
namespace {

struct MaterialColors {
  QRgb primary, selected, muted, ink, card, paper;
};

// The switch lists every enumerator, so plush and crystal break out and share the palette returned
// after it.
MaterialColors colorsOf(TactileMaterial material) {
  switch (material) {
    case TactileMaterial::nature: return {0xFF45562C, 0xFFE1E8CA, 0xFF5B614D, 0xFF18260E, 0xFFEFEDDA, 0xFFF4EFDF};
    case TactileMaterial::paper: return {0xFF3D644B, 0xFFCAD4B8, 0xFF66634F, 0xFF30291E, 0xFFF9DFC4, 0xFFF8EBD1};
    case TactileMaterial::leather: return {0xFFF6D7A3, 0xFF975127, 0xFFE1CCAA, 0xFFFFE9BC, 0xFF59301A, 0xFF29140B};
    case TactileMaterial::satin: return {0xFF9A2755, 0xFFF7CADB, 0xFF77425B, 0xFF4C1832, 0xFFFFE1EA, 0xFFFFEEF3};
    case TactileMaterial::plush:
    case TactileMaterial::crystal: break;
  }
  return {0xFF63418C, 0xFFE0F2EC, 0xFF625578, 0xFF2D2347, 0xFFF3EAFB, 0xFFF4EFFA};
}

// Left, top, right, bottom in image pixels, measured on the images the painters were tuned with.
struct Measured {
  std::string_view name;
  qreal left, top, right, bottom;
};

// Every name in this table must be unique, because MeasuredRect returns the first match.
constexpr Measured kMeasured[] = {
    {"crystal-tile-lavender", 12, 58, 1513, 960},
    {"crystal-tile-mint", 13, 57, 1514, 961},
    {"crystal-row-mint", 7, 198, 2051, 563},
    {"crystal-row-pink", 6, 197, 2052, 566},
    {"crystal-row-blue", 7, 198, 2053, 566},
    {"crystal-pill-pink", 43, 71, 1894, 725},
    {"crystal-pill-blue", 42, 67, 1902, 727},
    {"crystal-nav", 39, 102, 2132, 606},
    {"lavender-fluffy-tile-mint", 56, 189, 1584, 815},
    {"lavender-fluffy-tile", 79, 195, 1556, 757},
    {"lavender-fluffy-row", 58, 116, 2109, 581},
    {"lavender-fluffy-row-mint", 46, 114, 2127, 590},
    {"lavender-fluffy-pill", 96, 98, 1964, 620},
    {"lavender-fluffy-panel", 61, 53, 951, 1507},
    {"nature-location", 76, 130, 1558, 841},
    {"nature-panel", 60, 66, 1194, 1186},
    {"nature-power", 39, 34, 1215, 1215},
    {"nature-route", 15, 105, 1619, 833},
    {"paper-blue", 54, 67, 1202, 1188},
    {"paper-mint", 53, 68, 1202, 1190},
    {"paper-panel", 53, 66, 1203, 1188},
    {"paper-power", 94, 95, 1192, 1188},
    {"leather-panel", 45, 58, 1210, 1199},
    {"leather-pill", 79, 90, 1984, 673},
    {"leather-power", 56, 41, 1198, 1175},
    {"leather-row", 11, 171, 2162, 538},
    {"leather-tile", 24, 136, 1587, 860},
};

}  // namespace

std::string_view TactileMaterialName(TactileMaterial material) {
  // These arrays are indexed by the enum's underlying value, so they must list the enumerators in
  // declaration order.
  constexpr std::string_view kNames[] = {"plush", "satin", "crystal", "nature", "paper", "leather"};
  return kNames[std::to_underlying(material)];
}

std::string_view SurfaceRoleName(CrystalSurfaceRole role) {
  // The order must stay in step with CrystalSurfaceRole, from panel through navigation.
  constexpr std::string_view kNames[] = {"panel", "tile", "mintTile", "row", "pill", "bluePill", "navigation"};
  return kNames[std::to_underlying(role)];
}

QString TactileMaterialText(TactileMaterial material) {
  // Prefixes the enum's type name, giving for example "TactileMaterial.paper".
  return QStringLiteral("TactileMaterial.") + QString::fromUtf8(TactileMaterialName(material));
}

QString SurfaceRoleText(CrystalSurfaceRole role) {
  return QStringLiteral("CrystalSurfaceRole.") + QString::fromUtf8(SurfaceRoleName(role));
}

QString MaterialWord(TactileMaterial material) {
  constexpr const char* kWords[] = {"lavender", "rose", "crystal", "nature", "paper", "leather"};
  return QString::fromLatin1(kWords[std::to_underlying(material)]);
}

QColor TactileTheme::primary() const { return QColor::fromRgba(colorsOf(material_).primary); }
QColor TactileTheme::selected() const { return QColor::fromRgba(colorsOf(material_).selected); }
QColor TactileTheme::muted() const { return QColor::fromRgba(colorsOf(material_).muted); }
QColor TactileTheme::ink() const { return QColor::fromRgba(colorsOf(material_).ink); }
QColor TactileTheme::card() const { return QColor::fromRgba(colorsOf(material_).card); }
QColor TactileTheme::paper() const { return QColor::fromRgba(colorsOf(material_).paper); }

bool TactileTheme::isPlush() const {
  // Crystal counts as plush here as well.
  return material_ == TactileMaterial::plush || material_ == TactileMaterial::crystal;
}

// Satin is the only material that reports false.
bool TactileTheme::usesReferenceLayout() const { return material_ != TactileMaterial::satin; }

QString TactileTheme::backgroundAsset() const {
  // Plush and crystal share the lavender background.
  const QString word = material_ == TactileMaterial::crystal ? MaterialWord(TactileMaterial::plush) : MaterialWord(material_);
  return QStringLiteral("assets/images/") + word + QStringLiteral("-background.png");
}

QString TactileTheme::powerAsset() const {
  // Plush's power image uses the fluffy name. Every other material, crystal included, uses its own
  // word, so crystal gives crystal-power.png.
  if (material_ == TactileMaterial::plush) return QStringLiteral("assets/images/lavender-fluffy-power.png");
  return QStringLiteral("assets/images/") + MaterialWord(material_) + QStringLiteral("-power.png");
}

TactileTheme TactileTheme::lerp(const TactileTheme& from, const std::optional<TactileTheme>& to, qreal t) {
  if (!to) return from;
  // There is no blend between themes: t = 0.49 keeps `from`, and t = 0.5 already returns `to`.
  return t < 0.5 ? from : *to;
}

QString ImageAsset(std::string_view name) {
  return QStringLiteral("assets/images/") + QString::fromUtf8(name) + QStringLiteral(".png");
}

std::optional<QRectF> MeasuredRect(std::string_view imageName) {
  for (const Measured& m : kMeasured) {
    // Builds the rectangle from its two corners, so leather-row (11, 171, 2162, 538) is 2151 × 367
    // pixels.
    if (m.name == imageName) return QRectF(QPointF(m.left, m.top), QPointF(m.right, m.bottom));
  }
  // Names missing from the table give nullopt rather than an empty rectangle.
  return std::nullopt;
}

}  // namespace ostrevane::app
