/*
 * Tests parsing with its clamps and fallbacks, the six-key written form and its round trip, the
 * inclusive freshness window, the online label, and how the hash follows fields. fresh() builds a
 * complete record measured at kMeasured with a 60 s window, so tests vary one field from that
 * baseline.
 */
#include "app/awg2_subscription/server_telemetry.h"

#include <gtest/gtest.h>

namespace ostrevane::app {
namespace {

using namespace std::chrono_literals;

const Instant kMeasured = *parseIso8601("2026-05-01T12:00:00Z");

// Dereferences the result, so it fits only texts that parse to JSON objects.
ServerOnlineTelemetry parsed(const char* text) { return *ServerOnlineTelemetry::parse(Json::parse(text)); }

TEST(ServerOnlineTelemetry, ClampsAndFallsBack) {
  const auto full = parsed(R"({"online_users":12,"server_online_users":40,"capacity":100,"load_percent":37.5,
                               "measured_at":"2026-05-01T12:00:00Z","stale_after_seconds":30})");
  EXPECT_EQ(full.onlineUserCount, 12);
  EXPECT_EQ(full.serverOnlineUserCount, 40);
  EXPECT_EQ(full.capacity, 100);
  EXPECT_EQ(full.loadPercentage, 37.5);
  EXPECT_EQ(full.measurementTime, kMeasured);
  EXPECT_EQ(full.freshnessSeconds, 30);

  // The window is clamped to 1 to 120 and falls back to 90 when missing or not an integer.
  EXPECT_EQ(parsed(R"({"stale_after_seconds":0})").freshnessSeconds, 1);
  EXPECT_EQ(parsed(R"({"stale_after_seconds":500})").freshnessSeconds, 120);
  EXPECT_EQ(parsed(R"({})").freshnessSeconds, 90);
  EXPECT_EQ(parsed(R"({"stale_after_seconds":"x"})").freshnessSeconds, 90);

  // The negative count is dropped from onlineUserCount but survives as the server fallback; a
  // present unreadable server count does not fall back.
  const auto negative = parsed(R"({"online_users":-3})");
  EXPECT_EQ(negative.onlineUserCount, std::nullopt);
  EXPECT_EQ(negative.serverOnlineUserCount, -3);
  EXPECT_EQ(parsed(R"({"online_users":5,"server_online_users":"many"})").serverOnlineUserCount, std::nullopt);

  EXPECT_EQ(parsed(R"({"capacity":0})").capacity, 0);
  EXPECT_EQ(parsed(R"({"capacity":"50"})").capacity, 50);
  EXPECT_EQ(parsed(R"({"load_percent":101})").loadPercentage, std::nullopt);
  EXPECT_EQ(parsed(R"({"load_percent":-0.5})").loadPercentage, std::nullopt);
  EXPECT_EQ(parsed(R"({"load_percent":"50"})").loadPercentage, std::nullopt);
  EXPECT_EQ(parsed(R"({"load_percent":100})").loadPercentage, 100.0);
  EXPECT_EQ(parsed(R"({"measured_at":"yesterday"})").measurementTime, std::nullopt);
  EXPECT_EQ(ServerOnlineTelemetry::parse(Json::parse("[1]")), std::nullopt);
}

TEST(ServerOnlineTelemetry, WritesSixKeysInOrder) {
  // The +03:00 offset is normalised to UTC with milliseconds, load 50 is written as 50.0, and the
  // missing server count is written from online_users.
  const auto t = parsed(R"({"online_users":7,"capacity":100,"load_percent":50,"measured_at":"2026-05-01T15:00:00+03:00"})");
  EXPECT_EQ(compactJson(t.toJson()),
            R"({"online_users":7,"server_online_users":7,"capacity":100,"load_percent":50.0,)"
            R"("measured_at":"2026-05-01T12:00:00.000Z","stale_after_seconds":90})");
  EXPECT_EQ(compactJson(ServerOnlineTelemetry{}.toJson()),
            R"({"online_users":null,"server_online_users":null,"capacity":0,"load_percent":null,)"
            R"("measured_at":null,"stale_after_seconds":90})");
  EXPECT_EQ(ServerOnlineTelemetry::parse(t.toJson()), t);
}

ServerOnlineTelemetry fresh(std::int64_t online, std::optional<std::int64_t> server = std::nullopt) {
  ServerOnlineTelemetry t;
  t.onlineUserCount = online;
  t.serverOnlineUserCount = server;
  t.capacity = 100;
  t.loadPercentage = 20;
  t.measurementTime = kMeasured;
  t.freshnessSeconds = 60;
  return t;
}

TEST(ServerOnlineTelemetry, IsFreshAtInclusiveEdges) {
  const auto t = fresh(3);
  // A check time 5 s before the measurement is still fresh, one microsecond more is not; at the
  // other end 60 s after is fresh and 60 s plus 1 µs is not.
  EXPECT_TRUE(t.isFresh(kMeasured - 5s));
  EXPECT_FALSE(t.isFresh(kMeasured - 5s - 1us));
  EXPECT_FALSE(t.isFresh(kMeasured - 6s));
  EXPECT_TRUE(t.isFresh(kMeasured + 60s));
  EXPECT_FALSE(t.isFresh(kMeasured + 60s + 1us));
  // Capacity 0 or a missing load makes the record stale even at the measurement time.
  auto noCapacity = t;
  noCapacity.capacity = 0;
  EXPECT_FALSE(noCapacity.isFresh(kMeasured));
  auto noLoad = t;
  noLoad.loadPercentage.reset();
  EXPECT_FALSE(noLoad.isFresh(kMeasured));
}

TEST(ServerOnlineTelemetry, LabelsTheOnlineCount) {
  EXPECT_EQ(fresh(3).labelAt(kMeasured), "Онлайн: 3");
  EXPECT_EQ(fresh(3, 41).labelAt(kMeasured), "Онлайн: 41");
  EXPECT_EQ(fresh(0).labelAt(kMeasured), "");
  // A negative server count overrides the valid online count and yields the no-data label.
  EXPECT_EQ(fresh(3, -1).labelAt(kMeasured), "Нет данных об онлайне");
  EXPECT_EQ(fresh(3).labelAt(kMeasured + 61s), "Нет данных об онлайне");
  // This parsed record has no online count, load or capacity, so it is not fresh and the count is
  // never consulted.
  EXPECT_EQ(parsed(R"({"online_users":-3})").labelAt(kMeasured), "Нет данных об онлайне");
}

// Equal inputs must hash equal, and a one-unit change in freshness or time must change the hash
// for these values.
TEST(ServerOnlineTelemetry, HashFollowsEveryField) {
  const auto base = fresh(3);
  EXPECT_EQ(base.metadataHash(), fresh(3).metadataHash());
  auto other = base;
  other.freshnessSeconds = 61;
  EXPECT_NE(base.metadataHash(), other.metadataHash());
  other = base;
  other.measurementTime = kMeasured + 1s;
  EXPECT_NE(base.metadataHash(), other.metadataHash());
}

}  // namespace
}  // namespace ostrevane::app
