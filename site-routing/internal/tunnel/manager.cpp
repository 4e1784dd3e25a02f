/*
 * Connect, Disconnect and the network watcher's reconnect each take a claim from intent_ and then
 * run one at a time under opMu_; each rechecks its claim there, so only the newest request changes
 * anything. Connect unwinds a live tunnel or cleans up, then walks connectLocked (discover, lock,
 * adapter, configure, firewall, routes) into startEngine (resolve, session, engine, marker, probe,
 * handshake check). State read by Status (snapshot_, engine_, config_, args_, physical_, luid_,
 * cancel_) is touched only briefly under mu_, while system calls run outside it. Any outcome but
 * connected ends in cleanup, which releases in a fixed order.
 */
#include "site-routing/internal/tunnel/manager.h"

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "platform/base/unique_fd.h"
#include "platform/base/wipe.h"
#include "site-routing/internal/tunnel/adapter_config.h"

namespace ostrevane::tunnel {

namespace {

std::int64_t SystemMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string Join(const std::string& folder, const char* name) {
  return (std::filesystem::path(folder) / name).string();
}

// lstat, so a symlink at the marker path counts as present without being followed.
bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// O_NOFOLLOW refuses a symlink in place of the marker, and fchmod forces 0600 because the creation
// mode applies only to a new file and is reduced by the umask. A directory at the path makes the
// open fail, and the caller then closes its engine.
Status WriteMarker(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.valid()) return FailErrno("marker write failed");
  if (::fchmod(fd.get(), 0600) != 0) return FailErrno("marker write failed");
  if (::write(fd.get(), "1\n", 2) != 2) return FailErrno("marker write failed");
  return Ok();
}

}  // namespace

// The watcher holds a raw pointer to the manager; Close, which the destructor also runs, joins it
// before any member is destroyed.
std::unique_ptr<Manager> Manager::New(std::string statePath, std::unique_ptr<TunnelSystem> system,
                                      ManagerOptions options) {
  std::unique_ptr<Manager> manager(new Manager(std::move(statePath), std::move(system), std::move(options)));
  manager->watcher_ = std::jthread([m = manager.get()] { m->watchNetwork(); });
  return manager;
}

Manager::Manager(std::string statePath, std::unique_ptr<TunnelSystem> system, ManagerOptions options)
    : statePath_(std::move(statePath)), snapshot_(FreshStatus()), system_(std::move(system)),
      options_(std::move(options)) {
  // done_ is cancelled only by Close: that ends the watcher's sleeps, makes later connects return
  // a fresh status and ends any reconnection context derived from it.
  if (!options_.nowMillis) options_.nowMillis = SystemMillis;
  std::tie(done_, closeDone_) = Context::WithCancel(Context::Background());
}

Manager::~Manager() { Close(); }

// Caller holds mu_. With an engine present, its counters and handshake time are written into
// snapshot_ before the copy is returned.
StatusSnapshot Manager::statusLocked() {
  if (engine_) updateStatsLocked(engine_->GetConfig(), snapshot_);
  return snapshot_;
}

StatusSnapshot Manager::Status() {
  std::lock_guard lock(mu_);
  return statusLocked();
}

void Manager::setStage(std::string_view stage, std::string_view detail) {
  std::lock_guard lock(mu_);
  snapshot_.stage = stage;
  snapshot_.detail = detail;
}

// setStage and Status each take mu_ on their own, never nested, so a newer request may change the
// stage between the two.
StatusSnapshot Manager::fail(std::string_view detail) {
  setStage(kStageError, detail);
  return Status();
}

// A done attempt was ended by a later request or by the caller, so it is reported as a
// disconnection instead of this step's error detail.
StatusSnapshot Manager::failContext(const ContextPtr& attempt, std::string_view detail) {
  if (attempt->Done()) {
    setStage(kStageDisconnected, kDetailDisconnected);
    return Status();
  }
  return fail(detail);
}

Result<StatusSnapshot> Manager::Connect(const ContextPtr& ctx, const ConnectArgs& args) {
  // Only these two checks return errors; they run before any claim, so a malformed request cancels
  // and changes nothing.
  if (auto checked = CheckConnectArgs(args); !checked) return std::unexpected(checked.error());
  auto parsed = parseRuntime(args.runtimeConfigPayload);
  if (!parsed) return std::unexpected(InvalidProfile(kUnreadablePayloadMessage));
  WipeOnExit wipeParsed(*parsed);
  // A gone caller or a closed manager returns before claiming, so an attempt in progress keeps
  // running.
  if (ctx->Done() || done_->Done()) return FreshStatus();

  std::uint64_t mine = 0;
  {
    std::lock_guard lock(mu_);
    // With intent_ at 3 this call's claim is 4; any later request makes intent_ exceed it.
    // Cancelling the previous attempt here, before waiting for opMu_, makes whoever holds opMu_
    // finish soon.
    mine = intent_.fetch_add(1) + 1;
    intentRequestID_ = args.requestId;
    if (cancel_) cancel_();
  }
  std::lock_guard op(opMu_);
  // Another request claimed while this one waited for opMu_: nothing is touched, only the current
  // status is returned.
  if (intent_.load() != mine || ctx->Done()) return Status();
  if (done_->Done()) return FreshStatus();
  // A connect over a live tunnel (new settings, another location) rebuilds it on the same adapter
  // behind the same firewall: taking the firewall down in between would let traffic pass around
  // the tunnel until the new one is up. Its DNS server stays as well (configuring the adapter
  // sets the same one again): cleared in between, every name would go to the physical network's
  // servers, where the firewall drops it.
  if (adapter_) unwindOnAdapter(true);
  else cleanup();

  // The attempt derives from ctx, so either the caller or a later request, through cancel_, can
  // end it.
  auto [attempt, cancel] = Context::WithCancel(ctx);
  {
    std::lock_guard lock(mu_);
    // A request that came after the check above has not seen this attempt's cancel: it wins.
    if (intent_.load() != mine) {
      cancel();
      return statusLocked();
    }
    // From here this attempt owns the status, and later Connect or Disconnect calls cancel it
    // through cancel_.
    cancel_ = cancel;
    args_ = args;
    config_ = *parsed;
    snapshot_ = FreshStatus();
    snapshot_.profileId = args.profileId;
    snapshot_.requestId = args.requestId;
    snapshot_.isProbe = args.isProbe;
    snapshot_.stage = kStagePreparing;
    snapshot_.detail = kDetailPreparing;
  }
  // The secret now lives only in config_; the local copy taken next lets connectLocked run without
  // mu_, and it is wiped on every path out.
  Wipe(*parsed);
  ParsedRuntime config;
  WipeOnExit wipeConfig(config);
  {
    std::lock_guard lock(mu_);
    config = config_;
  }
  StatusSnapshot answer = connectLocked(attempt, config);
  Wipe(config);
  // Any outcome but connected, a cancellation included, releases the lock, adapter and firewall,
  // so a failed connect leaves nothing behind.
  if (answer.stage != kStageConnected) cleanup();
  return answer;
}

StatusSnapshot Manager::connectLocked(const ContextPtr& attempt, const ParsedRuntime& parsed) {
  // An adapter still here belongs to the tunnel this connect replaces: its lock and firewall stay.
  const bool reused = adapter_ != nullptr;
  auto physical = system_->Discover(reused ? adapter_->Luid() : 0);
  if (!physical) return fail(kDetailNoNetwork);
  if (!reused) {
    // The lock is taken before an adapter exists, and the attempt is checked again before each
    // costly step so a cancelled connect stops early.
    auto lock = system_->AcquireLock();
    if (!lock) return fail(kDetailAlreadyRunning);
    lock_ = std::move(*lock);

    if (attempt->Done()) return failContext(attempt, kDetailAdapterCreate);
    auto adapter = system_->CreateAdapter();
    if (!adapter) return fail(kDetailAdapterCreate);
    adapter_ = std::move(*adapter);
  }
  // Published under mu_ because the watcher reads luid_ and hands it to Discover.
  const std::uint64_t luid = adapter_->Luid();
  {
    std::lock_guard lock_mu(mu_);
    luid_ = luid;
  }
  if (!system_->ConfigureAdapter(luid, parsed.addresses, static_cast<int>(parsed.config.mtu))) {
    return fail(kDetailAdapterConfigure);
  }

  if (!reused) {
    if (attempt->Done()) return failContext(attempt, kDetailFirewall);
    // The firewall is enabled only with a new adapter, given the adapter's DNS server; a reused
    // adapter keeps the filters it already has.
    const netaddr::Addr dns[] = {AdapterDnsServer()};
    if (!system_->EnableFirewall(luid, dns)) return fail(kDetailFirewall);
  }
  if (!system_->InstallRoutes(luid, parsed.routes)) return fail(kDetailRoutes);

  // From here any failure in startEngine is reported as the server being unreachable, or as a
  // disconnection when the attempt was cancelled.
  setStage(kStageConnecting, kDetailConnecting);
  if (!startEngine(attempt, *physical)) return failContext(attempt, kDetailServerUnreachable);
  return Status();
}

ostrevane::Status Manager::startEngine(const ContextPtr& attempt, const network::Physical& physical) {
  // The settings text carries the private key: it is copied under mu_, wiped right after
  // resolving, and its resolved form is moved into a WipedString.
  std::string settings;
  WipeOnExit wipeSettings(settings);
  EngineOptions options;
  {
    std::lock_guard lock(mu_);
    settings = config_.config.settings;
    options.mtu = static_cast<int>(config_.config.mtu);
    options.tunnelAddresses = config_.config.addresses;
    options.tunnelDns = config_.config.dnsServers;
    // The domain options reach the engine only when site routing is enabled.
    if (args_.siteRouting.enabled) {
      options.bypassRussianDomains = args_.siteRouting.bypassRussianDomains;
      options.excludedDomains = args_.siteRouting.excludedDomains;
    }
  }
  auto resolved = system_->ResolveSettings(attempt, settings, physical);
  Wipe(settings);
  if (!resolved) return std::unexpected(resolved.error());
  WipedString prepared(std::move(*resolved));
  auto session = system_->StartSession(*adapter_);
  if (!session) return std::unexpected(session.error());
  const std::string marker = Join(statePath_, kMarkerName);
  options.physicalDns = physical.DNS;
  options.journalPath = Join(statePath_, kJournalName);
  // Checked before WriteMarker below, so it tells whether an earlier start had already written the
  // marker.
  options.mappingExpected = Exists(marker);

  EngineStart start{.settings = std::move(prepared),
                    .session = std::move(*session),
                    .protector = [physical](int fd) { return network::Protect(physical, fd); },
                    .bind = system_->NewBind(physical),
                    .options = std::move(options)};
  auto made = system_->NewEngine(std::move(start));
  if (!made) return std::unexpected(made.error());
  std::shared_ptr<Engine> engine = std::move(*made);
  // The marker is written only once an engine exists; on failure the engine is closed here because
  // it was never published to engine_.
  if (auto written = WriteMarker(marker); !written) {
    engine->Close();
    return written;
  }
  {
    // engine_ is published before the probe so Status reports counters while probing, and so an
    // engine that then fails stays for cleanup or closeEngineLeftBy to close.
    std::lock_guard lock(mu_);
    engine_ = engine;
    physical_ = physical;
    snapshot_.networkIdentity = physical.Identity;
    snapshot_.networkTransport = physical.Transport;
  }
  // The handshake must be newer than two seconds before the probe: with nowMillis at 10000,
  // started is 8000, so a handshake at 7500 fails and one at 9000 passes.
  const std::int64_t started = options_.nowMillis() - 2000;
  auto [probe, cancel_probe] = Context::WithTimeout(attempt, options_.probeTimeout);
  auto probed = engine->ProbeTunnel(probe);
  cancel_probe();
  if (!probed) return probed;
  {
    std::lock_guard lock(mu_);
    updateStatsLocked(engine->GetConfig(), snapshot_);
    // A probe that returned without error still fails when no handshake is recent enough or the
    // engine lost its adapter.
    if (snapshot_.lastHandshakeAtMillis < started || engine->ReadError()) return Fail(kVerificationFailed);
  }
  setStage(kStageConnected, kDetailConnected);
  return Ok();
}

StatusSnapshot Manager::Disconnect(const std::string& requestId) {
  std::uint64_t mine = 0;
  {
    std::lock_guard lock(mu_);
    // A disconnect naming another request neither claims nor cancels; it only answers the status
    // unconfirmed.
    if (!requestId.empty() && requestId != intentRequestID_) {
      StatusSnapshot copy = snapshot_;
      copy.confirmed = false;
      return copy;
    }
    mine = intent_.fetch_add(1) + 1;
    if (cancel_) cancel_();
  }
  std::lock_guard op(opMu_);
  if (intent_.load() == mine) {
    cleanup();
    std::lock_guard lock(mu_);
    snapshot_ = FreshStatus();
    // A connect may claim during cleanup and has already set intentRequestID_ and cancel_ under
    // mu_, so these are cleared only when nothing claimed meanwhile.
    if (intent_.load() == mine) {
      Wipe(config_);
      Wipe(args_.runtimeConfigPayload);
      args_ = {};
      cancel_ = nullptr;
      intentRequestID_.clear();
    }
    return snapshot_;
  }
  // A newer request owns the tunnel, so this disconnect only reports, unconfirmed.
  StatusSnapshot status = Status();
  status.confirmed = false;
  return status;
}

void Manager::Close() {
  std::call_once(closeOnce_, [this] {
    // Cancelling done_ first makes a connect waiting for opMu_ return a fresh status and ends the
    // watcher's sleep and any reconnection context, so the join below returns once a running
    // reconnection stops.
    closeDone_();
    (void)Disconnect("");
    if (watcher_.joinable()) watcher_.join();
  });
}

void Manager::unwindOnAdapter(bool keepDns) {
  std::shared_ptr<Engine> engine;
  {
    std::lock_guard lock(mu_);
    // The engine is taken out under mu_ and closed after it is released, since mu_ is never held
    // across the engine's Close. Teardown results are ignored so every later step still runs.
    engine = std::move(engine_);
    physical_.reset();
    Wipe(config_);
    Wipe(args_.runtimeConfigPayload);
  }
  if (engine) engine->Close();
  if (adapter_) {
    const std::uint64_t luid = adapter_->Luid();
    if (!keepDns) (void)system_->ClearDns(luid);
    (void)system_->FlushRoutes(luid);
    (void)system_->FlushAddresses(luid);
  }
}

// The adapter is dropped before the firewall closes and the lock is released last; with no adapter
// the firewall is still closed and the lock dropped.
void Manager::cleanup() {
  unwindOnAdapter(false);
  if (adapter_) {
    adapter_.reset();
    std::lock_guard lock(mu_);
    luid_ = 0;
  }
  // The filters stay until the adapter is gone, so nothing leaks around it meanwhile.
  system_->CloseFirewall();
  lock_.reset();
}

// Closes an engine that a failed start left in place (it failed its probe or its checks).
void Manager::closeEngineLeftBy() {
  std::shared_ptr<Engine> engine;
  {
    std::lock_guard lock(mu_);
    engine = std::move(engine_);
  }
  if (engine) engine->Close();
}

// SleepFor returns false once Close cancels done_, which ends the loop. The state is copied under
// mu_, and Discover runs outside it.
void Manager::watchNetwork() {
  while (done_->SleepFor(options_.watchInterval)) {
    bool connected = false;
    bool failed = false;
    std::string identity;
    std::uint64_t luid = 0;
    std::uint64_t seen = 0;
    {
      std::lock_guard lock(mu_);
      connected = snapshot_.stage == kStageConnected && physical_.has_value();
      if (!connected) continue;
      failed = engine_ && engine_->ReadError();
      identity = physical_->Identity;
      luid = luid_;
      seen = intent_.load();
    }
    auto now = system_->Discover(luid);
    // A lost network, a changed identity or an adapter read error starts a reconnection; the claim
    // seen here lets it give up if any request claimed since.
    if (now && now->Identity == identity && !failed) continue;
    reconnect(seen);
  }
}

void Manager::reconnect(std::uint64_t seenIntent) {
  // Waits for any operation in progress, then rechecks: a missing engine, another stage or a newer
  // claim means there is no tunnel of this watcher's to rebuild.
  std::lock_guard op(opMu_);
  std::shared_ptr<Engine> old;
  ContextPtr ctx;
  CancelFunc cancel;
  std::uint64_t luid = 0;
  {
    std::lock_guard lock(mu_);
    if (!engine_ || snapshot_.stage != kStageConnected || intent_.load() != seenIntent) return;
    old = std::move(engine_);
    snapshot_.stage = kStageConnecting;
    snapshot_.detail = kDetailReconnecting;
    // The context derives from done_ so Close ends it, and is stored in cancel_ so a Connect or
    // Disconnect ends it.
    std::tie(ctx, cancel) = Context::WithCancel(done_);
    cancel_ = cancel;
    luid = luid_;
  }
  old->Close();
  bool restored = false;
  // Only the engine is rebuilt; adapter, routes and firewall stay. Each try counts whether or not
  // Discover finds a network, and tries are retryWait apart: with 4 tries and every start failing,
  // four engine starts follow the original one.
  for (int i = 0; i < options_.reconnectTries && !restored; ++i) {
    if (auto physical = system_->Discover(luid)) {
      if (startEngine(ctx, *physical)) {
        restored = true;
        break;
      }
      closeEngineLeftBy();
    }
    if (!ctx->SleepFor(options_.retryWait)) break;
  }
  cancel();
  if (restored) return;
  // Every try failed or the context was cancelled: everything is released whether or not the error
  // below is reported.
  cleanup();
  // A newer connect or disconnect owns the status now.
  std::lock_guard lock(mu_);
  if (intent_.load() == seenIntent) {
    snapshot_.stage = kStageError;
    snapshot_.detail = kDetailReconnectFailed;
  }
}

}  // namespace ostrevane::tunnel
