/*
 * Checks that building an engine refuses bad start options, each with its own error text. Each
 * case copies one base set of options, changes one field, and expects NewEngineWithProtectedBind
 * to fail with the listed message. Two more calls then leave out the protected bind or the adapter
 * device.
 */
#include <gtest/gtest.h>

#include "platform/awg/fake_udp_bind.h"
#include "site-routing/engine/engine.h"

namespace ostrevane::siterouting {
namespace {

class nullDevice final : public AdapterDevice {
 public:
  Result<std::size_t> Read(std::span<std::uint8_t>) override { return Fail("closed"); }
  Result<std::size_t> Write(std::span<const std::uint8_t> p) override { return p.size(); }
  void Close() override {}
};

EngineOptions Good() {
  EngineOptions o;
  o.mode = 1;
  o.MTU = 1280;
  // The IPv6 address is what brings in the 1280 MTU rule. The "MTU 575" case swaps in an IPv4-only
  // list, so only the general routing check can refuse it.
  o.tunnelAddresses = {"10.77.0.2/32", "fd00::2/128"};
  o.tunnelDNSServers = {"10.77.0.1"};
  o.physicalDNSServers = {"192.168.1.1"};
  o.excludedDomains = {"example.com"};
  // The directory does not exist. The mappingExpected case relies on this path giving no existing
  // mapping.
  o.mappingJournalPath = "/nonexistent-dir-for-engine-test/site-map-v2.jsonl";
  return o;
}

TEST(EngineOptionsTest, RefusalsInOrder) {
  struct Case {
    const char* what;
    std::function<void(EngineOptions&)> change;
    std::string error;
  };
  // Different faults can share one message. An empty tunnel address list and a replaced one both
  // expect "missing tunnel address".
  const Case cases[] = {
      {"too many domains", [](EngineOptions& o) { o.excludedDomains.assign(257, "example.com"); }, "too many domains"},
      {"no tunnel address", [](EngineOptions& o) { o.tunnelAddresses.clear(); }, "missing tunnel address"},
      {"bad tunnel address", [](EngineOptions& o) { o.tunnelAddresses = {"198.18.0.9/32"}; },
       "missing tunnel address"},
      {"IPv6 below 1280", [](EngineOptions& o) { o.MTU = 1279; }, "IPv6 requires MTU 1280"},
      {"no tunnel DNS", [](EngineOptions& o) { o.tunnelDNSServers.clear(); }, "missing tunnel DNS"},
      {"zoned tunnel DNS", [](EngineOptions& o) { o.tunnelDNSServers = {"fe80::1%2"}; }, "missing tunnel DNS"},
      {"17 physical DNS", [](EngineOptions& o) { o.physicalDNSServers.assign(17, "192.168.1.1"); },
       "too many DNS servers"},
      {"policy without physical DNS", [](EngineOptions& o) { o.physicalDNSServers.clear(); },
       "physical DNS unavailable"},
      {"mode 2", [](EngineOptions& o) { o.mode = 2; }, "invalid routing configuration"},
      {"MTU 9001", [](EngineOptions& o) { o.MTU = 9001; }, "invalid routing configuration"},
      {"IPv4 only, MTU 575", [](EngineOptions& o) { o.MTU = 575, o.tunnelAddresses = {"10.77.0.2"}; },
       "invalid routing configuration"},
      {"expected mapping missing", [](EngineOptions& o) { o.mappingExpected = true; },
       "existing mapping unavailable"},
  };
  // One fake network for every case; each attempt gets a fresh bind from it.
  auto net = platform::awg::FakeUdpNetwork::Create();
  for (const Case& c : cases) {
    EngineOptions o = Good();
    c.change(o);
    // The protector accepts every socket, so it never causes a refusal.
    auto engine = NewEngineWithProtectedBind("", std::make_shared<nullDevice>(), [](int) { return true; },
                                             std::shared_ptr<platform::awg::UdpBind>(net->NewBind(1)), o);
    // Stops at the first case that unexpectedly builds an engine, naming it through c.what.
    ASSERT_FALSE(engine) << c.what;
    EXPECT_EQ(engine.error().text(), c.error) << c.what;
  }
  // Base options with a null bind, so only the missing transport is at fault.
  auto noBind = NewEngineWithProtectedBind("", std::make_shared<nullDevice>(), [](int) { return true; }, nullptr, Good());
  EXPECT_EQ(noBind.error().text(), "missing protected transport");
  auto noTun = NewEngineWithProtectedBind("", nullptr, [](int) { return true; }, std::shared_ptr<platform::awg::UdpBind>(net->NewBind(1)), Good());
  EXPECT_EQ(noTun.error().text(), "missing TUN or socket protector");
}

}  // namespace
}  // namespace ostrevane::siterouting
