#pragma once

#include <QColor>
#include <QObject>
#include <QQuickItem>
#include <QQuickPaintedItem>
#include <QStringList>
#include <QVariantList>

#include "app/pastel_themes/app_palette.h"

namespace ostrevane::app {

// The current accent theme for QML: its palette's colours as properties, the brightness the root
// view shows it in (classic themes dark, tactile ones light), and the chooser's list. It owns no
// storage: `choose` applies a theme and emits `chosen` with its stored name, and the application
// state saves the library. Lives on the GUI thread.
class ThemeController : public QObject {
  Q_OBJECT
  Q_PROPERTY(int accentTheme READ accentTheme WRITE setAccentTheme NOTIFY themeChanged)
  Q_PROPERTY(QString accentThemeName READ accentThemeName NOTIFY themeChanged)
  Q_PROPERTY(QString label READ label NOTIFY themeChanged)
  Q_PROPERTY(bool dark READ dark NOTIFY themeChanged)
  Q_PROPERTY(bool tactile READ tactile NOTIFY themeChanged)
  Q_PROPERTY(int material READ material NOTIFY themeChanged)
  Q_PROPERTY(bool mesh READ mesh NOTIFY themeChanged)
  Q_PROPERTY(QColor background READ background NOTIFY themeChanged)
  Q_PROPERTY(QColor surface READ surface NOTIFY themeChanged)
  Q_PROPERTY(QColor glass READ glass NOTIFY themeChanged)
  Q_PROPERTY(QColor text READ text NOTIFY themeChanged)
  Q_PROPERTY(QColor mutedText READ mutedText NOTIFY themeChanged)
  Q_PROPERTY(QColor border READ border NOTIFY themeChanged)
  Q_PROPERTY(QColor tile READ tile NOTIFY themeChanged)
  Q_PROPERTY(QColor selectedTile READ selectedTile NOTIFY themeChanged)
  Q_PROPERTY(QColor accent READ accent NOTIFY themeChanged)
  Q_PROPERTY(QColor secondary READ secondary NOTIFY themeChanged)
  Q_PROPERTY(QColor tertiary READ tertiary NOTIFY themeChanged)
  Q_PROPERTY(QColor accentSoft READ accentSoft NOTIFY themeChanged)
  Q_PROPERTY(QColor shadow READ shadow NOTIFY themeChanged)
  Q_PROPERTY(QVariantList backgroundGradient READ backgroundGradient NOTIFY themeChanged)
  Q_PROPERTY(QVariantList buttonGradient READ buttonGradient NOTIFY themeChanged)
  Q_PROPERTY(QStringList themeLabels READ themeLabels CONSTANT)
  Q_PROPERTY(double pointsPerPixel READ pointsPerPixel NOTIFY pointsPerPixelChanged)

 public:
  explicit ThemeController(QObject* parent = nullptr);

  int accentTheme() const { return static_cast<int>(theme_); }
  void setAccentTheme(int theme);
  // The theme stored under `name` (unknown names give the default).
  Q_INVOKABLE void setStoredName(const QString& name);
  // The chooser's action: applies `theme` and emits `chosen`, also for the theme already shown.
  Q_INVOKABLE void choose(int theme);
  // The points of one pixel, for the text sizes between whole pixels (a QML pixel size is a whole
  // number): `font.pointSize: 12.5 * theme.pointsPerPixel`, a binding that follows the density.
  // Qt turns points into pixels at the primary screen's logical dots per inch, rounded; the
  // controller follows that screen, its density and a new primary screen.
  double pointsPerPixel() const { return 72 / dotsPerInch_; }
  // The point size that draws text `pixels` high at the current density.
  double fontPoints(double pixels) const { return pixels * pointsPerPixel(); }
  // The logical dots per inch points are turned into pixels at; the primary screen's changes
  // arrive here.
  void setLogicalDotsPerInch(double dpi);

  QString accentThemeName() const;
  QString label() const;
  bool dark() const { return !palette_.tactile.has_value(); }
  bool tactile() const { return palette_.tactile.has_value(); }
  int material() const { return palette_.tactile ? static_cast<int>(palette_.tactile->material()) : -1; }
  bool mesh() const { return palette_.mesh; }
  QColor background() const { return palette_.background; }
  QColor surface() const { return palette_.surface; }
  QColor glass() const { return palette_.glass; }
  QColor text() const { return palette_.text; }
  QColor mutedText() const { return palette_.mutedText; }
  QColor border() const { return palette_.border; }
  QColor tile() const { return palette_.tile; }
  QColor selectedTile() const { return palette_.selectedTile; }
  QColor accent() const { return palette_.accent; }
  QColor secondary() const { return palette_.secondary; }
  QColor tertiary() const { return palette_.tertiary; }
  QColor accentSoft() const { return palette_.accentSoft; }
  QColor shadow() const { return palette_.shadow; }
  QVariantList backgroundGradient() const;
  QVariantList buttonGradient() const;
  QStringList themeLabels() const;

  const AppPalette& palette() const { return palette_; }

 signals:
  void themeChanged();
  void chosen(const QString& storedName);
  void pointsPerPixelChanged();

 private:
  void followPrimaryScreen();

  AppAccentTheme theme_ = kDefaultAccentTheme;
  AppPalette palette_;
  double dotsPerInch_ = 96;
  QMetaObject::Connection screenDensity_;
};

// The carrier of the current theme above every screen. `AppThemeScope::of` walks up the visual
// parents to the nearest scope and gives the default theme when there is none.
class AppThemeScope : public QQuickItem {
  Q_OBJECT
  Q_PROPERTY(int theme READ theme WRITE setTheme NOTIFY themeChanged)

 public:
  explicit AppThemeScope(QQuickItem* parent = nullptr);

  int theme() const { return static_cast<int>(theme_); }
  void setTheme(int theme);

  static AppAccentTheme of(const QQuickItem* item);

 signals:
  // Emitted only when the carried theme actually changes.
  void themeChanged();

 private:
  AppAccentTheme theme_ = kDefaultAccentTheme;
};

// The 22 × 22 swatch of a theme: its mark gradient from top left to bottom right in a circle with
// a one-pixel white border at 0.45.
class ThemeSwatchItem : public QQuickPaintedItem {
  Q_OBJECT
  Q_PROPERTY(int theme READ theme WRITE setTheme NOTIFY themeChanged)

 public:
  explicit ThemeSwatchItem(QQuickItem* parent = nullptr);

  int theme() const { return static_cast<int>(theme_); }
  void setTheme(int theme);
  void paint(QPainter* painter) override;

  static void PaintSwatch(QPainter& painter, const QRectF& box, AppAccentTheme theme);

 signals:
  void themeChanged();

 private:
  AppAccentTheme theme_ = kDefaultAccentTheme;
};

// Registers ThemeController, AppThemeScope and ThemeSwatch as "Ostrevane.Ui" 1.0; the chooser is
// qrc:/ostrevane/themes/AccentThemePanel.qml (it uses the surface types of app_surfaces).
void RegisterPastelThemeTypes();

}  // namespace ostrevane::app
