/*
 * Drives real stacks as root. An inbound promiscuous stack is fed hand-built packets and its
 * answers are read back with Next. BackToBack wires an outbound and an inbound stack together
 * through two pump threads in one of three modes, so kernel connections run end to end. The tests
 * cover a SYN held for its handler, resets and the bound on held requests, UDP endpoints per
 * 4-tuple, large transfers with half close, deadline and Close wakeups, descriptor leaks and many
 * flows at once.
 */
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>

#include "platform/netstack/netstack.h"
#include "platform/netstack/packet.h"

namespace ostrevane::platform::netstack {
namespace {

using netaddr::Addr;
using netaddr::AddrPort;
using namespace std::chrono_literals;

AddrPort ap(const char* text) { return *AddrPort::Parse(text); }

#define SKIP_UNLESS_ROOT() \
  if (::geteuid() != 0) GTEST_SKIP() << "needs root (network namespaces, TUN)"

// The count includes ".", ".." and the directory's own descriptor; only before and after counts
// are compared, so these cancel.
int openFds() {
  int count = 0;
  DIR* dir = ::opendir("/proc/self/fd");
  while (::readdir(dir) != nullptr) ++count;
  ::closedir(dir);
  return count;
}

std::unique_ptr<Stack> inbound() {
  auto stack = Stack::Create({.mtu = 1420, .promiscuous = true});
  EXPECT_TRUE(stack) << stack.error().Message();
  return std::move(*stack);
}

std::unique_ptr<Stack> outbound() {
  auto stack = Stack::Create({.addresses = {*Addr::Parse("10.0.0.2"), *Addr::Parse("fd00::2")}, .mtu = 1420});
  EXPECT_TRUE(stack) << stack.error().Message();
  return std::move(*stack);
}

// The next packet out of the stack, or nothing within `wait`.
std::optional<std::vector<std::uint8_t>> nextWithin(Stack& stack, Clock::Duration wait = 5s) {
  // Any failure, the timeout among them, comes back as nullopt.
  auto [ctx, cancel] = Context::WithTimeout(Context::Background(), wait);
  auto packet = stack.Next(*ctx);
  if (!packet) return std::nullopt;
  return std::move(*packet);
}

struct Parsed {
  Ports ports;
  TCPSegment tcp;
  std::vector<std::uint8_t> payload;
  std::uint8_t protocol = 0;
};

Parsed parse(const std::vector<std::uint8_t>& packet) {
  Parsed p;
  auto t = ParseTransport(packet);
  EXPECT_TRUE(t);
  p.protocol = t->protocol;
  EXPECT_TRUE(ReadPorts(packet, *t, p.ports));
  if (t->protocol == kProtoTCP) {
    ReadTCP(t->payload, p.tcp);
    // The data offset nibble counts 4-byte words: 0x50 is 20 bytes, 0xa0 (a SYN-ACK with options)
    // is 40.
    std::size_t header = (t->payload[12] >> 4) * 4u;
    p.payload.assign(t->payload.begin() + header, t->payload.end());
  } else {
    p.payload.assign(t->payload.begin() + 8, t->payload.end());
  }
  return p;
}

std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

// Collects the requests a handler receives, for the test to answer.
template <typename R>
class Inbox {
 public:
  std::function<void(std::unique_ptr<R>)> Handler() {
    // Captures `this`, so the Inbox must outlive every call of the handler.
    return [this](std::unique_ptr<R> request) {
      std::lock_guard lock(mu_);
      requests_.push_back(std::move(request));
    };
  }
  std::size_t size() {
    std::lock_guard lock(mu_);
    return requests_.size();
  }
  std::unique_ptr<R> Take(std::size_t i = 0) {
    std::lock_guard lock(mu_);
    // Moves the request out and leaves a null slot; Erase removes that slot so size counts only
    // live requests.
    return std::move(requests_.at(i));
  }
  void Erase(std::size_t i) {
    std::lock_guard lock(mu_);
    requests_.erase(requests_.begin() + static_cast<long>(i));
  }

 private:
  std::mutex mu_;
  std::vector<std::unique_ptr<R>> requests_;
};

TEST(InboundStackTest, SynWaitsForTheHandlerThenTheDestinationAnswersAndDataFlows) {
  SKIP_UNLESS_ROOT();
  auto stack = inbound();
  Inbox<TCPRequest> inbox;
  stack->SetTCPForwarder({}, inbox.Handler());
  const AddrPort system = ap("10.0.0.2:40000"), destination = ap("93.184.216.34:443");
  ASSERT_TRUE(stack->Inject(BuildTCP({.source = system, .destination = destination, .seq = 1000,
                                      .flags = kTCPSyn, .window = 65535})));
  // The handler runs on the injecting thread, so the request is already in the inbox when Inject
  // returns.
  ASSERT_EQ(inbox.size(), 1u);
  auto request = inbox.Take();
  EXPECT_EQ(request->ID().local, destination);
  EXPECT_EQ(request->ID().remote, system);
  EXPECT_FALSE(nextWithin(*stack, 100ms)) << "the SYN must wait for the handler";

  // CreateEndpoint blocks until the handshake completes, which needs this thread to read the
  // SYN-ACK and send the ACK.
  auto endpoint = std::async(std::launch::async, [&] { return request->CreateEndpoint(); });
  auto synack = nextWithin(*stack);
  ASSERT_TRUE(synack);
  Parsed p = parse(*synack);
  EXPECT_EQ(p.ports.source, destination);
  EXPECT_EQ(p.ports.destination, system);
  EXPECT_EQ(p.tcp.flags, kTCPSyn | kTCPAck);
  // The SYN takes one sequence number: 1000 + 1.
  EXPECT_EQ(p.tcp.ack, 1001u);
  std::uint32_t server_seq = p.tcp.seq + 1;
  auto hello = bytes("hello");
  // This segment both completes the handshake and carries "hello".
  ASSERT_TRUE(stack->Inject(BuildTCP({.source = system, .destination = destination, .seq = 1001, .ack = server_seq,
                                      .flags = kTCPAck | kTCPPsh, .window = 65535, .payload = hello})));
  auto conn = endpoint.get();
  ASSERT_TRUE(conn) << conn.error().Message();
  EXPECT_EQ((*conn)->LocalAddr(), destination);
  EXPECT_EQ((*conn)->RemoteAddr(), system);
  std::uint8_t buf[64];
  auto n = (*conn)->Read(buf);
  ASSERT_TRUE(n);
  EXPECT_EQ(std::vector<std::uint8_t>(buf, buf + *n), hello);

  ASSERT_TRUE((*conn)->Write(bytes("world")));
  for (;;) {
    auto packet = nextWithin(*stack);
    ASSERT_TRUE(packet);
    Parsed data = parse(*packet);
    if (data.payload.empty()) continue;  // the ACK of "hello"
    EXPECT_EQ(data.ports.source, destination);
    EXPECT_EQ(data.payload, bytes("world"));
    break;
  }
}

TEST(InboundStackTest, RefusedFlowsGetAResetAndHeldRequestsAreBounded) {
  SKIP_UNLESS_ROOT();
  auto stack = inbound();
  Inbox<TCPRequest> inbox;
  stack->SetTCPForwarder({.max_in_flight = 64}, inbox.Handler());
  auto syn = [&](int i) {
    return BuildTCP({.source = AddrPort(*Addr::Parse("10.0.0.2"), static_cast<std::uint16_t>(30000 + i)),
                     .destination = ap("192.0.2.1:80"),
                     .seq = static_cast<std::uint32_t>(i * 100), .flags = kTCPSyn, .window = 65535});
  };
  // 65 SYNs from distinct source ports against a bound of 64.
  for (int i = 0; i < 65; ++i) ASSERT_TRUE(stack->Inject(syn(i)));
  EXPECT_EQ(inbox.size(), 64u) << "the 65th SYN is dropped";
  // syn(3) repeats a flow already held.
  ASSERT_TRUE(stack->Inject(syn(3)));
  EXPECT_EQ(inbox.size(), 64u) << "a retransmitted SYN is no new request";

  // A refusal with reset answers the system at once and frees a place.
  auto first = inbox.Take(0);
  first->Complete(true);
  // Take left a null slot at 0; erasing it frees the inbox place.
  inbox.Erase(0);
  auto rst = nextWithin(*stack);
  ASSERT_TRUE(rst);
  Parsed p = parse(*rst);
  EXPECT_EQ(p.tcp.flags, kTCPRst | kTCPAck);
  // The SYN of syn(0) had seq 0, so the reset acknowledges 0 + 1.
  EXPECT_EQ(p.tcp.ack, 1u);
  EXPECT_EQ(p.ports.source, ap("192.0.2.1:80"));
  EXPECT_EQ(p.ports.destination, ap("10.0.0.2:30000"));
  // The reset freed a place in the stack, so this new flow is held and the inbox is back to 64.
  ASSERT_TRUE(stack->Inject(syn(64)));
  EXPECT_EQ(inbox.size(), 64u);
}

TEST(InboundStackTest, DatagramsReachTheHandlerAndWithoutEndpointNothingAnswers) {
  SKIP_UNLESS_ROOT();
  auto stack = inbound();
  Inbox<UDPRequest> inbox;
  stack->SetUDPForwarder(inbox.Handler());
  const AddrPort system = ap("10.0.0.2:5353");
  // Without an endpoint: dropped, and the kernel never sees it (no port unreachable).
  ASSERT_TRUE(stack->Inject(BuildUDP(system, ap("198.51.100.7:9999"), bytes("lost"))));
  ASSERT_EQ(inbox.size(), 1u);
  // Destroying the request without CreateEndpoint drops the datagram.
  inbox.Erase(0);

  struct Case {
    const char* system;
    const char* destination;
  };
  for (Case c : {Case{"10.0.0.2:5353", "8.8.8.8:53"}, Case{"[fd00::2]:5353", "[2001:db8::53]:53"}}) {
    SCOPED_TRACE(c.destination);
    ASSERT_TRUE(stack->Inject(BuildUDP(ap(c.system), ap(c.destination), bytes("query"))));
    ASSERT_EQ(inbox.size(), 1u);
    auto request = inbox.Take();
    // Removes the null slot Take left.
    inbox.Erase(0);
    EXPECT_EQ(request->ID().local, ap(c.destination));
    auto endpoint = request->CreateEndpoint();
    ASSERT_TRUE(endpoint) << endpoint.error().Message();
    std::uint8_t buf[64];
    auto n = (*endpoint)->Read(buf);
    ASSERT_TRUE(n);
    EXPECT_EQ(std::vector<std::uint8_t>(buf, buf + *n), bytes("query"));
    // Later datagrams of the flow reach the endpoint without a new request.
    ASSERT_TRUE(stack->Inject(BuildUDP(ap(c.system), ap(c.destination), bytes("again"))));
    n = (*endpoint)->Read(buf);
    ASSERT_TRUE(n);
    // The second datagram went straight to the endpoint, so no request arrived.
    EXPECT_EQ(inbox.size(), 0u);
    ASSERT_TRUE((*endpoint)->Write(bytes("answer")));
    auto packet = nextWithin(*stack);
    ASSERT_TRUE(packet);
    Parsed p = parse(*packet);
    // The first packet out is the answer: nothing was sent for the dropped datagram.
    EXPECT_EQ(p.protocol, kProtoUDP);
    EXPECT_EQ(p.ports.source, ap(c.destination));
    EXPECT_EQ(p.ports.destination, ap(c.system));
    EXPECT_EQ(p.payload, bytes("answer"));
    // Once closed, the next datagram is a new flow.
    (*endpoint)->Close();
    ASSERT_TRUE(stack->Inject(BuildUDP(ap(c.system), ap(c.destination), bytes("new"))));
    EXPECT_EQ(inbox.size(), 1u);
    inbox.Erase(0);
  }
}

// How the pumps between two stacks carry what one sends into the other.
enum class Pump {
  kPackets,  // Next and Inject: packets cut to the MTU
  kFrames,   // NextFrame and InjectFrame: GSO frames passed through
  kBatches,  // NextBatch into a few buffers, then InjectBatch
};

const char* pumpName(Pump mode) {
  switch (mode) {
    case Pump::kPackets:
      return "packets";
    case Pump::kFrames:
      return "frames";
    case Pump::kBatches:
      return "batches";
  }
  return "";
}

// Two stacks wired back to back: the outbound stack's packets go into the inbound one and back.
class BackToBack {
 public:
  // Members are built in declaration order, so ctx_ exists before the pump threads start in the
  // body.
  explicit BackToBack(Pump mode = Pump::kPackets) : out(outbound()), in(inbound()), mode_(mode) {
    pumps_.emplace_back([this] { pump(*out, *in); });
    pumps_.emplace_back([this] { pump(*in, *out); });
  }
  // Closing the stacks first ends every call a server or pump may still block in.
  ~BackToBack() {
    // The stacks close first so every Next and connection read returns; then the context is
    // cancelled, clearing pumps_ joins the jthreads, and the servers are joined.
    out->Close();
    in->Close();
    cancel_();
    pumps_.clear();
    JoinServers();
  }
  // Every TCP flow reaching the inbound stack is answered by `serve` on a thread of its own.
  void Serve(std::function<void(conn::Conn&)> serve) {
    // The handler runs on a pump thread and must not block, while CreateEndpoint waits for a
    // handshake that needs the pumps, so each request gets its own server thread.
    in->SetTCPForwarder({}, [this, serve](std::unique_ptr<TCPRequest> request) {
      std::lock_guard lock(mu_);
      servers_.emplace_back([serve, request = std::move(request)] {
        auto conn = request->CreateEndpoint();
        if (conn) serve(**conn);
      });
    });
  }
  void JoinServers() {
    std::vector<std::jthread> servers;
    {
      std::lock_guard lock(mu_);
      // Taking the threads out under the lock and joining them when `servers` goes out of scope
      // lets handlers keep adding servers without waiting on mu_.
      servers.swap(servers_);
    }
  }

  std::unique_ptr<Stack> out;
  std::unique_ptr<Stack> in;
  // The longest IP packet any pump carried.
  std::atomic<std::size_t> longest{0};

 private:
  void pump(Stack& from, Stack& to) {
    // NextFrame requires room for offload::kMaxFrame bytes.
    std::vector<std::uint8_t> frame(offload::kMaxFrame);
    // Fewer buffers than a 64 KB frame has segments: the rest come out of the next calls.
    std::vector<std::vector<std::uint8_t>> storage(8, std::vector<std::uint8_t>(1500));
    std::vector<std::span<std::uint8_t>> bufs(storage.begin(), storage.end());
    std::vector<std::size_t> sizes(bufs.size());
    auto carried = [&](std::size_t n) {
      // Keeps the maximum: on failure compare_exchange_weak reloads `seen`, and the loop stops
      // once n is not larger.
      for (std::size_t seen = longest.load(); n > seen && !longest.compare_exchange_weak(seen, n);) {
      }
    };
    for (;;) {
      if (mode_ == Pump::kFrames) {
        auto n = from.NextFrame(*ctx_, frame);
        if (!n) return;
        // NextFrame's length includes the virtio header in front of the packet.
        auto packet = std::span(frame).subspan(offload::kVirtioHeaderSize, *n - offload::kVirtioHeaderSize);
        carried(packet.size());
        // A refused frame is accepted only once the context is cancelled during teardown.
        EXPECT_TRUE(to.InjectFrame(*offload::ReadHeader(frame), packet) || ctx_->Done());
      } else if (mode_ == Pump::kBatches) {
        // Offset 0: no headroom is kept in front of the packets.
        auto count = from.NextBatch(*ctx_, bufs, sizes, 0);
        if (!count) return;
        std::vector<std::span<const std::uint8_t>> packets;
        for (std::size_t i = 0; i < *count; ++i) {
          carried(sizes[i]);
          packets.emplace_back(bufs[i].data(), sizes[i]);
        }
        (void)to.InjectBatch(packets);
      } else {
        auto packet = from.Next(*ctx_);
        if (!packet) return;
        carried(packet->size());
        (void)to.Inject(*packet);
      }
    }
  }
  Pump mode_;
  // Declared before ctx_ and cancel_, so it is built first and they copy from it.
  std::pair<ContextPtr, CancelFunc> ctx_cancel_ = Context::WithCancel(Context::Background());
  ContextPtr ctx_ = ctx_cancel_.first;
  CancelFunc cancel_ = ctx_cancel_.second;
  std::mutex mu_;
  std::vector<std::jthread> servers_;
  std::vector<std::jthread> pumps_;
};

std::vector<std::uint8_t> pattern(std::size_t size, int seed) {
  std::vector<std::uint8_t> data(size);
  // The i / 997 term breaks the 256-byte period of i * 13, so data landing at the wrong offset
  // does not compare equal; seeds tell flows apart.
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>(i * 13 + seed + i / 997);
  return data;
}

std::vector<std::uint8_t> readToEnd(conn::Conn& conn) {
  std::vector<std::uint8_t> all, buf(32768);
  for (;;) {
    auto n = conn.Read(buf);
    if (!n) {
      // Any error other than end of input fails the test.
      EXPECT_EQ(n.error().kind(), ErrorKind::kEndOfInput) << n.error().Message();
      return all;
    }
    all.insert(all.end(), buf.begin(), buf.begin() + static_cast<long>(*n));
  }
}

// Reads everything, then answers with the bytes reversed in order of arrival.
void echoAfterEnd(conn::Conn& conn) {
  // The whole stream is reversed, so the answer starts only after the peer's half close.
  auto got = readToEnd(conn);
  std::reverse(got.begin(), got.end());
  EXPECT_TRUE(conn.Write(got));
  EXPECT_TRUE(conn.CloseWrite());
  // The last read waits for the peer to close before the server returns.
  std::uint8_t buf[1];
  (void)conn.Read(buf);
}

TEST(BackToBackTest, LargeTransfersBothWaysWithHalfClose) {
  SKIP_UNLESS_ROOT();
  int fds_before = openFds();
  for (Pump mode : {Pump::kPackets, Pump::kFrames, Pump::kBatches}) {
    SCOPED_TRACE(pumpName(mode));
    BackToBack net(mode);
    net.Serve(echoAfterEnd);
    for (const char* to : {"192.0.2.10:8080", "[2001:db8::10]:8080"}) {
      SCOPED_TRACE(to);
      auto conn = net.out->DialTCP(*Context::Background(), ap(to));
      ASSERT_TRUE(conn) << conn.error().Message();
      EXPECT_EQ((*conn)->RemoteAddr(), ap(to));
      auto data = pattern(8 << 20, 1);
      // Writing on another thread lets this one read the answer while the data is still going out.
      auto writer = std::async(std::launch::async, [&] {
        EXPECT_TRUE((*conn)->Write(data));
        EXPECT_TRUE((*conn)->CloseWrite());
      });
      auto back = readToEnd(**conn);
      writer.get();
      std::reverse(data.begin(), data.end());
      EXPECT_TRUE(back == data) << "received " << back.size() << " bytes";
    }
    // The servers are joined before `longest` is read and before the stacks are torn down.
    net.JoinServers();
    // Frames carry GSO super-packets; the packet calls cut them to the MTU.
    if (mode == Pump::kFrames) {
      // Over 16000 bytes shows GSO super-packets went through whole; the packet and batch modes
      // never exceed the MTU.
      EXPECT_GT(net.longest.load(), 16000u);
    } else {
      EXPECT_LE(net.longest.load(), 1420u);
    }
  }
  // After every pair of stacks is destroyed, no descriptor of theirs remains.
  EXPECT_EQ(openFds(), fds_before) << "every descriptor of both stacks is closed";
}

TEST(BackToBackTest, DeadlineOfNowAndCloseWakeBlockedCalls) {
  SKIP_UNLESS_ROOT();
  BackToBack net;
  std::promise<void> server_done;
  net.Serve([&](conn::Conn& conn) {
    std::uint8_t buf[16];
    auto n = conn.Read(buf);  // blocked until the inbound stack closes
    EXPECT_FALSE(n);
    server_done.set_value();
  });
  auto conn = net.out->DialTCP(*Context::Background(), ap("192.0.2.10:80"));
  ASSERT_TRUE(conn) << conn.error().Message();
  auto reader = std::async(std::launch::async, [&] {
    std::uint8_t buf[16];
    return (*conn)->Read(buf);
  });
  // Gives the reader time to block before the deadline is set.
  std::this_thread::sleep_for(20ms);
  (*conn)->SetReadDeadline(Clock::System().Now());
  auto n = reader.get();
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error().kind(), ErrorKind::kDeadlineExceeded);

  (*conn)->SetReadDeadline(std::nullopt);
  reader = std::async(std::launch::async, [&] {
    std::uint8_t buf[16];
    return (*conn)->Read(buf);
  });
  std::this_thread::sleep_for(20ms);
  // Closing the stack closes every connection it handed out, so the read ends with kClosed.
  net.out->Close();
  n = reader.get();
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error().kind(), ErrorKind::kClosed);
  // After Close, dials fail and Inject reports kClosed.
  EXPECT_FALSE(net.out->DialTCP(*Context::Background(), ap("192.0.2.10:80")));
  EXPECT_EQ(net.out->Inject(BuildUDP(ap("192.0.2.10:53"), ap("10.0.0.2:5353"), {})).error().kind(), ErrorKind::kClosed);
  // Closing the inbound stack wakes the server's read.
  net.in->Close();
  server_done.get_future().wait();
  net.JoinServers();
}

class BackToBackPumpTest : public ::testing::TestWithParam<Pump> {};

TEST_P(BackToBackPumpTest, ManyConcurrentFlowsAndDatagrams) {
  SKIP_UNLESS_ROOT();
  std::mutex udp_mu;
  // Declared before `net`, so these threads are joined after the stacks close and their blocked
  // reads end.
  std::vector<std::jthread> udp_servers;
  BackToBack net(GetParam());
  net.Serve(echoAfterEnd);
  net.in->SetUDPForwarder([&](std::unique_ptr<UDPRequest> request) {
    auto endpoint = request->CreateEndpoint();
    if (!endpoint) return;
    std::lock_guard lock(udp_mu);
    // Each endpoint echoes one datagram on a thread of its own.
    udp_servers.emplace_back([endpoint = std::move(*endpoint)] {
      std::uint8_t buf[2048];
      auto n = endpoint->Read(buf);
      if (n) (void)endpoint->Write(std::span(buf, *n));
    });
  });
  constexpr int kFlows = 256;
  std::vector<std::future<bool>> flows;
  for (int i = 0; i < kFlows; ++i) {
    flows.push_back(std::async(std::launch::async, [&, i] {
      // 256 flows over 250 destinations, so a few share a destination and differ only by source
      // port.
      auto conn = net.out->DialTCP(*Context::Background(), AddrPort(Addr::V4(192, 0, 2, static_cast<std::uint8_t>(i % 250 + 1)), 443));
      if (!conn) return false;
      auto data = pattern(64 << 10, i);
      if (!(*conn)->Write(data) || !(*conn)->CloseWrite()) return false;
      auto back = readToEnd(**conn);
      std::reverse(back.begin(), back.end());
      return back == data;
    }));
  }
  int ok = 0;
  for (auto& flow : flows) ok += flow.get() ? 1 : 0;
  EXPECT_EQ(ok, kFlows);

  auto udp = net.out->DialUDP(ap("203.0.113.5:53"));
  ASSERT_TRUE(udp) << udp.error().Message();
  ASSERT_TRUE((*udp)->Write(bytes("ping")));
  std::uint8_t buf[16];
  (*udp)->SetReadDeadline(Clock::System().Now() + 5s);
  auto n = (*udp)->Read(buf);
  ASSERT_TRUE(n) << n.error().Message();
  EXPECT_EQ(std::vector<std::uint8_t>(buf, buf + *n), bytes("ping"));
  net.JoinServers();
}

// Each instance is named by its pump mode.
INSTANTIATE_TEST_SUITE_P(Pumps, BackToBackPumpTest, ::testing::Values(Pump::kPackets, Pump::kFrames, Pump::kBatches),
                         [](const auto& info) { return std::string(pumpName(info.param)); });

}  // namespace
}  // namespace ostrevane::platform::netstack
