#include "site-routing/internal/network/http_client.h"

#include "platform/process/self.h"
#include "site-routing/internal/network/resolver.h"

namespace ostrevane::network {

namespace {

constexpr std::chrono::milliseconds kDialTimeout{10000};
constexpr std::chrono::milliseconds kTlsTimeout{10000};

}  // namespace

Result<std::unique_ptr<platform::http::Client>> NewPhysicalHTTPClient(std::chrono::milliseconds timeout,
                                                                     const PhysicalHTTPOptions& options) {
  auto physical = Discover(0, options.discover);
  if (!physical) return Fail(std::move(physical.error()));
  auto resolver = Resolver(*physical);
  platform::http::ClientOptions client;
  client.timeout = timeout;
  client.connect_timeout = kDialTimeout + kTlsTimeout;
  client.idle_timeout = std::chrono::seconds(15);
  client.ca_file = options.ca_file;
  client.max_body_bytes = options.max_body_bytes;
  client.protect = [p = *physical](int fd) { return Protect(p, fd); };
  // A socket keeps the cgroup it was opened in, so a connection opened before the native host
  // joined the firewall's own-process group would be dropped once the firewall is up.
  client.reuse_scope = [] { return platform::process::OwnCgroup().value_or(std::string()); };
  // Only addresses of a family the physical network has: a socket of the other family could
  // never be pinned, and refusing it in the middle of libcurl's address race can stall it.
  client.resolve = [resolver, v4 = physical->IPv4Index != 0, v6 = physical->IPv6Index != 0](
                       const ContextPtr& ctx, const std::string& host) -> Result<std::vector<std::string>> {
    auto addresses = resolver->LookupIP(ctx, host);
    if (!addresses) return Fail(std::move(addresses.error()));
    std::vector<std::string> texts;
    for (const netaddr::Addr& address : *addresses) {
      if (address.Unmap().Is4() ? v4 : v6) texts.push_back(address.Unmap().ToString());
    }
    if (texts.empty()) return Fail("no usable address for " + host);
    return texts;
  };
  return platform::http::NewClient(std::move(client));
}

}  // namespace ostrevane::network
