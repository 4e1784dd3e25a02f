/*
 * Loads image files under a root folder by relative name, converts each to premultiplied ARGB32
 * and keeps every result, failures included, in a mutex-guarded hash. A name therefore reaches the
 * disk once. A process-wide instance lives in a function-local slot; it is created on first use
 * under a default root, or replaced outright with a new root.
 */
#include "platform/paint/asset_images.h"

#include <QCoreApplication>
#include <QDir>
#include <QMutexLocker>

#include <memory>

namespace ostrevane::platform::paint {
namespace {

// Uses the folder beside the executable when an application object exists, else the working
// directory.
QString defaultRoot() {
  const QString program = QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QDir::currentPath();
  return QDir(program).filePath(QStringLiteral("data"));
}

std::unique_ptr<AssetImages>& sharedSlot() {
  static std::unique_ptr<AssetImages> slot;
  return slot;
}

}  // namespace

AssetImages::AssetImages(QString root) : root_(std::move(root)) {}

QImage AssetImages::image(const QString& assetName) {
  QMutexLocker lock(&mutex_);
  if (auto it = loaded_.find(assetName); it != loaded_.end()) return *it;
  QImage image;
  // Asset names are fixed in the code; still, never let one leave the root.
  if (!assetName.contains(QStringLiteral("..")) && !QDir::isAbsolutePath(assetName)) {
    image.load(QDir(root_).filePath(assetName));
    if (!image.isNull()) image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  }
  // Null images are stored too, so a missing file is not read again.
  loaded_.insert(assetName, image);
  return image;
}

AssetImages& AssetImages::shared() {
  auto& slot = sharedSlot();
  if (!slot) slot = std::make_unique<AssetImages>(defaultRoot());
  return *slot;
}

void AssetImages::setSharedRoot(const QString& root) {
  sharedSlot() = std::make_unique<AssetImages>(root);
}

}  // namespace ostrevane::platform::paint
