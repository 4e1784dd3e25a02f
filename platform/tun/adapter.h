#pragma once

// The virtual network adapter of a connection and the packet sessions on it.
//
// Ownership: the Adapter owns the interface. Destroying it removes the interface with its
// addresses and routes once no Session is left on it; a crash removes it as well, so an adapter
// never outlives the process that made it. A Session borrows the adapter for packet I/O and may
// be ended and replaced (a reconnection) while the interface stays. A Session must not outlive
// the Adapter it came from in any way that matters to the caller: after the Adapter is gone the
// session's reads see no more packets.
//
// Threads: a Session may be used from several threads at once; Receive and Send never block.
//
// Offloads: the Linux adapter's TUN carries a virtio-net header with checksum and segmentation
// offloads, so the system's TCP hands over 64 KB GSO frames instead of dozens of packets.
// ReceiveFrame and SendFrame carry such frames as they are; Receive and Send keep to plain IP
// packets of the MTU (Receive cuts a frame and returns its packets one by one; those waiting in
// the session come before the descriptor polls readable again, so read until kNoMoreItems
// before waiting).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/base/error.h"
#include "platform/offload/offload.h"

namespace ostrevane::platform::tun {

inline constexpr std::string_view kAdapterName = "Ostrevane";
inline constexpr std::string_view kTunnelType = "Ostrevane";
inline constexpr std::string_view kAdapterGuid = "{C61D824A-9979-4F39-AD3D-A94A17A72538}";
inline constexpr std::uint32_t kRingCapacity = 0x800000;

// Errno of Receive when no packet is waiting and of Send when the queue is full.
inline constexpr int kNoMoreItems = EAGAIN;

class Session {
 public:
  virtual ~Session() = default;

  // Copies the next packet the system sent into the adapter into `buffer` (as much as fits; the
  // rest of that packet is lost) and returns the packet's copied length. Fails with errno
  // kNoMoreItems when none is waiting.
  [[nodiscard]] virtual Result<std::size_t> Receive(std::span<std::byte> buffer) = 0;
  // A descriptor that polls readable while a packet is waiting (the read-wait event).
  virtual int ReadWaitFd() const = 0;
  // Hands one packet to the system as if it had arrived on the adapter. Fails with errno
  // kNoMoreItems when the queue is full; the packet is then not sent.
  [[nodiscard]] virtual Status Send(std::span<const std::byte> packet) = 0;

  // The next frame (offload.h), header first, into `frame` (room for offload::kMaxFrame bytes);
  // returns its length. Fails with errno kNoMoreItems when none is waiting.
  [[nodiscard]] virtual Result<std::size_t> ReceiveFrame(std::span<std::uint8_t> frame);
  // Hands over a frame's packet with its header (a header of zeros is a plain packet); a GSO
  // frame reaches the system as the packets it stands for. Fails like Send.
  [[nodiscard]] virtual Status SendFrame(const offload::VirtioHeader& header, std::span<const std::uint8_t> packet);
};

class Adapter {
 public:
  virtual ~Adapter() = default;

  // The interface index; it fills the slot of the adapter's LUID everywhere.
  virtual std::uint64_t Luid() const = 0;
  virtual const std::string& Name() const = 0;
  // A new session with a queue of about `ring_capacity` bytes.
  [[nodiscard]] virtual Result<std::unique_ptr<Session>> StartSession(std::uint32_t ring_capacity) = 0;
};

struct AdapterSpec {
  std::string name{kAdapterName};
  std::string tunnel_type{kTunnelType};
  std::string guid{kAdapterGuid};
};

// Creates the interface in the calling thread's network namespace. Fails when an interface of
// that name exists already (another connection, or another program's device).
[[nodiscard]] Result<std::unique_ptr<Adapter>> CreateAdapter(const AdapterSpec& spec = {});

}  // namespace ostrevane::platform::tun
