/*
 * Tests, as root inside a throwaway network namespace, that an nftables owner table applied
 * through NewNftablesFilter exists exactly while its Session or holder process does. Each test
 * applies kOwnerTable and probes for it with the nft command line through TablePresent. It then
 * ends the session by reset, by a failed batch or by killing the holder, and checks that the table
 * is gone; one test checks that a second owner of the same table is refused.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "platform/filter/filter.h"
#include "platform/tun/netns_testing.h"

namespace ostrevane::platform::filter {
namespace {

using testing::TestNetns;

// One owner table with a single output chain; its comment text lets the first test see that the
// rule itself landed, not only the table.
constexpr const char* kOwnerTable = R"nft(table inet ostrevane {
	flags owner
	chain output {
		type filter hook output priority filter; policy accept;
		meta l4proto udp th dport 53 drop comment "Block DNS outbound (IPv4)"
	}
}
)nft";

class NftablesFilterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    ASSERT_TRUE(ns_.ok());
  }
  bool TablePresent() { return ns_.Run("nft list table inet ostrevane >/dev/null 2>&1") == 0; }

  TestNetns ns_{"nft"};
};

TEST_F(NftablesFilterTest, TableLivesExactlyAsLongAsTheSession) {
  auto filter = NewNftablesFilter();
  auto session = ns_.Within([&] { return filter->Apply(kOwnerTable); });
  ASSERT_TRUE(session) << session.error().Message();
  EXPECT_TRUE(TablePresent());
  EXPECT_NE(ns_.Output("nft list table inet ostrevane").find("Block DNS outbound (IPv4)"), std::string::npos);
  session->reset();
  EXPECT_FALSE(TablePresent());
}

TEST_F(NftablesFilterTest, FailedBatchLeavesNothing) {
  std::string broken = std::string(kOwnerTable) + "add rule inet ostrevane output meta nosuchkey 1 drop\n";
  auto filter = NewNftablesFilter();
  auto session = ns_.Within([&] { return filter->Apply(broken); });
  ASSERT_FALSE(session);
  EXPECT_TRUE(session.error().text().starts_with("nftables batch failed: ")) << session.error().text();
  EXPECT_FALSE(TablePresent());
}

TEST_F(NftablesFilterTest, SecondOwnerOfTheTableIsRefused) {
  auto filter = NewNftablesFilter();
  auto first = ns_.Within([&] { return filter->Apply(kOwnerTable); });
  ASSERT_TRUE(first);
  // The second Apply opens its own context and socket, so it tries to own a table that another
  // socket already holds; the test expects a refusal, with the first table left in place.
  auto second = ns_.Within([&] { return filter->Apply(kOwnerTable); });
  EXPECT_FALSE(second);
  EXPECT_TRUE(TablePresent());
}

TEST_F(NftablesFilterTest, TableVanishesWhenItsHolderIsKilled) {
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t holder = ::fork();
  if (holder == 0) {
    ::close(ready[0]);
    // The forked child enters the namespace itself, so the table belongs to the child's socket;
    // its result reaches the parent through the pipe as '1' or '0'.
    bool entered = ns_.Enter();
    auto session = NewNftablesFilter()->Apply(kOwnerTable);
    char ok = entered && session ? '1' : '0';
    (void)!::write(ready[1], &ok, 1);
    // The child blocks forever, keeping its session alive until SIGKILL.
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char ok = 0;
  ASSERT_EQ(::read(ready[0], &ok, 1), 1);
  ::close(ready[0]);
  ASSERT_EQ(ok, '1');
  EXPECT_TRUE(TablePresent());
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  // After waitpid the killed child's descriptors are closed, so the table must already be gone.
  EXPECT_FALSE(TablePresent());
}

TEST_F(NftablesFilterTest, ChildrenDoNotInheritTheTable) {
  auto filter = NewNftablesFilter();
  auto session = ns_.Within([&] { return filter->Apply(kOwnerTable); });
  ASSERT_TRUE(session);
  // A child that outlives the session (it execs and sleeps) must not keep the table alive. Until
  // its exec the child holds every descriptor, close-on-exec or not: the session ends only once the
  // exec has closed the child's end of a close-on-exec pipe.
  int execed[2];
  ASSERT_EQ(::pipe2(execed, O_CLOEXEC), 0);
  pid_t child = ::fork();
  if (child == 0) {
    ::execl("/bin/sleep", "sleep", "30", nullptr);
    ::_exit(127);
  }
  ::close(execed[1]);
  char byte = 0;
  EXPECT_EQ(::read(execed[0], &byte, 1), 0);
  ::close(execed[0]);
  session->reset();
  EXPECT_FALSE(TablePresent());
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
}

}  // namespace
}  // namespace ostrevane::platform::filter
