#pragma once

// The firewall's filter set as nftables text: a pure function of its inputs, so the exact rules
// can be checked without a kernel.
//
// Weights become positions: the "connect" layer is the `output` chain and the "accept" layer the
// `input` chain; in each, rules stand in descending weight (ties in the order they are added)
// and end in the block-all rules, so the first matching rule decides as the heaviest matching
// filter would. Display names become rule comments. On the output chain "remote" is the
// destination and "local" the source; on the input chain the other way round.
//
// The own-executable permit cannot name an executable: it matches sockets opened by members of
// the worker's root-owned cgroup (see platform/filter/process_group.h) together with the socket
// owner's uid, which must be the worker's or the broker's user. On input the owner is known only
// for sockets the kernel has already matched to the packet (established connections, connected
// datagram sockets); new connections and datagrams for our unbound listeners meet the user check
// on their answers instead (see rules.cpp). Matching the uid alone would let every program of the
// user through, so it is never done.
//
// The forward chain holds forwarded traffic (containers, virtual machines) to the adapter as the
// output chain holds the machine's own.

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/base/error.h"
#include "platform/netaddr/netaddr.h"

namespace ostrevane::firewall {

inline constexpr std::string_view kTableName = "ostrevane";
inline constexpr std::uint8_t kAllowDnsWeight = 15;
inline constexpr std::uint8_t kDenyDnsWeight = 14;
// Connection marks: a flow the own-process permit accepted, and an inbound connection to one of
// our listeners waiting for its SYN-ACK's user check.
inline constexpr std::uint32_t kOwnFlowMark = 0x10000000;
inline constexpr std::uint32_t kPendingFlowMark = 0x20000000;
inline constexpr std::string_view kOwnFlowChain = "own_flow";

struct OwnProcess {
  std::string cgroup_path;   // as nftables names it, relative to /sys/fs/cgroup
  int cgroup_level = 0;
  std::vector<uid_t> users;  // the worker's user first, then the broker's when it differs
};

struct RulesetInput {
  OwnProcess own;
  std::uint64_t luid = 0;    // the adapter's interface index
  bool do_not_restrict = false;
  std::vector<netaddr::Addr> dns_servers;
};

struct Ruleset {
  std::string text;
  int filter_count = 0;
};

[[nodiscard]] Result<Ruleset> BuildRuleset(const RulesetInput& input);

}  // namespace ostrevane::firewall
