/*
 * Exposes the current theme to QML. ThemeController rebuilds its palette on each theme change and
 * tracks the primary screen's point density. AppThemeScope carries a theme down the item tree, and
 * ThemeSwatchItem paints a theme's mark. Setters clamp any integer into the enum's range and emit
 * a signal only on a real change. palette_ is built in the initialiser from theme_, so theme_ must
 * stay declared before it.
 */
#include "app/pastel_themes/theme_controller.h"

#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QtQml/qqml.h>

#include <algorithm>
#include <cmath>

#include "app/pastel_themes/accent_spec.h"
#include "app/pastel_themes/color_math.h"
#include "platform/paint/box_decoration.h"

namespace ostrevane::app {

namespace {

// Values from QML that are out of range land on the first or last theme: -3 gives ostrevane and 40
// gives saddleLeather.
AppAccentTheme clampTheme(int theme) { return static_cast<AppAccentTheme>(std::clamp(theme, 0, kAccentThemeCount - 1)); }

AppPalette paletteFor(AppAccentTheme theme) {
  const bool tactile = AccentSpecOf(theme).material.has_value();
  return PaletteOf(theme, tactile ? Brightness::light : Brightness::dark);
}

QVariantList toVariants(const QList<QColor>& colors) {
  QVariantList out;
  for (const QColor& c : colors) out.append(c);
  return out;
}

// The density Qt turns points into pixels at.
double pointDensity() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  // Without a screen, or with the fixed 96-dpi attribute set, points map to pixels at 96 dpi.
  const bool fixed = QCoreApplication::testAttribute(Qt::AA_Use96Dpi) || screen == nullptr;
  return fixed ? 96 : screen->logicalDotsPerInchY();
}

}  // namespace

ThemeController::ThemeController(QObject* parent) : QObject(parent), palette_(paletteFor(theme_)) {
  if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    connect(app, &QGuiApplication::primaryScreenChanged, this, &ThemeController::followPrimaryScreen);
  }
  // Also called here so that the starting density and its change connection are set before any
  // screen change arrives.
  followPrimaryScreen();
}

void ThemeController::followPrimaryScreen() {
  // Drops the connection to the previous primary screen so that the old screen's density changes
  // no longer reach this controller.
  disconnect(screenDensity_);
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    screenDensity_ = connect(screen, &QScreen::logicalDotsPerInchChanged, this,
                             [this] { setLogicalDotsPerInch(pointDensity()); });
  }
  setLogicalDotsPerInch(pointDensity());
}

void ThemeController::setLogicalDotsPerInch(double dpi) {
  const double rounded = std::round(dpi);  // as Qt rounds it
  // A zero, negative or NaN density is ignored, and so is a value equal to the current one after
  // rounding: 95.6 and 96 both give 96 and emit nothing.
  if (!(rounded > 0) || rounded == dotsPerInch_) return;
  dotsPerInch_ = rounded;
  emit pointsPerPixelChanged();
}

void ThemeController::setAccentTheme(int theme) {
  const AppAccentTheme next = clampTheme(theme);
  // Setting the theme already shown emits nothing; choose relies on its own unconditional chosen
  // signal instead.
  if (next == theme_) return;
  theme_ = next;
  palette_ = paletteFor(theme_);
  emit themeChanged();
}

void ThemeController::setStoredName(const QString& name) {
  // toStdString gives UTF-8 for the exact name comparison.
  setAccentTheme(static_cast<int>(AccentThemeFromName(name.toStdString())));
}

void ThemeController::choose(int theme) {
  setAccentTheme(theme);
  // chosen carries the name of the theme after clamping, so an out-of-range index reports the
  // clamped theme's name.
  emit chosen(accentThemeName());
}

QString ThemeController::accentThemeName() const { return QString::fromUtf8(AccentThemeName(theme_)); }
QString ThemeController::label() const { return AccentSpecOf(theme_).label; }
QVariantList ThemeController::backgroundGradient() const { return toVariants(palette_.backgroundGradient); }
QVariantList ThemeController::buttonGradient() const { return toVariants(palette_.buttonGradient); }

QStringList ThemeController::themeLabels() const {
  QStringList labels;
  for (AppAccentTheme theme : AllAccentThemes()) labels.append(AccentSpecOf(theme).label);
  return labels;
}

AppThemeScope::AppThemeScope(QQuickItem* parent) : QQuickItem(parent) {}

void AppThemeScope::setTheme(int theme) {
  const AppAccentTheme next = clampTheme(theme);
  if (next == theme_) return;
  theme_ = next;
  emit themeChanged();
}

AppAccentTheme AppThemeScope::of(const QQuickItem* item) {
  // The walk starts at the item itself, so a scope that asks for its own theme gets it.
  for (const QQuickItem* at = item; at; at = at->parentItem()) {
    if (const auto* scope = qobject_cast<const AppThemeScope*>(at)) return scope->theme_;
  }
  return kDefaultAccentTheme;
}

ThemeSwatchItem::ThemeSwatchItem(QQuickItem* parent) : QQuickPaintedItem(parent) {
  setAntialiasing(true);
  setImplicitSize(22, 22);
}

void ThemeSwatchItem::setTheme(int theme) {
  const AppAccentTheme next = clampTheme(theme);
  if (next == theme_) return;
  theme_ = next;
  emit themeChanged();
  update();
}

// Paints across the item's current full size, not its 22 × 22 implicit size.
void ThemeSwatchItem::paint(QPainter* painter) { PaintSwatch(*painter, QRectF(0, 0, width(), height()), theme_); }

void ThemeSwatchItem::PaintSwatch(QPainter& painter, const QRectF& box, AppAccentTheme theme) {
  namespace paint = platform::paint;
  paint::BoxDecoration d;
  d.circle = true;
  d.gradient = paint::LinearGradientSpec{paint::Alignment::topLeft(), paint::Alignment::bottomRight(),
                                         {AccentSpecOf(theme).markGradient(), {}}};
  d.border = paint::BorderSide{At(Argb(0xFFFFFFFF), 0.45), 1};
  paint::PaintBoxDecoration(painter, box, d);
}

void RegisterPastelThemeTypes() {
  qmlRegisterType<ThemeController>("Ostrevane.Ui", 1, 0, "ThemeController");
  qmlRegisterType<AppThemeScope>("Ostrevane.Ui", 1, 0, "AppThemeScope");
  qmlRegisterType<ThemeSwatchItem>("Ostrevane.Ui", 1, 0, "ThemeSwatch");
}

}  // namespace ostrevane::app
