#pragma once

// A DNS stub resolver that sends its own queries (never the system's resolver) over a dial
// function of the caller's, so its traffic can be pinned to one network. Names are absolute.
//
// A lookup of both families runs the A and AAAA queries in parallel. A temporary failure of
// either query (time-out, socket error, server failure) fails the whole lookup rather than
// returning the other family's addresses alone; any other refusal of one family leaves the
// other family's addresses. Each query is tried `attempts` times, each try
// on a new connection (so a round-robin dial moves to the next server) and within
// `attempt_timeout`; a truncated UDP answer is fetched again over TCP.
//
// Errors: "no such host" (kind kNotFound) when the name does not exist or has no address,
// "dns query timed out" (kDeadlineExceeded), "dns server failure", "dns server misbehaving",
// "invalid domain name", the dial function's errors, or the context's error.
//
// Thread safety: const after construction; lookups may run from any number of threads.

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/clock.h"
#include "platform/netaddr/netaddr.h"
#include "site-routing/dns/transport.h"

namespace ostrevane::platform::dns {
struct Message;
}

namespace ostrevane::siterouting {

struct ResolverOptions {
  Clock::Duration attempt_timeout = std::chrono::seconds(5);
  int attempts = 2;
};

class StubResolver {
 public:
  explicit StubResolver(ServerDialFunc dial, ResolverOptions options = {});

  // IPv4 addresses, then IPv6 addresses, each in the order of their answer. An address literal
  // is returned as it is.
  [[nodiscard]] Result<std::vector<netaddr::Addr>> LookupIP(const ContextPtr& ctx, std::string_view name) const;
  // One family only; an empty list when the name exists without addresses of that family.
  [[nodiscard]] Result<std::vector<netaddr::Addr>> LookupFamily(const ContextPtr& ctx, std::string_view name,
                                                                bool ipv6) const;

 private:
  struct Outcome {
    Result<std::vector<netaddr::Addr>> result;
    bool temporary = false;  // a time-out, socket error or server failure
  };
  Outcome Query(const ContextPtr& ctx, std::string_view name, bool ipv6) const;
  static Outcome Interpret(const platform::dns::Message& answer, const std::string& name, uint16_t type);

  ServerDialFunc dial_;
  ResolverOptions options_;
};

}  // namespace ostrevane::siterouting
