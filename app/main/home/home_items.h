#pragma once

#include <QQuickPaintedItem>
#include <QString>

namespace ostrevane::app {

// A decorative asset image: `cover` crops it to fill the item, otherwise it is fitted inside,
// centred. It never takes input.
class AssetOverlayItem : public QQuickPaintedItem {
  Q_OBJECT
  Q_PROPERTY(QString asset MEMBER asset_ NOTIFY lookChanged)
  Q_PROPERTY(bool cover MEMBER cover_ NOTIFY lookChanged)

 public:
  explicit AssetOverlayItem(QQuickItem* parent = nullptr);
  void paint(QPainter* painter) override;

 signals:
  void lookChanged();

 private:
  QString asset_;
  bool cover_ = true;
};

// Registers the home screen's models (uncreatable: the application makes them) and AssetOverlay
// as "Ostrevane.Ui" 1.0; the screen is qrc:/ostrevane/home/HomeScreen.qml.
void RegisterHomeTypes();

}  // namespace ostrevane::app
