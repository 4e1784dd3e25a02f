#include "app/main/home/home_items.h"

#include <QPainter>
#include <QQmlEngine>

#include "app/main/home/home_screen_model.h"
#include "platform/paint/asset_images.h"

namespace ostrevane::app {

AssetOverlayItem::AssetOverlayItem(QQuickItem* parent) : QQuickPaintedItem(parent) {
  setAcceptedMouseButtons(Qt::NoButton);
  connect(this, &AssetOverlayItem::lookChanged, this, [this] { update(); });
}

void AssetOverlayItem::paint(QPainter* painter) {
  const QImage image = platform::paint::AssetImages::shared().image(asset_);
  if (image.isNull() || width() <= 0 || height() <= 0) return;
  const QSizeF box(width(), height());
  QSizeF drawn = QSizeF(image.size()).scaled(box, cover_ ? Qt::KeepAspectRatioByExpanding : Qt::KeepAspectRatio);
  const QRectF target((box.width() - drawn.width()) / 2, (box.height() - drawn.height()) / 2, drawn.width(), drawn.height());
  painter->setRenderHint(QPainter::SmoothPixmapTransform);
  painter->setClipRect(QRectF(QPointF(0, 0), box));
  painter->drawImage(target, image);
}

void RegisterHomeTypes() {
  static bool done = false;
  if (done) return;
  done = true;
  constexpr const char* kUri = "Ostrevane.Ui";
  qmlRegisterUncreatableType<HomeScreenModel>(kUri, 1, 0, "HomeScreenModel", "made by the application");
  qmlRegisterUncreatableType<HomeGroupsModel>(kUri, 1, 0, "HomeGroupsModel", "made by the home screen");
  qmlRegisterUncreatableType<DiagnosticsSheetModel>(kUri, 1, 0, "DiagnosticsSheetModel", "made by the home screen");
  qmlRegisterType<AssetOverlayItem>(kUri, 1, 0, "AssetOverlay");
}

}  // namespace ostrevane::app
