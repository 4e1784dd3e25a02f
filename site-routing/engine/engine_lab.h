#pragma once

// Test support: an engine on a real adapter in the client namespace of the lab internet
// (tests/netlab), as the tunnel manager starts it: the packet session, the bind pinned to the
// client's physical interface, Protect as the socket protector, "excluded.example" excluded.

#include <filesystem>
#include <memory>
#include <string>

#include "platform/tun/adapter.h"
#include "site-routing/engine/engine.h"
#include "site-routing/internal/tunnel/packet_session.h"
#include "tests/netlab/netlab.h"

namespace ostrevane::siterouting::testing {

struct EngineLab {
  std::unique_ptr<ostrevane::testing::Lab> lab;
  std::filesystem::path dir;
  std::string adapterName;
  std::unique_ptr<platform::tun::Adapter> adapter;
  std::shared_ptr<tunnel::PacketSession> session;
  std::unique_ptr<Engine> engine;
  std::string error;  // why the engine did not start

  explicit EngineLab(ostrevane::testing::LabOptions options = {});
  ~EngineLab();

  // Runs fn on a thread inside the client namespace and returns its result.
  template <typename F>
  auto InClient(F&& fn) {
    decltype(fn()) result{};
    lab->client().Run([&] { result = fn(); });
    return result;
  }

 private:
  void start();
};

}  // namespace ostrevane::siterouting::testing
