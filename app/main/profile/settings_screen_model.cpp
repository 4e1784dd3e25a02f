/*
 * Implements the settings page model: it applies accent-theme taps, makes the site-routing page's
 * model and pushes that page. After the page closes, it queues a confirmation only when a save
 * stored the settings. The page model's finished signal records the result in saved_ and navigates
 * back, which completes the push awaited by openSiteRoutingSettings.
 */
#include "app/main/profile/settings_screen_model.h"

#include <QQmlEngine>
#include <QUrl>

namespace ostrevane::app {

QString siteRoutingSavedText(bool reconnecting) {
  return reconnecting ? QStringLiteral("Настройки сайтов сохранены. Переподключаем VPN.")
                      : QStringLiteral("Настройки сайтов сохранены.");
}

SettingsScreenModel::SettingsScreenModel(ProfilePorts ports, QObject* parent)
    : QObject(parent), ports_(ports), accentTheme_(ports.theme->accentTheme()) {}

// Disposing the lifetime makes an openSiteRoutingSettings still awaiting the push see alive as
// false when it resumes, so it touches no member.
SettingsScreenModel::~SettingsScreenModel() { life_.Dispose(); }

void SettingsScreenModel::setAccentTheme(int theme) {
  // Negative values or values at or above kAccentThemeCount, such as 99, are dropped without a
  // change signal.
  if (theme < 0 || theme >= kAccentThemeCount) return;
  accentTheme_ = theme;
  // The mark is announced before the theme controller is told, so the chooser shows it at once.
  emit changed();
  ports_.theme->choose(theme);
}

SiteRoutingScreenModel* SettingsScreenModel::createSiteRoutingModel(QObject* owner) {
  auto* model = new SiteRoutingScreenModel(*ports_.channels, *ports_.clock, ports_.lifecycle, owner);
  // C++ ownership keeps the QML engine from deleting the model; the owner QObject passed in is its
  // parent.
  QQmlEngine::setObjectOwnership(model, QQmlEngine::CppOwnership);
  siteRouting_ = model;
  // finished carries only the reconnect flag, so the full result is read from the model before
  // going back.
  connect(model, &SiteRoutingScreenModel::finished, this, [this, model] {
    saved_ = model->result();
    ports_.navigator->back();
  });
  return model;
}

Task<Done> SettingsScreenModel::pushSiteRouting() {
  QPointer<SettingsScreenModel> self(this);
  // While the page saves, a back request is refused: the save's outcome must reach the user.
  auto mayLeave = [self] { return !self || !self->siteRouting_ || self->siteRouting_->canLeave(); };
  return ports_.navigator->push(QUrl(QString::fromUtf8(kSiteRoutingPage)),
                                {{QStringLiteral("settings"), QVariant::fromValue(this)}}, std::move(mayLeave));
}

Task<Done> SettingsScreenModel::openSiteRoutingSettings() {
  Lifetime::Watch alive = life_.watch();
  // Cleared so that a result from an earlier visit cannot produce a confirmation for this one.
  saved_.reset();
  co_await pushSiteRouting();
  // Leaving with back, or without saving, shows nothing.
  if (!alive || !saved_) co_return Done{};
  ports_.notifications->enqueuePlain(siteRoutingSavedText(saved_->reconnecting));
  co_return Done{};
}

}  // namespace ostrevane::app
