/*
 * Connects the profile tab to the root view and to QML. The tab's page is registered with a
 * factory that builds a ProfileScreenModel from the root's channels, clock, navigator,
 * notifications, theme and lifecycle. The profile models are registered as types QML can use but
 * not construct, plus one item QML can create.
 */
#include "app/main/profile/profile_screens.h"

#include <QQmlEngine>

#include "app/main/profile/profile_items.h"
#include "app/main/profile/profile_screen_model.h"
#include "app/main/root/app_root.h"

namespace ostrevane::app {

void RegisterProfileScreen(AppRoot& root, AppUpdateController* updates) {
  // A QPointer, so a factory run after the update controller is destroyed passes null rather than
  // a dangling pointer.
  QPointer<AppUpdateController> feed(updates);
  root.registerScreen(QStringLiteral("profile"),
                      {QUrl(QStringLiteral("qrc:/ostrevane/profile/ProfileScreen.qml")),
                       [feed](AppRoot& root, QObject* parent) -> QObject* {
                         ProfilePorts ports{.channels = &root.channels(),
                                            .clock = &root.clock(),
                                            .navigator = root.navigator(),
                                            .notifications = root.notifications(),
                                            .theme = root.theme(),
                                            .lifecycle = root.lifecycle()};
                         // The model is parented to the QObject the root passes in.
                         return new ProfileScreenModel(root.application(), ports, feed.data(), parent);
                       }});
}

void RegisterProfileTypes() {
  // The reason QML reports when a script tries to create one of the uncreatable types below.
  const char* made = "made by the profile screen";
  qmlRegisterUncreatableType<ProfileScreenModel>("Ostrevane.Ui", 1, 0, "ProfileScreenModel", made);
  qmlRegisterUncreatableType<SettingsScreenModel>("Ostrevane.Ui", 1, 0, "SettingsScreenModel", made);
  qmlRegisterUncreatableType<SiteRoutingScreenModel>("Ostrevane.Ui", 1, 0, "SiteRoutingScreenModel", made);
  qmlRegisterUncreatableType<SiteRoutingController>("Ostrevane.Ui", 1, 0, "SiteRoutingController", made);
  qmlRegisterType<HeroCardBackgroundItem>("Ostrevane.Ui", 1, 0, "HeroCardBackground");
}

}  // namespace ostrevane::app
