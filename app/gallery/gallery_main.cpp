// Renders every theme's background, each surface role, glass cards, chips, a table of flags and
// the power ring in each stage to PNG files offscreen, for people who review the look and for the
// tests. Usage: OstrevaneGallery <output folder> [<data folder>]
// The data folder (with assets/images and assets/fonts) defaults to `data` beside the program.
#include <QDir>
#include <QGuiApplication>
#include <QQuickWindow>
#include <QSGRendererInterface>

#include <cstdio>

#include "app/assets/font_registry.h"
#include "app/country_flags/country_flag_items.h"
#include "app/gallery/gallery_pages.h"
#include "app/main/home/home_items.h"
#include "app/pastel_themes/theme_controller.h"
#include "app/power_ring/power_items.h"
#include "app/surfaces/surface_items.h"
#include "platform/paint/asset_images.h"

int main(int argc, char** argv) {
  QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
  QGuiApplication app(argc, argv);
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: OstrevaneGallery <output folder> [<data folder>]\n");
    return 2;
  }
  const QDir out(QString::fromLocal8Bit(argv[1]));
  const QString data = argc == 3 ? QString::fromLocal8Bit(argv[2]) : QDir(app.applicationDirPath()).filePath("data");
  if (!QDir().mkpath(out.path())) {
    std::fprintf(stderr, "cannot create %s\n", qPrintable(out.path()));
    return 1;
  }
  using namespace ostrevane;
  app::RegisterAppFonts(data);
  platform::paint::AssetImages::setSharedRoot(data);
  app::RegisterPastelThemeTypes();
  app::RegisterSurfaceTypes();
  app::RegisterCountryFlagTypes();
  app::RegisterPowerRingTypes();
  app::RegisterHomeTypes();
  auto& images = platform::paint::AssetImages::shared();
  QStringList written;
  written << app::gallery::RenderBackgrounds(out, images) << app::gallery::RenderSurfaces(out, images)
          << app::gallery::RenderChips(out, images) << app::gallery::RenderFlags(out)
          << app::gallery::RenderPowerRings(out, images) << app::gallery::RenderQmlScenes(out)
          << app::gallery::RenderHomeScenes(out);
  const qsizetype failed = written.count(QString());
  std::printf("wrote %lld images to %s\n", static_cast<long long>(written.size() - failed), qPrintable(out.absolutePath()));
  return failed == 0 && written.size() >= 18 * 6 + 1 ? 0 : 1;
}
