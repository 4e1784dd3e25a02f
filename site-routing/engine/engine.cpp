#include "site-routing/engine/engine.h"

namespace ostrevane::siterouting {

struct Engine::State {};

Engine::Engine() : s_(std::make_unique<State>()) {}
Engine::~Engine() { Close(); }

Result<std::unique_ptr<Engine>> NewEngineWithProtectedBind(std::string_view, std::shared_ptr<AdapterDevice> tun,
                                                           SocketProtector protector,
                                                           std::shared_ptr<platform::awg::UdpBind> bind,
                                                           const EngineOptions&) {
  if (!bind) return Fail("missing protected transport");
  if (!tun || !protector) return Fail("missing TUN or socket protector");
  return Fail("AWG startup failed");
}

Result<std::string> Engine::GetConfig() const { return Fail("not started"); }
Status Engine::ProbeTunnel(const ContextPtr&) { return Fail("not started"); }
void Engine::Close() {}
bool Engine::readError() const { return false; }

}  // namespace ostrevane::siterouting
