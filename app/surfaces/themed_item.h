#pragma once

#include <QQuickPaintedItem>

#include "app/pastel_themes/app_palette.h"

namespace ostrevane::app {

// A painted item coloured by an accent theme and the brightness of the theme data around it. Its
// box is the item deflated by `shadowMargin`, so shadows can fall outside the box yet inside the
// item (QML places such an item with negative margins of the same size).
class ThemedItem : public QQuickPaintedItem {
  Q_OBJECT
  Q_PROPERTY(int accentTheme READ accentTheme WRITE setAccentTheme NOTIFY themeChanged)
  Q_PROPERTY(bool dark READ dark WRITE setDark NOTIFY themeChanged)
  Q_PROPERTY(qreal shadowMargin READ shadowMargin WRITE setShadowMargin NOTIFY themeChanged)

 public:
  explicit ThemedItem(QQuickItem* parent = nullptr);

  int accentTheme() const { return accentTheme_; }
  bool dark() const { return dark_; }
  qreal shadowMargin() const { return shadowMargin_; }
  void setAccentTheme(int theme);
  void setDark(bool dark);
  void setShadowMargin(qreal margin);

  AppPalette palette() const;
  QRectF box() const;

 signals:
  void themeChanged();

 protected:
  // Called when anything that changes the look changed; the default repaints.
  virtual void lookChanged();

 private:
  int accentTheme_ = 0;
  bool dark_ = true;
  qreal shadowMargin_ = 0;
};

}  // namespace ostrevane::app
