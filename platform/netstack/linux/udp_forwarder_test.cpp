#include "platform/netstack/linux/udp_forwarder.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/netstack/linux/setup.h"
#include "platform/offload/offload.h"

namespace ostrevane::platform::netstack {
namespace {

using datagrams = std::vector<std::vector<std::uint8_t>>;

std::vector<std::uint8_t> datagram(std::string_view text) { return {text.begin(), text.end()}; }

// The forwarder's link over one end of a socket pair: what goes into the kernel arrives at the
// other end, for the test to read at the moment it chooses.
class recordingLink {
 public:
  recordingLink() {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds), 0);
    kernel_ = UniqueFd(fds[1]);
    auto made = Link::Make(UniqueFd(fds[0]));
    EXPECT_TRUE(made);
    link = std::move(*made);
  }
  ~recordingLink() { link->Close(); }

  // The datagrams injected since the last call.
  datagrams Injected() {
    datagrams out;
    std::uint8_t buf[2048];
    ssize_t n;
    while ((n = ::recv(kernel_.get(), buf, sizeof buf, MSG_DONTWAIT)) >= 0) {
      std::size_t size = static_cast<std::size_t>(n);
      if (size >= offload::kVirtioHeaderSize) out.emplace_back(buf + offload::kVirtioHeaderSize, buf + size);
    }
    return out;
  }

  std::shared_ptr<Link> link;

 private:
  UniqueFd kernel_;
};

// A datagram of a flow with an endpoint, and the endpoint closed (forgotten) right after the
// forwarder answered for that datagram, before the stack does anything with the answer: the
// datagram went in while the endpoint's socket was there to take it, not after, when the
// kernel would drop it. The next datagram of the flow is a new request.
TEST(UDPForwarderTest, ADatagramGoesInBeforeItsEndpointCanBeForgotten) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root (network namespaces, TUN)";
  auto ns = NetNamespace::Create();
  ASSERT_TRUE(ns) << ns.error().Message();
  // The namespace's own link only gives the endpoint's socket a route; nothing goes through it.
  auto routes = (*ns)->RunResult([] { return SetUpLink({}); });
  ASSERT_TRUE(routes) << routes.error().Message();
  recordingLink kernel;
  auto forwarder = std::make_shared<UDPForwarder>(kernel.link, ns->get(), conn::SocketConnOptions{});
  std::vector<std::unique_ptr<UDPRequest>> requests;
  forwarder->SetHandler([&](std::unique_ptr<UDPRequest> request) { requests.push_back(std::move(request)); });
  const FlowId id{*netaddr::AddrPort::Parse("192.0.2.53:53"), *netaddr::AddrPort::Parse("10.0.0.2:5353")};

  ASSERT_TRUE(forwarder->Handle(datagram("first"), id));
  ASSERT_EQ(requests.size(), 1u);
  auto endpoint = requests[0]->CreateEndpoint();
  ASSERT_TRUE(endpoint) << endpoint.error().Message();
  requests.clear();
  EXPECT_EQ(kernel.Injected(), datagrams{datagram("first")});

  // As the kernel stack's Inject does: the forwarder's answer, then the stack's own injection of
  // what the forwarder did not take; the Forget lands between the two.
  bool taken = forwarder->Handle(datagram("second"), id);
  auto before = kernel.Injected();
  (*endpoint)->Close();
  if (!taken) (void)kernel.link->Inject(datagram("second"));
  EXPECT_EQ(before, datagrams{datagram("second")}) << "not in while the endpoint stood";
  EXPECT_TRUE(kernel.Injected().empty()) << "injected after its endpoint was forgotten";
  EXPECT_TRUE(requests.empty());

  EXPECT_TRUE(forwarder->Handle(datagram("third"), id));
  EXPECT_EQ(requests.size(), 1u);
  EXPECT_TRUE(kernel.Injected().empty());
  requests.clear();
  forwarder->Close();
}

}  // namespace
}  // namespace ostrevane::platform::netstack
