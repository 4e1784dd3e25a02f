#pragma once

#include <QHash>
#include <QImage>
#include <QMutex>
#include <QString>

namespace ostrevane::platform::paint {

// Loads the application's asset images by their asset name ("assets/images/x.png") from one root
// folder, once each; a file that is missing or cannot be decoded stays absent (a null image) and
// is not retried. Safe to use from several threads.
//
// The shared instance serves the painted items; its root defaults to the folder `data` beside the
// running program and is set once at start-up by the program that knows better.
class AssetImages {
 public:
  explicit AssetImages(QString root);

  const QString& root() const { return root_; }

  // The image of `assetName`, or a null image when it cannot be loaded.
  QImage image(const QString& assetName);

  static AssetImages& shared();
  static void setSharedRoot(const QString& root);

 private:
  QString root_;
  QMutex mutex_;
  QHash<QString, QImage> loaded_;
};

}  // namespace ostrevane::platform::paint
