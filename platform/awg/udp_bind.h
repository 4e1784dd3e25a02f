#pragma once

// The UDP side of the tunnel device: the sockets its encrypted datagrams travel over. The program
// supplies it: StdUdpBind (linux/) is the standard one; the tunnel layer wraps it to pin its
// sockets to the physical network; FakeUdpNetwork gives in-memory binds for unit tests.
//
// Lifetime: Open may follow Close again (the device reopens its bind when its port changes).
// Threads: each ReceiveFunc is called from one thread of the device's; Send from several threads
// at once; Open and Close never concurrently with each other. Close wakes every blocked
// ReceiveFunc, which then fails with ErrorKind::kClosed.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "platform/awg/endpoint.h"
#include "platform/base/error.h"

namespace ostrevane::platform::awg {

// Blocks until at least one datagram arrived, then stores up to packets.size() of them: the
// bytes in packets[i], the length in sizes[i] and the sender in endpoints[i] (sizes and endpoints
// are at least as long as packets). Returns how many (at least 1). A datagram longer than its
// buffer is truncated. kClosed once the bind is closed; other errors are transient.
using ReceiveFunc = std::function<Result<std::size_t>(std::span<const std::span<std::uint8_t>> packets,
                                                      std::span<std::size_t> sizes,
                                                      std::span<Endpoint> endpoints)>;

struct OpenedBind {
  std::vector<ReceiveFunc> receivers;  // one per open family (IPv4, IPv6), to run on own threads
  std::uint16_t port = 0;              // the port actually bound (chosen by the system for 0)
};

// Pinning of a bind's sockets to one network interface per family. Index 0 with blackhole set
// means the family has no interface: its sends are dropped and reported as sent.
class InterfaceBinding {
 public:
  virtual ~InterfaceBinding() = default;
  [[nodiscard]] virtual Status BindSocketToInterface4(std::uint32_t if_index, bool blackhole) = 0;
  [[nodiscard]] virtual Status BindSocketToInterface6(std::uint32_t if_index, bool blackhole) = 0;
};

class UdpBind {
 public:
  virtual ~UdpBind() = default;

  // Opens the sockets on `port` (0 = any) for every family the system offers; a family that
  // cannot open is left out unless none opens. Fails when already open.
  [[nodiscard]] virtual Result<OpenedBind> Open(std::uint16_t port) = 0;
  // Closes the sockets; idempotent.
  virtual Status Close() = 0;
  // Socket mark for policy routing. Binds under this program accept and ignore it.
  virtual Status SetMark(std::uint32_t mark) = 0;
  // Sends every buffer as one datagram to `endpoint`, in order. Fails with kClosed when not open
  // and with an error when the endpoint's family has no socket. A datagram the network refuses
  // is an error; the ones before it were sent.
  [[nodiscard]] virtual Status Send(std::span<const std::span<const std::uint8_t>> bufs,
                                    const Endpoint& endpoint) = 0;
  // Reads "ip:port" or "[ip6]:port".
  [[nodiscard]] virtual Result<Endpoint> ParseEndpoint(std::string_view text) = 0;
  // The most datagrams one ReceiveFunc call returns and one Send should carry; at least 1.
  virtual std::size_t BatchSize() const = 0;
  // Per-family interface pinning, or nullptr when this bind cannot pin its sockets. The object
  // belongs to the bind and is valid while it lives; its calls apply to the open sockets and to
  // the ones later Opens make.
  virtual InterfaceBinding* Binding() { return nullptr; }
};

}  // namespace ostrevane::platform::awg
