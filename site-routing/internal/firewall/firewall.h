#pragma once

// The filter set that holds all traffic of the machine to the tunnel while a connection is up:
// the native host's own executable (run by the worker's or the broker's user) passes everything,
// DNS may only go to the given servers, loopback, the tunnel adapter, DHCP and neighbour
// discovery pass, and everything else is dropped. The set is installed as one transaction in a
// dynamic session: closing the session, or the death of the process, removes all of it.
//
// One Firewall per process (the elevated worker's). Threads: SetClientUser runs once before the
// tunnel manager exists and EnableFirewall and CloseSession only under the manager's operation
// lock, so the object keeps no lock of its own.
//
// Errors of the system below (the packet filter, the cgroup tree, the user id conversion) come
// back wrapped as "Firewall error at <file>:<line>" with the cause attached; the firewall's own
// refusals pass unchanged.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <source_location>
#include <span>
#include <string_view>

#include "platform/base/error.h"
#include "platform/filter/filter.h"
#include "platform/filter/process_group.h"
#include "platform/netaddr/netaddr.h"

namespace ostrevane::firewall {

// Errno of SetClientUser's second call (the user is already registered).
inline constexpr int kAlreadyInitialized = EALREADY;

struct FirewallPlatform {
  std::unique_ptr<platform::filter::Filter> filter;
  // Creates the own-process group with the calling process as its first member.
  std::function<Result<std::unique_ptr<platform::filter::ProcessGroup>>()> make_group;
  uid_t worker_user = 0;
};

class Firewall {
 public:
  explicit Firewall(FirewallPlatform platform);
  // nftables, a cgroup v2 leaf below the worker's own cgroup, and the worker's effective uid.
  static std::unique_ptr<Firewall> NewSystem();

  // Registers the broker: its user (the decimal uid text) and its process, which the caller has
  // verified; the process joins the own-process group, with the worker. Once per process: a
  // second call fails with errno kAlreadyInitialized and keeps the first user. A text that is
  // not a uid fails and sets nothing. The broker, like the worker, must have started its spawn
  // helper (platform/process/spawn.h) before this, or its children would join with it.
  [[nodiscard]] Status SetClientUser(std::string_view uid_text, pid_t pid);

  // Installs the set for the adapter `luid`. With do_not_restrict only the own-process permits
  // are installed. Fails without touching anything when a session is already open.
  [[nodiscard]] Status EnableFirewall(std::uint64_t luid, bool do_not_restrict,
                                      std::span<const netaddr::Addr> dns_servers);

  // Closes the session, which removes every rule; a no-op when none is open.
  void CloseSession() { session_.reset(); }
  bool enabled() const { return session_ != nullptr; }

 private:
  Status EnsureGroup(std::source_location where = std::source_location::current());

  FirewallPlatform platform_;
  std::unique_ptr<platform::filter::ProcessGroup> group_;
  std::optional<uid_t> client_user_;
  std::unique_ptr<platform::filter::Session> session_;
};

// The cause wrapped with the place of the failing call.
Error WrapAt(const Error& cause, std::source_location where = std::source_location::current());

}  // namespace ostrevane::firewall
