// Renders every theme's background, each surface role, glass cards, chips, a table of flags,
// the power ring in each stage, the home screen's states and its cards as placed to PNG files
// offscreen, for people who review the look and for the tests. Usage: OstrevaneGallery <output folder> [<data folder>] [--themes NAME,NAME...]
// The data folder (with assets/images and assets/fonts) defaults to `data` beside the program.
// --themes draws the per-theme pictures for the named themes only (stored names, "ostrevane").
#include <QDir>
#include <QGuiApplication>
#include <QQuickWindow>
#include <QSGRendererInterface>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

#include "app/assets/font_registry.h"
#include "app/country_flags/country_flag_items.h"
#include "app/gallery/gallery_pages.h"
#include "app/main/home/home_items.h"
#include "app/pastel_themes/accent_theme.h"
#include "app/pastel_themes/theme_controller.h"
#include "app/power_ring/power_items.h"
#include "app/surfaces/surface_items.h"
#include "platform/paint/asset_images.h"

namespace {

using ostrevane::app::AppAccentTheme;

// The themes of a comma-separated list of stored names; none when a name is unknown.
std::optional<std::vector<AppAccentTheme>> ThemesNamed(const QString& list) {
  std::vector<AppAccentTheme> themes;
  for (const QString& name : list.split(QLatin1Char(','))) {
    const std::string stored = name.toStdString();
    const AppAccentTheme theme = ostrevane::app::AccentThemeFromName(stored);
    if (ostrevane::app::AccentThemeName(theme) != stored) return std::nullopt;
    themes.push_back(theme);
  }
  return themes;
}

}  // namespace

int main(int argc, char** argv) {
  QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
  QGuiApplication app(argc, argv);
  QStringList args = app.arguments().mid(1);
  const auto all = ostrevane::app::AllAccentThemes();
  std::vector<AppAccentTheme> themes(all.begin(), all.end());
  bool usable = true;
  if (const qsizetype at = args.indexOf(QStringLiteral("--themes")); at >= 0) {
    const auto named = at + 1 < args.size() ? ThemesNamed(args[at + 1]) : std::nullopt;
    usable = named.has_value();
    if (named) themes = *named;
    args.remove(at, std::min<qsizetype>(2, args.size() - at));
  }
  if (!usable || args.size() < 1 || args.size() > 2) {
    std::fprintf(stderr, "usage: OstrevaneGallery <output folder> [<data folder>] [--themes NAME,NAME...]\n");
    return 2;
  }
  const QDir out(args[0]);
  const QString data = args.size() == 2 ? args[1] : QDir(app.applicationDirPath()).filePath("data");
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
  written << app::gallery::RenderBackgrounds(out, images, themes) << app::gallery::RenderSurfaces(out, images, themes)
          << app::gallery::RenderChips(out, images, themes) << app::gallery::RenderFlags(out)
          << app::gallery::RenderPowerRings(out, images, themes) << app::gallery::RenderQmlScenes(out, themes)
          << app::gallery::RenderHomeScenes(out) << app::gallery::RenderHomeCards(out, themes);
  const qsizetype failed = written.count(QString());
  std::printf("wrote %lld images to %s\n", static_cast<long long>(written.size() - failed), qPrintable(out.absolutePath()));
  // Six pictures per theme and the flags, at least.
  return failed == 0 && written.size() >= static_cast<qsizetype>(themes.size()) * 6 + 1 ? 0 : 1;
}
