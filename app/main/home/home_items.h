#pragma once

#include <QPointer>
#include <QQuickPaintedItem>
#include <QQuickTextDocument>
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

// Spaces the lines of a TextEdit's document (`document`: its textDocument) at `factor` times their
// natural height, which TextEdit cannot do itself; every block, the ones typed or set later too.
class DocumentLineHeight : public QObject {
  Q_OBJECT
  Q_PROPERTY(QQuickTextDocument* document READ document WRITE setDocument NOTIFY changed)
  Q_PROPERTY(qreal factor READ factor WRITE setFactor NOTIFY changed)

 public:
  using QObject::QObject;

  QQuickTextDocument* document() const { return document_; }
  qreal factor() const { return factor_; }
  void setDocument(QQuickTextDocument* document);
  void setFactor(qreal factor);

 signals:
  void changed();

 private:
  void apply();

  QPointer<QQuickTextDocument> document_;
  QMetaObject::Connection contents_;
  qreal factor_ = 1;
  bool applying_ = false;
};

// Registers the home screen's models (uncreatable: the application makes them), AssetOverlay and
// DocumentLineHeight as "Ostrevane.Ui" 1.0; the screen is qrc:/ostrevane/home/HomeScreen.qml.
void RegisterHomeTypes();

}  // namespace ostrevane::app
