#pragma once

// In-memory UDP for tests: a FakeUdpNetwork carries datagrams between the FakeUdpBinds made on
// it. Each bind has one IPv4 and one IPv6 address of its own; Open registers address:port. A
// filter sees every datagram in flight and may change, drop or duplicate it, so tests can check
// and tamper with the bytes on the wire. Thread-safe.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/awg/udp_bind.h"
#include "platform/base/sync.h"

namespace ostrevane::platform::awg {

struct FakeDatagram {
  Endpoint from;
  Endpoint to;
  std::vector<std::uint8_t> bytes;
};

class FakeUdpBind;

class FakeUdpNetwork : public std::enable_shared_from_this<FakeUdpNetwork> {
 public:
  // Returns false to drop the datagram; may change its bytes.
  using Filter = std::function<bool(FakeDatagram&)>;

  static std::shared_ptr<FakeUdpNetwork> Create();

  // A bind whose addresses are 10.0.0.<host> and fd00::<host>.
  std::unique_ptr<FakeUdpBind> NewBind(std::uint8_t host);
  void SetFilter(Filter filter);
  // Delivers a datagram as if it came from `from`, past the filter; false when nobody listens.
  bool Deliver(FakeDatagram datagram);
  // Datagrams delivered and not yet received.
  std::size_t Pending();

 private:
  friend class FakeUdpBind;
  struct Mailbox {
    BlockingQueue<FakeDatagram> queue{4096};
  };
  std::shared_ptr<Mailbox> Register(const Endpoint& at);
  void Unregister(const Endpoint& at);
  void Send(FakeDatagram datagram);
  std::uint16_t NextPort();

  std::mutex mu_;
  std::map<std::pair<std::array<std::uint8_t, 16>, std::uint16_t>, std::shared_ptr<Mailbox>> boxes_;
  Filter filter_;
  std::uint16_t next_port_ = 40000;
};

class FakeUdpBind final : public UdpBind, public InterfaceBinding {
 public:
  FakeUdpBind(std::shared_ptr<FakeUdpNetwork> network, std::uint8_t host);
  ~FakeUdpBind() override;

  Result<OpenedBind> Open(std::uint16_t port) override;
  Status Close() override;
  Status SetMark(std::uint32_t) override { return Ok(); }
  Status Send(std::span<const std::span<const std::uint8_t>> bufs, const Endpoint& endpoint) override;
  Result<Endpoint> ParseEndpoint(std::string_view text) override { return Endpoint::Parse(text); }
  std::size_t BatchSize() const override { return 1; }
  InterfaceBinding* Binding() override { return this; }

  Status BindSocketToInterface4(std::uint32_t if_index, bool blackhole) override;
  Status BindSocketToInterface6(std::uint32_t if_index, bool blackhole) override;

  // The endpoint this bind's IPv4 socket sends from (port 0 before Open).
  Endpoint LocalV4() const;
  std::uint32_t bound_index4() const { return index4_.load(); }
  std::uint32_t bound_index6() const { return index6_.load(); }
  std::uint64_t sent_datagrams() const { return sent_.load(); }

 private:
  struct Family {
    Endpoint local;
    std::shared_ptr<FakeUdpNetwork::Mailbox> box;
  };
  ReceiveFunc Receiver(std::shared_ptr<FakeUdpNetwork::Mailbox> box);

  std::shared_ptr<FakeUdpNetwork> network_;
  const std::uint8_t host_;
  mutable std::mutex mu_;
  Family v4_;
  Family v6_;
  bool open_ = false;
  std::atomic<std::uint32_t> index4_{0};
  std::atomic<std::uint32_t> index6_{0};
  std::atomic<bool> blackhole4_{false};
  std::atomic<bool> blackhole6_{false};
  std::atomic<std::uint64_t> sent_{0};
};

}  // namespace ostrevane::platform::awg
