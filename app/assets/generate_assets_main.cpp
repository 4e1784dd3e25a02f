// Writes every raster asset of the interface under <data folder>/assets/images.
// Usage: OstrevaneAssets <data folder>
#include <QDir>
#include <QGuiApplication>

#include <cstdio>

#include "app/assets/asset_catalog.h"

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  // The count is checked after the application object is built, which takes the Qt options it
  // knows out of argv; any other count exits with 2.
  if (argc != 2) {
    std::fprintf(stderr, "usage: OstrevaneAssets <data folder>\n");
    return 2;
  }
  const QDir images(QDir(QString::fromLocal8Bit(argv[1])).filePath(QStringLiteral("assets/images")));
  // mkpath also succeeds when the folder already exists, so a rerun overwrites the images in
  // place.
  if (!QDir().mkpath(images.path())) {
    std::fprintf(stderr, "cannot create %s\n", qPrintable(images.path()));
    return 1;
  }
  // The first image that fails to save ends the run with 1, and the images written before it stay.
  for (const auto& spec : ostrevane::app::AssetImageCatalog()) {
    const QString path = images.filePath(spec.name + QStringLiteral(".png"));
    if (!ostrevane::app::GenerateAssetImage(spec).save(path, "PNG")) {
      std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
      return 1;
    }
  }
  return 0;
}
