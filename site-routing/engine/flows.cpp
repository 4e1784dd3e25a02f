// Flow admission and the TCP and UDP flows. Every flow holds one of 256 slots from admission to
// its end; admission never waits, so a full table refuses at once (TCP with a reset, UDP by
// dropping the datagram). Every connection of a flow is tracked, so Close can close it wherever
// its flow is blocked.

#include "site-routing/dial/address_list.h"
#include "site-routing/engine/engine_state.h"

namespace ostrevane::siterouting {
namespace {

constexpr auto kFlowDialTimeout = std::chrono::seconds(12);
constexpr std::uint16_t kDNSPort = 53;
constexpr int kTCPRequestsInFlight = 64;

// The destination as the stack names it, read back through its text.
Result<netaddr::AddrPort> destinationOf(const platform::netstack::FlowId& id) {
  return endpoint(id.local.addr().ToString(), id.local.port());
}

}  // namespace

// ---- slots ----------------------------------------------------------------------------------

std::vector<int> flowSlots::initialFree() {
  std::vector<int> free;
  for (int i = kFlowSlots - 1; i >= 0; --i) free.push_back(i);
  return free;
}

std::optional<int> flowSlots::take() {
  std::lock_guard lock(mu_);
  if (free_.empty()) return std::nullopt;
  int slot = free_.back();
  free_.pop_back();
  return slot;
}

void flowSlots::give(int slot) {
  std::lock_guard lock(mu_);
  free_.push_back(slot);
}

void flowSlots::run(int slot, std::function<void()> fn) {
  std::thread& thread = threads_[static_cast<std::size_t>(slot)];
  if (thread.joinable()) thread.join();  // the previous flow of this slot, already leaving
  thread = std::thread([this, slot, fn = std::move(fn)] {
    fn();
    give(slot);
  });
}

void flowSlots::joinAll() {
  for (std::thread& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
}

int flowSlots::freeCount() {
  std::lock_guard lock(mu_);
  return static_cast<int>(free_.size());
}

// ---- admission and tracking -----------------------------------------------------------------

std::optional<int> Engine::State::acquire() {
  std::lock_guard lock(flowsMu);
  if (closed) return std::nullopt;
  return slots.take();
}

bool Engine::State::track(platform::conn::Conn* conn) {
  std::lock_guard lock(flowsMu);
  if (closed) {
    conn->Close();
    return false;
  }
  flows.insert(conn);
  return true;
}

void Engine::State::untrack(platform::conn::Conn* conn) {
  if (conn == nullptr) return;
  {
    std::lock_guard lock(flowsMu);
    flows.erase(conn);
  }
  conn->Close();
}

void Engine::State::installForwarders() {
  auto& stack = inbound->stack();
  stack.SetTCPForwarder({.max_in_flight = kTCPRequestsInFlight},
                        [this](std::unique_ptr<platform::netstack::TCPRequest> r) { forwardTCP(std::move(r)); });
  stack.SetUDPForwarder([this](std::unique_ptr<platform::netstack::UDPRequest> r) { forwardUDP(std::move(r)); });
}

Result<connPtr> Engine::State::dial(const ContextPtr& parent, std::string_view network,
                                    const netaddr::AddrPort& to) {
  auto [ctx, cancel] = Context::WithTimeout(parent, kFlowDialTimeout);
  auto conn = dialer->dial(ctx, network, to.addr(), to.port());
  cancel();
  return conn;
}

// ---- TCP --------------------------------------------------------------------------------------

void Engine::State::forwardTCP(std::unique_ptr<platform::netstack::TCPRequest> request) {
  auto slot = acquire();
  if (!slot) {
    request->Complete(true);
    return;
  }
  std::shared_ptr<platform::netstack::TCPRequest> held(std::move(request));
  slots.run(*slot, [this, held] { handleTCP(*held); });
}

void Engine::State::handleTCP(platform::netstack::TCPRequest& request) {
  auto destination = destinationOf(request.ID());
  if (!destination) return request.Complete(true);
  bool dns = destination->port() == kDNSPort;
  // The remote side stands before the system's handshake completes, so a destination that
  // cannot be reached is a reset, never an accepted connection that dies.
  connPtr remote;
  if (!dns) {
    auto dialed = dial(ctx, "tcp", *destination);
    if (!dialed) return request.Complete(true);
    remote = std::move(*dialed);
    if (!track(remote.get())) return request.Complete(true);
  }
  auto created = request.CreateEndpoint();
  if (!created) {
    request.Complete(true);
    return untrack(remote.get());
  }
  connPtr local = std::move(*created);
  if (track(local.get())) {
    if (dns) {
      serveDNSTCP(*local);
    } else {
      spliceTCP(*local, *remote);
    }
  }
  untrack(local.get());
  untrack(remote.get());
}

// ---- UDP --------------------------------------------------------------------------------------

void Engine::State::forwardUDP(std::unique_ptr<platform::netstack::UDPRequest> request) {
  auto slot = acquire();
  if (!slot) return;  // the datagram stays unhandled: dropped without an answer
  auto destination = destinationOf(request->ID());
  if (!destination) return slots.give(*slot);
  auto created = request->CreateEndpoint();
  if (!created) return slots.give(*slot);
  std::shared_ptr<platform::conn::Conn> local(std::move(*created));
  if (!track(local.get())) return slots.give(*slot);
  slots.run(*slot, [this, local, to = *destination] {
    handleUDP(*local, to);
    untrack(local.get());
  });
}

void Engine::State::handleUDP(platform::conn::Conn& local, const netaddr::AddrPort& destination) {
  if (destination.port() == kDNSPort) return serveDNSUDP(local);
  auto dialed = dial(ctx, "udp", destination);
  if (!dialed) return;
  connPtr remote = std::move(*dialed);
  if (track(remote.get())) {
    spliceUDP(local, *remote);
  }
  untrack(remote.get());
}

}  // namespace ostrevane::siterouting
