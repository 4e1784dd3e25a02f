#pragma once

// The packet side of the tunnel device: where it reads the plaintext IP packets it encrypts and
// writes the ones it decrypts. The program supplies it (the site-routing multiplexer, a TUN
// device in tests and benchmarks, FakePacketDevice in unit tests).
//
// Threads: the device calls Read from one thread only and Write from one thread only (not the
// same one); MTU, BatchSize and Events may be called from any thread; Close from any thread, any
// number of times, concurrently with a blocked Read, Write or Events().Pop().

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/base/error.h"
#include "platform/base/sync.h"

namespace ostrevane::platform::awg {

enum class PacketDeviceEvent {
  kUp,    // the device can carry packets; sent once after creation
  kDown,  // the device stopped carrying packets until the next kUp
};

class PacketDevice {
 public:
  virtual ~PacketDevice() = default;

  // Blocks until at least one packet is available and places up to bufs.size() packets, each in
  // its own buffer starting at `offset` (the bytes before it are the caller's headroom), storing
  // each length in the matching sizes slot. Returns the number of packets (at least 1), never more
  // than BatchSize(). sizes.size() >= bufs.size().
  // Errors: ErrorKind::kClosed once the device is closed (final: later calls fail the same way);
  // any other error (such as "short buffer" when a packet does not fit after the offset) loses
  // only the packet in hand and the next Read continues with the next packet.
  [[nodiscard]] virtual Result<std::size_t> Read(std::span<const std::span<std::uint8_t>> bufs,
                                                 std::span<std::size_t> sizes, std::size_t offset) = 0;

  // Writes each buffer, from `offset` to its end, as one IP packet, in order. May block (for
  // example behind the adapter's own writer). Returns the number written. A device either leaves
  // out a packet it cannot write and writes the rest (the count is then smaller), or ends the call
  // with that packet's error, the ones before it written. An offset beyond a buffer's length is a
  // "short buffer" error. ErrorKind::kClosed once the device is closed.
  [[nodiscard]] virtual Result<std::size_t> Write(std::span<const std::span<std::uint8_t>> bufs,
                                                  std::size_t offset) = 0;

  // The link MTU in bytes (the largest IP packet Read may return and Write accepts).
  [[nodiscard]] virtual Result<int> MTU() = 0;

  // The most packets one Read returns and one Write should carry; at least 1.
  virtual std::size_t BatchSize() const = 0;

  // Device events in order. The queue is owned by the device and lives as long as it; Close
  // closes it, so a blocked Pop returns nothing afterwards.
  virtual BlockingQueue<PacketDeviceEvent>& Events() = 0;

  // Idempotent and always succeeds in effect: wakes a blocked Read (which then fails with
  // kClosed) and closes Events(). Returns the first error of the underlying release, if any.
  virtual Status Close() = 0;
};

}  // namespace ostrevane::platform::awg
