/*
 * Tests that ProtectedBind opens only when the inner bind can pin its sockets for each family the
 * physical network has, and that it closes the inner bind again after every refusal. PinningBind
 * wraps a bind from a fake UDP network and acts as its own interface binding. It can fail per
 * family or refuse to pin at all, and it records whether it is open and which families were asked
 * to discard. The table test then checks those records against each case.
 */
#include "site-routing/internal/tunnel/protected_bind.h"

#include <gtest/gtest.h>

#include "platform/awg/fake_udp_bind.h"

namespace ostrevane::tunnel {
namespace {

using platform::awg::FakeUdpBind;
using platform::awg::FakeUdpNetwork;

// A bind whose pinning fails per family, or that cannot pin at all.
class PinningBind final : public platform::awg::UdpBind, public platform::awg::InterfaceBinding {
 public:
  PinningBind(std::unique_ptr<FakeUdpBind> inner, bool can_pin, bool fail4, bool fail6)
      : inner_(std::move(inner)), can_pin_(can_pin), fail4_(fail4), fail6_(fail6) {}
  Result<platform::awg::OpenedBind> Open(std::uint16_t port) override {
    open_ = true;
    return inner_->Open(port);
  }
  Status Close() override {
    open_ = false;
    return inner_->Close();
  }
  Status SetMark(std::uint32_t mark) override { return inner_->SetMark(mark); }
  Status Send(std::span<const std::span<const std::uint8_t>> bufs, const platform::awg::Endpoint& to) override {
    return inner_->Send(bufs, to);
  }
  Result<platform::awg::Endpoint> ParseEndpoint(std::string_view text) override { return inner_->ParseEndpoint(text); }
  std::size_t BatchSize() const override { return 1; }
  // Returning null here is how a case makes ProtectedBind fail with "transport cannot bind
  // physical interface".
  InterfaceBinding* Binding() override { return can_pin_ ? this : nullptr; }
  // The discard flag is recorded before any injected failure, so a failing family still shows what
  // it was asked to do.
  Status BindSocketToInterface4(std::uint32_t index, bool blackhole) override {
    blackhole4_ = blackhole;
    return fail4_ ? Fail("no such device") : inner_->BindSocketToInterface4(index, blackhole);
  }
  Status BindSocketToInterface6(std::uint32_t index, bool blackhole) override {
    blackhole6_ = blackhole;
    return fail6_ ? Fail("no such device") : inner_->BindSocketToInterface6(index, blackhole);
  }

  std::unique_ptr<FakeUdpBind> inner_;
  bool can_pin_, fail4_, fail6_;
  // open_ follows Open and Close, which lets the test see that ProtectedBind closed the bind after
  // a failed pin.
  bool open_ = false, blackhole4_ = false, blackhole6_ = false;
};

TEST(ProtectedBindTest, PinsEachFamilyAndDiscardsAMissingOne) {
  struct Case {
    PhysicalInterfaces physical;
    bool can_pin, fail4, fail6;
    const char* error;  // nullptr: opens
  } cases[] = {
      {{3, 4}, true, false, false, nullptr},
      {{3, 0}, true, false, false, nullptr},
      {{3, 0}, true, false, true, nullptr},  // no IPv6 network: its failure does not count
      {{3, 4}, true, false, true, "physical transport binding failed"},
      {{3, 4}, true, true, false, "physical transport binding failed"},
      {{3, 4}, false, false, false, "transport cannot bind physical interface"},
  };
  auto network = FakeUdpNetwork::Create();
  // With an IPv6 index of 0, an injected IPv6 failure still opens, because ProtectedBind ignores
  // failures for a family the network lacks. With index 4, the same failure refuses.
  for (const Case& c : cases) {
    auto pinning = std::make_unique<PinningBind>(network->NewBind(2), c.can_pin, c.fail4, c.fail6);
    // The raw pointer is taken before ownership moves into ProtectedBind and stays valid while
    // bind lives in this iteration.
    PinningBind* inner = pinning.get();
    ProtectedBind bind(std::move(pinning), c.physical);
    auto opened = bind.Open(0);
    SCOPED_TRACE(c.error ? c.error : "opens");
    if (c.error) {
      ASSERT_FALSE(opened);
      EXPECT_EQ(opened.error().text(), c.error);
      EXPECT_FALSE(inner->open_);
      continue;
    }
    ASSERT_TRUE(opened) << opened.error().Message();
    EXPECT_TRUE(inner->open_);
    // Every case has a nonzero IPv4 index, so IPv4 is never asked to discard. IPv6 is asked to
    // discard exactly when its index is 0, as in the {3, 0} rows.
    EXPECT_EQ(inner->inner_->bound_index4(), c.physical.ipv4_index);
    EXPECT_EQ(inner->blackhole4_, false);
    EXPECT_EQ(inner->blackhole6_, c.physical.ipv6_index == 0);
    EXPECT_TRUE(bind.Close());
  }
}

}  // namespace
}  // namespace ostrevane::tunnel
