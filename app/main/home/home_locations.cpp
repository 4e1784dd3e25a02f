// The locations half of the home screen: loading and merging the list, the latency batch, the
// stored probe cache, the refresh button, group removal and the renewal-notice timer.

#include <algorithm>
#include <set>

#include "app/main/home/home_presentation.h"
#include "app/main/home/home_screen_model.h"
#include "app/main/home/location_probes.h"

namespace ostrevane::app {

namespace {

// The batch's reply, or none when the screen cancelled the wait first.
Task<std::optional<Json>> replyOrCancel(Task<std::optional<Json>> reply, Pending<Done> cancel) {
  // The reply and the cancel both complete the one pending value, so the returned task resolves on
  // whichever fires first; a cancel yields nullopt.
  Pending<std::optional<Json>> first;
  reply.Then([first](const std::optional<Json>& r) { first.Complete(r); });
  cancel.task().Then([first](const Done&) { first.Complete(std::nullopt); });
  return first.task();
}

const LocationModel* findLocation(const std::vector<LocationModel>& list, const std::string& profileId) {
  auto it = std::find_if(list.begin(), list.end(), [&](const LocationModel& l) { return l.profileId == profileId; });
  // The pointer points into the list and is valid only until that list is next replaced.
  return it == list.end() ? nullptr : &*it;
}

}  // namespace

Task<bool> HomeScreenModel::loadLocations(bool showLoading, bool showErrorOnFailure) {
  (void)showErrorOnFailure;  // the gateway's fetch cannot fail: a missing fingerprint is no error
  auto watch = lifetime_.watch();
  // The generation and revision captured here decide later whether this fetch may still be
  // applied: a newer load or a revision change meanwhile discards it.
  const std::uint64_t generation = loadGeneration_.Next();
  const qint64 revision = revision_;
  if (showLoading) {
    // Only the load that last turned the spinner on turns it off, so an older load finishing first
    // leaves it showing.
    loadingToken_ = generation;
    loadingLocations_ = true;
    publish();
  }
  std::vector<LocationModel> fetched = co_await servers_.fetchLocations();
  if (!watch) co_return false;
  const bool applied = loadGeneration_.IsCurrent(generation) && revision_ == revision;
  if (applied) replaceLocations(prepareLocations(std::move(fetched), networkTransport_));
  if (showLoading && loadingToken_ == generation) loadingLocations_ = false;
  publish();
  co_return applied;
}

std::vector<LocationModel> HomeScreenModel::prepareLocations(std::vector<LocationModel> list, NetworkTransportKind kind) {
  return rankAndRecommend(mergeKnownProbes(locations_, std::move(list), probeCache_, kind, networkKnown_));
}

std::vector<LocationModel> HomeScreenModel::rankAndRecommend(std::vector<LocationModel> list) const {
  return rankLocationsByPingAndLoad(list, now());
}

void HomeScreenModel::replaceLocations(std::vector<LocationModel> list, std::optional<std::string> selectedId) {
  if (!selectedId) {
    if (locations_.empty()) {
      // With nothing shown yet, the profile from the last status is kept, or else the library's
      // selected profile. Otherwise the selected row's id is kept, with the index clamped: index 5
      // in a 3-row list takes row 2.
      selectedId = snapshot_.requestedProfileId ? snapshot_.requestedProfileId : registry_.library().selectedProfileId;
    } else {
      selectedId = locations_[std::min(selectedIndex_, locations_.size() - 1)].profileId;
    }
  }
  locations_ = std::move(list);
  // The selection follows the profile id into the new order; when that id is absent, the first row
  // is selected.
  selectedIndex_ = 0;
  for (std::size_t i = 0; selectedId && i < locations_.size(); ++i) {
    if (locations_[i].profileId == *selectedId) {
      selectedIndex_ = i;
      break;
    }
  }
}

bool HomeScreenModel::adoptNetworkContext(const PhysicalNetworkContext& context) {
  networkKnown_ = context.isKnown();
  // An unknown context only marks the network unknown and leaves identity, transport and cache as
  // they were.
  if (!networkKnown_) return false;
  // The first known context, with no identity stored yet, counts as no change and clears nothing.
  const bool changed = !networkIdentity_.empty() &&
                       (networkIdentity_ != context.identity || networkTransport_ != context.transport);
  if (changed) {
    probeCache_.clear();
    locations_ = withoutProbes(locations_);
  }
  networkIdentity_ = context.identity;
  networkTransport_ = context.transport;
  return changed;
}

// ---- the latency batch ----

void HomeScreenModel::refreshPing() { runPingBatch(); }

Task<Done> HomeScreenModel::runPingBatch() {
  // No batch starts while one runs, while the connection is in a transitional stage, during
  // another operation or with an empty list.
  if (!lifetime_.alive() || pinging_ || isTransitionalStage(snapshot_.stage) || operationRunning_ || locations_.empty()) {
    co_return Done{};
  }
  auto watch = lifetime_.watch();
  const std::uint64_t generation = pingGeneration_.Next();
  const std::string selected = locations_[selectedIndex_].profileId;
  Pending<Done> cancel;
  pingCancel_ = cancel;
  // The owner tag lets only this batch clear the cancel handle and request id, not ones set by a
  // later batch.
  pingCancelOwner_ = generation;
  pinging_ = true;
  publish();
  if (actions_.silentSubscriptionSync) actions_.silentSubscriptionSync();
  co_await measure(generation, cancel);
  if (!watch) co_return Done{};
  if (pingCancelOwner_ == generation) {
    pingCancel_.reset();
    pingRequestId_.reset();
  }
  if (!pingGeneration_.IsCurrent(generation)) co_return Done{};
  pinging_ = false;
  std::vector<LocationModel> settled = locations_;
  for (auto& l : settled) {
    // Rows still checking, for example after a cancel or an unknown network, settle as unknown for
    // the current transport.
    if (l.probeState == PingProbeState::checking) l = locationWithProbe(l, unknownProbe(networkTransport_), networkKnown_);
  }
  // The first call keeps the selection while the settled rows go in; the second ranks them again
  // with the same selection.
  replaceLocations(std::move(settled), selected);
  replaceLocations(rankAndRecommend(locations_), selected);
  publish();
  co_return Done{};
}

// One batch from the first network read to the cache write. More targets than the native host
// takes at once go out as consecutive batches under the same generation, each with its own
// request id; cancelling ends the wait for all of them.
Task<Done> HomeScreenModel::measure(std::uint64_t generation, Pending<Done> cancel) {
  auto watch = lifetime_.watch();
  auto ping = ping_;
  auto stale = [&] { return !watch || !pingGeneration_.IsCurrent(generation); };
  const PhysicalNetworkContext context = co_await readPingContext();
  if (stale()) co_return Done{};
  adoptNetworkContext(context);
  // Re-merging right after adopting the context swaps in the cached probes for this network, or
  // none after a change.
  replaceLocations(prepareLocations(locations_, networkTransport_));
  publish();
  if (!context.isKnown()) {
    emit snackRequested(QStringLiteral("Не удалось определить сеть. Повторите Пинг"));
    co_return Done{};
  }
  std::vector<LocationModel> targets;
  for (const auto& l : locations_) {
    // Only available rows whose usesAwgTransport holds are measured; the others keep their probe
    // state.
    if (l.usesAwgTransport() && l.isAvailable) targets.push_back(l);
  }
  if (targets.empty()) co_return Done{};
  std::map<std::string, PingProbeResult> checking;
  for (const auto& t : targets) {
    // Each target's old cached result is dropped, so a batch that produces none leaves no stale
    // value.
    probeCache_[context.transport].erase(t.profileId);
    checking[t.profileId] = PingProbeResult{.state = PingProbeState::checking, .network = context.transport};
  }
  setLocationProbes(checking);
  publish();
  std::vector<std::pair<PingBatchRequest, std::optional<Json>>> replies;
  // E.g. 25 targets with a limit of 10 go out as rows 0-10, 10-20 and 20-25; a cancel stops
  // further chunks from starting.
  for (std::size_t from = 0; from < targets.size() && !cancel.done(); from += kMaxBatchProfiles) {
    const std::size_t to = std::min(targets.size(), from + kMaxBatchProfiles);
    PingBatchRequest request{NativeVpnController::newRequestId(clock_), context, now(),
                             std::vector<LocationModel>(targets.begin() + from, targets.begin() + to)};
    pingRequestId_ = request.requestId;
    std::optional<Json> reply = co_await replyOrCancel(ping->probeLocations(request), cancel);
    if (stale()) co_return Done{};
    replies.emplace_back(std::move(request), std::move(reply));
  }
  const PhysicalNetworkContext after = co_await readPingContext();
  if (stale()) co_return Done{};
  // Results count only if the network read after the batch matches the one read before it;
  // otherwise every target gets the unknown probe and nothing is cached.
  const bool unchanged = after.isKnown() && after.identity == context.identity && after.transport == context.transport;
  std::map<std::string, PingProbeResult> results;
  if (unchanged) {
    for (const auto& [request, reply] : replies) {
      if (reply) results.merge(request.resultsFrom(*reply, now()));
    }
  }
  adoptNetworkContext(after);
  std::map<std::string, PingProbeResult> outcome;
  for (const auto& t : targets) {
    const LocationModel* current = findLocation(locations_, t.profileId);
    // Gone meanwhile, or its configuration changed during the batch: the answer is not its own.
    if (current == nullptr || current->probeConfigurationIdentity() != t.probeConfigurationIdentity()) continue;
    auto found = results.find(t.profileId);
    // A target missing from every reply is set to unknown rather than left checking.
    outcome[t.profileId] = found != results.end() ? found->second : unknownProbe(networkTransport_);
  }
  setLocationProbes(outcome);
  if (unchanged) {
    for (const auto& [id, result] : outcome) rememberProbe(id, result);
  }
  publish();
  // The cache is written only for results measured on one unchanged network.
  if (unchanged) co_await writeProbeCache();
  co_return Done{};
}

Task<PhysicalNetworkContext> HomeScreenModel::readPingContext() {
  auto watch = lifetime_.watch();
  auto vpn = vpn_;
  // Up to three tries, each under kContextTryDeadline, with 100 ms between them; a timed-out or
  // unknown reading counts as a failed try.
  for (int attempt = 0; attempt < 3; ++attempt) {
    const auto context = co_await WithDeadline(vpn->physicalNetworkContext(), kContextTryDeadline, clock_);
    if (!watch) co_return PhysicalNetworkContext::unknownContext();
    if (context && context->isKnown()) co_return *context;
    if (attempt < 2) {
      co_await SleepFor(clock_, std::chrono::milliseconds(100));
      // A mode change during the batch may have destroyed the screen meanwhile.
      if (!watch) co_return PhysicalNetworkContext::unknownContext();
    }
  }
  co_return PhysicalNetworkContext::unknownContext();
}

void HomeScreenModel::setLocationProbes(const std::map<std::string, PingProbeResult>& results) {
  if (results.empty()) return;
  std::vector<LocationModel> list = locations_;
  for (auto& l : list) {
    auto found = results.find(l.profileId);
    if (found != results.end()) l = locationWithProbe(l, found->second, networkKnown_);
  }
  replaceLocations(rankAndRecommend(std::move(list)));
}

void HomeScreenModel::rememberProbe(const std::string& profileId, const PingProbeResult& result) {
  // Only definite reachable or unreachable results are cached, keyed by network transport and then
  // profile id; checking and unknown are not.
  if (result.state != PingProbeState::reachable && result.state != PingProbeState::unreachable) return;
  const LocationModel* location = findLocation(locations_, profileId);
  if (location != nullptr) probeCache_[result.network][profileId] = result.forLocation(*location);
}

Task<Done> HomeScreenModel::readProbeCache() {
  auto watch = lifetime_.watch();
  auto vpn = vpn_;
  const std::uint64_t generation = pingGeneration_.current();
  const std::string text = co_await vpn->readPingCache();
  // A stored reading is ignored once a batch has started or is running, so it cannot overwrite
  // fresher results.
  if (!watch || !pingGeneration_.IsCurrent(generation) || pinging_) co_return Done{};
  applyProbeCacheReading(probeCache_, decodeProbeCache(text, networkIdentity_));
  co_return Done{};
}

Task<Done> HomeScreenModel::writeProbeCache() {
  auto vpn = vpn_;
  co_await vpn->writePingCache(encodeProbeCache(probeCache_, networkIdentity_));
  co_return Done{};
}

// ---- the refresh button and group removal ----

void HomeScreenModel::refreshServers() { refreshServerList(); }

Task<Done> HomeScreenModel::refreshServerList() {
  if (!lifetime_.alive() || refreshingServers_) co_return Done{};
  auto watch = lifetime_.watch();
  refreshingServers_ = true;
  publish();
  bool synced = true;
  // Without a refreshSubscription action the list reloads directly; a failed sync skips the
  // reload.
  if (actions_.refreshSubscription) synced = co_await actions_.refreshSubscription();
  if (!watch) co_return Done{};
  if (synced) {
    co_await loadLocations(false, true);
    if (!watch) co_return Done{};
  }
  refreshingServers_ = false;
  publish();
  co_return Done{};
}

void HomeScreenModel::toggleGroup(const QString& groupId) {
  const std::string id = groupId.toStdString();
  // A group that is being removed cannot be collapsed or expanded.
  if (removingGroupId_ == id) return;
  auto it = std::find(collapsedGroups_.begin(), collapsedGroups_.end(), id);
  if (it == collapsedGroups_.end()) collapsedGroups_.push_back(id);
  else collapsedGroups_.erase(it);
  publish();
}

void HomeScreenModel::removeGroup(const QString& groupId) {
  // Only one removal runs at a time, and none during a batch or another operation; the group must
  // also be removable in the current grouping.
  if (!lifetime_.alive() || removingGroupId_ || pinging_ || operationRunning_) return;
  const std::string id = groupId.toStdString();
  for (auto& group : groupLocationsBySubscription(registry_.library(), locations_)) {
    if (group.id == id && group.removable) {
      removeCollection(std::move(group));
      return;
    }
  }
}

Task<Done> HomeScreenModel::removeCollection(LocationSubscriptionGroup group) {
  auto watch = lifetime_.watch();
  const std::string quoted = "«" + group.title + "»";
  // Built before the wait: g++ 12 destroys temporaries of a co_await expression twice.
  std::string title = group.isSubscription ? "Удалить подписку?" : "Удалить конфигурацию?";
  std::string text = group.isSubscription ? quoted + " и её серверы будут удалены из приложения. Если подключение "
                                                     "использует эту подписку, оно будет отключено."
                                          : quoted + " будет удалена из приложения. Если она подключена, соединение "
                                                     "будет отключено.";
  const std::optional<bool> answer = co_await ask(std::move(title), std::move(text));
  // Both a No (false) and a dismissed or superseded dialog (nullopt) end here without removing
  // anything.
  if (!watch || answer != true) co_return Done{};
  removingGroupId_ = group.id;
  publish();
  bool removed = false;
  if (actions_.removeCollection) removed = co_await actions_.removeCollection(group.id);
  if (!watch) co_return Done{};
  if (removed) {
    // After a removal, the group's collapsed state is forgotten, the VPN status is refreshed and
    // the list reloads without a spinner.
    std::erase(collapsedGroups_, group.id);
    co_await refreshVpnStatus();
    if (!watch) co_return Done{};
    co_await loadLocations(false, false);
    if (!watch) co_return Done{};
  } else {
    emit snackRequested(QStringLiteral("Не удалось удалить. Повторите попытку."));
  }
  removingGroupId_.reset();
  publish();
  co_return Done{};
}

Task<std::optional<bool>> HomeScreenModel::ask(std::string title, std::string text) {
  // A new question supersedes an open one, whose waiter receives nullopt as if dismissed.
  if (dialog_) dialog_->Complete(std::nullopt);
  Pending<std::optional<bool>> answer;
  dialog_ = answer;
  dialogTitle_ = QString::fromStdString(title);
  dialogText_ = QString::fromStdString(text);
  publish();
  return answer.task();
}

void HomeScreenModel::answerDialog(int answer) {
  if (!dialog_) return;
  auto pending = *dialog_;
  // The dialog is cleared and published before completing, so whatever runs on the answer sees no
  // open dialog, and a dialog it opens is not then erased.
  dialog_.reset();
  publish();
  // A negative answer dismisses, a positive one means yes and zero means no: -1 gives nullopt, 1
  // gives true, 0 gives false.
  pending.Complete(answer < 0 ? std::nullopt : std::optional<bool>(answer > 0));
}

void HomeScreenModel::updateSubscriptionNoticeMonitoring() {
  // The timer runs only while the screen is alive, in the foreground, and the library has an
  // awg2Session; otherwise it is stopped and dropped.
  if (lifetime_.alive() && inForeground_ && registry_.library().awg2Session) {
    if (!noticeTimer_) scheduleNoticeTick();
  } else {
    if (noticeTimer_) noticeTimer_->Stop();
    noticeTimer_.reset();
  }
}

// The ticks only rebuild, so the renewal notice and the expiry lines follow the clock.
void HomeScreenModel::scheduleNoticeTick() {
  auto watch = lifetime_.watch();
  noticeTimer_ = clock_.Start(kNoticeInterval, [this, watch] {
    // Each tick reschedules itself before publishing; resetting noticeTimer_ ends the chain at the
    // next tick.
    if (!watch || !noticeTimer_) return;
    scheduleNoticeTick();
    publish();
  });
}

}  // namespace ostrevane::app
