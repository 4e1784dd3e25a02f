// Pictures of every state of the root view's screens (start-up, import, the client frame, the
// update card, snack bars, the dialog, the profile tab with its settings and site-routing pages)
// under dark and light accent themes, drawn by the real QML over a scriptable controller.
// Usage: OstrevaneScreens <output folder> <data folder> [--themes-in-turn]
// --themes-in-turn draws each state once, in the themes one after another, instead of each
// state in every theme: every state and every theme still appear.
#include <QDir>
#include <QGuiApplication>
#include <QTest>

#include <cstdio>
#include <functional>
#include <iterator>
#include <string_view>

#include "app/main/testing/client_scenes.h"
#include "app/main/testing/root_scene.h"
#include "app/support/iso8601.h"
#include "ostrevane/build_settings.h"

namespace {

using namespace ostrevane::app;
using testing::RootScene;

// The frame with two imported profiles, as ShowClientFrame sets it up.
void client(RootScene& scene) { testing::ShowClientFrame(scene); }

// Only ends the restoring phase and adds no profiles to the library.
void importHome(RootScene& scene) { scene.application().restoringValue = false; }

void liveHome(RootScene& scene) { testing::ShowRenewingHome(scene); }

// Version, mandatory flag and size go into the update card state; an error message is set only for
// the error stage, and the last field is always false.
void offer(RootScene& scene, UpdateStage stage, double progress = 0, bool mandatory = false) {
  scene.root().update()->setState({stage, UpdateOfferInfo{"1.2.0", mandatory, "48,2 МБ"}, progress,
                                   stage == UpdateStage::error ? std::optional<std::string>("Нет соединения с сервером")
                                                               : std::nullopt,
                                   false});
}

// The profile tab with a subscription that ends in five days and traffic counted.
void subscribed(RootScene& scene) {
  client(scene);
  Awg2DeviceSession session;
  session.status = "active";
  session.ownerEmail = "anna.petrova@example.org";
  // Expires 5 × 24 + 3 = 123 hours after the system clock's now.
  session.expiresAt = Instant(std::chrono::microseconds(AppClock::System().NowMicros())) + std::chrono::hours(5 * 24 + 3);
  scene.application().libraryValue.awg2Session = session;
  // The scripted status reply on the VPN channel gives the profile tab its traffic counts.
  scene.channels().Reply("ostrevane/vpn", "status",
                         ChannelReply::Success(Json{{"stage", "connected"}, {"rxBytes", 48'213'004}, {"txBytes", 3'120'554}}));
}

constexpr char kRouting[] = "ostrevane/site_routing";

// Builds the settings object that getSettings answers with and that saveSettings echoes back;
// Russian-domain bypass and support are always on, and lockdown is always off.
Json routingSettings(bool enabled, std::vector<std::string> domains, bool vpnActive = false) {
  return Json{{"enabled", enabled},  {"bypassRussianDomains", true}, {"excludedDomains", domains},
              {"isSupported", true}, {"vpnActive", vpnActive},       {"lockdownEnabled", false}};
}

// The site-routing page's native side: two stored domains (one internationalised) with the
// tunnel up; a typed address is refused as the native host refuses it.
std::function<void(RootScene&)> routing(std::optional<ChannelReply> load = std::nullopt) {
  // `load` is captured by value; with nullopt, getSettings answers with the two stored domains,
  // the feature enabled and the tunnel up.
  return [load](RootScene& scene) {
    client(scene);
    scene.channels().Reply(kRouting, "getSettings",
                           load.value_or(ChannelReply::Success(routingSettings(true, {"example.org", "xn--e1afmkfd.xn--p1ai"}, true))));
    scene.channels().On(kRouting, "normalizeDomain", [](const Json& arguments) {
      const std::string input = arguments["input"];
      if (input == "10.0.0.1") return Task<ChannelReply>::Ready(ChannelReply::Error("site_routing_domain_invalid", "invalid"));
      return Task<ChannelReply>::Ready(ChannelReply::Success(Json{{"ascii", input}, {"display", input}}));
    });
    // By default every save is refused; the "site-routing-saved" state scripts its own successful
    // reply in its after step.
    scene.channels().Reply(kRouting, "saveSettings", ChannelReply::Error("site_routing_invalid", "invalid settings"));
  };
}

// The 400 ms settle lets the pushed settings page finish its transition before the next click or
// the picture.
void openSettings(RootScene& scene) {
  scene.Click("nav-profile");
  scene.Click("profile-settings");
  RootScene::Settle(400);
}

void openSiteRouting(RootScene& scene) {
  openSettings(scene);
  scene.Click("site-routing-entry");
  RootScene::Settle(400);
}

void typeDomain(RootScene& scene, const char* text) {
  scene.Click("site-routing-domain-input");
  // Each character is sent as one key click into the field that the click above has focused.
  for (const char* c = text; *c != 0; ++c) QTest::keyClick(&scene.view(), *c);
}

// One picture per theme: `name` becomes part of the file name, and `size` becomes the window size.
struct State {
  const char* name;
  QSize size;
  std::function<void(RootScene&)> before;  // before the view loads
  std::function<void(RootScene&)> after;   // once it shows
  bool everyMaterial = false;              // drawn in every tactile theme as well
};

// Built once on first use, and walked again for each theme in main.
const std::vector<State>& states() {
  static const std::vector<State> list = {
      {"startup", {520, 820}, [](RootScene&) {}, [](RootScene&) {}},
      {"import", {520, 820}, importHome, [](RootScene&) {}},
      {"import-error", {520, 820}, importHome, [](RootScene& s) { s.Click("import-paste-button"); }},
      {"import-code", {520, 820}, importHome,
       [](RootScene& s) {
         // A whole code typed into the field: it is activated by itself and stays in the field.
         const std::string code = std::string(ostrevane::build::kActivationPrefix) + std::string(43, 'Q');
         // The code is the activation prefix followed by 43 'Q' characters, typed one key at a
         // time.
         s.Click("import-link-field");
         for (char c : code) QTest::keyClick(&s.view(), c);
       }},
      {"import-address", {520, 820}, importHome,
       [](RootScene& s) {
         // Set after Load; the paste reads it through the scene's clipboard lambda.
         s.clipboard = {false, "https://example.org/vpn"};
         s.Click("import-paste-button");
       }},
      {"import-activating", {520, 820}, importHome,
       [](RootScene& s) {
         // These values change after Load, so announce is needed to push them to the view.
         s.application().subscriptionBusyValue = true;
         s.application().progressValue = "Получаем список серверов";
         s.application().announce();
       }},
      {"client-home", {520, 820}, client, [](RootScene&) {}, true},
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
      // The snack bars over the home tab, clear of its navigation: one above the renewal notice,
      // one above the update card.
      {"snack-success", {520, 820}, [](RootScene& s) { testing::ShowRenewingHome(s, 0, 1, /*folded=*/true); },
       [](RootScene& s) { s.application().say(QStringLiteral("Профиль добавлен"), false); }, true},
      {"snack-error", {520, 820}, client,
       [](RootScene& s) {
         // The update card and the error snack are shown together, so the snack has to sit above
         // the card.
         offer(s, UpdateStage::available);
         s.application().say(QStringLiteral("Не удалось сохранить профиль. Попробуйте ещё раз."), true);
       },
       true},
      {"dialog", {520, 820}, client,
       [](RootScene& s) {
         s.root().dialogs()->confirm({"Удалить конфигурацию?", "Профиль «Германия - Франкфурт» будет удалён с этого устройства.",
                                      "Отмена", "Удалить"});
       }},
      {"wide", {1200, 820}, client, [](RootScene&) {}},
      {"profile-subscription", {520, 880}, subscribed, [](RootScene& s) { s.Click("nav-profile"); }},
      {"profile-update-checked", {520, 880}, client,
       [](RootScene& s) {
         s.Click("nav-profile");
         s.Click("profile-update-check");
       }},
      {"profile-settings", {520, 880}, client, openSettings},
      {"site-routing-loading", {520, 820}, routing(std::nullopt),
       [](RootScene& s) {
         // This request is never completed, so the page stays in its loading state; the lambda's
         // copy keeps the pending request alive, and it replaces the answer that routing()
         // scripted before Load.
         Pending<ChannelReply> never;
         s.channels().On(kRouting, "getSettings", [never](const Json&) { return never.task(); });
         openSiteRouting(s);
       }},
      {"site-routing-failed", {520, 820}, routing(ChannelReply::Error("site_routing_storage", "x")), openSiteRouting},
      {"site-routing-unsupported", {520, 820}, routing(ChannelReply::Missing()), openSiteRouting},
      {"site-routing-list", {520, 820}, routing(), openSiteRouting},
      {"site-routing-empty-off", {520, 820}, routing(ChannelReply::Success(routingSettings(false, {}))), openSiteRouting},
      {"site-routing-input-error", {520, 820}, routing(),
       [](RootScene& s) {
         openSiteRouting(s);
         // Typing the address the handler refuses sets up the input-error picture when Add is
         // pressed.
         typeDomain(s, "10.0.0.1");
         s.Click("site-routing-add");
       }},
      {"site-routing-save-refused", {520, 820}, routing(),
       [](RootScene& s) {
         openSiteRouting(s);
         // The remove button's objectName carries the stored domain, so each row can be found by
         // name.
         s.Click("site-routing-remove-example.org");
         s.Click("site-routing-save");
       }},
      {"site-routing-saved", {520, 820}, routing(),
       [](RootScene& s) {
         // Scripted before the page opens, so this save answers with the remaining domain and a
         // reconnect in progress.
         s.channels().Reply(kRouting, "saveSettings",
                            ChannelReply::Success(Json{{"settings", routingSettings(true, {"example.org"}, true)}, {"reconnecting", true}}));
         openSiteRouting(s);
         s.Click("site-routing-remove-xn--e1afmkfd.xn--p1ai");
         s.Click("site-routing-save");
         // The longer settle lets the page show the saved result before the picture is taken.
         RootScene::Settle(400);
       }},
  };
  return list;
}

}  // namespace

int main(int argc, char** argv) {
  // The GUI application must exist before any scene, view or QImage is made.
  QGuiApplication& app = testing::EnsureGuiApp();
  (void)app;
  // The flag counts only as the exact fourth argument; any other four-argument call prints usage.
  const bool inTurn = argc == 4 && std::string_view(argv[3]) == "--themes-in-turn";
  if (argc != 3 && !inTurn) {
    std::fprintf(stderr, "usage: OstrevaneScreens <output folder> <data folder> [--themes-in-turn]\n");
    return 2;
  }
  const QDir out(QString::fromLocal8Bit(argv[1]));
  const QString data = QString::fromLocal8Bit(argv[2]);
  // The output folder is created with its parents, and a failure to create it ends the run with 1.
  if (!QDir().mkpath(out.path())) return 1;
  // Three classic (dark, two of them mesh) and three tactile (light) themes; the states marked for
  // every material also in the other three tactile themes.
  const AppAccentTheme themes[] = {AppAccentTheme::ostrevane,     AppAccentTheme::amber,        AppAccentTheme::aurora,
                                   AppAccentTheme::lavenderCloud, AppAccentTheme::paperSketch,  AppAccentTheme::saddleLeather,
                                   AppAccentTheme::roseSatin,     AppAccentTheme::crystalCloud, AppAccentTheme::natureGlass};
  // The first six themes get every state; the later ones get only the states marked everyMaterial.
  constexpr std::size_t kEveryState = 6;
  int written = 0, failed = 0;
  for (std::size_t t = 0; t < std::size(themes); ++t) {
    const AppAccentTheme theme = themes[t];
    for (std::size_t i = 0; i < states().size(); ++i) {
      const State& state = states()[i];
      // For t < 6 without the flag every state is drawn; with the flag, state i is drawn only when
      // i % 6 == t, so state 7 appears only in theme 1. For t ≥ 6, only everyMaterial states are
      // drawn without the flag, and no state at all with it.
      if (t >= kEveryState ? inTurn || !state.everyMaterial : inTurn && i % kEveryState != t) continue;
      // A fresh scene for each picture keeps scripted replies and navigation from leaking between
      // states.
      RootScene scene(data, state.size);
      // The theme is set before the setup step and Load, so the root view opens in it.
      scene.application().themeValue = theme;
      state.before(scene);
      // One view that fails to load stops the whole run with exit code 1.
      if (!scene.Load()) return 1;
      // Jumps past the switch animation so the picture shows the chosen theme, not a blend of two.
      scene.root().themeData()->finishAnimation();
      state.after(scene);
      RootScene::Settle(400);
      // A null grab or a failed save is counted as failed instead of stopping the run.
      const QImage image = scene.view().grabWindow();
      // Files are named after the theme, then a dash, then the state name, with a .png ending.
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
  // The exit code is 1 if any picture failed, even though the others were written.
  return failed == 0 ? 0 : 1;
}
