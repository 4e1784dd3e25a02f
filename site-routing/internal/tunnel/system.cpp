/*
 * Implements TunnelSystem on the real machine by forwarding each operation to the platform's
 * network-configuration, TUN, lock-file and firewall code, or to the engine factory. RealSystem
 * owns the factory, the options and an interface DNS writer built from the DNS options, and it
 * borrows the firewall by reference. RestoreDnsAfterCrash runs separately and holds the tunnel
 * lock only while it restores.
 */
#include "site-routing/internal/tunnel/system.h"

#include "platform/awg/linux/std_bind.h"
#include "platform/netconfig/write_interface.h"
#include "platform/netconfig/write_routes.h"
#include "platform/sync/lock_file.h"
#include "site-routing/internal/firewall/firewall.h"
#include "site-routing/internal/network/resolver.h"
#include "site-routing/internal/tunnel/adapter_config.h"
#include "site-routing/internal/tunnel/protected_bind.h"
#include "site-routing/internal/tunnel/resolve_settings.h"

namespace ostrevane::tunnel {

namespace {

// Exists only to keep the LockFile alive for as long as the TunnelLock lives, so the lock goes
// away with it.
class HeldLock final : public TunnelLock {
 public:
  explicit HeldLock(platform::sync::LockFile file) : file_(std::move(file)) {}

 private:
  platform::sync::LockFile file_;
};

// The peer's endpoint is looked up through the physical network's own DNS servers.
class PhysicalEndpoints final : public EndpointResolver {
 public:
  // Keeps a reference to `physical`, so it must not outlive it; ResolveSettings uses it only
  // within that call.
  explicit PhysicalEndpoints(const network::Physical& physical)
      : physical_(physical), resolver_(network::Resolver(physical)) {}
  // An interface index of 0 means the physical network has no interface for that address family.
  bool HasIPv4() const override { return physical_.IPv4Index != 0; }
  bool HasIPv6() const override { return physical_.IPv6Index != 0; }
  Result<std::vector<netaddr::Addr>> LookupHost(const ContextPtr& ctx, std::string_view host) override {
    return resolver_->LookupIP(ctx, host);
  }

 private:
  const network::Physical& physical_;
  std::shared_ptr<const siterouting::StubResolver> resolver_;
};

class RealSystem final : public TunnelSystem {
 public:
  RealSystem(firewall::Firewall& firewall, EngineFactory engines, TunnelSystemOptions options)
      : firewall_(firewall), engines_(std::move(engines)), options_(std::move(options)),
        dns_(platform::netconfig::NewInterfaceDns(options_.dns)) {}

  Result<network::Physical> Discover(std::uint64_t excluded_luid) override {
    return network::Discover(excluded_luid, options_.discover);
  }
  Result<std::unique_ptr<TunnelLock>> AcquireLock() override {
    auto lock = platform::sync::TryLockTunnel(options_.lock_folder);
    if (!lock) return std::unexpected(lock.error());
    return std::make_unique<HeldLock>(std::move(*lock));
  }
  Result<std::unique_ptr<platform::tun::Adapter>> CreateAdapter() override { return platform::tun::CreateAdapter(); }
  Status ConfigureAdapter(std::uint64_t luid, std::span<const netaddr::Prefix> prefixes, int mtu) override {
    // Passes the same DNS writer that ClearDns later uses to empty the interface's servers.
    return configureAdapter(luid, prefixes, mtu, *dns_);
  }
  Status EnableFirewall(std::uint64_t luid, std::span<const netaddr::Addr> dns_servers) override {
    return firewall_.EnableFirewall(luid, false, dns_servers);
  }
  void CloseFirewall() override { firewall_.CloseSession(); }
  Status InstallRoutes(std::uint64_t luid, std::span<const netaddr::Prefix> prefixes) override {
    return installRoutes(luid, prefixes);
  }
  // The luid is passed as a 32-bit value to the netconfig calls, and an empty server list clears
  // DNS for that interface.
  Status ClearDns(std::uint64_t luid) override { return dns_->SetDnsServers(static_cast<std::uint32_t>(luid), {}); }
  Status FlushRoutes(std::uint64_t luid) override {
    return platform::netconfig::FlushRoutes(static_cast<std::uint32_t>(luid));
  }
  Status FlushAddresses(std::uint64_t luid) override {
    return platform::netconfig::FlushAddresses(static_cast<std::uint32_t>(luid));
  }
  Result<std::string> ResolveSettings(const ContextPtr& ctx, const std::string& settings,
                                      const network::Physical& physical) override {
    // The resolver lives on the stack for this call only, matching the reference it holds to
    // `physical`.
    PhysicalEndpoints endpoints(physical);
    return resolveSettings(ctx, settings, endpoints);
  }
  Result<std::unique_ptr<PacketSession>> StartSession(platform::tun::Adapter& adapter) override {
    return PacketSession::Start(adapter);
  }
  std::unique_ptr<platform::awg::UdpBind> NewBind(const network::Physical& physical) override {
    // The standard UDP bind is wrapped in ProtectedBind together with both physical interface
    // indices.
    return std::make_unique<ProtectedBind>(std::make_unique<platform::awg::StdUdpBind>(),
                                           PhysicalInterfaces{physical.IPv4Index, physical.IPv6Index});
  }
  Result<std::unique_ptr<Engine>> NewEngine(EngineStart start) override {
    // With no factory given, each engine start fails with "engine unavailable".
    if (!engines_) return Fail("engine unavailable");
    return engines_(std::move(start));
  }

 private:
  firewall::Firewall& firewall_;
  EngineFactory engines_;
  TunnelSystemOptions options_;
  std::unique_ptr<platform::netconfig::InterfaceDns> dns_;
};

}  // namespace

Status RestoreDnsAfterCrash(const TunnelSystemOptions& options) {
  // With no backup left, it returns before taking any lock.
  if (!platform::netconfig::ResolvConfBackupLeft(options.dns)) return Ok();
  auto lock = platform::sync::TryLockTunnel(options.lock_folder);
  if (!lock) {
    // A lock held elsewhere means a running tunnel owns that backup, so it returns Ok without
    // restoring.
    if (lock.error().errnum() == platform::sync::kLockHeld) return Ok();
    return std::unexpected(lock.error());
  }
  // `lock` stays alive until the return, so the restore runs while the lock is held, and the lock
  // is given up afterwards.
  return platform::netconfig::RestoreResolvConfAfterCrash(options.dns);
}

std::unique_ptr<TunnelSystem> NewTunnelSystem(firewall::Firewall& firewall, EngineFactory engines,
                                              TunnelSystemOptions options) {
  return std::make_unique<RealSystem>(firewall, std::move(engines), std::move(options));
}

}  // namespace ostrevane::tunnel
