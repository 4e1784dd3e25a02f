/*
 * Implements AppController, which holds the client library (profiles, subscription session, accent
 * theme) and carries out every change to it. The in-memory copy is replaced and published first,
 * then written to storage, and a failed write or failed VPN disconnect rolls back what the change
 * removed. Startup restores the library from the store, configures VPN presence, then handles a
 * pending or launch activation code or syncs an existing session. Lifecycle changes drive the
 * update controller and subscription monitoring. The coroutines take Impl* with an Alive token and
 * check it after each await, because the controller can be disposed in between.
 */
#include "app/main/app_controller/app_controller.h"

#include <algorithm>
#include <functional>

#include <QPointer>

#include "app/main/app_controller/controller_impl.h"
#include "app/main/gateways/vpn_controller.h"
#include "app/session/subscription_presentation.h"
#include "platform/toolkit/lifecycle.h"

namespace ostrevane::app {

namespace {

// Removed profiles get at most this long to disconnect; a miss counts as a failed change and
// triggers a rollback.
constexpr auto kDisconnectDeadline = std::chrono::seconds(6);

// The single error value returned for any failed save, including a failed disconnect.
std::unexpected<Awg2Failure> storageUnavailable() {
  return std::unexpected(Awg2Failure(Awg2ApiException("storage_unavailable", 0)));
}

bool hasId(const std::vector<AwgClientProfile>& profiles, const std::string& id) {
  return std::any_of(profiles.begin(), profiles.end(), [&](const AwgClientProfile& p) { return p.id == id; });
}

// Combines hashes in an order-dependent way, so reordering profiles changes revision().
std::size_t combine(std::size_t seed, std::size_t value) {
  return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

}  // namespace

AppController::Impl::Impl(AppController* owner, AppControllerSetup& setup)
    : q(owner),
      channels(setup.channels),
      clock(setup.clock),
      registry(setup.registry),
      lifecycle(setup.lifecycle),
      store(std::make_shared<ClientProfileStore>(setup.channels, setup.clock)),
      writes(store),
      api(std::make_shared<Awg2ApiClient>(
          setup.transport ? std::move(setup.transport) : defaultAwg2HttpTransport(setup.channels, setup.clock),
          setup.clock)),
      links(setup.channels),
      deviceIdentity(setup.channels),
      serversGateway(setup.channels, setup.clock, setup.registry) {}

// Turns the clock's microsecond reading into an Instant for the subscription presentation code.
Instant AppController::Impl::now() const { return Instant(std::chrono::microseconds(clock.NowMicros())); }

void AppController::Impl::replaceLibrary(ClientLibrary library) {
  q->library_ = library;
  registry.setLibrary(std::move(library));
  emit q->libraryChanged();
  notify();
}

// Setting the same text again notifies nobody.
void AppController::Impl::setProgress(std::optional<std::string> text) {
  if (q->progress_ == text) return;
  q->progress_ = std::move(text);
  notify();
}

// The signal is queued, so it is emitted from the event loop after the current change has finished
// rather than in the middle of it.
void AppController::Impl::showMessage(std::string text, bool error) {
  QMetaObject::invokeMethod(
      q, [owner = q, text = QString::fromStdString(text), error] { emit owner->messageRequested(text, error); },
      Qt::QueuedConnection);
}

// Called from the destructor. It disposes the life token handed to the coroutines, stops the
// timers and subscriptions, closes the API client and completes any waiting task.
void AppController::Impl::dispose() {
  life.Dispose();
  if (lifecycleConnection) QObject::disconnect(lifecycleConnection);
  if (monitorTimer) monitorTimer->Stop();
  monitorTimer.reset();
  linkSubscription.reset();
  api->close();
  if (taskCompleter) taskCompleter->Complete(Done{});
  q->updateController_->dispose();
}

// Uses the update service from the setup if one is given, otherwise a new AppUpdateService on the
// same channels and clock.
AppController::AppController(AppControllerSetup setup, QObject* parent)
    : QObject(parent), impl_(std::make_unique<Impl>(this, setup)) {
  auto service = setup.updateService ? std::move(setup.updateService)
                                     : std::make_unique<AppUpdateService>(setup.channels, setup.clock);
  updateController_ = new AppUpdateController(std::move(service), setup.clock, this);
}

AppController::~AppController() { impl_->dispose(); }

void AppController::start() {
  Impl& d = *impl_;
  if (d.lifecycle) {
    auto state = d.lifecycle->state();
    // A notifier that reports no state yet counts as foreground.
    inForeground_ = !state || *state == toolkit::LifecycleState::kResumed;
    d.lifecycleConnection = connect(d.lifecycle, &toolkit::LifecycleNotifier::stateChanged, this,
                                    [this](toolkit::LifecycleState s) {
                                      impl_->handleLifecycle(s == toolkit::LifecycleState::kResumed);
                                    });
  }
  updateController_->setForeground(inForeground_);
  updateController_->initialize();
  // Codes that arrive through links go to receiveActivationCode; restoreSession then runs without
  // being awaited.
  d.linkSubscription = d.links.codes([this](const std::string& code) { impl_->receiveActivationCode(code); });
  Impl::restoreSession(&d, d.life.watch());
}

// Notifies only when the foreground state changes, but always passes it to the update controller
// and monitoring.
void AppController::Impl::handleLifecycle(bool resumed) {
  if (q->inForeground_ != resumed) {
    q->inForeground_ = resumed;
    notify();
  }
  q->updateController_->setForeground(resumed);
  if (resumed) q->updateController_->handleAppResumed();
  updateSubscriptionMonitoring();
  // Syncs on resume only once restoreSession has cleared restoring_.
  if (resumed && !q->restoring_) syncSubscription(false);
}

// The empty Then keeps a copy of the store's shared_ptr in the read's continuation, so the store
// outlives a pending read even if the controller goes.
Task<Done> AppController::Impl::restoreSession(Impl* self, Alive alive) {
  Task<ClientLibrary> read = self->store->read();
  read.Then([keep = self->store](const ClientLibrary&) {});
  ClientLibrary library = co_await read;
  if (!alive) co_return Done{};
  self->accentTheme = library.accentTheme.value_or("");
  self->q->restoring_ = false;
  self->replaceLibrary(std::move(library));
  self->updateSubscriptionMonitoring();
  self->setProgress(self->preparationMessage());
  co_await configurePresence(self);
  if (!alive) co_return Done{};
  std::optional<std::string> launchCode = co_await self->links.initialCode();
  if (!alive) co_return Done{};
  // A code left in pendingCode wins over the launch code; std::exchange clears it so it is handled
  // once.
  std::optional<std::string> code = std::exchange(self->pendingCode, std::nullopt);
  if (!code) code = launchCode;
  if (code) {
    reportActivation(self, alive, *code);
  } else if (self->library().awg2Session) {
    self->syncSubscription(false);
  }
  co_return Done{};
}

Task<Done> AppController::Impl::configurePresence(Impl* self) {
  NativeVpnController vpn(self->channels, self->clock, self->registry);
  Pending<Done> done;
  // Completes when the VPN call answers, whatever its result, so restore and save never fail on
  // presence.
  vpn.configureAwg2Presence(self->library()).Then([done](const VpnResult<Done>&) { done.Complete(Done{}); });
  return done.task();
}

// Publishes next at once and persists it in the background. Example: previous has profiles a and b
// and a session, next has only a and no session, so dropped is the session and removed is b. The
// current generation goes along so a rollback can tell whether the subscription was removed in
// between.
Task<ControllerResult> AppController::Impl::save(ClientLibrary next) {
  // After disposal the change is neither applied nor saved, and is reported as done.
  if (!life.alive()) return Task<ControllerResult>::Ready(Done{});
  ClientLibrary previous = library();
  std::optional<Awg2DeviceSession> dropped = next.awg2Session ? std::nullopt : previous.awg2Session;
  std::vector<AwgClientProfile> removed;
  for (const auto& profile : previous.profiles) {
    if (!hasId(next.profiles, profile.id)) removed.push_back(profile);
  }
  replaceLibrary(next);
  if (!next.awg2Session) {
    setProgress(std::nullopt);
    pollStep = 0;
    preparingSince.reset();
  }
  updateSubscriptionMonitoring();
  configurePresence(this);
  return persist(this, life.watch(), std::move(next), std::move(previous), std::move(dropped), std::move(removed),
                 generation);
}

Task<ControllerResult> AppController::Impl::persist(Impl* self, Alive alive, ClientLibrary next, ClientLibrary previous,
                                                    std::optional<Awg2DeviceSession> droppedSession,
                                                    std::vector<AwgClientProfile> removed, std::uint64_t g) {
  // A failed write, or a deadline miss or false answer from disconnecting the removed profiles,
  // leads to a rollback. After disposal the result is reported without a rollback.
  bool failed = !(co_await self->writes.write(std::move(next)));
  if (!alive) co_return failed ? ControllerResult(storageUnavailable()) : ControllerResult(Done{});
  if (!failed && !removed.empty()) {
    std::vector<std::string> ids;
    for (const auto& profile : removed) ids.push_back(profile.id);
    NativeVpnController vpn(self->channels, self->clock, self->registry);
    auto disconnected = co_await WithDeadline(vpn.disconnectProfiles(std::move(ids)), kDisconnectDeadline, self->clock);
    failed = !disconnected || !*disconnected;
    if (!alive) co_return failed ? ControllerResult(storageUnavailable()) : ControllerResult(Done{});
  }
  if (!failed) co_return Done{};
  self->rollBack(previous, droppedSession, removed, g);
  co_return storageUnavailable();
}

// Brings back what the failed change removed, as far as nothing newer has replaced it: removed
// profiles not present again, subscription ones only while the same session and generation hold,
// and the dropped session only within the same generation.
void AppController::Impl::rollBack(const ClientLibrary& previous, const std::optional<Awg2DeviceSession>& droppedSession,
                                   const std::vector<AwgClientProfile>& removed, std::uint64_t g) {
  ClientLibrary current = library();
  const bool sameGeneration = g == generation;
  const auto& previousSession = previous.awg2Session;
  // Example: if the library now holds a session with a different device token than before the
  // change, or had none before and has one now, the session counts as changed and subscription
  // profiles stay removed.
  const bool sessionChanged =
      current.awg2Session && (!previousSession || current.awg2Session->deviceToken != previousSession->deviceToken);
  std::vector<AwgClientProfile> profiles = current.profiles;
  for (const auto& profile : removed) {
    if (hasId(current.profiles, profile.id)) continue;
    // Manual profiles come back whenever their id is free; subscription profiles come back only if
    // the session is unchanged and no subscription removal has bumped the generation.
    if (profile.source != AwgProfileSource::subscription || (!sessionChanged && sameGeneration)) {
      profiles.push_back(profile);
    }
  }
  current.profiles = std::move(profiles);
  // The dropped session comes back only if there is no session now and the generation is the same.
  if (!current.awg2Session && sameGeneration) current.awg2Session = droppedSession;
  replaceLibrary(current);
  updateSubscriptionMonitoring();
  configurePresence(this);
  // The rolled-back library is written without awaiting the result.
  writes.write(std::move(current));
}

// Awaits the save and, only on success with the controller alive, clears the activating-from-empty
// state when asked and shows the message.
Task<ControllerResult> AppController::Impl::afterSave(Alive alive, Task<ControllerResult> saved, Impl* self,
                                                      std::string message, bool clearActivatingFromEmpty) {
  ControllerResult result = co_await saved;
  if (!result || !alive) co_return result;
  if (clearActivatingFromEmpty && self->q->activatingFromEmpty_) {
    self->q->activatingFromEmpty_ = false;
    self->notify();
  }
  if (!message.empty()) self->showMessage(std::move(message));
  co_return result;
}

// A profile with the same source and settings payload replaces the existing one under the existing
// id and is selected, so importing the same configuration twice leaves one entry.
Task<ControllerResult> AppController::Impl::addProfile(AwgClientProfile profile) {
  ClientLibrary next = library();
  auto same = std::find_if(next.profiles.begin(), next.profiles.end(), [&](const AwgClientProfile& p) {
    return p.source == profile.source && p.settingsPayload == profile.settingsPayload;
  });
  if (same != next.profiles.end()) {
    *same = profile.copyWith(same->id);
    next.selectedProfileId = same->id;
  } else {
    next.selectedProfileId = profile.id;
    next.profiles.push_back(std::move(profile));
  }
  return save(std::move(next));
}

Task<ControllerResult> AppController::selectProfile(std::string profileId) {
  const ClientLibrary& current = library_;
  // Selecting the current id or an unknown one succeeds without a save.
  if (current.selectedProfileId == profileId || !hasId(current.profiles, profileId)) {
    return Task<ControllerResult>::Ready(Done{});
  }
  ClientLibrary next = current;
  next.selectedProfileId = std::move(profileId);
  return impl_->save(std::move(next));
}

Task<ControllerResult> AppController::removeProfileCollection(std::string groupKey) {
  Impl& d = *impl_;
  if (groupKey == subscriptionKey().toStdString()) {
    // Bumping generation keeps a rollback of an earlier save from restoring the subscription's
    // profiles or session; the remembered activation codes are dropped as well.
    ++d.generation;
    d.pendingCode.reset();
    d.lastActivatedCode.reset();
    d.lastActivatedSession.reset();
    if (activatingFromEmpty_) {
      activatingFromEmpty_ = false;
      d.notify();
    }
    return Impl::afterSave(d.life.watch(), d.save(library_.withoutSubscription()), &d, "Подписка удалена", false);
  }
  if (groupKey.starts_with("manual:")) {
    // Keys look like "manual:" followed by the id, and substr(7) takes what follows that
    // 7-character prefix. A subscription profile or an unknown id is left alone and reported as
    // done.
    const std::string id = groupKey.substr(7);
    auto profile = d.registry.profileById(id);
    if (profile && profile->source != AwgProfileSource::subscription) {
      return Impl::afterSave(d.life.watch(), d.save(library_.withoutManualProfile(id)), &d, "Конфигурация удалена",
                             false);
    }
  }
  return Task<ControllerResult>::Ready(Done{});
}

Task<ControllerResult> AppController::handleImportResult(ImportResult result) {
  // An activation code goes to subscription activation. Anything else is a profile, which is
  // added, announced and ends the activating-from-empty state.
  if (auto* activation = std::get_if<Awg2ActivationImport>(&result)) return impl_->activateSubscription(activation->code);
  return Impl::afterSave(impl_->life.watch(), impl_->addProfile(std::get<AwgClientProfile>(std::move(result))),
                         impl_.get(), "Профиль добавлен", true);
}

Task<ControllerResult> AppController::setAccentTheme(std::string storedName) {
  Impl& d = *impl_;
  // The shown name changes at once; the save runs afterwards, and a failure only shows a message
  // asking to choose the theme again.
  if (d.accentTheme != storedName) {
    d.accentTheme = storedName;
    d.notify();
  }
  ClientLibrary next = library_;
  next.accentTheme = std::move(storedName);
  Pending<ControllerResult> outcome;
  // The QPointer skips the message if the controller is gone by then; the outcome is completed
  // either way.
  d.save(std::move(next)).Then([outcome, owner = QPointer<AppController>(this)](const ControllerResult& result) {
    if (!result && owner) owner->impl_->showMessage("Не удалось сохранить тему. Выберите её ещё раз.", true);
    outcome.Complete(result);
  });
  return outcome.task();
}

Task<Done> AppController::syncSubscription(bool showSuccess) { return impl_->syncSubscription(showSuccess); }

void AppController::receiveActivationCode(std::string code) { impl_->receiveActivationCode(std::move(code)); }

QString AppController::progress() const { return progress_ ? QString::fromStdString(*progress_) : QString(); }

// Import mode holds while an activation from the empty state runs, or while there is neither a
// profile nor a session.
bool AppController::importMode() const {
  return activatingFromEmpty_ || (library_.profiles.empty() && !library_.awg2Session);
}

QString AppController::homeMode() const {
  // Reports "startup" until restoreSession has loaded the library.
  if (restoring_) return "startup";
  return importMode() ? "import" : "client";
}

// Folds each profile's id, revision, payload and telemetry metadata hash, in order, into one
// value, then XORs in a hash of the session's id, status and expiry, with 1 standing in for no
// expiry. Callers can compare values to notice a changed library, barring hash collisions.
qint64 AppController::revision() const {
  std::size_t profiles = 0;
  for (const auto& p : library_.profiles) {
    std::size_t h = std::hash<std::string>{}(p.id);
    h = combine(h, std::hash<std::int64_t>{}(p.revision));
    h = combine(h, std::hash<std::string>{}(p.settingsPayload));
    h = combine(h, p.telemetry ? p.telemetry->metadataHash() : 0);
    profiles = combine(profiles, h);
  }
  std::size_t session = 0;
  if (const auto& s = library_.awg2Session) {
    session = combine(std::hash<std::string>{}(s->subscriptionId), std::hash<std::string>{}(s->status));
    session = combine(session, s->expiresAt ? std::hash<std::int64_t>{}(s->expiresAt->time_since_epoch().count()) : 1);
  }
  return static_cast<qint64>(profiles ^ session);
}

QString AppController::accentThemeName() const { return QString::fromStdString(impl_->accentTheme); }

QString AppController::selectedProfileId() const {
  return QString::fromStdString(library_.selectedProfileId.value_or(""));
}

QString AppController::subscriptionKey() const {
  // Without a session the key is "awg2:orphan", which is also what removeProfileCollection
  // compares against.
  return QString::fromStdString(library_.awg2Session ? "awg2:" + library_.awg2Session->subscriptionId : "awg2:orphan");
}

bool AppController::hasSubscriptionNotice() const {
  // The notice is never shown in import mode.
  return !importMode() && SubscriptionNoticePresentation::forSession(library_.awg2Session, impl_->now()).has_value();
}

const ClientRuntimeRegistry& AppController::registry() const { return impl_->registry; }

LocalVpnServersGateway& AppController::serversGateway() { return impl_->serversGateway; }

AppSession AppController::localSession() const { return app::localSession(library_.awg2Session, impl_->now()); }

// Each start method wraps its task in a PendingOperation for callers on the QML side.
PendingOperation* AppController::startSelectProfile(const QString& id) {
  return PendingOperation::track(selectProfile(id.toStdString()));
}

PendingOperation* AppController::startRemoveCollection(const QString& key) {
  return PendingOperation::track(removeProfileCollection(key.toStdString()));
}

PendingOperation* AppController::startActivation(const QString& code) {
  return PendingOperation::track(handleImportResult(Awg2ActivationImport{code.toStdString()}));
}

PendingOperation* AppController::startSetAccentTheme(const QString& name) {
  return PendingOperation::track(setAccentTheme(name.toStdString()));
}

void AppController::startSync(bool showSuccess) { syncSubscription(showSuccess); }

PendingOperation* AppController::startRefreshSubscription() {
  Pending<ControllerResult> done;
  // syncSubscription yields Done rather than a ControllerResult, so its end is forwarded into a
  // Pending that completes with Done.
  syncSubscription(true).Then([done](const Done&) { done.Complete(Done{}); });
  return PendingOperation::track(done.task());
}

}  // namespace ostrevane::app
