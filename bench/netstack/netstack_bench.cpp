// Usage: netstack_bench [MiB per flow, default 512; at most 64 for the delayed flow, 256 for the UDP flows]
//                      [create/close rounds, default 20] [flow rounds, default 3]
//                      [only the variants whose name contains this, for profiling; "UDP" for the UDP flows]
//
// Each flow round runs every variant once, in an order rotated by the round, so the machine's
// other load spreads over all of them; medians are printed with the CPU the process used per
// Gbit/s, or for the UDP flows per datagram (the stacks' kernel work runs on the pumping threads
// and is counted there).

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <semaphore>
#include <string>
#include <cstdlib>
#include <functional>
#include <future>
#include <thread>
#include <utility>
#include <vector>

#include "platform/conn/linux/socket_conn.h"
#include "platform/netstack/netstack.h"
#include "platform/offload/offload.h"

namespace {

using namespace ostrevane;
using namespace ostrevane::platform;
using Seconds = std::chrono::duration<double>;

constexpr std::size_t kChunk = 32768;

// A loopback listener that counts what one connection sends until end of input.
class Sink {
 public:
  Sink() {
    listener_ = UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    auto address = *netaddr::AddrPort(netaddr::Addr::V4(127, 0, 0, 1), 0).ToSockaddr();
    if (::bind(listener_.get(), address.get(), address.length) != 0 || ::listen(listener_.get(), 4) != 0) std::abort();
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&bound), &length);
    address_ = *netaddr::AddrPort::FromSockaddr(reinterpret_cast<sockaddr*>(&bound), length);
    counted_ = std::async(std::launch::async, [this] {
      auto conn = conn::SocketConn::Adopt(UniqueFd(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC)));
      std::size_t total = 0;
      std::vector<std::uint8_t> buf(kChunk * 4);
      for (;;) {
        auto n = (*conn)->Read(buf);
        if (!n) return total;
        total += *n;
      }
    });
  }
  const netaddr::AddrPort& address() const { return address_; }
  std::size_t Wait() { return counted_.get(); }

 private:
  UniqueFd listener_;
  netaddr::AddrPort address_;
  std::future<std::size_t> counted_;
};

std::unique_ptr<conn::Conn> dialLoopback(const netaddr::AddrPort& to) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!conn::ConnectSocket(fd.get(), to, *Context::Background())) std::abort();
  return std::move(*conn::SocketConn::Adopt(std::move(fd)));
}

void send(conn::Conn& conn, std::size_t bytes) {
  std::vector<std::uint8_t> chunk(kChunk, 0x5a);
  for (std::size_t sent = 0; sent < bytes; sent += kChunk) {
    if (!conn.Write(chunk)) std::abort();
  }
  (void)conn.CloseWrite();
}

void copy(conn::Conn& to, conn::Conn& from) {
  std::vector<std::uint8_t> buf(kChunk);
  for (;;) {
    auto n = from.Read(buf);
    if (!n || !to.Write(std::span(buf.data(), *n))) break;
  }
  (void)to.CloseWrite();
}

double gbits(std::size_t bytes, Seconds took) { return static_cast<double>(bytes) * 8 / took.count() / 1e9; }

double loopbackFlow(std::size_t bytes) {
  Sink sink;
  auto start = std::chrono::steady_clock::now();
  auto conn = dialLoopback(sink.address());
  send(*conn, bytes);
  std::size_t got = sink.Wait();
  return gbits(got, std::chrono::steady_clock::now() - start);
}

// How the pumps hand packets from one stack to the other.
enum class Pump {
  kFrames,   // whole frames, GSO super-packets passed through
  kBatches,  // frames cut to the MTU into a batch of buffers, merged again on injection
  kPackets,  // Next and Inject, a packet at a time
  kDelayed,  // whole frames, each handed on kOneWayDelay late, as over a real path
};

// Half the round trip of the delayed pumps: a flow through the tunnel to a server some way off,
// where the stacks' TCP buffers bound the window and so the rate.
constexpr auto kOneWayDelay = std::chrono::milliseconds(10);
// The delayed flow is shorter: at a window-bound rate the full size would take minutes.
constexpr std::size_t kMaxDelayedBytes = std::size_t{64} << 20;

// Frames from one stack to the other, each injected kOneWayDelay after it came out.
void delayedPumpRoutine(netstack::Stack& from, netstack::Stack& to, const Context& ctx) {
  struct Held {
    std::chrono::steady_clock::time_point due;
    std::vector<std::uint8_t> frame;
  };
  std::mutex mu;
  std::condition_variable changed;
  std::deque<Held> line;
  bool done = false;
  std::jthread deliver([&] {
    std::unique_lock lock(mu);
    for (;;) {
      changed.wait(lock, [&] { return done || !line.empty(); });
      if (done) return;
      auto due = line.front().due;
      lock.unlock();
      std::this_thread::sleep_until(due);
      lock.lock();
      Held held = std::move(line.front());
      line.pop_front();
      lock.unlock();
      auto header = offload::ReadHeader(held.frame);
      (void)to.InjectFrame(*header, std::span(held.frame).subspan(offload::kVirtioHeaderSize));
      lock.lock();
    }
  });
  std::vector<std::uint8_t> frame(offload::kMaxFrame);
  for (;;) {
    auto n = from.NextFrame(ctx, frame);
    if (!n) break;
    std::lock_guard lock(mu);
    line.push_back({std::chrono::steady_clock::now() + kOneWayDelay, std::vector<std::uint8_t>(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(*n))});
    changed.notify_one();
  }
  std::lock_guard lock(mu);
  done = true;
  changed.notify_one();
}

void pumpRoutine(Pump mode, netstack::Stack& from, netstack::Stack& to, const Context& ctx) {
  if (mode == Pump::kDelayed) return delayedPumpRoutine(from, to, ctx);
  std::vector<std::uint8_t> frame(offload::kMaxFrame);
  std::vector<std::vector<std::uint8_t>> storage(offload::kMaxSegments, std::vector<std::uint8_t>(2048));
  std::vector<std::span<std::uint8_t>> bufs(storage.begin(), storage.end());
  std::vector<std::size_t> sizes(bufs.size());
  std::vector<std::span<const std::uint8_t>> packets(bufs.size());
  for (;;) {
    if (mode == Pump::kFrames) {
      auto n = from.NextFrame(ctx, frame);
      if (!n) return;
      auto header = offload::ReadHeader(frame);
      (void)to.InjectFrame(*header, std::span(frame).subspan(offload::kVirtioHeaderSize, *n - offload::kVirtioHeaderSize));
    } else if (mode == Pump::kBatches) {
      auto count = from.NextBatch(ctx, bufs, sizes, 0);
      if (!count) return;
      for (std::size_t i = 0; i < *count; ++i) packets[i] = std::span(bufs[i].data(), sizes[i]);
      (void)to.InjectBatch(std::span(packets).first(*count));
    } else {
      auto packet = from.Next(ctx);
      if (!packet) return;
      (void)to.Inject(*packet);
    }
  }
}

double stackFlow(std::size_t bytes, Pump mode) {
  auto out = std::move(*netstack::Stack::Create({.addresses = {netaddr::Addr::V4(10, 0, 0, 2)}, .mtu = 1420}));
  auto in = std::move(*netstack::Stack::Create({.mtu = 1420, .promiscuous = true}));
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  auto pump = [&ctx, mode](netstack::Stack& from, netstack::Stack& to) {
    return std::jthread([&from, &to, ctx, mode] { pumpRoutine(mode, from, to, *ctx); });
  };
  std::jthread a = pump(*out, *in), b = pump(*in, *out);
  Sink sink;
  std::jthread server;
  in->SetTCPForwarder({}, [&](std::unique_ptr<netstack::TCPRequest> request) {
    server = std::jthread([&sink, request = std::move(request)] {
      auto remote = dialLoopback(sink.address());
      auto local = request->CreateEndpoint();
      if (local) copy(*remote, **local);
    });
  });
  auto start = std::chrono::steady_clock::now();
  auto conn = out->DialTCP(*Context::Background(), *netaddr::AddrPort::Parse("192.0.2.10:80"));
  if (!conn) std::abort();
  send(**conn, bytes);
  std::size_t got = sink.Wait();
  double rate = gbits(got, std::chrono::steady_clock::now() - start);
  server.join();
  conn->reset();
  out->Close();
  in->Close();
  cancel();
  return rate;
}

// The UDP flows' datagrams, the size of a QUIC packet. A flow keeps at most kUDPWindow of them on
// the way to its endpoint, so none is dropped for want of room (the TUN's queue, the endpoint's
// buffer) and all the CPU measured goes to datagrams delivered.
constexpr std::size_t kDatagram = 1200;
constexpr std::ptrdiff_t kUDPWindow = 32;
constexpr std::uint16_t kFirstUDPPort = 5000;
// The UDP flows are shorter too: a datagram at a time, the full size would take most of a minute.
constexpr std::size_t kMaxUDPBytes = std::size_t{256} << 20;

// One flow's sender: `count` datagrams to `to`, each once there is room, then waits until the
// endpoint has read them all. A flow that gets no room for seconds has lost datagrams.
void sendUDP(netstack::Stack& from, const netaddr::AddrPort& to, std::size_t count, std::counting_semaphore<>& room) {
  auto conn = from.DialUDP(to);
  if (!conn) std::abort();
  std::vector<std::uint8_t> datagram(kDatagram, 0x5a);
  auto wait = [&] {
    if (room.try_acquire_for(std::chrono::seconds(5))) return;
    std::fprintf(stderr, "a UDP flow lost datagrams\n");
    std::abort();
  };
  for (std::size_t sent = 0; sent < count; ++sent) {
    wait();
    if (!(*conn)->Write(datagram)) std::abort();
  }
  for (std::ptrdiff_t i = 0; i < kUDPWindow; ++i) wait();
}

// `flows` UDP flows of `count` datagrams each from the outbound stack (the system's side) through
// the inbound stack's UDP forwarder: its handler makes the endpoint on the first datagram and
// hands it to a task that drains it, as the engine does, so all later datagrams take the path of
// a flow with an endpoint. One thread hands them from stack to stack, as the engine's one pump
// from the adapter. Returns the datagrams delivered per second.
double udpFlows(int flows, std::size_t count) {
  auto out = std::move(*netstack::Stack::Create({.addresses = {netaddr::Addr::V4(10, 0, 0, 2)}, .mtu = 1420}));
  auto in = std::move(*netstack::Stack::Create({.mtu = 1420, .promiscuous = true}));
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  auto pump = [&ctx](netstack::Stack& from, netstack::Stack& to) {
    return std::jthread([&from, &to, ctx] { pumpRoutine(Pump::kFrames, from, to, *ctx); });
  };
  std::jthread a = pump(*out, *in), b = pump(*in, *out);
  auto n = static_cast<std::size_t>(flows);
  std::vector<std::promise<std::unique_ptr<conn::Conn>>> endpoints(n);
  std::deque<std::counting_semaphore<>> room;  // datagrams each flow may send before its endpoint reads
  for (std::size_t i = 0; i < n; ++i) room.emplace_back(kUDPWindow);
  in->SetUDPForwarder([&](std::unique_ptr<netstack::UDPRequest> request) {
    auto endpoint = request->CreateEndpoint();
    if (!endpoint) std::abort();
    endpoints[request->ID().local.port() - kFirstUDPPort].set_value(std::move(*endpoint));
  });
  std::vector<std::jthread> drains;
  for (std::size_t i = 0; i < n; ++i) {
    drains.emplace_back([&, i] {
      auto endpoint = endpoints[i].get_future().get();
      std::vector<std::uint8_t> buf(2048);
      for (std::size_t got = 0; got < count && endpoint->Read(buf); ++got) room[i].release();
    });
  }
  auto start = std::chrono::steady_clock::now();
  std::vector<std::jthread> senders;
  for (std::size_t i = 0; i < n; ++i) {
    netaddr::AddrPort to(netaddr::Addr::V4(192, 0, 2, 10), static_cast<std::uint16_t>(kFirstUDPPort + i));
    senders.emplace_back([&, to, i] { sendUDP(*out, to, count, room[i]); });
  }
  for (std::jthread& sender : senders) sender.join();
  double rate = static_cast<double>(count * n) / Seconds(std::chrono::steady_clock::now() - start).count();
  drains.clear();
  out->Close();
  in->Close();
  cancel();
  return rate;
}

Seconds createAndClose(bool promiscuous, int rounds) {
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < rounds; ++i) {
    netstack::Options options{.mtu = 1420, .promiscuous = promiscuous};
    if (!promiscuous) options.addresses = {netaddr::Addr::V4(10, 0, 0, 2)};
    auto stack = netstack::Stack::Create(options);
    if (!stack) {
      std::fprintf(stderr, "stack: %s\n", stack.error().Message().c_str());
      std::exit(1);
    }
    (*stack)->Close();
  }
  return (std::chrono::steady_clock::now() - start) / rounds;
}

struct Sample {
  double rate = 0;  // Gbit/s, or datagrams per second
  double cpu = 0;   // cores busy per unit of rate: per Gbit/s, or CPU seconds per datagram
};

double cpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

template <typename F>
Sample measure(F flow) {
  double cpu = cpuSeconds();
  auto start = std::chrono::steady_clock::now();
  double rate = flow();
  double wall = Seconds(std::chrono::steady_clock::now() - start).count();
  return {rate, (cpuSeconds() - cpu) / wall / rate};
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::string loadAverage() {
  char buf[128] = {};
  if (FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (!std::fgets(buf, sizeof buf, f)) buf[0] = 0;
    std::fclose(f);
  }
  std::string s(buf);
  if (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  if (::geteuid() != 0) {
    std::fprintf(stderr, "netstack_bench needs root (network namespaces, TUN)\n");
    return 1;
  }
  std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 512;
  int rounds = argc > 2 ? std::atoi(argv[2]) : 20;
  int flow_rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
  std::size_t bytes = mib << 20;
  std::size_t datagrams = std::min(bytes, kMaxUDPBytes) / kDatagram;
  struct Variant {
    const char* name;
    std::function<double()> flow;
    bool udp = false;  // rate in datagrams per second
    std::vector<double> rates, cpu;
  };
  std::array<Variant, 7> variants = {{
      {"loopback TCP", [&] { return loopbackFlow(bytes); }},
      {"stacks, frames (GSO)", [&] { return stackFlow(bytes, Pump::kFrames); }},
      {"stacks, batches", [&] { return stackFlow(bytes, Pump::kBatches); }},
      {"stacks, packets", [&] { return stackFlow(bytes, Pump::kPackets); }},
      {"stacks, 20 ms round trip", [&] { return stackFlow(std::min(bytes, kMaxDelayedBytes), Pump::kDelayed); }},
      {"UDP, one flow", [&] { return udpFlows(1, datagrams); }, true},
      {"UDP, four flows", [&] { return udpFlows(4, datagrams); }, true},
  }};
  std::string only = argc > 4 ? argv[4] : "";
  std::string load_before = loadAverage();
  for (int round = 0; round < flow_rounds; ++round) {
    for (std::size_t i = 0; i < variants.size(); ++i) {
      Variant& v = variants[(i + static_cast<std::size_t>(round)) % variants.size()];
      if (std::string(v.name).find(only) == std::string::npos) continue;
      Sample sample = measure(v.flow);
      v.rates.push_back(sample.rate);
      v.cpu.push_back(sample.cpu);
    }
  }
  double loopback = variants[0].rates.empty() ? 0 : median(variants[0].rates);
  std::printf("median of %d rounds (load before: %s, after: %s)\n", flow_rounds, load_before.c_str(),
              loadAverage().c_str());
  bool tcp_shown = false, udp_shown = false;  // the sections' headers
  for (const Variant& v : variants) {
    if (v.rates.empty()) continue;
    auto [lo, hi] = std::minmax_element(v.rates.begin(), v.rates.end());
    if (!v.udp) {
      if (!std::exchange(tcp_shown, true)) std::printf("one TCP flow, %zu MiB\n", mib);
      std::printf("  %-24s %7.2f Gbit/s (%.2f-%.2f)  %.3f of loopback  %.3f cores per Gbit/s\n", v.name,
                  median(v.rates), *lo, *hi, median(v.rates) / loopback, median(v.cpu));
    } else {
      if (!std::exchange(udp_shown, true)) {
        std::printf("UDP flows of %zu datagrams of %zu bytes each\n", datagrams, kDatagram);
      }
      std::printf("  %-24s %7.0f datagrams/s (%.0f-%.0f)  %.2f us CPU per datagram\n", v.name, median(v.rates), *lo,
                  *hi, median(v.cpu) * 1e6);
    }
  }
  std::printf("create and close, mean of %d\n", rounds);
  std::printf("  outbound stack:        %7.2f ms\n", createAndClose(false, rounds).count() * 1e3);
  std::printf("  inbound stack:         %7.2f ms\n", createAndClose(true, rounds).count() * 1e3);
  return 0;
}
