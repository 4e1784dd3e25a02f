// Usage: netstack_bench [MiB per flow, default 512] [create/close rounds, default 20]

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>
#include <vector>

#include "platform/conn/linux/socket_conn.h"
#include "platform/netstack/netstack.h"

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

double stackFlow(std::size_t bytes) {
  auto out = std::move(*netstack::Stack::Create({.addresses = {netaddr::Addr::V4(10, 0, 0, 2)}, .mtu = 1420}));
  auto in = std::move(*netstack::Stack::Create({.mtu = 1420, .promiscuous = true}));
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  auto pump = [&ctx](netstack::Stack& from, netstack::Stack& to) {
    return std::jthread([&from, &to, ctx] {
      for (;;) {
        auto packet = from.Next(*ctx);
        if (!packet) return;
        (void)to.Inject(*packet);
      }
    });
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

}  // namespace

int main(int argc, char** argv) {
  if (::geteuid() != 0) {
    std::fprintf(stderr, "netstack_bench needs root (network namespaces, TUN)\n");
    return 1;
  }
  std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 512;
  int rounds = argc > 2 ? std::atoi(argv[2]) : 20;
  std::size_t bytes = mib << 20;
  double loopback = loopbackFlow(bytes);
  double stacks = stackFlow(bytes);
  std::printf("one TCP flow, %zu MiB\n", mib);
  std::printf("  loopback:              %7.2f Gbit/s\n", loopback);
  std::printf("  through both stacks:   %7.2f Gbit/s\n", stacks);
  std::printf("  ratio stacks/loopback: %7.3f\n", stacks / loopback);
  std::printf("create and close, mean of %d\n", rounds);
  std::printf("  outbound stack:        %7.2f ms\n", createAndClose(false, rounds).count() * 1e3);
  std::printf("  inbound stack:         %7.2f ms\n", createAndClose(true, rounds).count() * 1e3);
  return 0;
}
