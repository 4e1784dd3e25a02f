#pragma once

// The DNS servers of the tunnel's interface. With systemd-resolved running, the servers are set
// on the link itself and the link becomes the route for every name ("~."). Without it, the
// machine's resolv.conf is replaced while the tunnel is up: the original is kept in the backup
// folder first and put back, byte for byte, when the servers are cleared, or at the next worker
// start when a crash left ours in place. Whoever rewrites the file while ours is in place gives
// the original to put back, and ours is written again.
//
// Threads: calls on one object are not concurrent (the tunnel manager's operation lock, which
// holds the machine-wide tunnel lock); the resolv.conf backend answers rewrites on a thread of its
// own only between a call that sets servers and the one that clears them.

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "platform/base/error.h"
#include "platform/netaddr/netaddr.h"

namespace ostrevane::platform::netconfig {

struct DnsOptions {
  std::string resolv_conf = "/etc/resolv.conf";
  // The original while ours is in place: on disk beside the per-machine state, so that a worker
  // killed outright and a reboot after it do not lose it. Root's own folder (mode 0700).
  std::string backup_folder = "/var/lib/Ostrevane";
  // A copy of the original for readers that are not root (read.h); older versions kept the
  // backup itself here, and it is put back from here when the backup folder has none.
  std::string shared_folder = "/run/ostrevane";
  // Ask systemd-resolved first when it runs on the system bus.
  bool try_resolved = true;
};

class InterfaceDns {
 public:
  virtual ~InterfaceDns() = default;
  // Points the interface's DNS at `servers`; an empty list puts back what was there before.
  [[nodiscard]] virtual Status SetDnsServers(std::uint32_t ifindex, std::span<const netaddr::Addr> servers) = 0;
};

// systemd-resolved when it runs, otherwise the resolv.conf backend.
std::unique_ptr<InterfaceDns> NewInterfaceDns(const DnsOptions& options = {});
std::unique_ptr<InterfaceDns> NewResolvConfDns(const DnsOptions& options = {});

// Puts back the resolv.conf that a crashed worker left replaced; does nothing without a backup.
// Only for a caller that holds the tunnel lock: without it, the backup may be a live tunnel's.
[[nodiscard]] Status RestoreResolvConfAfterCrash(const DnsOptions& options = {});
// Whether a backup is there (ours is in place, or a crash left it): a look that needs no lock, so
// that a start with nothing to restore never takes the tunnel lock from a worker about to connect.
bool ResolvConfBackupLeft(const DnsOptions& options = {});

}  // namespace ostrevane::platform::netconfig
