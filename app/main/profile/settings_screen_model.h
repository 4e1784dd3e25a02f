#pragma once

// The settings page: the accent theme shown as chosen (copied from the applied theme when the
// page opens, marked at once on a tap, before the choice is stored) and the way to the
// site-routing page, whose successful save is confirmed with a snack bar. GUI thread only.

#include <QObject>
#include <QPointer>

#include <optional>

#include "app/async/async.h"
#include "app/main/profile/profile_ports.h"
#include "app/main/profile/site_routing_screen_model.h"

namespace ostrevane::app {

class SettingsScreenModel final : public QObject {
  Q_OBJECT
  Q_PROPERTY(int accentTheme READ accentTheme NOTIFY changed)

 public:
  static constexpr const char* kSiteRoutingPage = "qrc:/ostrevane/profile/SiteRoutingScreen.qml";

  explicit SettingsScreenModel(ProfilePorts ports, QObject* parent = nullptr);
  ~SettingsScreenModel() override;

  int accentTheme() const { return accentTheme_; }

  // The chooser's tap: marks the theme, then applies it (the root view stores it).
  Q_INVOKABLE void setAccentTheme(int theme);
  // The entry "Сайты без VPN".
  Q_INVOKABLE void openSiteRouting() { openSiteRoutingSettings(); }
  // The site-routing page's model, owned by `owner` (the page); the page calls this once.
  Q_INVOKABLE ostrevane::app::SiteRoutingScreenModel* createSiteRoutingModel(QObject* owner);

  // Completes when the site-routing page has closed and its confirmation, if any, is queued.
  Task<Done> openSiteRoutingSettings();

 signals:
  void changed();

 private:
  Task<Done> pushSiteRouting();

  ProfilePorts ports_;
  Lifetime life_;
  int accentTheme_ = 0;
  QPointer<SiteRoutingScreenModel> siteRouting_;
  std::optional<SiteRoutingSaveResult> saved_;
};

// The confirmation of a stored site-routing save.
QString siteRoutingSavedText(bool reconnecting);

}  // namespace ostrevane::app
