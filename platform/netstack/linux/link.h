#pragma once

// The link of a kernel stack: the TUN "stack0" inside its namespace, seen from outside. Inject
// writes a packet as if it arrived on the link; Next returns what the kernel sends out on it,
// together with the packets the stack builds itself (resets of refused flows), which Emit queues.
//
// The TUN carries a virtio-net header on every frame (IFF_VNET_HDR), so with offloads on the
// kernel hands out 64 KB GSO frames and takes them in: the frame calls pass them through, the
// packet calls cut them (the packets of a frame that a reader has no room for wait in the same
// queue as the emitted ones, and come out first).
//
// Ownership: shared by the stack and its forwarders (a request may outlive the stack). Close ends
// it for everyone: Next returns end of input, Inject fails, and the TUN descriptor is closed
// once no call is inside any more.

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <span>
#include <vector>

#include "platform/base/context.h"
#include "platform/base/error.h"
#include "platform/base/unique_fd.h"
#include "platform/conn/linux/poll_wait.h"
#include "platform/offload/offload.h"

namespace ostrevane::platform::netstack {

class Link {
 public:
  [[nodiscard]] static Result<std::shared_ptr<Link>> Make(UniqueFd tun);
  ~Link();

  // `tun` was opened with IFF_VNET_HDR.
  [[nodiscard]] Status Inject(std::span<const std::uint8_t> packet);
  [[nodiscard]] Status InjectFrame(const offload::VirtioHeader& header, std::span<const std::uint8_t> packet);
  [[nodiscard]] Result<std::vector<std::uint8_t>> Next(const Context& ctx);
  // `frame` has room for offload::kMaxFrame bytes.
  [[nodiscard]] Result<std::size_t> NextFrame(const Context& ctx, std::span<std::uint8_t> frame);
  [[nodiscard]] Result<std::size_t> NextBatch(const Context& ctx, std::span<const std::span<std::uint8_t>> bufs,
                                              std::span<std::size_t> sizes, std::size_t offset);
  void Emit(std::vector<std::uint8_t> packet);
  void Close();

 private:
  Link(UniqueFd tun, conn::EventFd closed, conn::EventFd emitted);
  bool enter();
  void leave();
  bool popEmitted(std::vector<std::uint8_t>& packet);
  // Reads the next frame that is not multicast noise into `frame`.
  Result<std::size_t> readFrame(const Context& ctx, std::span<std::uint8_t> frame);
  // Cuts a frame and hands its packets to `take` until it returns false; the rest are queued.
  template <typename Take>
  Status deliver(std::span<const std::uint8_t> frame, Take take);

  UniqueFd tun_;
  conn::EventFd closed_event_;   // signalled once at Close and never drained
  conn::EventFd emitted_event_;  // signalled for each Emit
  std::mutex mu_;
  std::deque<std::vector<std::uint8_t>> emitted_;  // guarded by mu_
  std::atomic<bool> closed_{false};
  std::atomic<int> active_{0};
};

// Link-local noise the kernel sends on its own: anything to a multicast address.
bool IsMulticastPacket(std::span<const std::uint8_t> packet);

}  // namespace ostrevane::platform::netstack
