/*
 * Tests Firewall with a fake filter and a fake process group passed in through FirewallPlatform.
 * The fixture keeps raw pointers to the fakes, which firewall_ owns. It counts make_group calls
 * and can make group creation fail. With the worker user 0, a client uid 1000 shows up as the
 * two-member skuid set.
 */
#include "site-routing/internal/firewall/firewall.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/filter/fake_filter.h"

namespace ostrevane::firewall {
namespace {

using platform::filter::FakeFilter;
using platform::filter::FakeProcessGroup;

class FirewallTest : public ::testing::Test {
 protected:
  FirewallTest() {
    auto filter = std::make_unique<FakeFilter>();
    // The pointer is taken before ownership moves into the Firewall and stays valid while
    // firewall_ lives.
    filter_ = filter.get();
    firewall_ = std::make_unique<Firewall>(FirewallPlatform{
        .filter = std::move(filter),
        .make_group = [this]() -> Result<std::unique_ptr<platform::filter::ProcessGroup>> {
          // Counted even when creation fails, so tests can see retries.
          ++groups_made_;
          if (group_error_) return Fail(*group_error_);
          auto group = std::make_unique<FakeProcessGroup>();
          group_ = group.get();
          return group;
        },
        .worker_user = 0,
    });
  }

  // Uses adapter luid 7, which shows up in the set as "oif 7 accept", and one DNS server.
  Status Enable() { return firewall_->EnableFirewall(7, false, dns_); }

  FakeFilter* filter_;
  FakeProcessGroup* group_ = nullptr;
  int groups_made_ = 0;
  std::optional<Error> group_error_;
  std::unique_ptr<Firewall> firewall_;
  std::vector<netaddr::Addr> dns_{netaddr::Addr::V4(198, 18, 0, 1)};
};

TEST_F(FirewallTest, ClientUserJoinsTheOwnProcessPermits) {
  ASSERT_TRUE(firewall_->SetClientUser("1000", 4242));
  ASSERT_TRUE(Enable());
  ASSERT_EQ(filter_->Active().size(), 1u);
  EXPECT_NE(filter_->Active()[0].find("meta skuid { 0, 1000 }"), std::string::npos);
  EXPECT_EQ(group_->joined(), std::vector<pid_t>{4242});
  EXPECT_TRUE(firewall_->enabled());
  firewall_->CloseSession();
  EXPECT_FALSE(firewall_->enabled());
  // Closing the session removes the applied set from the fake.
  EXPECT_TRUE(filter_->Active().empty());
  // A later connection installs the set again with the same group.
  ASSERT_TRUE(Enable());
  // SetClientUser and both enables share the single group.
  EXPECT_EQ(groups_made_, 1);
}

TEST_F(FirewallTest, SecondClientUserFailsAndKeepsTheFirst) {
  ASSERT_TRUE(firewall_->SetClientUser("1000", 4242));
  auto second = firewall_->SetClientUser("2000", 4343);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().errnum(), kAlreadyInitialized);
  // The refusal is wrapped with the place where it happened and keeps its errno.
  EXPECT_TRUE(second.error().text().starts_with("Firewall error at firewall.cpp:")) << second.error().text();
  ASSERT_TRUE(Enable());
  EXPECT_NE(filter_->Active()[0].find("meta skuid { 0, 1000 }"), std::string::npos);
  EXPECT_EQ(group_->joined(), std::vector<pid_t>{4242});
}

TEST_F(FirewallTest, InvalidUserTextSetsNothing) {
  // The cases are empty, letters, a sign, a leading zero, a trailing letter, a leading space, the
  // all-ones uid and eleven digits. Each one fails with EINVAL.
  for (const char* text : {"", "abc", "-1", "01", "1000x", " 1000", "4294967295", "99999999999"}) {
    auto status = firewall_->SetClientUser(text, 4242);
    ASSERT_FALSE(status) << text;
    EXPECT_EQ(status.error().errnum(), EINVAL) << text;
  }
  // Earlier failures left nothing set, so this first valid call succeeds. Since 0 equals the
  // worker's uid, the single-member form is used.
  EXPECT_TRUE(firewall_->SetClientUser("0", 4242));
  ASSERT_TRUE(Enable());
  EXPECT_NE(filter_->Active()[0].find("meta skuid 0 ct mark set"), std::string::npos);
}

TEST_F(FirewallTest, SecondEnableFailsWithoutTouchingTheSession) {
  ASSERT_TRUE(Enable());
  auto again = firewall_->EnableFirewall(9, true, {});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text(), "The firewall has already been enabled");
  // The second call, even with a different luid, never reaches the filter.
  EXPECT_EQ(filter_->applied(), 1);
  ASSERT_EQ(filter_->Active().size(), 1u);
  EXPECT_NE(filter_->Active()[0].find("oif 7 accept"), std::string::npos);
}

TEST_F(FirewallTest, FilterFailureIsWrappedWithItsPlaceAndLeavesNothing) {
  // The next Apply fails with this error.
  filter_->FailNext(Error::FromErrno("nftables batch failed: Operation not permitted", EPERM));
  auto status = Enable();
  ASSERT_FALSE(status);
  EXPECT_TRUE(status.error().text().starts_with("Firewall error at firewall.cpp:")) << status.error().text();
  ASSERT_NE(status.error().cause(), nullptr);
  EXPECT_EQ(status.error().cause()->text(), "nftables batch failed: Operation not permitted");
  // The errno of the cause shows through the wrapper.
  EXPECT_EQ(status.error().errnum(), EPERM);
  EXPECT_FALSE(firewall_->enabled());
  // session_ stayed null after the failure, so a retry installs the set.
  EXPECT_TRUE(Enable());
}

TEST_F(FirewallTest, GroupFailureIsWrappedAndRetried) {
  group_error_ = Error::FromErrno("cannot create cgroup", EACCES);
  auto status = Enable();
  ASSERT_FALSE(status);
  EXPECT_TRUE(status.error().Message().find("cannot create cgroup") != std::string::npos);
  // A group failure stops before the filter is used.
  EXPECT_EQ(filter_->applied(), 0);
  group_error_.reset();
  // make_group is called again on the next enable.
  EXPECT_TRUE(Enable());
}

}  // namespace
}  // namespace ostrevane::firewall
