#pragma once

// The DNS servers of the tunnel's interface. With systemd-resolved running, the servers are set
// on the link itself and the link becomes the route for every name ("~."). Without it, the
// machine's resolv.conf is replaced while the tunnel is up: the original is kept in the backup
// folder first, with a record of what we write, and is put back, byte for byte, when the servers
// are cleared, or at the next worker start when a crash left ours in place; but only while the
// file still holds ours exactly as we wrote it. Where someone else wrote it since, theirs stands
// and the kept original is dropped. Whoever rewrites the file while ours is in place gives the
// original to put back (except that a kept link stays the original: the file it points to is its
// owner's to keep current), and ours is written again: at once for the first few rewrites, then
// ever more slowly while they keep coming, so that a program that keeps its own file is not
// fought. Setting the servers already in place changes nothing; setting others first keeps a
// rewrite not yet answered, and the file is watched throughout.
//
// Threads: calls on one object are not concurrent (the tunnel manager's operation lock, which
// holds the machine-wide tunnel lock); the resolv.conf backend answers rewrites on a thread of its
// own only between a call that sets servers and the one that clears them.

#include <chrono>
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
  // How rewrites by someone else are answered while ours is in place: the first `at_once` at
  // once; each further one only after a wait that doubles from `first_wait` up to `longest_wait`,
  // until `quiet` passes after an answer without any rewrite.
  struct Rewrites {
    int at_once = 3;
    std::chrono::milliseconds quiet{10'000};
    std::chrono::milliseconds first_wait{1'000};
    std::chrono::milliseconds longest_wait{60'000};
  } rewrites;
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

// Puts back the resolv.conf that a crashed worker left replaced, under the same rule as a teardown
// (only while the file still holds ours), and drops the backup; does nothing without one.
// Only for a caller that holds the tunnel lock: without it, the backup may be a live tunnel's.
[[nodiscard]] Status RestoreResolvConfAfterCrash(const DnsOptions& options = {});
// Whether a backup is there (ours is in place, or a crash left it): a look that needs no lock, so
// that a start with nothing to restore never takes the tunnel lock from a worker about to connect.
bool ResolvConfBackupLeft(const DnsOptions& options = {});

}  // namespace ostrevane::platform::netconfig
