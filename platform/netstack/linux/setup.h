#pragma once

// Configuring a fresh namespace as a stack; every function here runs on the namespace's thread.
//
//   1. sysctls: TCP buffers 4096/131072/4194304 (the maximum, not the default, caps a flow that
//      crosses both stacks at full speed), no reverse-path filter, no SYN cookies (a bare
//      ACK must never create a connection the forwarder did not release), IPv6 links without
//      automatic addresses, duplicate detection or router solicitations;
//   2. lo up; the TUN "stack0" with a virtio-net header on every frame and, from the IPv6
//      minimum MTU up, segmentation offloads (see link.h), the MTU and queue length, up; its addresses (/32, /128);
//      routes 0.0.0.0/0 and ::/0 through it;
//   3. promiscuous stacks: transparent TCP listeners, fwmark 1 → table 100 with local 0/0 and
//      ::/0 on lo, and nftables tproxy of every TCP and UDP packet arriving on stack0.

#include <cstdint>

#include "platform/base/error.h"
#include "platform/base/unique_fd.h"
#include "platform/netstack/netstack.h"

namespace ostrevane::platform::netstack {

struct LinkSetup {
  UniqueFd tun;
  int ifindex = 0;
  bool ipv6 = false;
};

[[nodiscard]] Result<LinkSetup> SetUpLink(const Options& options);

struct Listeners {
  UniqueFd v4;
  UniqueFd v6;  // invalid without IPv6
};

[[nodiscard]] Result<Listeners> SetUpTransparent(const LinkSetup& link);

// A socket of the namespace; transparent ones may bind to any address.
[[nodiscard]] Result<UniqueFd> MakeSocket(int family, int type, bool transparent);

}  // namespace ostrevane::platform::netstack
