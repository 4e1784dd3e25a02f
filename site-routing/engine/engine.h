#pragma once

// The site-routing engine: it sits between the tunnel adapter and the userspace AmneziaWG
// device. Every TCP and UDP flow the system sends into the adapter is terminated in the inbound
// stack and carried on by a connection the engine makes itself, over the physical network for
// names that bypass the tunnel and through the tunnel for everything else; flows to port 53 are
// answered by the split DNS proxy; every other packet goes raw into the tunnel. The tunnel
// manager starts one engine per connection, asks it for the device's counters, probes the tunnel
// with it and replaces it when `readError` turns on. An engine is never restarted.
//
// Threads: the engine's own tasks (the two adapter pumps, one or two per flow, the multiplexer's
// pump and the device's threads) all end before Close returns. GetConfig, ProbeTunnel and
// readError may be called from any thread while the engine lives; Close from any thread, any
// number of times (the first one acts, the others return at once).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/awg/udp_bind.h"
#include "platform/base/context.h"
#include "platform/offload/offload.h"
#include "platform/base/error.h"

namespace ostrevane::siterouting {

// The engine's start options.
struct EngineOptions {
  int mode = 0;                                 // must be 1
  int MTU = 0;                                  // 576 to 9000; below 1280 no IPv6 tunnel address
  std::vector<std::string> tunnelAddresses;     // 1 to 16, plain or in prefix form
  std::vector<std::string> tunnelDNSServers;    // 1 to 16 plain addresses, reached through the tunnel
  std::vector<std::string> physicalDNSServers;  // at most 16; empty only with an empty policy
  bool bypassRussianDomains = false;
  std::vector<std::string> excludedDomains;     // at most 256
  std::string mappingJournalPath;               // absolute
  bool mappingExpected = false;                 // the marker file existed before this start
};

// The adapter's packet session as the engine uses it: one packet per call. Read is called by one
// thread, Write by the engine's writers one at a time, Close from any thread (it wakes a blocked
// Read, which then fails).
class AdapterDevice {
 public:
  virtual ~AdapterDevice() = default;
  // The next packet, copied into `buffer`; an error ends the engine's reading.
  [[nodiscard]] virtual Result<std::size_t> Read(std::span<std::uint8_t> buffer) = 0;
  // Hands one packet to the system; returns the bytes written.
  [[nodiscard]] virtual Result<std::size_t> Write(std::span<const std::uint8_t> packet) = 0;
  virtual void Close() = 0;
  // The same by frames (platform/offload), for an adapter with segmentation offloads: the next
  // frame, header first, into `frame` (room for offload::kMaxFrame bytes); and a frame's packet
  // with its header. Without offloads of its own a device carries frames of plain packets (a
  // header of zeros out, GSO frames cut on the way in).
  [[nodiscard]] virtual Result<std::size_t> ReadFrame(std::span<std::uint8_t> frame);
  [[nodiscard]] virtual Status WriteFrame(const platform::offload::VirtioHeader& header,
                                          std::span<const std::uint8_t> packet);
};

// Any object with the same three calls (the tunnel layer's packet session) as an AdapterDevice;
// the device is shared, not owned alone.
template <typename Session>
std::shared_ptr<AdapterDevice> AdaptDevice(std::shared_ptr<Session> session) {
  class adapted final : public AdapterDevice {
   public:
    explicit adapted(std::shared_ptr<Session> s) : s_(std::move(s)) {}
    Result<std::size_t> Read(std::span<std::uint8_t> buffer) override { return s_->Read(buffer); }
    Result<std::size_t> Write(std::span<const std::uint8_t> packet) override { return s_->Write(packet); }
    void Close() override { s_->Close(); }
    Result<std::size_t> ReadFrame(std::span<std::uint8_t> frame) override {
      if constexpr (requires { s_->ReadFrame(frame); }) {
        return s_->ReadFrame(frame);
      } else {
        return AdapterDevice::ReadFrame(frame);
      }
    }
    Status WriteFrame(const platform::offload::VirtioHeader& header, std::span<const std::uint8_t> packet) override {
      if constexpr (requires { s_->WriteFrame(header, packet); }) {
        return s_->WriteFrame(header, packet);
      } else {
        return AdapterDevice::WriteFrame(header, packet);
      }
    }

   private:
    std::shared_ptr<Session> s_;
  };
  if (!session) return nullptr;
  return std::make_shared<adapted>(std::move(session));
}

// Sees every socket of the engine's direct connections before it connects and pins it to the
// physical network; false refuses the socket.
using SocketProtector = std::function<bool(int fd)>;

class Engine;

// Starts an engine on the adapter's packet device with the tunnel device's settings text (as
// prepared for the device, keys in its "set" form) and its UDP transport, already pinned to the
// physical network. Errors, first failure wins: "missing protected transport", "missing TUN or
// socket protector", the policy's, "missing tunnel address", "IPv6 requires MTU 1280", "missing
// tunnel DNS", the physical DNS list's, "physical DNS unavailable", "invalid routing
// configuration", "existing mapping unavailable", the mapping journal's, "stack setup: …",
// "invalid AWG configuration", "AWG startup failed". A failed start leaves nothing running; once
// the options are checked, a later failure also closes the packet device and the bind.
[[nodiscard]] Result<std::unique_ptr<Engine>> NewEngineWithProtectedBind(std::string_view settings,
                                                                         std::shared_ptr<AdapterDevice> tun,
                                                                         SocketProtector protector,
                                                                         std::shared_ptr<platform::awg::UdpBind> bind,
                                                                         const EngineOptions& options);

class Engine {
 public:
  ~Engine();  // closes
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // The tunnel device's configuration "get" text without its private and preshared keys (the
  // counters, handshake times and allowed IPs need none), or "not started" when there is no
  // device.
  [[nodiscard]] Result<std::string> GetConfig() const;

  // A TCP connection through the tunnel to 1.1.1.1:443, then 9.9.9.9:443, 4 s each under ctx;
  // the first that stands succeeds, otherwise the error of the last. When the peers' allowed IPs
  // cover neither address (a split tunnel), a completed handshake is the probe instead.
  [[nodiscard]] Status ProbeTunnel(const ContextPtr& ctx);

  // Cancels everything, closes the packet device, the stacks and the tunnel device, and waits
  // for every task of the engine.
  void Close();

  // The adapter could no longer be read or written while the engine was not closing.
  bool readError() const;

  // The engine's insides (engine_state.h); opaque to every other package.
  struct State;

 private:
  friend Result<std::unique_ptr<Engine>> NewEngineWithProtectedBind(std::string_view, std::shared_ptr<AdapterDevice>,
                                                                    SocketProtector,
                                                                    std::shared_ptr<platform::awg::UdpBind>,
                                                                    const EngineOptions&);
  Engine();
  std::unique_ptr<State> s_;
};

}  // namespace ostrevane::siterouting
