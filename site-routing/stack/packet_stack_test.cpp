/*
 * Runs the wrapper against a fake stack and, as root, against a real one. The tests cover version
 * checks, batch splitting, end of file on cancellation or close, setup errors, and a TCP dial
 * ended by Close.
 */
#include "site-routing/stack/packet_stack.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <future>

#include "platform/netstack/fake_stack.h"
#include "platform/netstack/packet.h"

namespace ostrevane::siterouting {
namespace {

using platform::awg::PacketDeviceEvent;
using platform::netstack::FakeStack;
using namespace std::chrono_literals;

// fake points into the FakeStack that stack owns, so it stays valid only while stack lives.
struct Faked {
  FakeStack* fake;
  std::shared_ptr<packetStack> stack;
};

Faked faked() {
  auto fake = std::make_unique<FakeStack>(1400);
  FakeStack* raw = fake.get();
  return {raw, std::make_shared<packetStack>(std::move(fake), 1400)};
}

TEST(PacketStackTest, InjectChecksTheVersionAndDialTheNetwork) {
  auto [fake, stack] = faked();
  // Byte 0x50 below has version 5; 0x45 and 0x60 are versions 4 and 6.
  EXPECT_EQ(stack->Inject({}).error().text(), "empty packet");
  std::uint8_t v5[] = {0x50, 0, 0, 20};
  EXPECT_EQ(stack->Inject(v5).error().text(), "invalid IP version");
  std::uint8_t v4[] = {0x45, 0, 0, 20};
  std::uint8_t v6[] = {0x60, 0, 0, 0};
  EXPECT_TRUE(stack->Inject(v4));
  EXPECT_TRUE(stack->Inject(v6));
  // Only the two accepted packets reached the fake.
  EXPECT_EQ(fake->Injected().size(), 2u);
  auto dialed = stack->Dial(Context::Background(), "icmp", *netaddr::Addr::Parse("192.0.2.1"), 7);
  ASSERT_FALSE(dialed);
  EXPECT_EQ(dialed.error().text(), "unsupported transport");
  EXPECT_EQ(stack->mtu(), 1400);
}

TEST(PacketStackTest, InjectBatchLeavesOutAPacketOfNoVersionAndDeliversTheRest) {
  auto [fake, stack] = faked();
  std::uint8_t v4[] = {0x45, 0, 0, 20};
  std::uint8_t v5[] = {0x50, 0, 0, 20};
  std::uint8_t v6[] = {0x60, 0, 0, 0};
  // The refused packets split the batch into [v4] and [v6, v4]. Index 1 of what was injected must
  // therefore be the IPv6 packet.
  std::span<const std::uint8_t> packets[] = {v5, v4, {}, v5, v6, v4, v5};
  EXPECT_EQ(stack->InjectBatch(packets), 3u);
  auto injected = fake->Injected();
  ASSERT_EQ(injected.size(), 3u);
  EXPECT_EQ(injected[1][0], 0x60);
  stack->Close();
  // After Close the fake takes nothing, so InjectBatch counts no packet even for the valid runs.
  EXPECT_EQ(stack->InjectBatch(packets), 0u) << "a closed stack takes none";
}

TEST(PacketStackTest, NextEndsWithEndOfFileWhenTheContextOrTheStackEnds) {
  auto [fake, stack] = faked();
  fake->Send({0x45, 1});
  auto packet = stack->Next(*Context::Background());
  ASSERT_TRUE(packet);
  EXPECT_EQ(packet->size(), 2u);

  // The context is cancelled before Next is called, so Next fails at once.
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  cancel();
  EXPECT_EQ(stack->Next(*ctx).error().kind(), ErrorKind::kEndOfInput);

  // The lambda captures its own copy of the pointer, which keeps the stack alive in the worker
  // thread. Background() never ends, so only Close can release it.
  auto blocked = std::async(std::launch::async, [&, s = stack] { return s->Next(*Context::Background()); });
  // The "up" event pushed by the constructor is still waiting in the queue.
  EXPECT_EQ(stack->events().Pop(), PacketDeviceEvent::kUp);
  stack->Close();
  EXPECT_EQ(blocked.get().error().kind(), ErrorKind::kEndOfInput);
  EXPECT_TRUE(fake->closed());
  EXPECT_EQ(stack->events().Pop(), std::nullopt) << "events are closed with the stack";
  // A second Close is a no-op through once_.
  stack->Close();
}

TEST(PacketStackTest, SetupFailuresNameTheStacksError) {
  // MTU 10 is rejected by the real stack; the wrapper's prefix comes before its text.
  auto stack = newPacketStack({}, 10, true);
  ASSERT_FALSE(stack);
  EXPECT_EQ(stack.error().text(), "stack setup: invalid MTU");
}

TEST(PacketStackTest, CloseEndsAPendingDial) {
  // Needs root for a real stack; without it the test is skipped.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root (network namespaces, TUN)";
  auto stack = newPacketStack({*netaddr::Addr::Parse("10.7.0.2")}, 1420, false);
  ASSERT_TRUE(stack) << stack.error().Message();
  // Nobody takes the packets, so the handshake never completes.
  auto dial = std::async(std::launch::async, [s = *stack] {
    return s->Dial(Context::Background(), "tcp", *netaddr::Addr::Parse("192.0.2.1"), 443);
  });
  // Reading the SYN proves the dial is under way before Close.
  auto syn = (*stack)->Next(*Context::Background());
  ASSERT_TRUE(syn);
  auto transport = platform::netstack::ParseTransport(*syn);
  ASSERT_TRUE(transport);
  EXPECT_EQ(transport->protocol, platform::netstack::kProtoTCP);
  (*stack)->Close();
  auto conn = dial.get();
  ASSERT_FALSE(conn);
  // The dial ends as cancelled because the stack's context links to the dial context.
  EXPECT_TRUE(conn.error().Is(ErrorKind::kCanceled)) << conn.error().Message();
  auto udp = (*stack)->Dial(Context::Background(), "udp", *netaddr::Addr::Parse("192.0.2.1"), 53);
  EXPECT_FALSE(udp) << "a closed stack dials nothing";
}

}  // namespace
}  // namespace ostrevane::siterouting
