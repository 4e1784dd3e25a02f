/*
 * Backs the profile tab. Each label is worked out on demand from the library's subscription
 * session and the clock's current time, so it is fresh whenever `changed` fires. The constructor
 * relays application and update-controller changes to `changed`, starts one status read and arms
 * the traffic timer. Each tick re-arms the timer and starts another read through a VPN controller
 * over an empty registry of its own. A lifetime watch keeps ticks and resumed reads from touching
 * the model after it is destroyed.
 */
#include "app/main/profile/profile_screen_model.h"

#include <QQmlEngine>
#include <QUrl>

#include "app/main/gateways/locations.h"
#include "app/session/app_session.h"
#include "app/session/subscription_presentation.h"
#include "app/support/qt_text.h"
#include "app/support/text.h"

namespace ostrevane::app {

namespace {

// deviceTimeNote compares the expiry label against this text, so the note is hidden when the label
// reads it.
constexpr char kNoExpiry[] = "Срок не указан";

}  // namespace

// noProfiles_ is declared before vpn_, so it is built before the controller is given it.
ProfileScreenModel::ProfileScreenModel(ApplicationPort& application, ProfilePorts ports, AppUpdateController* updates,
                                       QObject* parent)
    : QObject(parent),
      application_(application),
      ports_(ports),
      updates_(updates),
      vpn_(*ports.channels, *ports.clock, noProfiles_) {
  connect(&application_, &ApplicationPort::stateChanged, this, &ProfileScreenModel::changed);
  if (updates_) connect(updates_, &AppUpdateController::changed, this, &ProfileScreenModel::changed);
  refreshTraffic();
  scheduleTick();
}

// Disposing first makes any tick or read still pending see a dead watch before the timer stops.
ProfileScreenModel::~ProfileScreenModel() {
  life_.Dispose();
  if (timer_) timer_->Stop();
}

Instant ProfileScreenModel::now() const { return Instant(std::chrono::microseconds(ports_.clock->NowMicros())); }

void ProfileScreenModel::scheduleTick() {
  Lifetime::Watch alive = life_.watch();
  // The timer fires once; the tick re-arms it before reading, so ticks continue while a read is
  // outstanding, and such a tick's read returns at once.
  timer_ = ports_.clock->Start(kTrafficInterval, [this, alive] {
    if (!alive) return;
    scheduleTick();
    refreshTraffic();
  });
}

Task<Done> ProfileScreenModel::refreshTraffic() {
  if (reading_ || !life_.alive()) co_return Done{};
  reading_ = true;
  Lifetime::Watch alive = life_.watch();
  const VpnResult<VpnConnectionSnapshot> status = co_await vpn_.status();
  if (!alive) co_return Done{};
  // Cleared before the result is checked, so a failed read does not block later ones.
  reading_ = false;
  if (!status) co_return Done{};
  snapshot_ = *status;
  emit changed();
  co_return Done{};
}

QString ProfileScreenModel::accountTitle() const {
  // Uses the email when it is not blank, else the display name.
  const AppSession session = localSession(application_.library().awg2Session, now());
  return toQString(trimText(session.email).empty() ? session.displayName : session.email);
}

QString ProfileScreenModel::initials() const {
  return toQString(localSession(application_.library().awg2Session, now()).initials());
}

QString ProfileScreenModel::subscriptionLabel() const {
  const auto expiry = SubscriptionExpiryPresentation::forSession(application_.library().awg2Session, now());
  return expiry ? toQString(expiry->statusLabel) : QStringLiteral("Не добавлена");
}

bool ProfileScreenModel::hasExpiry() const {
  return SubscriptionExpiryPresentation::forSession(application_.library().awg2Session, now()).has_value();
}

QString ProfileScreenModel::expiresLabel() const {
  const auto expiry = SubscriptionExpiryPresentation::forSession(application_.library().awg2Session, now());
  return expiry ? toQString(expiry->expiresLabel) : QString();
}

bool ProfileScreenModel::deviceTimeNote() const { return hasExpiry() && expiresLabel() != QString::fromUtf8(kNoExpiry); }

QString ProfileScreenModel::remainingLabel() const {
  const auto expiry = SubscriptionExpiryPresentation::forSession(application_.library().awg2Session, now());
  return expiry && expiry->remainingLabel ? toQString(*expiry->remainingLabel) : QString();
}

bool ProfileScreenModel::expired() const {
  const auto expiry = SubscriptionExpiryPresentation::forSession(application_.library().awg2Session, now());
  return expiry && expiry->isExpired;
}

QString ProfileScreenModel::trafficText() const {
  // Received plus sent; a sum that is not above 0 reads "0 Б" in every stage. The counters come
  // from outside: the sum saturates rather than overflow.
  std::int64_t sum = 0;
  // For example, INT64_MAX received and 1 sent give INT64_MAX.
  if (__builtin_add_overflow(snapshot_.rxBytes, snapshot_.txBytes, &sum)) sum = INT64_MAX;
  return toQString(formatTrafficBytes(sum));
}

QString ProfileScreenModel::versionLabel() const {
  return updates_ ? updates_->currentVersionLabel() : QStringLiteral("Версия недоступна");
}

bool ProfileScreenModel::updateChecking() const {
  return updates_ && updates_->stage() == AppUpdateController::Stage::checking;
}

bool ProfileScreenModel::updateCheckEnabled() const {
  // Without a controller the check is offered as enabled, and checkForUpdates then does nothing.
  if (!updates_) return true;
  using Stage = AppUpdateController::Stage;
  const Stage stage = updates_->stage();
  return stage != Stage::checking && stage != Stage::downloading && stage != Stage::installing;
}

QString ProfileScreenModel::updateStatus() const { return updates_ && updates_->hasStatus() ? updates_->status() : QString(); }

void ProfileScreenModel::checkForUpdates() {
  if (updates_ && updateCheckEnabled()) updates_->checkForUpdates(true);
}

void ProfileScreenModel::showSettings() {
  ports_.navigator->push(QUrl(QString::fromUtf8(kSettingsPage)), {{QStringLiteral("profile"), QVariant::fromValue(this)}});
}

SettingsScreenModel* ProfileScreenModel::createSettingsModel(QObject* owner) {
  // Parented to `owner`; C++ ownership keeps the QML engine from deleting it, so its owner does.
  auto* model = new SettingsScreenModel(ports_, owner);
  QQmlEngine::setObjectOwnership(model, QQmlEngine::CppOwnership);
  return model;
}

}  // namespace ostrevane::app
