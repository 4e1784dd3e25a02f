#pragma once

// The tunnel device's packet device. Toward the device it is one queue of 512 packets fed by two
// producers: the pump, which moves every packet the outbound stack sends, and the engine's
// adapter reader, which queues the system's packets that bypass the stacks (raw). From the device
// it takes the decrypted packets and sorts them (Write):
//   - TCP and UDP into the outbound stack only (the tunnel side of the engine's flows);
//   - ICMP errors (ICMPv4 other than echo, ICMPv6 below 128) into the stack and to the adapter,
//     so both the stack's flows and the system's own see them;
//   - everything else (echo replies to the system's pings, other protocols) to the adapter.
// A full queue makes the producers wait, which slows the stacks instead of dropping packets.
//
// Threads: the pump is a thread of its own; raw is called by the pump and the adapter reader;
// the device calls Read and Write from one thread each. Close may come from any thread: it ends
// the pump, wakes a blocked Read or raw, and closes the outbound stack. The multiplexer lives as
// long as the device that holds it; the destructor joins the pump.

#include <functional>
#include <memory>
#include <thread>

#include "platform/awg/packet_device.h"
#include "platform/base/context.h"
#include "platform/base/sync.h"
#include "site-routing/stack/packet_stack.h"
#include "site-routing/stack/packet_transport.h"

namespace ostrevane::siterouting {

// Writes one packet to the adapter (the engine's serialised adapter writer).
using adapterWriter = std::function<Status(std::span<const std::uint8_t>)>;

class muxTUN final : public platform::awg::PacketDevice {
 public:
  // The most packets one Read returns and one run of Write hands to the stack at once.
  static constexpr std::size_t kBatch = 128;

  muxTUN(std::shared_ptr<packetStack> stack, adapterWriter toAndroid);
  ~muxTUN() override;

  // Copies the packet into the queue, waiting while it is full; the closed-file error once the
  // multiplexer is closed.
  [[nodiscard]] Status raw(std::span<const std::uint8_t> packet);

  // Waits for a packet and places it at `offset` in the first buffer, then those queued behind it
  // in the next buffers, as many as there are buffers and size slots; each length goes to its
  // size slot. Without a buffer or size slot, or when the first packet does not fit after the
  // offset, "short buffer" and the packet is lost; the next Read takes the next one. A later
  // packet that does not fit its buffer is lost the same way, and the call returns the others.
  Result<std::size_t> Read(std::span<const std::span<std::uint8_t>> bufs, std::span<std::size_t> sizes,
                           std::size_t offset) override;
  // Each buffer from `offset` on is one decrypted packet, sorted as above; returns how many were
  // written. A packet that does not parse, or that the stack or the adapter refuses, is left out
  // and the rest still go (an offset beyond a buffer ends the call with "short buffer"). A run of
  // TCP and UDP packets goes to the stack as one batch, so in-order segments of a flow reach it
  // as one GSO frame.
  Result<std::size_t> Write(std::span<const std::span<std::uint8_t>> bufs, std::size_t offset) override;
  Result<int> MTU() override { return stack_->mtu(); }
  std::size_t BatchSize() const override { return kBatch; }
  BlockingQueue<platform::awg::PacketDeviceEvent>& Events() override { return stack_->events(); }
  // Cancels the pump's context, closes the queue and the outbound stack. Always succeeds.
  Status Close() override;

 private:
  using Packet = std::vector<std::uint8_t>;
  void PumpRoutine();
  // A packet that is neither TCP nor UDP: to the adapter, ICMP errors to the stack as well.
  [[nodiscard]] Status writeOther(std::span<const std::uint8_t> packet, const transportPacket& t);

  const std::shared_ptr<packetStack> stack_;
  ContextPtr ctx_;
  CancelFunc cancel_;
  BlockingQueue<Packet> packets_{512};
  const adapterWriter toAndroid_;
  Once once_;
  std::jthread pump_;
};

// Starts the pump from the outbound stack.
[[nodiscard]] std::shared_ptr<muxTUN> newMuxTUN(std::shared_ptr<packetStack> stack, adapterWriter toAndroid);

// The errors of a packet device, shared with the tunnel device's own.
Error closedFileError();
Error shortBufferError();

}  // namespace ostrevane::siterouting
