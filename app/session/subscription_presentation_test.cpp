/*
 * Checks the subscription card and renewal banner texts for a table of statuses and expiry times,
 * all measured from the fixed kNow with local time pinned by the fixture. Each row builds a bound
 * session from a status string, written with varied case and surrounding spaces, and an optional
 * expiry. It then compares every field of the result. A missing session must give none.
 */
#include "app/session/subscription_presentation.h"

#include <gtest/gtest.h>

#include "app/awg2_subscription/testing/session_fixture.h"
#include "app/support/testing/time_fixture.h"

namespace ostrevane::app {
namespace {

// Local time in these tests is Moscow time, three hours ahead of UTC all year.
const bool kMoscowTime = fixtures::pinMoscowTime();

using namespace std::chrono_literals;

using fixtures::kNow;

using fixtures::boundSession;

TEST(FormatExpiryLabel, LocalDayMonthYearAndTime) {
  // The UTC time plus three hours passes midnight, so the label shows the next day; the 59 seconds
  // are dropped, not rounded up to 00:08.
  EXPECT_EQ(formatExpiryLabel(*parseIso8601("2026-01-05T21:07:59Z")), "06.01.2026 в 00:07");
}

// The rows pin these rules. The remaining time drops seconds, so 2 h 5 min 59 s reads "2 ч. 5
// мин.", and it omits days when there are none. An end exactly at now already counts as expired.
// The "expired" status is expired even with a future or absent end. Suspended, revoked,
// unauthorized and inactive sessions get no remaining label and are never marked expired, even
// past their end.
TEST(SubscriptionExpiryPresentation, Table) {
  struct Case {
    std::string status;
    std::optional<Instant> expiresAt;
    std::string statusLabel, expiresLabel;
    std::optional<std::string> remaining;
    bool expired;
  } cases[] = {
      {"active", kNow + 25h, "Активна", "02.05.2026 в 16:00", "Осталось: 1 дн. 1 ч. 0 мин.", false},
      {"Active ", kNow + 2h + 5min + 59s, "Активна", "01.05.2026 в 17:05", "Осталось: 2 ч. 5 мин.", false},
      {"active", kNow + 59min + 59s, "Активна", "01.05.2026 в 15:59", "Осталось: 59 мин.", false},
      {"active", kNow + 30s, "Активна", "01.05.2026 в 15:00", "Осталось: меньше минуты", false},
      {"active", kNow + 3 * 24h + 23h + 59min, "Активна", "05.05.2026 в 14:59", "Осталось: 3 дн. 23 ч. 59 мин.", false},
      {"active", kNow, "Истекла", "01.05.2026 в 15:00", "Срок подписки истёк", true},
      {"active", std::nullopt, "Активна", "Срок не указан", std::nullopt, false},
      {"expired", std::nullopt, "Истекла", "Срок не указан", "Срок подписки истёк", true},
      {"expired", kNow + 1h, "Истекла", "01.05.2026 в 16:00", "Срок подписки истёк", true},
      {"suspended", kNow + 1h, "Приостановлена", "01.05.2026 в 16:00", std::nullopt, false},
      {"revoked", kNow - 1h, "Отозвана", "01.05.2026 в 14:00", std::nullopt, false},
      {"unauthorized", kNow + 1h, "Неактивна", "01.05.2026 в 16:00", std::nullopt, false},
      {"inactive", std::nullopt, "Неактивна", "Срок не указан", std::nullopt, false},
  };
  for (const auto& c : cases) {
    const auto p = SubscriptionExpiryPresentation::forSession(boundSession(c.status, c.expiresAt), kNow);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->statusLabel, c.statusLabel) << c.status;
    EXPECT_EQ(p->expiresLabel, c.expiresLabel) << c.status;
    EXPECT_EQ(p->remainingLabel, c.remaining) << c.status;
    EXPECT_EQ(p->isExpired, c.expired) << c.status;
  }
  EXPECT_EQ(SubscriptionExpiryPresentation::forSession(std::nullopt, kNow), std::nullopt);
}

// The banner window includes its edge: an end exactly 24 hours away gives expiringSoon, while 25
// hours gives nothing. An end at now gives the expired banner with the end date, and an expired
// status without an end gives it with no detail. Only active and expired statuses produce a
// banner.
TEST(SubscriptionNoticePresentation, Table) {
  using Kind = SubscriptionNoticeKind;
  struct Case {
    std::string status;
    std::optional<Instant> expiresAt;
    std::optional<SubscriptionNoticePresentation> notice;
  } cases[] = {
      {"active", kNow + 25h, std::nullopt},
      {"active", kNow + 24h, SubscriptionNoticePresentation{Kind::expiringSoon, "Подписка заканчивается", "Действует до 02.05.2026 в 15:00"}},
      {" ACTIVE", kNow + 1s, SubscriptionNoticePresentation{Kind::expiringSoon, "Подписка заканчивается", "Действует до 01.05.2026 в 15:00"}},
      {"active", kNow, SubscriptionNoticePresentation{Kind::expired, "Срок подписки истёк", "Дата окончания: 01.05.2026 в 15:00"}},
      {"active", std::nullopt, std::nullopt},
      {"expired", std::nullopt, SubscriptionNoticePresentation{Kind::expired, "Срок подписки истёк", std::nullopt}},
      {"expired", kNow + 48h, SubscriptionNoticePresentation{Kind::expired, "Срок подписки истёк", "Дата окончания: 03.05.2026 в 15:00"}},
      {"suspended", kNow - 1h, std::nullopt},
      {"revoked", kNow + 1h, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SubscriptionNoticePresentation::forSession(boundSession(c.status, c.expiresAt), kNow), c.notice) << c.status;
  }
  EXPECT_EQ(SubscriptionNoticePresentation::forSession(std::nullopt, kNow), std::nullopt);
}

}  // namespace
}  // namespace ostrevane::app
