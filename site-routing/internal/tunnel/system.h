#pragma once

// The machine as the tunnel manager changes it: the physical network, the machine-wide tunnel
// lock, the adapter with its addresses, DNS and routes, the firewall, and the engine. The manager
// calls nothing of the system except through this interface, so its whole pipeline runs against
// a fake in tests; NewTunnelSystem is the real one.
//
// Threads: the manager calls every operation under its operation lock except Discover, which its
// network watcher also calls on its own.

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "platform/base/context.h"
#include "platform/base/error.h"
#include "platform/netaddr/netaddr.h"
#include "platform/netconfig/write_dns.h"
#include "platform/tun/adapter.h"
#include "site-routing/internal/network/physical.h"
#include "site-routing/internal/tunnel/engine.h"

namespace ostrevane::firewall {
class Firewall;
}

namespace ostrevane::tunnel {

// Holding it holds the machine-wide tunnel lock; destroying it gives the lock up.
class TunnelLock {
 public:
  virtual ~TunnelLock() = default;
};

class TunnelSystem {
 public:
  virtual ~TunnelSystem() = default;

  // The physical network, never counting the interface `excluded_luid` (0: none).
  [[nodiscard]] virtual Result<network::Physical> Discover(std::uint64_t excluded_luid) = 0;
  // Fails when anyone else holds the lock.
  [[nodiscard]] virtual Result<std::unique_ptr<TunnelLock>> AcquireLock() = 0;
  [[nodiscard]] virtual Result<std::unique_ptr<platform::tun::Adapter>> CreateAdapter() = 0;
  [[nodiscard]] virtual Status ConfigureAdapter(std::uint64_t luid, std::span<const netaddr::Prefix> prefixes,
                                                int mtu) = 0;
  // The firewall set restricting the machine to the adapter, DNS only to `dns_servers`.
  [[nodiscard]] virtual Status EnableFirewall(std::uint64_t luid, std::span<const netaddr::Addr> dns_servers) = 0;
  virtual void CloseFirewall() = 0;
  [[nodiscard]] virtual Status InstallRoutes(std::uint64_t luid, std::span<const netaddr::Prefix> prefixes) = 0;
  // Teardown of the adapter's settings; each is tried whatever the others did.
  virtual Status ClearDns(std::uint64_t luid) = 0;
  virtual Status FlushRoutes(std::uint64_t luid) = 0;
  virtual Status FlushAddresses(std::uint64_t luid) = 0;

  // The settings text with the peer's endpoint resolved through the physical network.
  [[nodiscard]] virtual Result<std::string> ResolveSettings(const ContextPtr& ctx, const std::string& settings,
                                                            const network::Physical& physical) = 0;
  [[nodiscard]] virtual Result<std::unique_ptr<PacketSession>> StartSession(platform::tun::Adapter& adapter) = 0;
  // The tunnel device's UDP transport, its sockets pinned to the physical interfaces.
  virtual std::unique_ptr<platform::awg::UdpBind> NewBind(const network::Physical& physical) = 0;
  [[nodiscard]] virtual Result<std::unique_ptr<Engine>> NewEngine(EngineStart start) = 0;
};

struct TunnelSystemOptions {
  std::string lock_folder = "/run/ostrevane";
  platform::netconfig::DnsOptions dns;
  network::DiscoverOptions discover;
};

// Puts back what a worker that crashed left of its DNS setting (our resolv.conf), but only while
// holding the tunnel lock, which it gives up again: a lock held by anyone else means a tunnel is
// up, and what looks like a crash's backup is that tunnel's own. Then it does nothing, and with no
// backup left it takes no lock at all.
[[nodiscard]] Status RestoreDnsAfterCrash(const TunnelSystemOptions& options = {});

// The real machine: rtnetlink, TUN, the firewall given (registered with the broker's user
// already, it outlives the system), the tunnel lock file and the engine factory.
std::unique_ptr<TunnelSystem> NewTunnelSystem(firewall::Firewall& firewall, EngineFactory engines,
                                              TunnelSystemOptions options = {});

}  // namespace ostrevane::tunnel
