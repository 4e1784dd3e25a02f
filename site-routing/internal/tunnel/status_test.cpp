/*
 * Tests the status JSON shape, the independence of copies, and the parsing of device "get" text
 * into counters and handshake time, including junk lines, failed reads, non-positive handshake
 * seconds and overflow.
 */
#include "site-routing/internal/tunnel/status.h"

#include <gtest/gtest.h>

namespace ostrevane::tunnel {
namespace {

TEST(StatusTest, FreshStatusHoldsExactlySixKeys) {
  const nlohmann::json fresh = FreshStatus().ToJson();
  EXPECT_EQ(fresh, nlohmann::json::parse(R"({"stage":"disconnected","detail":"Отключено","confirmed":true,
                                             "rxBytes":0,"txBytes":0,"lastHandshakeAtMillis":0})"));
  StatusSnapshot attempt = FreshStatus();
  attempt.profileId = "p";
  attempt.requestId = "r";
  attempt.isProbe = false;
  attempt.networkTransport = "wifi";
  const nlohmann::json json = attempt.ToJson();
  // The six fixed keys plus the four optionals set here make ten; networkIdentity is unset, so it
  // is absent.
  EXPECT_EQ(json.size(), 10u);
  EXPECT_EQ(json["isProbe"], false);
  EXPECT_EQ(json["networkTransport"], "wifi");
  EXPECT_FALSE(json.contains("networkIdentity"));
}

TEST(StatusTest, CopiesAreIndependent) {
  StatusSnapshot held = FreshStatus();
  const StatusSnapshot copy = held;
  held.stage = kStageConnected;
  held.rxBytes = 5;
  EXPECT_EQ(copy, FreshStatus());
}

TEST(StatusTest, StatsSumPeersAndKeepTheLatestHandshake) {
  StatusSnapshot status = FreshStatus();
  const std::string two_peers =
      "private_key=aa\nlisten_port=0\n"
      "public_key=11\nrx_bytes=100\ntx_bytes=200\nlast_handshake_time_sec=1700000000\nlast_handshake_time_nsec=999999999\n"
      "public_key=22\nrx_bytes=5\ntx_bytes=7\nlast_handshake_time_sec=1700000005\nlast_handshake_time_nsec=123456789\n"
      "no equals sign\nrx_bytes=garbage\ntx_bytes=-3\nerrno=0\n";
  // rx is 100 + 5 = 105 and tx is 200 + 7 = 207; "garbage" and "-3" add nothing, and the line
  // without "=" is skipped.
  updateStatsLocked(two_peers, status);
  EXPECT_EQ(status.rxBytes, 105u);
  EXPECT_EQ(status.txBytes, 207u);
  // Largest seconds with the last nanoseconds read.
  EXPECT_EQ(status.lastHandshakeAtMillis, 1700000005123);
}

TEST(StatusTest, NoHandshakeOrFailedReadLeavesValues) {
  StatusSnapshot status = FreshStatus();
  status.lastHandshakeAtMillis = 42;
  status.rxBytes = 9;
  // A read that holds an error changes nothing, not even rxBytes.
  updateStatsLocked(Result<std::string>(std::unexpected(Error("device closed"))), status);
  EXPECT_EQ(status.rxBytes, 9u);
  EXPECT_EQ(status.lastHandshakeAtMillis, 42);

  // The counters are replaced rather than accumulated across calls: rxBytes becomes 1 and txBytes
  // 0. Seconds of 0 and -4 are not above 0, so the handshake stays 42.
  updateStatsLocked(std::string("rx_bytes=1\nlast_handshake_time_sec=0\nlast_handshake_time_nsec=5\n"
                                "last_handshake_time_sec=-4\n"),
                    status);
  EXPECT_EQ(status.rxBytes, 1u);
  EXPECT_EQ(status.txBytes, 0u);
  EXPECT_EQ(status.lastHandshakeAtMillis, 42);

  // 9223372036854775807 × 1000 overflows int64, so the previous handshake value is kept.
  updateStatsLocked(std::string("last_handshake_time_sec=9223372036854775807\n"), status);
  EXPECT_EQ(status.lastHandshakeAtMillis, 42);
}

}  // namespace
}  // namespace ostrevane::tunnel
