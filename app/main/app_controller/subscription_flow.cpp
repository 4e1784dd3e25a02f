// The subscription half of the application controller: activation from codes and links,
// synchronisation with the service's manifest, monitoring and the progress texts. One
// subscription task (an activation or a synchronisation) runs at a time; raising `generation`
// (the subscription was removed) abandons whatever is in flight.

#include <algorithm>
#include <array>

#include "app/client_core/config_parser.h"
#include "app/main/app_controller/controller_impl.h"

namespace ostrevane::app {

namespace {

// Poll gaps while servers are being prepared. pollStep indexes this array, clamped to 3, so after
// the fourth poll the gap stays at the last entry. Each gap is also raised to the service's retry
// hint, clamped to 2..30. Example: at step 0 with a hint of 5, the wait is max(2, 5) = 5 seconds.
constexpr std::array<int, 4> kPreparationPollSeconds = {2, 3, 5, 10};
// Gap between silent synchronisations while the session is not preparing.
constexpr auto kRegularPoll = std::chrono::seconds(30);
// Once preparingSince is at least this far in the past, kLongerThanUsual is appended to the
// preparation message.
constexpr auto kLongPreparation = std::chrono::seconds(60);

constexpr char kConnecting[] = "Подключаем подписку…";
constexpr char kRetrying[] = "Сервис пока не ответил. Повторяем подключение автоматически…";
constexpr char kLoadingServers[] = "Загружаем серверы…";
// Starts with a space because it is appended directly onto the session's preparation message.
constexpr char kLongerThanUsual[] =
    " Подготовка занимает дольше обычного. Мы продолжаем проверять — начинать заново не нужно.";

// The failure used whenever a task is abandoned: generation raised, controller gone, or token
// replaced. The text helpers below turn it into no message, so abandoned work stays silent.
std::unexpected<Awg2Failure> cancelled() {
  return std::unexpected(Awg2Failure(Awg2ApiException("request_cancelled", 0)));
}

// A cancellation yields nullopt, so nothing is shown. A service error shows its publicMessage. A
// format error gets a fixed request to reload instead of its own message.
std::optional<std::string> activationFailureText(const Awg2Failure& failure) {
  if (isCancelled(failure)) return std::nullopt;
  if (const auto* service = std::get_if<Awg2ApiException>(&failure)) return service->publicMessage();
  return "Сервер вернул некорректную конфигурацию. Повторите загрузку.";
}

// Same shape as activationFailureText. Here a format error says the previous configuration was
// kept, which holds because libraryWithManifest fails before anything is saved.
std::optional<std::string> syncFailureText(const Awg2Failure& failure) {
  if (isCancelled(failure)) return std::nullopt;
  if (const auto* service = std::get_if<Awg2ApiException>(&failure)) return service->publicMessage();
  return "Обновление не применено: последняя рабочая конфигурация сохранена.";
}

// The status a service error records in the stored session, if any.
std::optional<std::string> recordedStatus(const Awg2Failure& failure) {
  const auto* service = std::get_if<Awg2ApiException>(&failure);
  if (!service) return std::nullopt;
  // A 401 is recorded as unauthorized even when the body carries no code. Every other service
  // error, and every format error, records nothing and leaves the stored status as it was.
  if (service->code() == "unauthorized" || service->httpStatus() == 401) return "unauthorized";
  if (service->code() == "subscription_inactive") return "inactive";
  return std::nullopt;
}

// True only while the stored library still holds a session with this device token. A removal, or a
// replacement by another activation, makes work begun for the old token stale.
bool carriesToken(const ClientLibrary& library, const std::string& token) {
  return library.awg2Session && library.awg2Session->deviceToken == token;
}

// A manifest field that is absent leaves the stored value alone. A field given without a value
// (its ...Given flag set) clears it. Example: expiresAtGiven true with no expiresAt sets
// clearExpiresAt.
SessionChanges manifestChanges(const Awg2DeviceSession& session, const Awg2Manifest& manifest, Instant now) {
  SessionChanges changes;
  if (manifest.expiresAt) changes.expiresAt = manifest.expiresAt;
  else if (manifest.expiresAtGiven) changes.clearExpiresAt = true;
  changes.lastSyncedAt = now;
  // A catalogCount that tests false clears the preparation counters. Otherwise the counters are
  // copied, and the previous retry hint is kept when this manifest gives none.
  if (!manifest.catalogCount) {
    changes.clearPreparationMetadata = true;
  } else {
    changes.readyCount = manifest.readyCount;
    changes.catalogCount = manifest.catalogCount;
    changes.retryAfterSeconds = manifest.retryAfterSeconds ? manifest.retryAfterSeconds : session.retryAfterSeconds;
  }
  if (manifest.ownerEmail) changes.ownerEmail = manifest.ownerEmail;
  else if (manifest.ownerEmailGiven) changes.clearOwnerEmail = true;
  return changes;
}

}  // namespace

// Replaces all subscription profiles with the manifest's profiles, keeps the user's own, then
// updates the session. A profile that fails to parse, or is not awg2, fails the whole call before
// any copy of the library is made. A bad manifest therefore changes nothing.
Awg2Result<ClientLibrary> libraryWithManifest(const ClientLibrary& library, const Awg2DeviceSession& session,
                                             const Awg2Manifest& manifest, Instant now) {
  std::vector<AwgClientProfile> servers;
  for (const Awg2RemoteProfile& remote : manifest.profiles) {
    auto parsed = AwgConfigParser::parse(remote.config, remote.name, now);
    if (!parsed) return std::unexpected(Awg2Failure(parsed.error()));
    if (parsed->protocol != "awg2") {
      return std::unexpected(Awg2Failure(FormatError{"Сервер вернул неподдерживаемую конфигурацию"}));
    }
    ProfileChanges changes{.source = AwgProfileSource::subscription,
                           .remoteProfileId = remote.id,
                           .revision = remote.revision,
                           .telemetry = remote.telemetry,
                           .countryCode = normalizeCountryCode(remote.countryCode)};
    // Managed ids are the remote id with an awg2- prefix, so remote r1 becomes awg2-r1 and keeps
    // that id across syncs.
    AwgClientProfile profile = parsed->copyWith("awg2-" + remote.id, changes);
    // Assigned again after copyWith, so the profile ends up with the normalised code either way.
    profile.countryCode = normalizeCountryCode(remote.countryCode);
    servers.push_back(std::move(profile));
  }
  ClientLibrary next = library;
  next.profiles.clear();
  for (const auto& profile : library.profiles) {
    if (profile.source != AwgProfileSource::subscription) next.profiles.push_back(profile);
  }
  // User profiles come first, then the manifest's servers in manifest order.
  next.profiles.insert(next.profiles.end(), servers.begin(), servers.end());
  const auto& selected = library.selectedProfileId;
  const bool keep = selected && std::any_of(next.profiles.begin(), next.profiles.end(),
                                            [&](const AwgClientProfile& p) { return p.id == *selected; });
  // If the selection is missing or no longer exists, it falls to the first manifest server, else
  // the first remaining profile, else nothing.
  if (!keep) {
    next.selectedProfileId = !servers.empty()            ? std::optional(servers.front().id)
                             : !next.profiles.empty() ? std::optional(next.profiles.front().id)
                                                      : std::nullopt;
  }
  // The session takes the manifest's status; all other fields follow manifestChanges.
  next.awg2Session = session.copyWith(manifest.status, manifestChanges(session, manifest, now));
  return next;
}

bool AppController::Impl::hasManagedProfiles() const {
  const auto& profiles = library().profiles;
  return std::any_of(profiles.begin(), profiles.end(),
                     [](const AwgClientProfile& p) { return p.source == AwgProfileSource::subscription; });
}

bool AppController::Impl::isPreparingSubscription() const {
  return library().awg2Session && library().awg2Session->isPreparing(hasManagedProfiles(), now());
}

std::optional<std::string> AppController::Impl::preparationMessage() const {
  const auto& session = library().awg2Session;
  if (!session || session->status != "active" || (session->expiresAt && *session->expiresAt <= now())) {
    return std::nullopt;
  }
  // An active session shows nothing when it is not preparing and its catalogCount is non-zero.
  // With catalogCount 0, the session's own message is shown even when it is not preparing.
  if (!isPreparingSubscription() && session->catalogCount != 0) return std::nullopt;
  std::string text = session->preparationMessage();
  // Example: preparation began 60 s ago, so the extra sentence is added.
  // updateSubscriptionMonitoring sets preparingSince when preparation starts and clears it when
  // preparation ends.
  if (preparingSince && now() - *preparingSince >= kLongPreparation) text += kLongerThanUsual;
  return text;
}

void AppController::Impl::receiveActivationCode(std::string code) {
  // A code already being activated is ignored. During restore, or while another subscription task
  // runs, the code is parked in pendingCode. A newer code overwrites an older one there, and
  // finishSubscriptionTask starts it later.
  if (activationCode == code) return;
  if (q->restoring_ || q->subscriptionTaskRunning_) {
    pendingCode = std::move(code);
    return;
  }
  // The returned task is not kept, because reportActivation shows the outcome itself.
  reportActivation(this, life.watch(), std::move(code));
}

Task<Done> AppController::Impl::reportActivation(Impl* self, Alive alive, std::string code) {
  ControllerResult result = co_await self->activateSubscription(std::move(code));
  // performActivation shows successes itself. This shows failures only, and only while the
  // controller still exists.
  if (!alive || result) co_return Done{};
  if (auto text = activationFailureText(result.error())) self->showMessage(*text, true);
  co_return Done{};
}

Task<ControllerResult> AppController::Impl::activateSubscription(std::string code) {
  // A second request for the code being activated shares the first request's task, so one code
  // produces one activate request.
  if (activationCode == code && activationFuture) return *activationFuture;
  // While a sync or another activation runs, wait for it and then start over. The generation
  // captured now lets a removal in between cancel the wait.
  if (q->subscriptionTaskRunning_) return waitThenActivate(this, life.watch(), std::move(code), generation);
  Pending<ControllerResult> completion;
  // The serial ensures only the latest activation clears activationCode and activationFuture. An
  // older activation finishing later leaves the newer one's entries alone.
  const std::uint64_t serial = ++activationSerial;
  activationCode = code;
  activationFuture = completion.task();
  Alive alive = life.watch();
  // Waiters on the shared task get the result before the entries are reset. The reset lets the
  // same code be activated again afterwards.
  performActivation(this, alive, std::move(code)).Then([this, alive, completion, serial](const ControllerResult& r) {
    completion.Complete(r);
    if (alive && activationSerial == serial) {
      activationCode.reset();
      activationFuture.reset();
    }
  });
  return completion.task();
}

Task<ControllerResult> AppController::Impl::waitThenActivate(Impl* self, Alive alive, std::string code,
                                                             std::uint64_t g) {
  // After the running task ends, this calls activateSubscription again, which waits once more if
  // yet another task has already taken the slot.
  if (self->taskCompleter) co_await self->taskCompleter->task();
  if (!alive || self->generation != g) co_return cancelled();
  co_return co_await self->activateSubscription(std::move(code));
}

// The session of the activation: the library's own when this code was activated in this
// generation and its session is still the one activation returned (a repeated activation after a
// failed manifest step sends no activate request); otherwise the service's answer.
Task<Awg2Result<Awg2DeviceSession>> AppController::Impl::activatedSession(Impl* self, Alive alive, std::string code,
                                                                          std::uint64_t g) {
  // current becomes false once the controller is gone or the subscription was removed, which
  // raises generation.
  auto current = [self, alive, g] { return alive && self->generation == g; };
  const auto& stored = self->library().awg2Session;
  // The stored session is reused only if it still has the token activation returned. A removed or
  // replaced session forces a fresh activate request.
  if (self->lastActivatedCode == code && self->lastActivatedGeneration == g && stored && self->lastActivatedSession &&
      stored->deviceToken == self->lastActivatedSession->deviceToken) {
    co_return *stored;
  }
  auto identity = co_await self->deviceIdentity.read();
  if (!current()) co_return cancelled();
  if (!identity) co_return std::unexpected(Awg2Failure(identity.error()));
  std::shared_ptr<Awg2ApiClient> api = self->api;
  // Progress shows the retry text only while this activation is still current. The same current
  // check is also handed to activate.
  auto onRetry = [self, current] {
    if (current()) self->setProgress(kRetrying);
  };
  auto result = co_await api->activate(code, identity->installationId, identity->deviceName, identity->appVersion,
                                       onRetry, current);
  if (!current()) co_return cancelled();
  if (!result) co_return std::unexpected(result.error());
  // Remembered only after a success that is still current, for the reuse check above.
  self->lastActivatedCode = code;
  self->lastActivatedSession = result->session;
  self->lastActivatedGeneration = g;
  co_return result->session;
}

Task<ControllerResult> AppController::Impl::performActivation(Impl* self, Alive alive, std::string code) {
  const std::uint64_t g = self->generation;
  auto current = [self, alive, g] { return alive && self->generation == g; };
  // Takes the single task slot. taskCompleter is what waiters await. subscriptionTaskRunning_
  // stops other syncs and parks incoming codes until finishSubscriptionTask runs.
  self->taskCompleter.emplace();
  self->q->subscriptionTaskRunning_ = true;
  // Keeps the import screen as home while a first subscription loads. Only success clears it, so a
  // failed activation leaves it set.
  if (self->library().profiles.empty() && !self->library().awg2Session) self->q->activatingFromEmpty_ = true;
  self->notify();
  self->setProgress(kConnecting);

  // Every failure path resets progress and frees the slot, unless the controller is gone.
  auto fail = [self, alive](Awg2Failure failure) -> ControllerResult {
    if (alive) {
      self->setProgress(self->preparationMessage());
      self->finishSubscriptionTask();
    }
    return std::unexpected(std::move(failure));
  };

  Awg2Result<Awg2DeviceSession> activated = co_await activatedSession(self, alive, code, g);
  // With the controller gone, this returns without touching the slot or the screen.
  if (!alive) co_return cancelled();
  if (!activated) co_return fail(activated.error());
  const Awg2DeviceSession session = *activated;

  // The session is saved before the manifest is fetched. A later manifest failure therefore leaves
  // the session stored, and a repeated code can reuse it.
  ClientLibrary withSession = self->library();
  withSession.awg2Session = session;
  ControllerResult saved = co_await self->save(std::move(withSession));
  // A removal during the save raises generation, so the result is a cancellation rather than work
  // on a removed subscription.
  if (!current()) co_return fail(Awg2ApiException("request_cancelled", 0));
  if (!saved) co_return fail(saved.error());

  self->setProgress(kLoadingServers);
  Awg2Result<int> fetched = co_await fetchActivationManifest(self, alive, session, g);
  if (!alive) co_return cancelled();
  // A transient manifest failure still counts as a successful activation that is preparing, and
  // monitoring fetches the servers later. Any other failure fails the activation.
  bool preparing = true;
  if (fetched) preparing = self->isPreparingSubscription();
  else if (!isTransientFailure(fetched.error())) co_return fail(fetched.error());

  // Also cancelled if another activation replaced the session during the fetch.
  if (!current() || !carriesToken(self->library(), session.deviceToken)) {
    co_return fail(Awg2ApiException("request_cancelled", 0));
  }
  self->q->activatingFromEmpty_ = false;
  self->notify();
  self->showMessage(preparing ? "Подписка добавлена. Серверы загружаются — список обновится автоматически."
                              : "Подписка добавлена");
  self->setProgress(self->preparationMessage());
  self->finishSubscriptionTask();
  co_return Done{};
}

Task<Awg2Result<int>> AppController::Impl::fetchActivationManifest(Impl* self, Alive alive, Awg2DeviceSession session,
                                                                   std::uint64_t g) {
  // The stored session is passed on once its token has been matched here. Transient retries are
  // off because performActivation handles transient failures itself.
  if (!alive || self->generation != g || !carriesToken(self->library(), session.deviceToken)) {
    return Task<Awg2Result<int>>::Ready(cancelled());
  }
  return fetchAndApplyManifest(self, alive, *self->library().awg2Session, false);
}

Task<Done> AppController::Impl::syncSubscription(bool showSuccess) {
  // Silent syncs come from the monitor timer. They are not shared, and they do nothing while a
  // task holds the slot.
  if (!showSuccess) return runSubscriptionSync(this, life.watch(), false);
  // Interactive refreshes share one task while one is pending, so two taps give one manifest
  // request and one message.
  if (syncFuture) return *syncFuture;
  Pending<Done> completion;
  const std::uint64_t serial = ++syncSerial;
  syncFuture = completion.task();
  std::optional<std::string> token;
  // The token is captured now, so the refresh is dropped if the subscription is removed or
  // replaced while it waits.
  if (library().awg2Session) token = library().awg2Session->deviceToken;
  Alive alive = life.watch();
  waitThenRefresh(this, alive, generation, token).Then([this, alive, completion, serial](const Done&) {
    if (alive && syncSerial == serial) syncFuture.reset();
    completion.Complete(Done{});
  });
  return completion.task();
}

Task<Done> AppController::Impl::waitThenRefresh(Impl* self, Alive alive, std::uint64_t g,
                                                std::optional<std::string> token) {
  // current also needs a token, so nothing runs when there was no session at call time.
  auto current = [&] { return alive && self->generation == g && token && carriesToken(self->library(), *token); };
  // Waits through each running task in turn. If the flag is set but there is no completer, it
  // gives up rather than spin.
  while (current() && self->q->subscriptionTaskRunning_) {
    if (!self->taskCompleter) co_return Done{};
    co_await self->taskCompleter->task();
  }
  if (current()) co_await runSubscriptionSync(self, alive, true);
  co_return Done{};
}

Task<Done> AppController::Impl::runSubscriptionSync(Impl* self, Alive alive, bool showSuccess) {
  // Does nothing without a session, or while another task holds the slot.
  if (!self->library().awg2Session || self->q->subscriptionTaskRunning_) co_return Done{};
  self->taskCompleter.emplace();
  self->q->subscriptionTaskRunning_ = true;
  self->notify();
  Awg2Result<int> applied = co_await fetchAndApplyManifest(self, alive, *self->library().awg2Session, showSuccess);
  if (!alive) co_return Done{};
  if (showSuccess) {
    // Interactive syncs report the number of servers applied; a manifest with one profile gives 1.
    // Cancellations stay silent through syncFailureText.
    if (applied) self->showMessage("Список серверов обновлён: " + std::to_string(*applied));
    else if (auto text = syncFailureText(applied.error())) self->showMessage(*text, true);
  }
  self->setProgress(self->preparationMessage());
  self->finishSubscriptionTask();
  co_return Done{};
}

Task<Awg2Result<int>> AppController::Impl::fetchAndApplyManifest(Impl* self, Alive alive, Awg2DeviceSession session,
                                                                 bool retryTransient) {
  const std::uint64_t g = self->generation;
  // The token check means a removal or a replacing activation stops the loop and ends in
  // cancelled().
  auto current = [&] { return alive && self->generation == g && carriesToken(self->library(), session.deviceToken); };
  std::shared_ptr<Awg2ApiClient> api = self->api;
  for (int attempt = 0; current();) {
    Awg2Result<Awg2Manifest> manifest = co_await api->manifest(session.deviceToken);
    if (!manifest) {
      // An unauthorized or inactive answer is written into the session while its profiles are
      // kept. The save's own result is ignored.
      if (auto status = recordedStatus(manifest.error()); status && current()) {
        ClientLibrary marked = self->library();
        marked.awg2Session = session.copyWith(*status);
        co_await self->save(std::move(marked));
      }
      // Only interactive syncs retry transient failures, at most twice, after 400 ms and then 800
      // ms (400 × (attempt + 1)). The third failure is returned.
      if (retryTransient && attempt < 2 && isTransientFailure(manifest.error())) {
        if (!current()) co_return cancelled();
        co_await SleepFor(self->clock, std::chrono::milliseconds(400 * (attempt + 1)));
        ++attempt;
        continue;
      }
      co_return std::unexpected(manifest.error());
    }
    // Every point where the task stops being current falls through to cancelled() below.
    if (!current()) break;
    auto next = libraryWithManifest(self->library(), session, *manifest, self->now());
    if (!next) co_return std::unexpected(next.error());
    ControllerResult saved = co_await self->save(std::move(*next));
    if (!saved) co_return std::unexpected(saved.error());
    // If the subscription went away during the save, the call reports a cancellation even though
    // the save succeeded.
    if (current()) co_return static_cast<int>(manifest->profiles.size());
    break;
  }
  co_return cancelled();
}

// Completes the slot first so waiters resume. Then, if the controller lives, it clears the running
// flag, replans monitoring and starts the newest parked code.
void AppController::Impl::finishSubscriptionTask() {
  if (taskCompleter) {
    // The completer is copied and the slot reset before Complete. If a resumed waiter opens a new
    // task, its completer is not wiped by the reset.
    Pending<Done> completer = *taskCompleter;
    taskCompleter.reset();
    completer.Complete(Done{});
  }
  if (!life.alive()) return;
  q->subscriptionTaskRunning_ = false;
  notify();
  updateSubscriptionMonitoring();
  if (auto code = std::exchange(pendingCode, std::nullopt)) reportActivation(this, life.watch(), *code);
}

void AppController::Impl::updateSubscriptionMonitoring() {
  auto stopTimer = [this] {
    if (monitorTimer) monitorTimer->Stop();
    monitorTimer.reset();
  };
  // Monitoring stops in the background, during restore, and when there is no session.
  if (!life.alive() || !q->inForeground_ || q->restoring_ || !library().awg2Session) {
    stopTimer();
    return;
  }
  const bool preparing = isPreparingSubscription();
  // Switching between preparing and not restarts the timer. Leaving preparation resets pollStep,
  // so the next preparation starts at the shortest gap.
  if (preparing != monitoredPreparing) {
    stopTimer();
    if (!preparing) pollStep = 0;
  }
  monitoredPreparing = preparing;
  if (preparing) {
    if (!preparingSince) preparingSince = now();
  } else {
    preparingSince.reset();
  }
  // A running task replans monitoring when it finishes, and an existing timer is left to fire.
  if (q->subscriptionTaskRunning_ || monitorTimer) return;
  std::chrono::seconds delay = kRegularPoll;
  if (preparing) {
    // Example: pollStep 1 with a hint of 5 waits max(3, 5) = 5 s. A hint of 100 is held at 30, and
    // a hint of 1 is raised to 2.
    const int step = kPreparationPollSeconds[std::clamp(pollStep, 0, 3)];
    const auto hint = std::clamp<std::int64_t>(library().awg2Session->retryAfterSeconds.value_or(0), 2, 30);
    delay = std::chrono::seconds(std::max<std::int64_t>(step, hint));
  }
  Alive alive = life.watch();
  // The timer is cleared before the sync so that the sync's finish can plan the next one.
  // preparing, captured when the timer was planned, decides whether pollStep advances.
  monitorTimer = clock.Start(delay, [this, alive, preparing] {
    if (!alive) return;
    monitorTimer.reset();
    if (preparing) ++pollStep;
    syncSubscription(false);
  });
}

}  // namespace ostrevane::app
