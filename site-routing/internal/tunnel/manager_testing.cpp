/*
 * Implements fakes of the tunnel system, its lock, its adapter and its engine, all sharing one
 * FakeWorld. Each fake operation appends an event name to the world's log, checks whether its step
 * is listed in `failing`, and moves the world's holding counters (adapters, engines, routes,
 * locked, firewall). Destroying the lock or adapter, or closing the engine, records a release
 * event and undoes its counter, so Events shows acquire and release order and Clean shows whether
 * teardown let go of everything. The engine's probe can block on the world's condition variable
 * until ReleaseProbes or its context ends, and WaitProbing lets a test wait for probes to be in
 * progress.
 */
#include "site-routing/internal/tunnel/manager_testing.h"

#include <chrono>
#include <thread>

#include "platform/tun/fake_adapter.h"

namespace ostrevane::tunnel::testing {

namespace {

using namespace std::chrono_literals;

// Wall-clock milliseconds since the epoch; GetConfig subtracts handshakeAgeMillis from this to
// place the last handshake in the past.
std::int64_t NowMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Exists while the result of AcquireLock lives; its destruction is the release.
class FakeLock final : public TunnelLock {
 public:
  explicit FakeLock(std::shared_ptr<FakeWorld> world) : world_(std::move(world)) {}
  ~FakeLock() override {
    // Record takes `mu` itself, and std::mutex is not recursive, so it must run before the
    // lock_guard below or it would deadlock.
    world_->Record("lock.release");
    std::lock_guard lock(world_->mu);
    world_->locked = false;
  }

 private:
  std::shared_ptr<FakeWorld> world_;
};

// Forwards to an in-memory adapter and records its removal.
class RecordedAdapter final : public platform::tun::Adapter {
 public:
  explicit RecordedAdapter(std::shared_ptr<FakeWorld> world) : world_(std::move(world)) {}
  ~RecordedAdapter() override {
    world_->Record("adapter.close");
    std::lock_guard lock(world_->mu);
    --world_->adapters;
  }
  std::uint64_t Luid() const override { return inner_.Luid(); }
  const std::string& Name() const override { return inner_.Name(); }
  Result<std::unique_ptr<platform::tun::Session>> StartSession(std::uint32_t ring) override {
    return inner_.StartSession(ring);
  }

 private:
  std::shared_ptr<FakeWorld> world_;
  // Luid, Name and StartSession are all answered by this in-memory adapter; only construction and
  // destruction touch the world.
  platform::tun::FakeAdapter inner_{7};
};

class FakeEngine final : public Engine {
 public:
  FakeEngine(std::shared_ptr<FakeWorld> world, std::unique_ptr<PacketSession> session)
      : world_(std::move(world)), session_(std::move(session)) {}
  ~FakeEngine() override { Close(); }

  Result<std::string> GetConfig() override {
    std::lock_guard lock(world_->mu);
    // With an age of 5'250 ms, at is now minus 5'250, giving whole seconds at / 1000 and the
    // leftover milliseconds as nanoseconds, for example 250 ms becomes 250'000'000.
    std::int64_t at = NowMillis() - world_->handshakeAgeMillis;
    return "public_key=00\nrx_bytes=100\ntx_bytes=200\nlast_handshake_time_sec=" + std::to_string(at / 1000) +
           "\nlast_handshake_time_nsec=" + std::to_string((at % 1000) * 1'000'000) + "\n";
  }
  Status ProbeTunnel(const ContextPtr& ctx) override {
    std::unique_lock lock(world_->mu);
    ++world_->probing;
    world_->cv.notify_all();
    // Snapshotting the release count lets a ReleaseProbes call free this probe even if a test sets
    // blockProbe again before it wakes.
    int releases = world_->probeReleases;
    while (world_->blockProbe && world_->probeReleases == releases && (world_->ignoreCancel || !ctx->Done())) {
      // Cancellation of ctx does not notify cv, so the wait is bounded to 2 ms and the loop
      // rechecks ctx->Done().
      world_->cv.wait_for(lock, 2ms);
    }
    --world_->probing;
    // Cancellation is reported ahead of an injected probe failure.
    if (ctx->Done()) return std::unexpected(*ctx->Err());
    // Reads `failing` directly because `mu` is already held here; Fails would lock it again.
    if (world_->failing.count("probe")) return Fail("tunnel probe failed");
    return Ok();
  }
  void Close() override {
    // Makes Close idempotent, so the destructor after an explicit Close does not record a second
    // event or decrement engines twice.
    if (closed_) return;
    closed_ = true;
    session_->Close();
    world_->Record("engine.close");
    std::lock_guard lock(world_->mu);
    --world_->engines;
  }
  bool ReadError() const override {
    std::lock_guard lock(world_->mu);
    return world_->readError;
  }

 private:
  std::shared_ptr<FakeWorld> world_;
  std::unique_ptr<PacketSession> session_;
  bool closed_ = false;
};

class FakeSystem final : public TunnelSystem {
 public:
  explicit FakeSystem(std::shared_ptr<FakeWorld> world) : world_(std::move(world)) {}

  // No event is recorded here, unlike the other steps; the identity is copied under `mu`.
  Result<network::Physical> Discover(std::uint64_t) override {
    if (world_->Fails("discover")) return Fail("no physical network");
    std::lock_guard lock(world_->mu);
    return network::Physical{.IPv4Index = 2, .IPv4LUID = 2, .SourceIPv4 = "192.0.2.10",
                             .DNS = {"192.0.2.53"}, .Transport = "ethernet", .Identity = world_->identity};
  }
  Result<std::unique_ptr<TunnelLock>> AcquireLock() override {
    // Step records the event before checking for failure, so a failing step still appears in the
    // log.
    if (auto failed = Step("lock.acquire", "lock")) return std::unexpected(*failed);
    std::lock_guard lock(world_->mu);
    world_->locked = true;
    return std::make_unique<FakeLock>(world_);
  }
  Result<std::unique_ptr<platform::tun::Adapter>> CreateAdapter() override {
    if (auto failed = Step("adapter.create", "adapter")) return std::unexpected(*failed);
    std::lock_guard lock(world_->mu);
    ++world_->adapters;
    return std::make_unique<RecordedAdapter>(world_);
  }
  Status ConfigureAdapter(std::uint64_t, std::span<const netaddr::Prefix>, int) override {
    return StepStatus("adapter.configure", "configure");
  }
  Status EnableFirewall(std::uint64_t, std::span<const netaddr::Addr>) override {
    if (auto failed = Step("firewall.enable", "firewall")) return std::unexpected(*failed);
    std::lock_guard lock(world_->mu);
    world_->firewall = true;
    return Ok();
  }
  void CloseFirewall() override {
    world_->Record("firewall.close");
    std::lock_guard lock(world_->mu);
    world_->firewall = false;
  }
  Status InstallRoutes(std::uint64_t, std::span<const netaddr::Prefix> prefixes) override {
    if (auto failed = Step("routes.install", "routes")) return std::unexpected(*failed);
    std::lock_guard lock(world_->mu);
    world_->routes = static_cast<int>(prefixes.size());
    return Ok();
  }
  Status ClearDns(std::uint64_t) override {
    world_->Record("dns.clear");
    return Ok();
  }
  Status FlushRoutes(std::uint64_t) override {
    world_->Record("routes.flush");
    std::lock_guard lock(world_->mu);
    world_->routes = 0;
    return Ok();
  }
  Status FlushAddresses(std::uint64_t) override {
    world_->Record("addresses.flush");
    return Ok();
  }
  Result<std::string> ResolveSettings(const ContextPtr&, const std::string& settings,
                                      const network::Physical&) override {
    if (auto failed = Step("settings.resolve", "resolve")) return std::unexpected(*failed);
    return settings;
  }
  Result<std::unique_ptr<PacketSession>> StartSession(platform::tun::Adapter& adapter) override {
    if (auto failed = Step("session.start", "session")) return std::unexpected(*failed);
    return PacketSession::Start(adapter);
  }
  std::unique_ptr<platform::awg::UdpBind> NewBind(const network::Physical&) override { return nullptr; }
  // engines counts live engines and drops in Close; enginesStarted only grows.
  Result<std::unique_ptr<Engine>> NewEngine(EngineStart start) override {
    if (auto failed = Step("engine.start", "engine")) return std::unexpected(*failed);
    std::lock_guard lock(world_->mu);
    ++world_->engines;
    ++world_->enginesStarted;
    return std::make_unique<FakeEngine>(world_, std::move(start.session));
  }

 private:
  // Records the event, then yields an error named after the step when it is listed in `failing`,
  // for example "routes" gives "routes failed".
  std::optional<Error> Step(const std::string& event, const std::string& step) {
    world_->Record(event);
    if (world_->Fails(step)) return Error(step + " failed");
    return std::nullopt;
  }
  Status StepStatus(const std::string& event, const std::string& step) {
    if (auto failed = Step(event, step)) return std::unexpected(*failed);
    return Ok();
  }

  std::shared_ptr<FakeWorld> world_;
};

}  // namespace

void FakeWorld::Record(std::string event) {
  std::lock_guard lock(mu);
  events.push_back(std::move(event));
}

std::vector<std::string> FakeWorld::Events() const {
  std::lock_guard lock(mu);
  return events;
}

bool FakeWorld::Fails(const std::string& step) const {
  std::lock_guard lock(mu);
  return failing.count(step) != 0;
}

// Clearing blockProbe lets later probes pass, and bumping probeReleases frees those already
// waiting.
void FakeWorld::ReleaseProbes() {
  std::lock_guard lock(mu);
  blockProbe = false;
  ++probeReleases;
  cv.notify_all();
}

// ProbeTunnel notifies on entry, so the predicate is rechecked then; returns false if 5 s pass
// before `probing` reaches n.
bool FakeWorld::WaitProbing(int n) {
  std::unique_lock lock(mu);
  return cv.wait_for(lock, 5s, [&] { return probing >= n; });
}

// Only the holding fields count; events and enginesStarted are ignored.
bool FakeWorld::Clean() const {
  std::lock_guard lock(mu);
  return adapters == 0 && !locked && !firewall && routes == 0 && engines == 0;
}

std::unique_ptr<TunnelSystem> NewFakeSystem(std::shared_ptr<FakeWorld> world) {
  return std::make_unique<FakeSystem>(std::move(world));
}

}  // namespace ostrevane::tunnel::testing
