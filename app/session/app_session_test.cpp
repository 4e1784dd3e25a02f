/*
 * Checks the fields localSession sets for no session, a bound session and an owned session, and
 * checks initials across word splits, whitespace, combining marks and case mapping. Each case
 * compares whole strings, so extra or missing characters fail the test.
 */
#include "app/session/app_session.h"

#include <gtest/gtest.h>

#include "app/awg2_subscription/testing/session_fixture.h"
#include "app/support/testing/time_fixture.h"
#include "ostrevane/build_settings.h"

namespace ostrevane::app {
namespace {

using namespace std::chrono_literals;

using fixtures::kNow;


TEST(LocalSession, LocalProfileAndSubscription) {
  const AppSession local = localSession(std::nullopt, kNow);
  EXPECT_EQ(local.displayName, "Локальный профиль");
  EXPECT_EQ(local.email, "");
  EXPECT_EQ(local.deviceId, "local-device");
  EXPECT_EQ(local.deviceLabel, build::kPlatformWord);
  EXPECT_EQ(local.apiToken, "");
  EXPECT_EQ(local.activeDeviceCount, 1);
  EXPECT_EQ(local.trafficLabel, "0 Б");
  // With no binding, the end date is 315,360,000 s (3,650 days) after now.
  EXPECT_EQ(local.subscriptionExpiresAt, kNow + 315'360'000s);
  EXPECT_EQ(local.initials(), "ЛП");

  Awg2DeviceSession s = fixtures::boundSession();
  const AppSession plain = localSession(s, kNow);
  EXPECT_EQ(plain.displayName, "Подписка Ostrevane");
  // П comes from the first word and O from the last word.
  EXPECT_EQ(plain.initials(), "ПO");

  s.ownerEmail = "anna@mail.example";
  s.expiresAt = kNow + 1h;
  const AppSession owned = localSession(s, kNow);
  EXPECT_EQ(owned.email, "anna@mail.example");
  EXPECT_EQ(owned.displayName, "anna@mail.example");
  EXPECT_EQ(owned.subscriptionExpiresAt, kNow + 1h);
  // The e-mail is one word, so its first two clusters are taken and upper-cased.
  EXPECT_EQ(owned.initials(), "AN");
}

TEST(AppSession, InitialsKeepGraphemeClustersWhole) {
  struct Case {
    std::string displayName, email, initials;
  } cases[] = {
      {"я", "", "Я"},
      {"  мария   ивановна  петрова ", "", "МП"},
      {"\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB" "dev@mail.example", "",
       "\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB" "D"},
      {"", "\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB" "dev@mail.example",
       "\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB" "D"},
      {"e\xCC\x81tienne", "", "E\xCC\x81T"},
      {" \t ", "", ""},
      {"straße", "", "ST"},
      {"", "ß@x.example", "SS@"},
  };
  // Whitespace alone yields empty initials. "straße" keeps only "st". The e-mail "ß@…" upper-cases
  // to three characters, "SS@".
  for (const auto& c : cases) {
    AppSession session;
    session.displayName = c.displayName;
    session.email = c.email;
    EXPECT_EQ(session.initials(), c.initials) << c.displayName << "|" << c.email;
  }
}

}  // namespace
}  // namespace ostrevane::app
