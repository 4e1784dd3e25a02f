// Starting and closing the engine. Start, in order: check the options, then make the policy,
// the mapping, the two stacks, the dialers and resolvers, the DNS proxy, the multiplexer and the
// tunnel device, install the forwarders and start the pumps; once the engine exists, any failure
// closes it before the error is returned. Close, in order: cancel, close every flow's
// connections, the adapter, the inbound stack, the tunnel device (with the outbound stack and
// the bind), then wait for the pumps and every flow.

#include <filesystem>

#include "site-routing/dial/address_list.h"
#include "site-routing/engine/engine_state.h"

namespace ostrevane::siterouting {
namespace {

constexpr int kMinMTU = 576;
constexpr int kMaxMTU = 9000;
constexpr int kIPv6MinMTU = 1280;

Result<checkedOptions> checkOptions(const EngineOptions& o) {
  checkedOptions c;
  auto policy = NewPolicy(o.bypassRussianDomains, o.excludedDomains);
  if (!policy) return Fail(std::move(policy.error()));
  c.policy = std::move(*policy);
  auto addresses = parseAddressList(o.tunnelAddresses, true);
  if (!addresses || addresses->empty()) return Fail("missing tunnel address");
  c.tunnelAddresses = std::move(*addresses);
  for (const auto& a : c.tunnelAddresses) {
    if (a.Is6() && o.MTU < kIPv6MinMTU) return Fail("IPv6 requires MTU 1280");
  }
  auto tunnelDNS = parseAddressList(o.tunnelDNSServers, false);
  if (!tunnelDNS || tunnelDNS->empty()) return Fail("missing tunnel DNS");
  c.tunnelDNS = std::move(*tunnelDNS);
  auto physicalDNS = parsePhysicalDNS(o.physicalDNSServers);
  if (!physicalDNS) return Fail(std::move(physicalDNS.error()));
  c.physicalDNS = std::move(*physicalDNS);
  bool policyUsed = c.policy.russian || !c.policy.domains.empty();
  if (policyUsed && c.physicalDNS.empty()) return Fail("physical DNS unavailable");
  if (o.mode != 1 || o.MTU < kMinMTU || o.MTU > kMaxMTU) return Fail("invalid routing configuration");
  return c;
}

Result<std::unique_ptr<Mapping>> openJournal(const EngineOptions& o) {
  std::error_code ec;
  if (o.mappingExpected && !std::filesystem::exists(o.mappingJournalPath, ec)) {
    return Fail("existing mapping unavailable");
  }
  return OpenMapping(o.mappingJournalPath);
}

}  // namespace

Engine::Engine() : s_(std::make_unique<State>()) {}

Engine::~Engine() { Close(); }

Result<std::unique_ptr<Engine>> NewEngineWithProtectedBind(std::string_view settings,
                                                           std::shared_ptr<AdapterDevice> tun,
                                                           SocketProtector protector,
                                                           std::shared_ptr<platform::awg::UdpBind> bind,
                                                           const EngineOptions& options) {
  if (!bind) return Fail("missing protected transport");
  if (!tun || !protector) return Fail("missing TUN or socket protector");
  auto checked = checkOptions(options);
  if (!checked) return Fail(std::move(checked.error()));
  auto mapping = openJournal(options);
  if (!mapping) return Fail(std::move(mapping.error()));

  std::unique_ptr<Engine> engine(new Engine());
  Engine::State& s = *engine->s_;
  std::tie(s.ctx, s.cancel) = Context::WithCancel(Context::Background());
  s.tun = std::move(tun);
  s.bind = std::move(bind);
  s.mapping = std::move(*mapping);
  s.policy = std::move(checked->policy);
  s.tunnelAddresses = checked->tunnelAddresses;
  // From here on, every failure closes what was made (the engine's destructor).
  if (auto started = s.start(settings, *checked, std::move(protector), options.MTU); !started) {
    return Fail(std::move(started.error()));
  }
  return engine;
}

Status Engine::State::start(std::string_view settings, const checkedOptions& c, SocketProtector protector,
                            int mtu) {
  auto in = newPacketStack({}, mtu, true);
  if (!in) return Fail(std::move(in.error()));
  inbound = std::move(*in);
  auto out = newPacketStack(c.tunnelAddresses, mtu, false);
  if (!out) return Fail(std::move(out.error()));
  outbound = std::move(*out);

  flowPaths paths;
  paths.mapping = mapping.get();
  paths.policy = &policy;
  paths.direct = directDialer(std::move(protector));
  paths.tunnel = tunnelDialer(outbound);
  paths.physicalResolver = newPathResolver(c.physicalDNS, paths.direct.socket);
  paths.tunnelResolver = newPathResolver(c.tunnelDNS, paths.tunnel.socket);
  dialer.emplace(paths);

  dns.policy = &policy;
  dns.mapping = mapping.get();
  dns.physical = newDNSExchange(c.physicalDNS, paths.direct.dial);
  dns.tunnel = newDNSExchange(c.tunnelDNS, paths.tunnel.dial);
  dns.disableIPv6 = mtu < kIPv6MinMTU;
  dns.tunnelIPv4Only = true;
  for (const auto& a : c.tunnelAddresses) dns.tunnelIPv4Only = dns.tunnelIPv4Only && a.Is4();

  wire = newMuxTUN(outbound, [this](std::span<const std::uint8_t> packet) { return writeAndroid(packet); });
  awg = platform::awg::Device::Create(wire, bind);
  if (!awg) return Fail("AWG startup failed");
  if (auto set = awg->IpcSet(settings); !set) return Fail("invalid AWG configuration");
  awg->DisableRoaming();
  if (auto up = awg->Up(); !up) return Fail("AWG startup failed");

  installForwarders();
  readPump = std::jthread([this] { readTUN(); });
  writePump = std::jthread([this] { writeTUN(); });
  return Ok();
}

void Engine::State::close() {
  once.Do([&] {
    cancel();
    {
      std::lock_guard lock(flowsMu);
      closed = true;
      for (platform::conn::Conn* conn : flows) conn->Close();
    }
    if (tun) tun->Close();
    if (inbound) inbound->Close();
    if (awg) {
      awg->Close();  // closes the multiplexer, with it the outbound stack, and the bind
    } else {
      if (wire) (void)wire->Close();
      if (outbound) outbound->Close();
      if (bind) (void)bind->Close();
    }
    if (readPump.joinable()) readPump.join();
    if (writePump.joinable()) writePump.join();
    slots.joinAll();
  });
}

Result<std::string> Engine::GetConfig() const {
  if (!s_->awg) return Fail("not started");
  return s_->awg->IpcGetWithoutKeys();
}

void Engine::Close() { s_->close(); }

bool Engine::readError() const { return s_->readError.load(); }

}  // namespace ostrevane::siterouting
