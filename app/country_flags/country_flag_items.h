#pragma once

#include <QColor>
#include <QQuickPaintedItem>
#include <QString>

namespace ostrevane::app {

// The flag of `countryCode` filling the item.
class CountryFlagItem : public QQuickPaintedItem {
  Q_OBJECT
  Q_PROPERTY(QString countryCode READ countryCode WRITE setCountryCode NOTIFY countryCodeChanged)

 public:
  explicit CountryFlagItem(QQuickItem* parent = nullptr);

  QString countryCode() const { return countryCode_; }
  void setCountryCode(const QString& code);
  void paint(QPainter* painter) override;

 signals:
  void countryCodeChanged();

 private:
  QString countryCode_;
};

// The flag framed as a rounded badge of 1.12 × 0.72 of `size`: `tileColor` fill, a one-pixel
// `borderColor` border (the palette's tile and border) and the flag inside a small margin.
class CountryFlagBadge : public QQuickPaintedItem {
  Q_OBJECT
  Q_PROPERTY(QString countryCode READ countryCode WRITE setCountryCode NOTIFY changed)
  Q_PROPERTY(qreal size READ size WRITE setSize NOTIFY changed)
  Q_PROPERTY(QColor tileColor READ tileColor WRITE setTileColor NOTIFY changed)
  Q_PROPERTY(QColor borderColor READ borderColor WRITE setBorderColor NOTIFY changed)

 public:
  explicit CountryFlagBadge(QQuickItem* parent = nullptr);

  QString countryCode() const { return countryCode_; }
  qreal size() const { return size_; }
  QColor tileColor() const { return tileColor_; }
  QColor borderColor() const { return borderColor_; }
  void setCountryCode(const QString& code);
  void setSize(qreal size);
  void setTileColor(const QColor& color);
  void setBorderColor(const QColor& color);
  void paint(QPainter* painter) override;

  // Paints the badge of `size` at the top left of `painter`'s coordinates.
  static void PaintBadge(QPainter& painter, const QString& code, qreal size, const QColor& tile, const QColor& border);

 signals:
  void changed();

 private:
  void updateImplicitSize();

  QString countryCode_;
  qreal size_ = 24;
  QColor tileColor_;
  QColor borderColor_;
};

// Registers the flag items with QML as "Ostrevane.Ui" 1.0 CountryFlag and CountryFlagBadge.
void RegisterCountryFlagTypes();

}  // namespace ostrevane::app
