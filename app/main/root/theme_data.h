#pragma once

// The application's theme data for the current accent theme: the colours the stock parts use
// (scaffold, colour scheme, snack bars, text fields, selection), derived from the theme's seed
// scheme and its tactile material, and the 200 ms animation between two themes. Classic themes
// show in dark brightness, tactile ones in light.

#include <QColor>
#include <QObject>
#include <QVariantAnimation>

#include "app/pastel_themes/accent_theme.h"
#include "app/pastel_themes/app_palette.h"

namespace ostrevane::app {

struct AppThemeData {
  bool dark = true;
  QColor primary;
  QColor onSurface;
  QColor surface;
  QColor scaffoldBackground;
  QColor error;
  QColor snackAccent;
  QColor snackFill;
  QColor snackText;
  QColor fieldFill;
  QColor fieldBorder;
  QColor fieldFocusedBorder;
  QColor selectionBackground;
  bool operator==(const AppThemeData&) const = default;
};

AppThemeData buildThemeData(AppAccentTheme theme, Brightness brightness);

// The brightness the root view shows a theme in: dark for classic themes, light for tactile ones.
Brightness shownBrightness(AppAccentTheme theme);

// The style of the system bars (a desktop has none to apply it to; kept for the window frame).
struct SystemBarStyle {
  QColor navigationBar;
  bool lightIcons = true;
  bool operator==(const SystemBarStyle&) const = default;
};
SystemBarStyle systemBarStyleOf(AppAccentTheme theme);

// The theme data the QML parts bind to, animated over 200 ms on every change of theme: colours
// are interpolated, the brightness switches half-way.
class AppThemeDataModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool dark READ dark NOTIFY changed)
  Q_PROPERTY(QColor primary READ primary NOTIFY changed)
  Q_PROPERTY(QColor onSurface READ onSurface NOTIFY changed)
  Q_PROPERTY(QColor surface READ surface NOTIFY changed)
  Q_PROPERTY(QColor scaffoldBackground READ scaffoldBackground NOTIFY changed)
  Q_PROPERTY(QColor error READ error NOTIFY changed)
  Q_PROPERTY(QColor snackAccent READ snackAccent NOTIFY changed)
  Q_PROPERTY(QColor snackFill READ snackFill NOTIFY changed)
  Q_PROPERTY(QColor snackText READ snackText NOTIFY changed)
  Q_PROPERTY(QColor fieldFill READ fieldFill NOTIFY changed)
  Q_PROPERTY(QColor fieldBorder READ fieldBorder NOTIFY changed)
  Q_PROPERTY(QColor fieldFocusedBorder READ fieldFocusedBorder NOTIFY changed)
  Q_PROPERTY(QColor selectionBackground READ selectionBackground NOTIFY changed)

 public:
  static constexpr int kAnimationMillis = 200;

  explicit AppThemeDataModel(QObject* parent = nullptr);

  void setTheme(AppAccentTheme theme);
  // Jumps to the end of a running animation (pictures and tests).
  void finishAnimation();
  // The shown data at fraction t of the animation from `from` to `to`.
  static AppThemeData lerp(const AppThemeData& from, const AppThemeData& to, double t);

  const AppThemeData& shown() const { return shown_; }
  const AppThemeData& target() const { return to_; }
  bool animating() const { return animation_.state() == QAbstractAnimation::Running; }

  bool dark() const { return shown_.dark; }
  QColor primary() const { return shown_.primary; }
  QColor onSurface() const { return shown_.onSurface; }
  QColor surface() const { return shown_.surface; }
  QColor scaffoldBackground() const { return shown_.scaffoldBackground; }
  QColor error() const { return shown_.error; }
  QColor snackAccent() const { return shown_.snackAccent; }
  QColor snackFill() const { return shown_.snackFill; }
  QColor snackText() const { return shown_.snackText; }
  QColor fieldFill() const { return shown_.fieldFill; }
  QColor fieldBorder() const { return shown_.fieldBorder; }
  QColor fieldFocusedBorder() const { return shown_.fieldFocusedBorder; }
  QColor selectionBackground() const { return shown_.selectionBackground; }

 signals:
  void changed();

 private:
  void show(double t);

  AppThemeData from_;
  AppThemeData to_;
  AppThemeData shown_;
  QVariantAnimation animation_;
};

}  // namespace ostrevane::app
