/*
 * Implements two QML helper items and registers the home screen's types with QML. AssetOverlayItem
 * paints a shared asset image fitted or cropped to its size. DocumentLineHeight watches a text
 * document and reapplies proportional line spacing to every block whenever its contents change.
 */
#include "app/main/home/home_items.h"

#include <QPainter>
#include <QQmlEngine>
#include <QQuickTextDocument>
#include <QTextBlockFormat>
#include <QTextCursor>
#include <QTextDocument>

#include "app/main/home/home_screen_model.h"
#include "platform/paint/asset_images.h"

namespace ostrevane::app {

AssetOverlayItem::AssetOverlayItem(QQuickItem* parent) : QQuickPaintedItem(parent) {
  // No mouse buttons are accepted, so clicks pass through to items below; any change of asset or
  // cover repaints.
  setAcceptedMouseButtons(Qt::NoButton);
  connect(this, &AssetOverlayItem::lookChanged, this, [this] { update(); });
}

void AssetOverlayItem::paint(QPainter* painter) {
  const QImage image = platform::paint::AssetImages::shared().image(asset_);
  if (image.isNull() || width() <= 0 || height() <= 0) return;
  const QSizeF box(width(), height());
  QSizeF drawn = QSizeF(image.size()).scaled(box, cover_ ? Qt::KeepAspectRatioByExpanding : Qt::KeepAspectRatio);
  // The image is centred in the box. A 200x100 image in a 100x100 item with cover scales to
  // 200x100 at x = -50, and the clip cuts off the overflow. Without cover it becomes 100x50 at y =
  // 25.
  const QRectF target((box.width() - drawn.width()) / 2, (box.height() - drawn.height()) / 2, drawn.width(), drawn.height());
  painter->setRenderHint(QPainter::SmoothPixmapTransform);
  painter->setClipRect(QRectF(QPointF(0, 0), box));
  painter->drawImage(target, image);
}

void DocumentLineHeight::setDocument(QQuickTextDocument* document) {
  if (document == document_) return;
  // The old document's connection is dropped first, so a replaced document no longer triggers
  // apply.
  if (contents_) disconnect(contents_);
  document_ = document;
  if (document_ != nullptr && document_->textDocument() != nullptr) {
    contents_ = connect(document_->textDocument(), &QTextDocument::contentsChanged, this, &DocumentLineHeight::apply);
  }
  apply();
  emit changed();
}

void DocumentLineHeight::setFactor(qreal factor) {
  if (factor == factor_) return;
  factor_ = factor;
  apply();
  emit changed();
}

// Changing the block format changes the contents again: the guard ends that round.
void DocumentLineHeight::apply() {
  if (applying_ || document_ == nullptr || document_->textDocument() == nullptr) return;
  applying_ = true;
  QTextCursor all(document_->textDocument());
  all.select(QTextCursor::Document);
  QTextBlockFormat format;
  // ProportionalHeight takes a percentage, so a factor of 1.5 becomes 150.
  format.setLineHeight(100 * factor_, QTextBlockFormat::ProportionalHeight);
  // Merging changes only the line height and keeps each block's other formatting.
  all.mergeBlockFormat(format);
  applying_ = false;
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
  qmlRegisterType<DocumentLineHeight>(kUri, 1, 0, "DocumentLineHeight");
}

}  // namespace ostrevane::app
