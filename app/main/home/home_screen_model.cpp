/*
 * Drives the home screen: start() reads the tunnel status, the network context and the stored
 * probe cache once. It then loads the locations with up to three attempts, and only after that
 * begins a self-rescheduling status poll. Connect and disconnect advance operationGeneration_ and
 * set operationRunning_. Any poll or older operation that resumes after such a step finds its
 * generation stale and drops its result. Every state change ends in publish(), which clamps
 * selectedIndex_, rebuilds the group rows and emits changed(). A lifetime_ watch taken before each
 * wait keeps coroutines from touching the model once dispose() has run.
 */
#include "app/main/home/home_screen_model.h"

#include <algorithm>

#include "app/main/home/home_presentation.h"
#include "app/session/subscription_presentation.h"
#include "app/support/qt_text.h"
#include "ostrevane/build_settings.h"

namespace ostrevane::app {

namespace {

// Texts shown on the card while the model's own connect, switch or disconnect runs; the last one
// replaces the card when saving the profile or connecting fails.
constexpr char kPreparing[] = "Готовим защищенный канал";
constexpr char kSwitching[] = "Переключаем локацию";
constexpr char kDisconnecting[] = "Отключаем защищенный маршрут";
constexpr char kConnectFailed[] = "Не удалось сохранить профиль или подключить VPN";

// Builds a fresh snapshot with only a stage and a text, so counters and diagnostics from the
// previous snapshot_ are not kept.
VpnConnectionSnapshot ownSnapshot(VpnConnectionStage stage, std::string detail) {
  VpnConnectionSnapshot snapshot;
  snapshot.stage = stage;
  snapshot.detail = std::move(detail);
  return snapshot;
}

}  // namespace

HomeScreenModel::HomeScreenModel(NativeChannels& channels, AppClock& clock, const ClientRuntimeRegistry& registry,
                                 LocalVpnServersGateway& servers, HomeScreenActions actions, ClipboardPort& clipboard,
                                 QObject* parent)
    : QObject(parent),
      channels_(channels),
      clock_(clock),
      registry_(registry),
      servers_(servers),
      actions_(std::move(actions)),
      vpn_(std::make_shared<NativeVpnController>(channels, clock, registry)),
      ping_(std::make_shared<NativePingController>(channels, clock)),
      sheet_(clipboard) {}

// Destruction goes through dispose(), which returns at once if it already ran, so timers stop and
// pending waits are completed before the members go away.
HomeScreenModel::~HomeScreenModel() { dispose(); }

// The clock counts microseconds; notices and row building read the time through this, so a fake
// clock controls them.
Instant HomeScreenModel::now() const { return Instant(std::chrono::microseconds(clock_.NowMicros())); }

void HomeScreenModel::start() {
  // A second call, or a call after dispose(), does nothing, so the start-up sequence and its timer
  // run once.
  if (started_ || !lifetime_.alive()) return;
  started_ = true;
  auto watch = lifetime_.watch();
  // Polling starts only when the whole start-up, location retries included, has ended, so no poll
  // races the first status read.
  initializeHome().Then([this, watch](const Done&) {
    if (watch) startStatusMonitoring();
  });
  updateSubscriptionNoticeMonitoring();
  // Publishes at once so the view shows the default state before any asynchronous answer arrives.
  publish();
}

void HomeScreenModel::dispose() {
  if (!lifetime_.alive()) return;
  // Advancing both generations makes every operation and batch that resumes later treat its result
  // as stale.
  operationGeneration_.Next();
  pingGeneration_.Next();
  // Wakes the running batch's cancel wait, and the next line asks the native side to cancel the
  // same request id.
  if (pingCancel_) pingCancel_->Complete(Done{});
  if (pingRequestId_) ping_->cancel(*pingRequestId_);
  // An open removal question resolves as dismissed (nullopt), so the code waiting on it can
  // finish.
  if (dialog_) dialog_->Complete(std::nullopt);
  stopStatusMonitoring();
  if (noticeTimer_) noticeTimer_->Stop();
  noticeTimer_.reset();
  // Only from here do alive() and every watch report false.
  lifetime_.Dispose();
}

// ---- start-up and polling ----

Task<Done> HomeScreenModel::initializeHome() {
  auto watch = lifetime_.watch();
  auto vpn = vpn_;
  const VpnResult<VpnConnectionSnapshot> status = co_await vpn->status();
  // Each check after a wait ends the start-up quietly if the screen was disposed meanwhile.
  if (!watch) co_return Done{};
  // A failed first read is taken as "disconnected": the stored locations still load, and the
  // first poll shows the real state.
  const PhysicalNetworkContext context = co_await vpn->physicalNetworkContext();
  if (!watch) co_return Done{};
  adoptNetworkContext(context);
  // The cache is read after the network context is adopted, as in pollOnce, where the first known
  // network triggers the same read.
  co_await readProbeCache();
  if (!watch) co_return Done{};
  VpnConnectionSnapshot snapshot = status ? *status : VpnConnectionSnapshot::disconnectedSnapshot();
  // An error that belongs to a profile other than the selected one is not shown; the card starts
  // as disconnected instead.
  if (isForeignError(snapshot, selectedLocationId())) snapshot = VpnConnectionSnapshot::disconnectedSnapshot();
  snapshot_ = std::move(snapshot);
  // The locations already held are ranked with the cached probes before the first list load, so
  // the list is not empty while it loads.
  replaceLocations(prepareLocations(locations_, networkTransport_));
  publish();
  // Three loads at most: the first shows the loading state, the last reports a failure, and waits
  // of 2 s and then 4 s lie between them. Two failures and a success load at 0 s, 2 s and 6 s.
  for (int attempt = 0; attempt < 3; ++attempt) {
    const bool loaded = co_await loadLocations(attempt == 0, attempt == 2);
    if (!watch || loaded) break;
    if (attempt < 2) co_await SleepFor(clock_, std::chrono::seconds(attempt == 0 ? 2 : 4));
    if (!watch) break;
  }
  co_return Done{};
}

void HomeScreenModel::startStatusMonitoring() {
  // No timer is started after disposal, in the background, or when one already runs.
  if (!lifetime_.alive() || !inForeground_ || statusTimer_) return;
  scheduleStatusTick();
}

void HomeScreenModel::scheduleStatusTick() {
  auto watch = lifetime_.watch();
  // Each tick schedules the next before it polls, so a slow poll does not delay the timer;
  // refreshVpnStatus, not the timer, keeps polls from overlapping.
  statusTimer_ = clock_.Start(kPollInterval, [this, watch] {
    // stopStatusMonitoring() clears statusTimer_, so a tick firing after a stop neither
    // reschedules nor polls.
    if (!watch || !statusTimer_) return;
    scheduleStatusTick();
    refreshVpnStatus();
  });
}

void HomeScreenModel::stopStatusMonitoring() {
  if (statusTimer_) statusTimer_->Stop();
  statusTimer_.reset();
}

Task<Done> HomeScreenModel::refreshVpnStatus() {
  // Skipped while a latency batch, an own connect or disconnect, or the previous poll runs; the
  // returned task is then already finished.
  if (!lifetime_.alive() || pinging_ || operationRunning_ || statusPolling_) return Task<Done>::Ready(Done{});
  statusPolling_ = true;
  auto watch = lifetime_.watch();
  Pending<Done> finished;
  // The generation is taken now, so a connect or disconnect that starts while this poll waits
  // makes its answer stale.
  pollOnce(operationGeneration_.current()).Then([this, watch, finished](const Done&) {
    // The flag is cleared only while the screen lives, but finished always completes, so anyone
    // waiting on the task does not hang.
    if (watch) statusPolling_ = false;
    finished.Complete(Done{});
  });
  return finished.task();
}

Task<Done> HomeScreenModel::pollOnce(std::uint64_t generation) {
  auto watch = lifetime_.watch();
  auto vpn = vpn_;
  // A poll that fails or outlives its limit is simply dropped; the next tick tries again.
  const auto status = co_await WithDeadline(vpn->status(), kPollDeadline, clock_);
  // Both the deadline result and the native result must hold a value; otherwise the poll changes
  // nothing and the next tick tries again.
  if (!watch || !status || !*status) co_return Done{};
  const PhysicalNetworkContext context = co_await vpn->physicalNetworkContext();
  if (!watch || !operationGeneration_.IsCurrent(generation) || pinging_ || operationRunning_) co_return Done{};
  // The first known network after an unknown start is adopted, and its probe cache is loaded
  // before the snapshot is applied.
  if (networkIdentity_.empty() && context.isKnown()) {
    adoptNetworkContext(context);
    co_await readProbeCache();
    if (!watch || !operationGeneration_.IsCurrent(generation) || pinging_) co_return Done{};
  }
  const VpnConnectionSnapshot& fresh = **status;
  // A foreign error leaves the card as it is, while the network context and ranking below still
  // update.
  if (!isForeignError(fresh, selectedLocationId())) snapshot_ = fresh;
  adoptNetworkContext(context);
  replaceLocations(prepareLocations(locations_, networkTransport_));
  const bool live = isUpStage(fresh.stage) || isTransitionalStage(fresh.stage);
  // While the tunnel is up or in transition, the selection follows the profile it requests: a
  // preparing tunnel for p1 selects p1 even while p0 is stored.
  if (fresh.requestedProfileId && live) {
    auto it = std::find_if(locations_.begin(), locations_.end(),
                           [&](const LocationModel& l) { return l.profileId == *fresh.requestedProfileId; });
    if (it != locations_.end()) selectedIndex_ = static_cast<std::size_t>(it - locations_.begin());
  }
  publish();
  // The stored selection follows the profile the tunnel really runs.
  if (isUpStage(fresh.stage) && fresh.requestedProfileId && !locations_.empty() &&
      registry_.library().selectedProfileId != fresh.requestedProfileId &&
      locations_[selectedIndex_].profileId == *fresh.requestedProfileId) {
    co_await persistSelectedLocation(locations_[selectedIndex_]);
  }
  co_return Done{};
}

bool HomeScreenModel::isForeignError(const VpnConnectionSnapshot& snapshot,
                                     const std::optional<std::string>& profileId) const {
  // True only for an error stage tagged with a non-empty profile id that differs from a known
  // selection; an untagged error, or no selection, counts as the current location's own.
  return snapshot.stage == VpnConnectionStage::error && snapshot.requestedProfileId &&
         !snapshot.requestedProfileId->empty() && profileId && *profileId != *snapshot.requestedProfileId;
}

std::optional<std::string> HomeScreenModel::selectedLocationId() const {
  // With no locations loaded, the library's stored selection is used.
  if (locations_.empty()) return registry_.library().selectedProfileId;
  return locations_[std::min(selectedIndex_, locations_.size() - 1)].profileId;
}

// ---- connection control ----

void HomeScreenModel::toggleProtection() { toggle(); }

Task<Done> HomeScreenModel::toggle() {
  // Taps are ignored during a batch, an own operation or a running disconnect, so repeated taps
  // start no second native call.
  if (!lifetime_.alive() || pinging_ || operationRunning_ || snapshot_.stage == VpnConnectionStage::disconnecting) {
    co_return Done{};
  }
  // A tunnel that is up or still in transition, even one started elsewhere, is disconnected by the
  // tap.
  if (isUpStage(snapshot_.stage) || isTransitionalStage(snapshot_.stage)) {
    co_await disconnectTunnel();
    co_return Done{};
  }
  if (locations_.empty()) {
    snapshot_ = VpnConnectionSnapshot::localError("Нет активных серверов");
  } else if (const LocationModel location = locations_[selectedIndex_]; location.isAvailable) {
    Task<Done> connecting = connectLocation(location, kPreparing);
    co_await connecting;
    co_return Done{};
  } else {
    snapshot_ = VpnConnectionSnapshot::localError("На выбранном сервере идут технические работы");
  }
  // Only the two local error paths reach here; connect and disconnect publish on their own.
  publish();
  co_return Done{};
}

Task<Done> HomeScreenModel::disconnectTunnel() {
  auto watch = lifetime_.watch();
  auto vpn = vpn_;
  // A new generation makes polls and older operations stale, and operationRunning_ pauses polling
  // until this ends.
  const std::uint64_t generation = operationGeneration_.Next();
  operationRunning_ = true;
  snapshot_ = ownSnapshot(VpnConnectionStage::disconnecting, kDisconnecting);
  publish();
  const auto result = co_await vpn->disconnect();
  // If a newer operation or dispose() came first, this returns without clearing operationRunning_,
  // leaving that to the newer operation.
  if (!watch || !operationGeneration_.IsCurrent(generation)) co_return Done{};
  // A failed call leaves the card as it is; the next poll shows the real state.
  if (result) snapshot_ = *result;
  operationRunning_ = false;
  publish();
  co_return Done{};
}

Task<Done> HomeScreenModel::connectLocation(LocationModel location, std::string statusText) {
  auto watch = lifetime_.watch();
  auto vpn = vpn_;
  const std::uint64_t generation = operationGeneration_.Next();
  operationRunning_ = true;
  snapshot_ = ownSnapshot(VpnConnectionStage::preparing, std::move(statusText));
  publish();
  // The selection is stored first; if storing fails, no connect is sent and the card shows
  // kConnectFailed.
  const bool saved = co_await persistSelectedLocation(location);
  if (!watch || !operationGeneration_.IsCurrent(generation)) co_return Done{};
  std::optional<VpnResult<VpnConnectionSnapshot>> result;
  if (saved) {
    result = co_await vpn->connect(location);
    if (!watch || !operationGeneration_.IsCurrent(generation)) co_return Done{};
  }
  // result stays empty when the save failed, so that case also takes the error branch.
  if (result && *result) {
    snapshot_ = **result;
    // Restarts polling if it was not running; the call is ignored when the timer already exists.
    startStatusMonitoring();
  } else {
    snapshot_ = VpnConnectionSnapshot::localError(kConnectFailed);
  }
  operationRunning_ = false;
  publish();
  co_return Done{};
}

void HomeScreenModel::selectLocation(const QString& profileId) {
  // An id not among the locations is ignored.
  const std::string id = profileId.toStdString();
  auto it = std::find_if(locations_.begin(), locations_.end(), [&](const LocationModel& l) { return l.profileId == id; });
  if (it != locations_.end()) selectIndex(static_cast<std::size_t>(it - locations_.begin()));
}

void HomeScreenModel::selectIndex(std::size_t index) {
  // Ignored during a transition or a batch, for an index out of range, and for the location
  // already selected.
  if (!lifetime_.alive() || isTransitionalStage(snapshot_.stage) || pinging_ || index >= locations_.size() ||
      index == selectedIndex_) {
    return;
  }
  selectedIndex_ = index;
  const LocationModel location = locations_[index];
  // An error tagged for some other profile is cleared, so it is not carried over to the new
  // choice.
  if (isForeignError(snapshot_, location.profileId)) snapshot_ = VpnConnectionSnapshot::disconnectedSnapshot();
  publish();
  // While connected, choosing an available location switches the tunnel; otherwise the choice is
  // only stored.
  if (isUpStage(snapshot_.stage) && location.isAvailable) {
    connectLocation(location, kSwitching);
  } else {
    saveLocationSelection(location);
  }
}

Task<Done> HomeScreenModel::saveLocationSelection(LocationModel location) {
  auto watch = lifetime_.watch();
  const bool saved = co_await persistSelectedLocation(std::move(location));
  // A failed save keeps the new selection on screen and only reports it with a snack bar.
  if (watch && !saved) emit snackRequested(QStringLiteral("Не удалось сохранить выбранную локацию"));
  co_return Done{};
}

Task<bool> HomeScreenModel::persistSelectedLocation(LocationModel location) {
  // A profile unknown to the registry, or no selectProfile action, counts as saved, so a connect
  // still goes ahead.
  if (!registry_.profileById(location.profileId) || !actions_.selectProfile) return Task<bool>::Ready(true);
  return actions_.selectProfile(location.profileId);
}

// ---- host inputs ----

void HomeScreenModel::setRevision(qint64 revision) {
  // Only a real revision change reloads the locations, and only after start(); notice monitoring
  // is re-evaluated on every call.
  const bool changedRevision = revision != revision_;
  revision_ = revision;
  updateSubscriptionNoticeMonitoring();
  if (changedRevision && started_ && lifetime_.alive()) loadLocations(false, false);
  publish();
}

void HomeScreenModel::setForeground(bool foreground) {
  // Repeating the current state, or any call after disposal, does nothing.
  if (foreground == inForeground_ || !lifetime_.alive()) return;
  if (foreground) {
    resume();
    return;
  }
  inForeground_ = false;
  stopStatusMonitoring();
  updateSubscriptionNoticeMonitoring();
  publish();
}

void HomeScreenModel::resume() {
  if (!lifetime_.alive()) return;
  inForeground_ = true;
  publish();
  updateSubscriptionNoticeMonitoring();
  startStatusMonitoring();
  // Reads the status at once instead of waiting up to a second for the first tick.
  refreshVpnStatus();
}

void HomeScreenModel::setProgressText(const QString& text) {
  // An equal text causes no publish and no changed() signal.
  if (text == progress_) return;
  progress_ = text;
  publish();
}

// ---- what the views read ----

QString HomeScreenModel::heroTitle() const { return toQString(heroTextsFor(snapshot_).title); }
// A missing detail becomes an empty string; heroHasDetail lets QML tell that apart from an empty
// detail.
QString HomeScreenModel::heroDetail() const { return toQString(heroTextsFor(snapshot_).detail.value_or("")); }
bool HomeScreenModel::heroHasDetail() const { return heroTextsFor(snapshot_).detail.has_value(); }
QString HomeScreenModel::statusLabel() const { return toQString(heroTextsFor(snapshot_).statusLabel); }
QString HomeScreenModel::routeLabel() const { return toQString(heroTextsFor(snapshot_).routeLabel); }
bool HomeScreenModel::offersErrorDetails() const { return heroTextsFor(snapshot_).offersErrorDetails; }

bool HomeScreenModel::allowBusyTap() const {
  // A tap while busy is offered only for a transition the model did not start itself and outside a
  // batch.
  return isTransitionalStage(snapshot_.stage) && !operationRunning_ && !pinging_;
}

QString HomeScreenModel::locationTitle() const {
  // With no locations the placeholder's name is shown instead of indexing an empty list.
  return toQString(locations_.empty() ? LocationModel::placeholder().countryName : locations_[selectedIndex_].countryName);
}

QString HomeScreenModel::locationCountryCode() const {
  return toQString(locations_.empty() ? LocationModel::placeholder().countryCode : locations_[selectedIndex_].countryCode);
}

QString HomeScreenModel::trafficText() const {
  return toQString("↓ " + formatTrafficBytes(snapshot_.rxBytes) + "   ↑ " + formatTrafficBytes(snapshot_.txBytes));
}

bool HomeScreenModel::trafficShown() const { return isUpStage(snapshot_.stage); }

bool HomeScreenModel::pingEnabled() const { return !isTransitionalStage(snapshot_.stage) && !operationRunning_; }

bool HomeScreenModel::noticeShown() const {
  // Each notice getter recomputes the notice from the session and the current time, so it can
  // change between two publishes.
  return SubscriptionNoticePresentation::forSession(registry_.library().awg2Session, now()).has_value();
}

bool HomeScreenModel::noticeExpired() const {
  auto notice = SubscriptionNoticePresentation::forSession(registry_.library().awg2Session, now());
  return notice && notice->kind == SubscriptionNoticeKind::expired;
}

QString HomeScreenModel::noticeTitle() const {
  auto notice = SubscriptionNoticePresentation::forSession(registry_.library().awg2Session, now());
  return notice ? toQString(notice->title) : QString();
}

QString HomeScreenModel::noticeDetail() const {
  auto notice = SubscriptionNoticePresentation::forSession(registry_.library().awg2Session, now());
  return notice && notice->detail ? toQString(*notice->detail) : QString();
}

QString HomeScreenModel::serviceHost() const { return toQString(std::string(build::kServiceHost)); }

void HomeScreenModel::publish() {
  // Clamps the selection after the list shrinks: index 2 with two locations left becomes 1, and an
  // empty list gives 0.
  if (!locations_.empty()) selectedIndex_ = std::min(selectedIndex_, locations_.size() - 1);
  else selectedIndex_ = 0;
  const auto groups = groupLocationsBySubscription(registry_.library(), locations_);
  // The rows are rebuilt on every publish; removal is offered only when no batch, own operation or
  // other removal runs.
  groups_.setRows(buildHomeRows({.groups = &groups,
                                 .selectedProfileId = locations_.empty() ? std::nullopt
                                                                         : std::optional(locations_[selectedIndex_].profileId),
                                 .pingBusy = pinging_,
                                 .removalAllowed = !pinging_ && !operationRunning_ && !removingGroupId_,
                                 .removingGroupId = removingGroupId_,
                                 .collapsed = &collapsedGroups_,
                                 .now = now()}));
  emit changed();
}

// ---- diagnostics and the account page ----

void HomeScreenModel::showDiagnostics() {
  // The sheet takes the diagnostics of the current snapshot at the moment it opens.
  sheet_.show(snapshot_.diagnostics);
  emit diagnosticsRequested();
}

void HomeScreenModel::openAccount() { openAccountPage(); }

Task<Done> HomeScreenModel::openAccountPage() {
  auto watch = lifetime_.watch();
  // The native side opens the page; if it fails, a snack bar shows the account page text instead.
  Task<ChannelReply> call = channels_.Invoke("ostrevane/links", "openAccount", nullptr);
  const ChannelReply reply = co_await call;
  if (watch && !reply.ok()) {
    emit snackRequested(toQString("Не удалось открыть браузер. Личный кабинет: " + accountPageText()));
  }
  co_return Done{};
}

}  // namespace ostrevane::app
