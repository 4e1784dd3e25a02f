/*
 * Carries datagrams in memory between binds. The network maps each address:port key to a Mailbox
 * holding a bounded queue, guarded by mu_. A bind's Open registers one IPv4 and one IPv6 mailbox
 * on the same port and returns a receive function for each, which pops its mailbox. A bind's Send
 * goes through the network's Send, which applies the filter and delivers to the destination's
 * mailbox. Close unregisters both addresses and closes their queues, so blocked receivers return
 * kClosed.
 */
#include "platform/awg/fake_udp_bind.h"

#include <cstring>

namespace ostrevane::platform::awg {

namespace {

std::array<std::uint8_t, 4> v4Addr(std::uint8_t host) { return {10, 0, 0, host}; }

std::array<std::uint8_t, 16> v6Addr(std::uint8_t host) {
  std::array<std::uint8_t, 16> a{};
  a[0] = 0xfd;
  a[15] = host;
  return a;
}

// The key pairs the endpoint's address bytes with its port, so the IPv4 and IPv6 registrations of
// one bind are separate entries.
auto keyOf(const Endpoint& e) { return std::make_pair(e.bytes(), e.port()); }

}  // namespace

// The network must be owned by a shared_ptr, because NewBind calls shared_from_this to give each
// bind a share of it.
std::shared_ptr<FakeUdpNetwork> FakeUdpNetwork::Create() { return std::shared_ptr<FakeUdpNetwork>(new FakeUdpNetwork()); }

std::unique_ptr<FakeUdpBind> FakeUdpNetwork::NewBind(std::uint8_t host) {
  return std::make_unique<FakeUdpBind>(shared_from_this(), host);
}

void FakeUdpNetwork::SetFilter(Filter filter) {
  std::lock_guard lock(mu_);
  filter_ = std::move(filter);
}

std::shared_ptr<FakeUdpNetwork::Mailbox> FakeUdpNetwork::Register(const Endpoint& at) {
  std::lock_guard lock(mu_);
  // operator[] creates an empty entry for a new key. An existing mailbox means the address:port is
  // taken, and the caller gets null while the first owner's mailbox stays.
  auto& box = boxes_[keyOf(at)];
  if (box) return nullptr;
  box = std::make_shared<Mailbox>();
  return box;
}

void FakeUdpNetwork::Unregister(const Endpoint& at) {
  std::lock_guard lock(mu_);
  auto it = boxes_.find(keyOf(at));
  if (it == boxes_.end()) return;
  // Closing the queue wakes a receiver blocked in Pop. The receive function holds its own pointer
  // to the mailbox, so erasing the map entry does not free the queue under it.
  it->second->queue.Close();
  boxes_.erase(it);
}

std::size_t FakeUdpNetwork::Pending() {
  std::lock_guard lock(mu_);
  std::size_t n = 0;
  for (auto& [key, box] : boxes_) n += box->queue.Size();
  return n;
}

std::uint16_t FakeUdpNetwork::NextPort() {
  std::lock_guard lock(mu_);
  // Ports are handed out in order from 40000 with no check of use. A clash still surfaces in
  // Register.
  return next_port_++;
}

bool FakeUdpNetwork::Deliver(FakeDatagram datagram) {
  std::shared_ptr<Mailbox> box;
  {
    std::lock_guard lock(mu_);
    auto it = boxes_.find(keyOf(datagram.to));
    if (it == boxes_.end()) return false;
    box = it->second;
  }
  // The mailbox is looked up under mu_, but the push happens outside it, so a full queue or a slow
  // push does not hold up the whole network. TryPush's result tells whether the mailbox took the
  // datagram.
  return box->queue.TryPush(std::move(datagram));
}

void FakeUdpNetwork::Send(FakeDatagram datagram) {
  Filter filter;
  {
    std::lock_guard lock(mu_);
    // The filter is copied under the lock and called outside it. It may therefore call Deliver, or
    // anything else that takes mu_, without deadlocking.
    filter = filter_;
  }
  if (filter && !filter(datagram)) return;
  // Datagrams to an address nobody registered vanish silently, as with real UDP.
  Deliver(std::move(datagram));
}

FakeUdpBind::FakeUdpBind(std::shared_ptr<FakeUdpNetwork> network, std::uint8_t host)
    : network_(std::move(network)), host_(host) {}

FakeUdpBind::~FakeUdpBind() { (void)Close(); }

Result<OpenedBind> FakeUdpBind::Open(std::uint16_t port) {
  std::lock_guard lock(mu_);
  if (open_) return Fail("bind already open");
  // Port 0 takes the network's next port. Both families then use that same port.
  if (port == 0) port = network_->NextPort();
  v4_.local = Endpoint::V4(v4Addr(host_), port);
  v6_.local = Endpoint::V6(v6Addr(host_), port);
  v4_.box = network_->Register(v4_.local);
  v6_.box = network_->Register(v6_.local);
  // If either family's address is taken, the one that did register is removed again, so a failed
  // Open leaves nothing behind.
  if (!v4_.box || !v6_.box) {
    if (v4_.box) network_->Unregister(v4_.local);
    if (v6_.box) network_->Unregister(v6_.local);
    return FailErrno("listen", EADDRINUSE);
  }
  open_ = true;
  OpenedBind opened;
  opened.receivers = {Receiver(v4_.box), Receiver(v6_.box)};
  opened.port = port;
  return opened;
}

ReceiveFunc FakeUdpBind::Receiver(std::shared_ptr<FakeUdpNetwork::Mailbox> box) {
  return [box](std::span<const std::span<std::uint8_t>> packets, std::span<std::size_t> sizes,
               std::span<Endpoint> endpoints) -> Result<std::size_t> {
    // Only the first caller buffer is used, and one datagram is returned per call. A datagram
    // longer than the buffer is cut to the buffer's size.
    auto datagram = box->queue.Pop();
    if (!datagram) return Fail(Error::OfKind(ErrorKind::kClosed));
    std::size_t n = std::min(datagram->bytes.size(), packets[0].size());
    std::memcpy(packets[0].data(), datagram->bytes.data(), n);
    sizes[0] = n;
    endpoints[0] = datagram->from;
    return 1;
  };
}

Status FakeUdpBind::Close() {
  std::lock_guard lock(mu_);
  // Closing a bind that is not open is a no-op, which lets the destructor call Close
  // unconditionally.
  if (!open_) return Ok();
  network_->Unregister(v4_.local);
  network_->Unregister(v6_.local);
  v4_.box.reset();
  v6_.box.reset();
  open_ = false;
  return Ok();
}

Status FakeUdpBind::Send(std::span<const std::span<const std::uint8_t>> bufs, const Endpoint& endpoint) {
  Endpoint from;
  {
    std::lock_guard lock(mu_);
    if (!open_) return Fail(Error::OfKind(ErrorKind::kClosed));
    // The source is the bind's own address of the destination's family, read under the lock
    // because Open and Close change it.
    from = endpoint.is_v4() ? v4_.local : v6_.local;
  }
  if (!endpoint.valid()) return Fail("no socket for endpoint family");
  // A blackholed family reports success without handing anything to the network, so the filter
  // never sees these datagrams.
  if (endpoint.is_v4() ? blackhole4_.load() : blackhole6_.load()) return Ok();
  for (auto buf : bufs) {
    network_->Send({from, endpoint, std::vector<std::uint8_t>(buf.begin(), buf.end())});
    // The count includes datagrams the filter later drops.
    sent_.fetch_add(1);
  }
  return Ok();
}

Status FakeUdpBind::BindSocketToInterface4(std::uint32_t if_index, bool blackhole) {
  // Only records the index and the blackhole flag, for the accessors and for Send.
  index4_.store(if_index);
  blackhole4_.store(blackhole);
  return Ok();
}

Status FakeUdpBind::BindSocketToInterface6(std::uint32_t if_index, bool blackhole) {
  index6_.store(if_index);
  blackhole6_.store(blackhole);
  return Ok();
}

Endpoint FakeUdpBind::LocalV4() const {
  std::lock_guard lock(mu_);
  // Before Open, the address is reported with port 0.
  return open_ ? v4_.local : Endpoint::V4(v4Addr(host_), 0);
}

}  // namespace ostrevane::platform::awg
