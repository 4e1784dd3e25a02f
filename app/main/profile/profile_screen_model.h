#pragma once

// The profile tab's state: the account card and the two tiles from the application's library,
// the subscription expiry card, the traffic of the current connection (read from the native
// status once at creation and then every 2 s, as long as the frame exists, whichever tab shows),
// and the update card over the update controller. Its settings button opens the settings page.
// GUI thread only.
//
// A status read that is still outstanding when the next tick comes makes that tick do nothing:
// reads never overlap, so a slow native side neither piles up calls nor lets an older answer
// overwrite a newer one. A failed read leaves the last value.

#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>

#include "app/async/async.h"
#include "app/client_core/runtime_registry.h"
#include "app/main/gateways/vpn_controller.h"
#include "app/main/profile/profile_ports.h"
#include "app/main/profile/settings_screen_model.h"
#include "app/main/root/application_port.h"
#include "app/main/update/update_controller.h"

namespace ostrevane::app {

class ProfileScreenModel final : public QObject {
  Q_OBJECT
  // The account card.
  Q_PROPERTY(QString accountTitle READ accountTitle NOTIFY changed)
  Q_PROPERTY(QString initials READ initials NOTIFY changed)
  // The tiles "Профилей" and "Подписка".
  Q_PROPERTY(int profileCount READ profileCount NOTIFY changed)
  Q_PROPERTY(QString subscriptionLabel READ subscriptionLabel NOTIFY changed)
  // The expiry card, shown while there is a subscription.
  Q_PROPERTY(bool hasExpiry READ hasExpiry NOTIFY changed)
  Q_PROPERTY(QString expiresLabel READ expiresLabel NOTIFY changed)
  Q_PROPERTY(bool deviceTimeNote READ deviceTimeNote NOTIFY changed)
  Q_PROPERTY(QString remainingLabel READ remainingLabel NOTIFY changed)
  Q_PROPERTY(bool expired READ expired NOTIFY changed)
  Q_PROPERTY(QString trafficText READ trafficText NOTIFY changed)
  // The update card.
  Q_PROPERTY(QString versionLabel READ versionLabel NOTIFY changed)
  Q_PROPERTY(bool updateChecking READ updateChecking NOTIFY changed)
  Q_PROPERTY(bool updateCheckEnabled READ updateCheckEnabled NOTIFY changed)
  Q_PROPERTY(QString updateStatus READ updateStatus NOTIFY changed)

 public:
  static constexpr std::chrono::milliseconds kTrafficInterval{2000};
  static constexpr const char* kSettingsPage = "qrc:/ostrevane/profile/ProfileSettingsScreen.qml";

  // `updates` may be null (the card then offers a check that does nothing).
  ProfileScreenModel(ApplicationPort& application, ProfilePorts ports, AppUpdateController* updates,
                     QObject* parent = nullptr);
  ~ProfileScreenModel() override;

  QString accountTitle() const;
  QString initials() const;
  int profileCount() const { return static_cast<int>(application_.library().profiles.size()); }
  QString subscriptionLabel() const;
  bool hasExpiry() const;
  QString expiresLabel() const;
  bool deviceTimeNote() const;
  QString remainingLabel() const;
  bool expired() const;
  QString trafficText() const;
  QString versionLabel() const;
  bool updateChecking() const;
  bool updateCheckEnabled() const;
  QString updateStatus() const;

  const VpnConnectionSnapshot& snapshot() const { return snapshot_; }
  bool reading() const { return reading_; }

  // One status read, skipped while the previous one is outstanding.
  Task<Done> refreshTraffic();
  Q_INVOKABLE void checkForUpdates();
  // The settings button: pushes the settings page.
  Q_INVOKABLE void showSettings();
  // The settings page's model, owned by `owner` (the page).
  Q_INVOKABLE ostrevane::app::SettingsScreenModel* createSettingsModel(QObject* owner);

 signals:
  void changed();

 private:
  void scheduleTick();
  Instant now() const;

  ApplicationPort& application_;
  ProfilePorts ports_;
  QPointer<AppUpdateController> updates_;
  // Status reads need no profiles.
  ClientRuntimeRegistry noProfiles_;
  NativeVpnController vpn_;
  Lifetime life_;
  VpnConnectionSnapshot snapshot_;
  bool reading_ = false;
  std::shared_ptr<AppTimer> timer_;
};

}  // namespace ostrevane::app
