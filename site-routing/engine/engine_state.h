#pragma once

// The engine's insides, shared by its files: construction and Close (engine.cpp), the adapter
// pumps (pumps.cpp), flow admission and the TCP and UDP flows (flows.cpp, flow_copy.cpp), DNS
// service on port 53 (dns_service.cpp) and the tunnel probe (probe.cpp).
//
// Lock order: flowsMu before a connection's own state (Close of a tracked connection runs under
// it); writeMu alone. Neither is held while blocking on the network.

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_set>
#include <vector>

#include "platform/awg/device.h"
#include "platform/base/sync.h"
#include "site-routing/dial/flow_dial.h"
#include "site-routing/dns/dns_proxy.h"
#include "site-routing/engine/engine.h"
#include "site-routing/muxtun/mux_tun.h"

namespace ostrevane::siterouting {

inline constexpr int kFlowSlots = 256;
inline constexpr std::size_t kAdapterBuffer = 65535;

using connPtr = std::unique_ptr<platform::conn::Conn>;

// The flows in progress: one slot each, each slot with the thread that runs its flow. A slot's
// thread gives the slot back as its very last step, so the next flow in that slot only joins a
// thread that is leaving.
class flowSlots {
 public:
  // A free slot, or none when all are taken.
  std::optional<int> take();
  // Runs fn on the slot's own thread, then frees the slot.
  void run(int slot, std::function<void()> fn);
  // Frees a slot whose flow never started.
  void give(int slot);
  // Waits for every flow's thread.
  void joinAll();
  int freeCount();

 private:
  std::mutex mu_;
  std::vector<int> free_ = initialFree();           // guarded by mu_
  std::array<std::thread, kFlowSlots> threads_;     // a slot's thread is touched only by its holder and joinAll
  static std::vector<int> initialFree();
};

// The start options once checked.
struct checkedOptions {
  Policy policy;
  std::vector<netaddr::Addr> tunnelAddresses;
  std::vector<netaddr::Addr> tunnelDNS;
  std::vector<netaddr::Addr> physicalDNS;
};

struct Engine::State {
  ContextPtr ctx;
  CancelFunc cancel;
  std::shared_ptr<AdapterDevice> tun;
  std::shared_ptr<packetStack> inbound;
  std::shared_ptr<packetStack> outbound;
  std::shared_ptr<muxTUN> wire;
  std::unique_ptr<platform::awg::Device> awg;
  std::shared_ptr<platform::awg::UdpBind> bind;
  std::unique_ptr<Mapping> mapping;
  Policy policy;
  DNSProxy dns;
  std::optional<flowDialer> dialer;  // directDial, tunnelDial and the two resolvers
  std::vector<netaddr::Addr> tunnelAddresses;

  Once once;
  std::jthread readPump;
  std::jthread writePump;
  std::mutex writeMu;  // serialises writes to the adapter

  std::mutex flowsMu;
  std::unordered_set<platform::conn::Conn*> flows;  // guarded by flowsMu
  bool closed = false;                              // guarded by flowsMu
  flowSlots slots;
  std::atomic<bool> readError{false};

  // Adapter (pumps.cpp).
  Status writeAndroid(std::span<const std::uint8_t> packet);
  Status writeFrame(const platform::offload::VirtioHeader& header, std::span<const std::uint8_t> packet);
  void readTUN();
  void writeTUN();

  // Flows (flows.cpp).
  std::optional<int> acquire();
  bool track(platform::conn::Conn* conn);
  void untrack(platform::conn::Conn* conn);
  void installForwarders();
  void forwardTCP(std::unique_ptr<platform::netstack::TCPRequest> request);
  void handleTCP(platform::netstack::TCPRequest& request);
  void forwardUDP(std::unique_ptr<platform::netstack::UDPRequest> request);
  void handleUDP(platform::conn::Conn& local, const netaddr::AddrPort& destination);
  Result<connPtr> dial(const ContextPtr& ctx, std::string_view network, const netaddr::AddrPort& to);

  // Port 53 (dns_service.cpp).
  void serveDNSUDP(platform::conn::Conn& conn);
  void serveDNSTCP(platform::conn::Conn& conn);

  // The probe of a tunnel whose allowed IPs cover neither probe address (probe.cpp).
  Status probeHandshake(const ContextPtr& ctx, const std::vector<netaddr::Prefix>& allowed);

  // Everything after the options are checked (engine.cpp).
  Status start(std::string_view settings, const checkedOptions& c, SocketProtector protector, int mtu);
  void close();
};

// The two directions of one flow, copied by two threads. Data either way re-arms both idle
// deadlines; `ended` tells the other direction that the flow is over when it is woken.
struct flowActivity {
  explicit flowActivity(Clock::Duration idle);
  void touch();
  Clock::TimePoint idleDeadline() const;
  bool idleExpired() const;

  const Clock::Duration idle;
  std::atomic<Clock::Duration::rep> last;
  std::atomic<bool> ended{false};
};

// How a copy ended.
enum class copyEnd {
  kEndOfInput,  // the source finished sending
  kFailed,      // idle, a failed write, a closed connection, or the other direction ended the flow
};

// A TCP direction: 32,768-byte reads, each write within 30 s.
copyEnd copyFlow(platform::conn::Conn& dst, platform::conn::Conn& src, flowActivity& activity);
// A UDP direction: one datagram at a time (65,535 bytes), each write within 6 s.
copyEnd copyDatagrams(platform::conn::Conn& dst, platform::conn::Conn& src, flowActivity& activity);

// Both directions of a TCP flow (system ↔ remote), the second on a thread of its own; returns
// when both have ended. The system's end of file half-closes the remote; the remote's ends the
// flow after the system reads end of file; a flow idle 300 s both ways ends.
void spliceTCP(platform::conn::Conn& local, platform::conn::Conn& remote);
// Both directions of a UDP flow; the first to end (60 s idle both ways, any error) ends both.
void spliceUDP(platform::conn::Conn& local, platform::conn::Conn& remote);

}  // namespace ostrevane::siterouting
