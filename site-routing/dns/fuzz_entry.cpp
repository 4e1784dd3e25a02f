// What the DNS proxy's fuzz target drives: each input is a query from the system. Upstream answers are made from the query itself, so direct names reach the
// synthetic-answer path and tunnelled ones the forwarding path.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "site-routing/dns/dns_proxy.h"
#include "site-routing/dns/fake_dns_server.h"

using namespace ostrevane;
using namespace ostrevane::siterouting;

namespace {

struct ProxyTarget {
  std::string path = "/tmp/dns-proxy-fuzz-" + std::to_string(::getpid()) + ".jsonl";
  Policy policy;
  std::unique_ptr<Mapping> mapping;
  DNSProxy proxy;

  ProxyTarget() {
    std::vector<std::string> excluded = {"excluded.example", "example.com"};
    policy = *NewPolicy(true, excluded);
    ::unlink(path.c_str());
    mapping = std::move(*OpenMapping(path));
    auto answer = [](const ContextPtr&, std::span<const std::uint8_t> q, bool viaTCP) -> Result<dnsBytes> {
      if (q.size() < 12) return Fail("short");
      return testing::BuildAnswer(q, 0, {{1, {192, 0, 2, 1}}, {28, dnsBytes(16, 1)}}, !viaTCP && (q[1] & 1));
    };
    proxy = DNSProxy{&policy, mapping.get(), answer, answer, false, true};
  }
  ~ProxyTarget() { ::unlink(path.c_str()); }
};

}  // namespace

extern "C" int DnsProxyFuzz(const std::uint8_t* data, std::size_t size) {
  static ProxyTarget target;
  std::span<const std::uint8_t> query(data, size);
  auto reply = target.proxy.Handle(Context::Background(), query, size % 2 == 0);
  if (!reply) (void)dnsFailure(query);
  return 0;
}
