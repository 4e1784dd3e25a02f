/*
 * Renders the home screen QML over a scripted native side and grabs it from the window. Each Scene
 * pairs a function that builds the client library from a clock reading with a function that drives
 * the ScriptedHome into a state. Every scene gets a fresh home and a fresh view, loaded with
 * showHome, waited on for 300 ms and then grabbed. RenderHomeScenes runs every scene in a classic
 * and a tactile theme. RenderHomeCards shows a connected home per chosen theme and saves the
 * window plus enlarged cuts of named items. An empty string marks each view that failed to load or
 * image that failed to save.
 */
#include <QEventLoop>
#include <QPainter>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTimer>

#include "app/gallery/gallery_pages.h"
#include "app/main/home/testing/scripted_home.h"
#include "app/pastel_themes/accent_spec.h"
#include "app/pastel_themes/accent_theme.h"
#include "app/pastel_themes/theme_controller.h"
#include "app/session/subscription_presentation.h"

namespace ostrevane::app::gallery {

namespace {

using namespace std::chrono_literals;
using testing::SampleLibrary;
using testing::ScriptedHome;

// The error status shared by the error hero and the diagnostics sheet scenes.
Json failedStatus() {
  return Json{{"stage", "error"},
              {"detail", "Сервер не ответил на рукопожатие"},
              {"diagnostics", {{"schemaVersion", 1}, {"stage", "handshake"}, {"attemptId", "a1b2c3"}}}};
}

// A named state. `library` gets the starting instant and returns the sample data, and `drive` then
// moves the home into the state before it is shown.
struct Scene {
  const char* name;
  std::function<ClientLibrary(Instant)> library;
  std::function<void(ScriptedHome&)> drive;
};

// The home screen over `home` in `view`, 520 × 880; false (with the errors told) when it fails to load.
bool showHome(QQuickView& view, ThemeController& theme, ScriptedHome& home) {
  // The root item is resized with the view. The initial properties are set before setSource
  // because they apply when the root is created from the source.
  view.setResizeMode(QQuickView::SizeRootObjectToView);
  view.resize(520, 880);
  view.setInitialProperties({{"theme", QVariant::fromValue(&theme)}, {"model", QVariant::fromValue(home.model.get())}});
  view.setSource(QUrl(QStringLiteral("qrc:/ostrevane/home/HomeScreen.qml")));
  // A view that is not Ready logs each QML error, and the caller records a failure for the scene.
  if (view.status() != QQuickView::Ready) {
    for (const QQmlError& error : view.errors()) qWarning("%s", qPrintable(error.toString()));
    return false;
  }
  view.show();
  return true;
}

// Runs a local event loop for 300 ms so queued work in the scene can run before the window is
// grabbed.
QImage settledImage(QQuickView& view) {
  QEventLoop settle;
  QTimer::singleShot(300, &settle, &QEventLoop::quit);
  settle.exec();
  return view.grabWindow();
}

QString save(const QImage& image, const QDir& dir, const QString& name) {
  const QString path = dir.filePath(name + QStringLiteral(".png"));
  // A null image, as enlargedCuts returns when an item is missing, also yields an empty path.
  return !image.isNull() && image.save(path, "PNG") ? path : QString();
}

QString grab(QQuickView& view, const QDir& dir, const QString& name) { return save(settledImage(view), dir, name); }

// Searches depth-first over visual children and returns the first item with the name, or null.
QQuickItem* findItem(QQuickItem* from, const QString& name) {
  if (from->objectName() == name) return from;
  for (QQuickItem* child : from->childItems()) {
    if (QQuickItem* found = findItem(child, name)) return found;
  }
  return nullptr;
}

// The window's pixels under `items`, one under the other, enlarged `zoom` times without
// smoothing: every pixel of a badge's border stays visible.
QImage enlargedCuts(const QImage& window, const std::vector<QQuickItem*>& items, int zoom) {
  std::vector<QImage> cuts;
  int width = 0;
  int height = 0;
  for (QQuickItem* item : items) {
    // One missing item makes the whole sheet empty, which save then reports as a failure.
    if (item == nullptr) return {};
    // The item's scene rectangle is widened by 4 on each side. At zoom 3, an item of 300 × 60
    // becomes a cut of 924 × 204.
    const QRect area = item->mapRectToScene(QRectF(0, 0, item->width(), item->height())).toAlignedRect().adjusted(-4, -4, 4, 4);
    const QImage cut = window.copy(area).scaled(area.size() * zoom, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    width = std::max(width, cut.width());
    // Cuts are stacked with 8 rows of black below each one, and the sheet is as wide as the widest
    // cut.
    height += cut.height() + 8;
    cuts.push_back(cut);
  }
  QImage sheet(width, height, QImage::Format_ARGB32_Premultiplied);
  sheet.fill(Qt::black);
  QPainter painter(&sheet);
  int y = 0;
  for (const QImage& cut : cuts) {
    painter.drawImage(0, y, cut);
    y += cut.height() + 8;
  }
  return sheet;
}

}  // namespace

QStringList RenderHomeScenes(const QDir& out) {
  QStringList written;
  const QDir dir(out.filePath(QStringLiteral("home")));
  dir.mkpath(QStringLiteral("."));
  auto plain = [](Instant) { return SampleLibrary(3, 0, std::nullopt); };
  // Passes the clock reading plus `left` to SampleLibrary: 5 hours ahead for the expiring-soon
  // scene, 2 hours back for the expired one.
  auto subscribed = [](std::chrono::hours left) {
    return [left](Instant now) { return SampleLibrary(1, 3, now + left); };
  };
  auto stage = [](Json status) {
    return [status](ScriptedHome& home) {
      // Pings, calls settle with one second, then answers the status request with `status`.
      home.model->refreshPing();
      home.settle(1s);
      home.answerStatus(status);
    };
  };
  const Scene scenes[] = {
      {"hero-disconnected", plain, stage(Json{{"stage", "disconnected"}})},
      {"hero-preparing", plain, stage(Json{{"stage", "preparing"}, {"detail", "Готовим защищенный канал"}, {"profileId", "profile-1"}})},
      {"hero-bootstrap", plain, stage(Json{{"stage", "bootstrap"}, {"detail", "Проверяем сервер"}, {"profileId", "profile-0"}})},
      {"hero-routing", plain, stage(Json{{"stage", "routing"}, {"detail", "Восстанавливаем соединение"}, {"profileId", "profile-0"}})},
      {"hero-ready", plain, stage(Json{{"stage", "ready"}, {"detail", "Канал подготовлен"}, {"profileId", "profile-0"}})},
      {"hero-connected", plain,
       stage(Json{{"stage", "connected"}, {"rxBytes", 48'213'004}, {"txBytes", 3'120'554}, {"profileId", "profile-0"}})},
      {"hero-disconnecting", plain, stage(Json{{"stage", "disconnecting"}, {"detail", "Отключаем защищенный маршрут"}})},
      {"hero-error", plain, stage(failedStatus())},
      {"diagnostics-sheet", plain,
       [](ScriptedHome& home) {
         // Answers with the failure without pinging first, then opens diagnostics.
         home.answerStatus(failedStatus());
         home.model->showDiagnostics();
       }},
      {"notice-expiring-soon", subscribed(5h), stage(Json{{"stage", "disconnected"}})},
      {"notice-expired", subscribed(-2h), stage(Json{{"stage", "disconnected"}})},
      {"notice-preparation", [](Instant now) { return SampleLibrary(0, 0, now); },
       [](ScriptedHome& home) { home.model->setProgressText(QStringLiteral("Сервис готовит серверы: 3 из 10")); }},
      {"empty-locations", [](Instant) { return SampleLibrary(0, 0, std::nullopt); }, [](ScriptedHome&) {}},
      {"removal-dialog", subscribed(200h),
       [](ScriptedHome& home) { home.model->removeGroup(QString::fromStdString("awg2:sub")); }},
  };
  // One controller serves all scenes, and each view is given it as `theme`.
  ThemeController theme;
  for (int variant = 0; variant < 2; ++variant) {
    // The default classic theme, and a tactile one for the same states.
    theme.setAccentTheme(static_cast<int>(variant == 0 ? AppAccentTheme::ostrevane : AppAccentTheme::lavenderCloud));
    for (const Scene& scene : scenes) {
      // The preparation notice is rendered in the classic theme only, so the tactile run writes
      // one picture fewer: 14 scenes give 27 entries.
      if (variant == 1 && QString::fromUtf8(scene.name).startsWith(QStringLiteral("notice-preparation"))) continue;
      FakeAppClock probe;
      // The library's instants come from a fresh FakeAppClock reading, so offsets such as 5h are
      // measured from it.
      ScriptedHome home(scene.library(Instant(std::chrono::microseconds(probe.NowMicros()))));
      home.start();
      scene.drive(home);
      home.settle();
      // The view is built only after the home has been driven and settled.
      QQuickView view;
      // A failed load adds one empty entry and moves on to the next scene.
      if (!showHome(view, theme, home)) {
        written << QString();
        continue;
      }
      const QString suffix = variant == 0 ? QStringLiteral("") : QStringLiteral("-tactile");
      written << grab(view, dir, QString::fromUtf8(scene.name) + suffix);
    }
  }
  return written;
}

QStringList RenderHomeCards(const QDir& out, const Themes& themes) {
  // Keeps every tactile theme, plus only the first mesh theme and the first classic theme in
  // `themes` order. For [classic A, mesh B, classic C, tactile D] it picks A, B and D.
  Themes chosen;
  bool classic = false;
  bool mesh = false;
  for (AppAccentTheme theme : themes) {
    const AppAccentSpec& spec = AccentSpecOf(theme);
    if (spec.material) {
      chosen.push_back(theme);
    } else if (spec.mesh ? !mesh : !classic) {
      (spec.mesh ? mesh : classic) = true;
      chosen.push_back(theme);
    }
  }
  QStringList written;
  const QDir dir(out.filePath(QStringLiteral("cards")));
  dir.mkpath(QStringLiteral("."));
  ThemeController theme;
  for (AppAccentTheme accent : chosen) {
    theme.setAccentTheme(static_cast<int>(accent));
    FakeAppClock probe;
    // The subscription ends 200 hours after the clock reading, and the status reports a connection
    // on profile awg2-1.
    ScriptedHome home(SampleLibrary(1, 3, Instant(std::chrono::microseconds(probe.NowMicros())) + 200h));
    home.start();
    home.model->refreshPing();
    home.settle(1s);
    home.answerStatus(Json{{"stage", "connected"}, {"rxBytes", 48'213'004}, {"txBytes", 3'120'554}, {"profileId", "awg2-1"}});
    QQuickView view;
    if (!showHome(view, theme, home)) {
      written << QString();
      continue;
    }
    // One settled image serves both the window picture and the cuts, so they show the same frame.
    const QImage window = settledImage(view);
    const QString name = QString::fromUtf8(AccentThemeName(accent));
    written << save(window, dir, name);
    QQuickItem* root = view.contentItem();
    // Each chosen theme adds two entries: the window, and at zoom 3 the hero's location card above
    // the rows for awg2-0 and awg2-1.
    written << save(enlargedCuts(window, {findItem(root, QStringLiteral("hero-location-card")),
                                          findItem(root, QStringLiteral("subscription-location:awg2-0")),
                                          findItem(root, QStringLiteral("subscription-location:awg2-1"))},
                                 3),
                    dir, name + QStringLiteral("-enlarged"));
  }
  return written;
}

}  // namespace ostrevane::app::gallery
