#include <QEventLoop>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTimer>

#include "app/gallery/gallery_pages.h"
#include "app/main/home/testing/scripted_home.h"
#include "app/pastel_themes/accent_theme.h"
#include "app/pastel_themes/theme_controller.h"
#include "app/session/subscription_presentation.h"

namespace ostrevane::app::gallery {

namespace {

using namespace std::chrono_literals;
using testing::SampleLibrary;
using testing::ScriptedHome;

Json failedStatus() {
  return Json{{"stage", "error"},
              {"detail", "Сервер не ответил на рукопожатие"},
              {"diagnostics", {{"schemaVersion", 1}, {"stage", "handshake"}, {"attemptId", "a1b2c3"}}}};
}

struct Scene {
  const char* name;
  std::function<ClientLibrary(Instant)> library;
  std::function<void(ScriptedHome&)> drive;
};

QString grab(QQuickView& view, const QDir& dir, const QString& name) {
  QEventLoop settle;
  QTimer::singleShot(300, &settle, &QEventLoop::quit);
  settle.exec();
  const QImage image = view.grabWindow();
  const QString path = dir.filePath(name + QStringLiteral(".png"));
  return !image.isNull() && image.save(path, "PNG") ? path : QString();
}

}  // namespace

QStringList RenderHomeScenes(const QDir& out) {
  QStringList written;
  const QDir dir(out.filePath(QStringLiteral("home")));
  dir.mkpath(QStringLiteral("."));
  auto plain = [](Instant) { return SampleLibrary(3, 0, std::nullopt); };
  auto subscribed = [](std::chrono::hours left) {
    return [left](Instant now) { return SampleLibrary(1, 3, now + left); };
  };
  auto stage = [](Json status) {
    return [status](ScriptedHome& home) {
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
  ThemeController theme;
  for (int variant = 0; variant < 2; ++variant) {
    // The default classic theme, and a tactile one for the same states.
    theme.setAccentTheme(static_cast<int>(variant == 0 ? AppAccentTheme::ostrevane : AppAccentTheme::lavenderCloud));
    for (const Scene& scene : scenes) {
      if (variant == 1 && QString::fromUtf8(scene.name).startsWith(QStringLiteral("notice-preparation"))) continue;
      FakeAppClock probe;
      ScriptedHome home(scene.library(Instant(std::chrono::microseconds(probe.NowMicros()))));
      home.start();
      scene.drive(home);
      home.settle();
      QQuickView view;
      view.setResizeMode(QQuickView::SizeRootObjectToView);
      view.resize(520, 880);
      view.setInitialProperties({{"theme", QVariant::fromValue(&theme)}, {"model", QVariant::fromValue(home.model.get())}});
      view.setSource(QUrl(QStringLiteral("qrc:/ostrevane/home/HomeScreen.qml")));
      if (view.status() != QQuickView::Ready) {
        for (const QQmlError& error : view.errors()) qWarning("%s", qPrintable(error.toString()));
        written << QString();
        continue;
      }
      view.show();
      const QString suffix = variant == 0 ? QStringLiteral("") : QStringLiteral("-tactile");
      written << grab(view, dir, QString::fromUtf8(scene.name) + suffix);
    }
  }
  return written;
}

}  // namespace ostrevane::app::gallery
