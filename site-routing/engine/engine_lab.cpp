/*
 * Starts an engine for tests the way the tunnel manager does: inside the lab's client namespace it
 * creates a real adapter and packet session, gives the adapter an address, MTU and routes, and
 * starts the engine with a bind and a socket protector pinned to the client's physical interface.
 * A failed step records its message in `error` and leaves `engine` empty. The destructor releases
 * things in reverse order and removes the temporary directory.
 */
#include "site-routing/engine/engine_lab.h"

#include <net/if.h>

#include "platform/awg/linux/std_bind.h"
#include "site-routing/internal/network/physical.h"
#include "site-routing/internal/tunnel/protected_bind.h"

namespace ostrevane::siterouting::testing {

using ostrevane::testing::Lab;
using platform::awg::testing::Sh;
using platform::awg::testing::UniqueName;

EngineLab::EngineLab(ostrevane::testing::LabOptions options)
    : lab(std::make_unique<Lab>(std::move(options))) {
  if (!lab->ok()) {
    error = "lab: " + lab->error();
    return;
  }
  dir = std::filesystem::temp_directory_path() / UniqueName("engine");
  std::filesystem::create_directories(dir);
  adapterName = UniqueName("ostr");
  // start runs on a thread inside the client namespace, so the adapter and the commands that
  // configure it belong to that namespace.
  lab->client().Run([&] { start(); });
}

// The engine is closed first, while the session and adapter it reads from still exist.
EngineLab::~EngineLab() {
  if (engine) engine->Close();
  engine.reset();
  session.reset();
  adapter.reset();
  lab.reset();
  if (!dir.empty()) std::filesystem::remove_all(dir);
}

void EngineLab::start() {
  auto made = platform::tun::CreateAdapter({.name = adapterName});
  if (!made) return void(error = made.error().Message());
  adapter = std::move(*made);
  auto started = tunnel::PacketSession::Start(*adapter);
  if (!started) return void(error = started.error().Message());
  session = std::move(*started);
  for (std::string cmd : {"ip addr add 10.77.0.2/32 dev ", "ip link set mtu 1420 up dev ", "ip route add 198.18.0.0/15 dev ",
                          "ip route add 1.1.1.1/32 dev ", "ip route add 9.9.9.9/32 dev ",
                          "ip route add 203.0.113.0/24 dev "}) {
    Sh(lab->client().Exec() + cmd + adapterName);
  }
  network::Physical physical;
  physical.IPv4Index = ::if_nametoindex(Lab::kPhysicalInterface);
  auto bind = std::make_shared<tunnel::ProtectedBind>(std::make_unique<platform::awg::StdUdpBind>(),
                                                      tunnel::PhysicalInterfaces{physical.IPv4Index, 0});
  EngineOptions options;
  options.mode = 1;
  options.MTU = 1420;
  options.tunnelAddresses = {Lab::kClientTunnelAddress};
  options.tunnelDNSServers = {Lab::kTunnelDNS};
  options.physicalDNSServers = {Lab::kPhysicalDNS};
  options.excludedDomains = {"excluded.example"};
  // The journal lives in this run's temporary directory; mappingExpected stays false, so no
  // existing journal is required.
  options.mappingJournalPath = (dir / "site-map-v2.jsonl").string();
  auto protector = [physical](int fd) { return network::Protect(physical, fd); };
  auto got = NewEngineWithProtectedBind(lab->clientSettings(), AdaptDevice(session), protector, bind, options);
  if (!got) return void(error = got.error().Message());
  engine = std::move(*got);
}

}  // namespace ostrevane::siterouting::testing
