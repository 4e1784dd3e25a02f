// Pictures of every state of the root view's screens (start-up, import, the client frame, the
// update card, snack bars, the dialog) under dark and light accent themes, drawn by the real QML
// over a scriptable controller. Usage: OstrevaneScreens <output folder> <data folder>
#include <QDir>
#include <QGuiApplication>
#include <QTest>

#include <cstdio>
#include <functional>

#include "app/main/home/testing/scripted_home.h"
#include "app/main/testing/root_scene.h"
#include "ostrevane/build_settings.h"

namespace {

using namespace ostrevane::app;
using testing::RootScene;

AwgClientProfile profile(std::string id, std::string name) {
  return AwgClientProfile{.id = std::move(id), .name = std::move(name), .protocol = "awg", .settingsPayload = "{}"};
}

void client(RootScene& scene) {
  scene.application().restoringValue = false;
  scene.application().libraryValue.profiles = {profile("p1", "Германия - Франкфурт"), profile("p2", "Нидерланды - Амстердам")};
}

void importHome(RootScene& scene) { scene.application().restoringValue = false; }

// The client frame with the real home screen over a scripted native side: connected, with a
// subscription that ends in five hours (its renewal notice floats above the navigation).
void liveHome(RootScene& scene) {
  client(scene);
  FakeAppClock probe;
  auto home = std::make_shared<testing::ScriptedHome>(
      testing::SampleLibrary(1, 3, Instant(std::chrono::microseconds(probe.NowMicros())) + std::chrono::hours(5)));
  home->start();
  home->model->refreshPing();
  home->settle(std::chrono::seconds(1));
  home->answerStatus(Json{{"stage", "connected"}, {"rxBytes", 48'213'004}, {"txBytes", 3'120'554}, {"profileId", "awg2-0"}});
  scene.ShowHome(home, home->model.get());
}

void offer(RootScene& scene, UpdateStage stage, double progress = 0, bool mandatory = false) {
  scene.root().update()->setState({stage, UpdateOfferInfo{"1.2.0", mandatory, "48,2 МБ"}, progress,
                                   stage == UpdateStage::error ? std::optional<std::string>("Нет соединения с сервером")
                                                               : std::nullopt,
                                   false});
}

struct State {
  const char* name;
  QSize size;
  std::function<void(RootScene&)> before;  // before the view loads
  std::function<void(RootScene&)> after;   // once it shows
};

const std::vector<State>& states() {
  static const std::vector<State> list = {
      {"startup", {520, 820}, [](RootScene&) {}, [](RootScene&) {}},
      {"import", {520, 820}, importHome, [](RootScene&) {}},
      {"import-error", {520, 820}, importHome, [](RootScene& s) { s.Click("import-paste-button"); }},
      {"import-code", {520, 820}, importHome,
       [](RootScene& s) {
         // A whole code typed into the field: it is activated by itself and stays in the field.
         const std::string code = std::string(ostrevane::build::kActivationPrefix) + std::string(43, 'Q');
         s.Click("import-link-field");
         for (char c : code) QTest::keyClick(&s.view(), c);
       }},
      {"import-address", {520, 820}, importHome,
       [](RootScene& s) {
         s.clipboard = {false, "https://example.org/vpn"};
         s.Click("import-paste-button");
       }},
      {"import-activating", {520, 820}, importHome,
       [](RootScene& s) {
         s.application().subscriptionBusyValue = true;
         s.application().progressValue = "Получаем список серверов";
         s.application().announce();
       }},
      {"client-home", {520, 820}, client, [](RootScene&) {}},
      {"client-home-live", {520, 820}, liveHome, [](RootScene&) {}},
      {"client-home-live-update", {520, 820}, liveHome, [](RootScene& s) { offer(s, UpdateStage::available); }},
      {"client-profile", {520, 820}, client, [](RootScene& s) { s.Click("nav-profile"); }},
      {"import-page", {520, 820}, client,
       [](RootScene& s) {
         s.Click("nav-profile");
         s.Click("profile-add-configuration");
       }},
      {"update-available", {520, 820}, client, [](RootScene& s) { offer(s, UpdateStage::available); }},
      {"update-downloading", {520, 820}, client, [](RootScene& s) { offer(s, UpdateStage::downloading, 0.4); }},
      {"update-downloaded", {520, 820}, client, [](RootScene& s) { offer(s, UpdateStage::downloaded, 1, true); }},
      {"update-installing", {520, 820}, client, [](RootScene& s) { offer(s, UpdateStage::installing, 1); }},
      {"update-error", {520, 820}, client, [](RootScene& s) { offer(s, UpdateStage::error); }},
      {"update-narrow", {300, 700}, client, [](RootScene& s) { offer(s, UpdateStage::available); }},
      {"update-on-import", {520, 820}, importHome, [](RootScene& s) { offer(s, UpdateStage::available); }},
      {"snack-success", {520, 820}, client,
       [](RootScene& s) { s.application().say(QStringLiteral("Профиль добавлен"), false); }},
      {"snack-error", {520, 820}, client,
       [](RootScene& s) {
         offer(s, UpdateStage::available);
         s.application().say(QStringLiteral("Не удалось сохранить профиль. Попробуйте ещё раз."), true);
       }},
      {"dialog", {520, 820}, client,
       [](RootScene& s) {
         s.root().dialogs()->confirm({"Удалить конфигурацию?", "Профиль «Германия - Франкфурт» будет удалён с этого устройства.",
                                      "Отмена", "Удалить"});
       }},
      {"wide", {1200, 820}, client, [](RootScene&) {}},
  };
  return list;
}

}  // namespace

int main(int argc, char** argv) {
  QGuiApplication& app = testing::EnsureGuiApp();
  (void)app;
  if (argc != 3) {
    std::fprintf(stderr, "usage: OstrevaneScreens <output folder> <data folder>\n");
    return 2;
  }
  const QDir out(QString::fromLocal8Bit(argv[1]));
  const QString data = QString::fromLocal8Bit(argv[2]);
  if (!QDir().mkpath(out.path())) return 1;
  // Three classic (dark) and three tactile (light) themes.
  const AppAccentTheme themes[] = {AppAccentTheme::ostrevane, AppAccentTheme::amber, AppAccentTheme::aurora,
                                   AppAccentTheme::lavenderCloud, AppAccentTheme::paperSketch, AppAccentTheme::saddleLeather};
  int written = 0, failed = 0;
  for (AppAccentTheme theme : themes) {
    for (const State& state : states()) {
      RootScene scene(data, state.size);
      scene.application().themeValue = theme;
      state.before(scene);
      if (!scene.Load()) return 1;
      scene.root().themeData()->finishAnimation();
      state.after(scene);
      RootScene::Settle(400);
      const QImage image = scene.view().grabWindow();
      const QString path = out.filePath(QString::fromUtf8(AccentThemeName(theme)) + QLatin1Char('-') +
                                        QString::fromUtf8(state.name) + QStringLiteral(".png"));
      if (!image.isNull() && image.save(path, "PNG")) {
        ++written;
      } else {
        ++failed;
      }
    }
  }
  std::printf("wrote %d screen pictures to %s\n", written, qPrintable(out.absolutePath()));
  return failed == 0 ? 0 : 1;
}
