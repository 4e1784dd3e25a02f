#pragma once

// An isolated TCP/IP stack driven with raw IP packets: what the stack sends out on its one link
// comes out of Next, what arrives on it goes in through Inject. The tunnel engine runs two: an
// inbound one that accepts the system's flows to any address and answers from that address
// (promiscuous), and an outbound one that owns the tunnel addresses and dials through them.
//
// On Linux each stack is a kernel network stack of its own: a private network namespace with a
// TUN link "stack0" inside (see linux/kernel_stack.h). Its connections are kernel sockets seen
// through platform/conn.
//
// Threads: Inject, Next, DialTCP and DialUDP may be called from any number of threads at once.
// Close may be called from any thread at any time: it wakes every blocked Next (end of input),
// closes every connection the stack handed out and fails later calls with kClosed.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "platform/base/clock.h"
#include "platform/base/context.h"
#include "platform/base/error.h"
#include "platform/base/unique_fd.h"
#include "platform/conn/conn.h"
#include "platform/netaddr/netaddr.h"
#include "platform/offload/offload.h"

namespace ostrevane::platform::netstack {

struct Options {
  // Addresses of the link, each with a full-length prefix (/32, /128). Empty for the inbound
  // stack.
  std::vector<netaddr::Addr> addresses;
  // The largest IP packet Next returns. IPv6 needs 1280 at least; below that only IPv4 flows
  // are kept to the MTU.
  int mtu = 1420;
  // Accept flows to any address and answer from any address, through the forwarders below.
  bool promiscuous = false;
  // Packets the link holds on their way out; beyond it the stack drops and TCP sends again.
  std::uint32_t queue_packets = 512;
  // The clock of the connections' deadlines.
  Clock* clock = &Clock::System();
};

// A flow as the system's first packet names it: `local` is the destination the system chose,
// `remote` the system's own address and port.
struct FlowId {
  netaddr::AddrPort local;
  netaddr::AddrPort remote;
  bool operator==(const FlowId&) const = default;
};

// A new TCP flow whose SYN the stack holds: the system sees no answer until the handler decides.
// Exactly one of CreateEndpoint and Complete takes effect; destroying an undecided request drops
// the SYN (the system will send it again and start a new request).
class TCPRequest {
 public:
  virtual ~TCPRequest() = default;
  virtual const FlowId& ID() const = 0;
  // Releases the SYN and returns the connection once the system has completed the handshake
  // (SYN-ACK from `ID().local`). Fails when the stack closes or the handshake does not finish.
  [[nodiscard]] virtual Result<std::unique_ptr<conn::Conn>> CreateEndpoint() = 0;
  // Refuses the flow: with `reset` the system gets a RST at once, otherwise nothing.
  virtual void Complete(bool reset) = 0;
};

// A datagram of a 4-tuple without an endpoint. Without CreateEndpoint the datagram is dropped
// without an answer.
class UDPRequest {
 public:
  virtual ~UDPRequest() = default;
  virtual const FlowId& ID() const = 0;
  // An endpoint bound to `ID().local` and connected to `ID().remote`; it receives this datagram
  // first and every later one of the 4-tuple until it is closed.
  [[nodiscard]] virtual Result<std::unique_ptr<conn::Conn>> CreateEndpoint() = 0;
};

// Handlers run on the thread that injected the packet, so they must not block: decide, or hand
// the request to a task of their own.
using TCPHandler = std::function<void(std::unique_ptr<TCPRequest>)>;
using UDPHandler = std::function<void(std::unique_ptr<UDPRequest>)>;

struct TCPForwarderOptions {
  // Requests held at once (undecided or handshaking); the SYN of a further flow is dropped.
  int max_in_flight = 64;
};

class Stack {
 public:
  // Fails with the stack's own error text (what could not be set up); nothing is left behind.
  [[nodiscard]] static Result<std::unique_ptr<Stack>> Create(const Options& options);

  virtual ~Stack() = default;

  // Hands one IP packet to the stack as received on its link.
  [[nodiscard]] virtual Status Inject(std::span<const std::uint8_t> packet) = 0;
  // The next packet the stack sends on its link, waiting for one; kEndOfInput when the stack is
  // closed, the context's error when ctx ends first. Link-local multicast the kernel sends on its
  // own (router solicitations, listener reports) never comes out.
  [[nodiscard]] virtual Result<std::vector<std::uint8_t>> Next(const Context& ctx) = 0;

  // The same link by frames (offload.h): a virtio-net header and one IP packet, a GSO
  // super-packet of up to 64 KB where the link has segmentation offloads, so one frame carries
  // what takes dozens of packets. Callers that hand frames on to another frame link (a stack,
  // a TUN with offloads) pass them through as they are; the rest cut them with offload::Split or
  // take NextBatch.
  //
  // InjectFrame hands over a frame's packet with its header (a header of zeros is a plain
  // packet); fails when the header does not describe the packet (the kernel refuses it).
  [[nodiscard]] virtual Status InjectFrame(const offload::VirtioHeader& header, std::span<const std::uint8_t> packet);
  // Hands over packets in order, in-order TCP segments of one flow merged into GSO frames on the
  // way (offload::Coalescer), so a batch costs the kernel a few writes instead of one per
  // packet. A packet the kernel refuses (with the segments merged with it) is left out and the
  // rest still go in; returns how many were delivered.
  [[nodiscard]] virtual std::size_t InjectBatch(std::span<const std::span<const std::uint8_t>> packets);
  // Reads the next frame into `frame` (room for offload::kMaxFrame bytes) and returns its length,
  // header included; ends like Next.
  [[nodiscard]] virtual Result<std::size_t> NextFrame(const Context& ctx, std::span<std::uint8_t> frame);
  // Waits like Next and places the packets of the next frame, cut to the MTU, each in its own
  // buffer from `offset` (the bytes before it are the caller's headroom), with its length in the
  // matching `sizes` slot; returns how many. With fewer buffers than packets the rest come out
  // first on later calls. A packet that does not fit its buffer is lost ("short buffer").
  [[nodiscard]] virtual Result<std::size_t> NextBatch(const Context& ctx, std::span<const std::span<std::uint8_t>> bufs,
                                                      std::span<std::size_t> sizes, std::size_t offset);

  // A TCP connection from one of the stack's addresses (the kernel picks address and port),
  // waiting under ctx for the handshake.
  [[nodiscard]] virtual Result<std::unique_ptr<conn::Conn>> DialTCP(const Context& ctx,
                                                                     const netaddr::AddrPort& to) = 0;
  // A connected UDP endpoint.
  [[nodiscard]] virtual Result<std::unique_ptr<conn::Conn>> DialUDP(const netaddr::AddrPort& to) = 0;
  // The same dial as a bare connected, non-blocking socket (stream or datagram), for callers
  // that wait on descriptors themselves (the DNS resolvers); the caller owns it, and Close of
  // the stack does not reach it. Stacks without kernel sockets fail with "unsupported transport".
  [[nodiscard]] virtual Result<UniqueFd> DialSocket(const Context& ctx, bool stream, const netaddr::AddrPort& to) {
    (void)ctx, (void)stream, (void)to;
    return Fail("unsupported transport");
  }

  // Promiscuous stacks: the handlers of new flows. Without a TCP handler new flows are reset;
  // without a UDP handler datagrams of new 4-tuples are dropped.
  virtual void SetTCPForwarder(TCPForwarderOptions options, TCPHandler handler) = 0;
  virtual void SetUDPForwarder(UDPHandler handler) = 0;

  virtual int MTU() const = 0;
  virtual void Close() = 0;
};

}  // namespace ostrevane::platform::netstack
