/*
 * Checks the stored form of a device session: reading it with defaults and with malformed optional
 * fields, refusing blank bindings or an unprefixed token, writing keys in a fixed order, copying
 * with replace and clear options, and the preparing state and message. Each test starts from
 * storedSession() and changes one thing, so a failure points at one rule.
 */
#include "app/awg2_subscription/device_session.h"

#include <gtest/gtest.h>

#include "app/support/testing/time_fixture.h"
#include "ostrevane/build_settings.h"

namespace ostrevane::app {
namespace {

using namespace std::chrono_literals;

// Built from the build's token prefix so that it passes the prefix check fromJson applies to
// deviceToken.
const std::string kToken = std::string(build::kTokenPrefix) + "secret-token";
using fixtures::kNow;

Json storedSession() {
  Json object = Json::object();
  // Padded with spaces so that reading shows the token is trimmed; no status is stored, to
  // exercise its default.
  object["deviceToken"] = " " + kToken + " ";
  object["deviceId"] = "device-1";
  object["subscriptionId"] = "sub-1";
  return object;
}

TEST(Awg2DeviceSession, ReadsStoredFormWithDefaults) {
  const auto session = Awg2DeviceSession::fromJson(storedSession());
  ASSERT_TRUE(session);
  EXPECT_EQ(session->deviceToken, kToken);
  EXPECT_EQ(session->status, "active");
  EXPECT_EQ(session->ownerEmail, std::nullopt);
  EXPECT_EQ(session->readyCount, std::nullopt);

  // Each optional field gets a value the reader is expected to drop or convert: 20000 as a count
  // is dropped, the text "4" is read as 4, and the address and time do not parse. Status is kept
  // verbatim, case and trailing space included.
  Json odd = storedSession();
  odd["readyCount"] = 20000;
  odd["catalogCount"] = "4";
  odd["ownerEmail"] = "not an address";
  odd["expiresAt"] = "never";
  odd["status"] = "Suspended ";
  const auto read = Awg2DeviceSession::fromJson(odd);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->readyCount, std::nullopt);
  EXPECT_EQ(read->catalogCount, 4);
  EXPECT_EQ(read->ownerEmail, std::nullopt);
  EXPECT_EQ(read->expiresAt, std::nullopt);
  EXPECT_EQ(read->status, "Suspended ");
}

TEST(Awg2DeviceSession, RefusesIncompleteBindings) {
  for (const char* key : {"deviceToken", "deviceId", "subscriptionId"}) {
    Json object = storedSession();
    // Two spaces trim to empty, so each of the three required fields fails on its own with the
    // same message.
    object[key] = "  ";
    EXPECT_EQ(Awg2DeviceSession::fromJson(object).error().message, "Некорректная сессия AWG2") << key;
  }
  Json object = storedSession();
  object["deviceToken"] = "XXXXXX-secret";
  EXPECT_FALSE(Awg2DeviceSession::fromJson(object));
}

TEST(Awg2DeviceSession, WritesKeysInOrderAndOptionalCountsOnlyWhenSet) {
  Awg2DeviceSession session = *Awg2DeviceSession::fromJson(storedSession());
  // With nothing optional set, ownerEmail, expiresAt and lastSyncedAt are written as null while
  // the counts are left out entirely.
  EXPECT_EQ(compactJson(session.toJson()),
            R"({"deviceToken":")" + kToken +
                R"(","deviceId":"device-1","subscriptionId":"sub-1","status":"active","ownerEmail":null,)"
                R"("expiresAt":null,"lastSyncedAt":null})");
  session.expiresAt = kNow;
  session.catalogCount = 3;
  session.ownerEmail = "anna@mail.example";
  const std::string text = compactJson(session.toJson());
  // The counts follow lastSyncedAt, so catalogCount ends the object; the unset readyCount does not
  // appear.
  EXPECT_NE(text.find(R"("expiresAt":"2026-05-01T12:00:00.000Z","lastSyncedAt":null,"catalogCount":3})"),
            std::string::npos);
  EXPECT_EQ(Awg2DeviceSession::fromJson(session.toJson()), session);
}

TEST(Awg2DeviceSession, CopyWithClearFlagsWin) {
  Awg2DeviceSession session = *Awg2DeviceSession::fromJson(storedSession());
  session.ownerEmail = "anna@mail.example";
  session.expiresAt = kNow;
  session.readyCount = 1;
  session.catalogCount = 3;
  session.retryAfterSeconds = 5;
  const auto kept = session.copyWith("expired");
  EXPECT_EQ(kept.status, "expired");
  EXPECT_EQ(kept.ownerEmail, session.ownerEmail);
  EXPECT_EQ(kept.catalogCount, 3);
  // Each clear flag comes with a new value to show the flag wins; clearPreparationMetadata drops
  // all three preparation fields even though readyCount 2 is given, while unnamed fields such as
  // the token carry over.
  const auto cleared = session.copyWith(
      "active", {.ownerEmail = "x@y.example", .clearOwnerEmail = true, .expiresAt = kNow + 1h, .clearExpiresAt = true,
                 .lastSyncedAt = kNow, .readyCount = 2, .clearPreparationMetadata = true});
  EXPECT_EQ(cleared.ownerEmail, std::nullopt);
  EXPECT_EQ(cleared.expiresAt, std::nullopt);
  EXPECT_EQ(cleared.lastSyncedAt, kNow);
  EXPECT_EQ(cleared.readyCount, std::nullopt);
  EXPECT_EQ(cleared.catalogCount, std::nullopt);
  EXPECT_EQ(cleared.retryAfterSeconds, std::nullopt);
  EXPECT_EQ(cleared.deviceToken, kToken);
  const auto changed = session.copyWith("active", {.expiresAt = kNow + 1h, .readyCount = 2});
  EXPECT_EQ(changed.expiresAt, kNow + 1h);
  EXPECT_EQ(changed.readyCount, 2);
  EXPECT_EQ(changed.catalogCount, 3);
}

// The cases expect: only the exact text "active" can prepare; an expiry equal to now ends it, one
// microsecond later does not; with no counts, existing profiles mean not preparing; fewer ready
// than catalogued, a missing ready count included, means preparing even with profiles; an empty
// catalog means not preparing.
TEST(Awg2DeviceSession, IsPreparingTruthTable) {
  struct Case {
    const char* status;
    std::optional<Instant> expiresAt;
    std::optional<std::int64_t> ready, catalog;
    bool hasProfiles;
    bool preparing;
  } cases[] = {
      {"active", std::nullopt, std::nullopt, std::nullopt, false, true},
      {"active", std::nullopt, std::nullopt, std::nullopt, true, false},
      {"Active", std::nullopt, std::nullopt, std::nullopt, false, false},
      {"expired", std::nullopt, std::nullopt, std::nullopt, false, false},
      {"active", kNow, std::nullopt, std::nullopt, false, false},
      {"active", kNow + 1us, std::nullopt, std::nullopt, false, true},
      {"active", std::nullopt, 2, 3, true, true},
      {"active", std::nullopt, std::nullopt, 3, true, true},
      {"active", std::nullopt, 3, 3, false, false},
      {"active", std::nullopt, std::nullopt, 0, false, false},
  };
  for (const auto& c : cases) {
    Awg2DeviceSession session = *Awg2DeviceSession::fromJson(storedSession());
    session.status = c.status;
    session.expiresAt = c.expiresAt;
    session.readyCount = c.ready;
    session.catalogCount = c.catalog;
    EXPECT_EQ(session.isPreparing(c.hasProfiles, kNow), c.preparing)
        << c.status << " ready " << c.ready.value_or(-1) << " catalog " << c.catalog.value_or(-1);
  }
}

// No counts give the general text, a catalog of 0 the no-servers text, and a catalog of 5 shows
// progress with a missing ready count printed as 0.
TEST(Awg2DeviceSession, PreparationMessages) {
  Awg2DeviceSession session = *Awg2DeviceSession::fromJson(storedSession());
  EXPECT_EQ(session.preparationMessage(),
            "Подписка активна. Готовим серверы. Список появится автоматически — добавлять подписку заново не нужно.");
  session.catalogCount = 0;
  EXPECT_EQ(session.preparationMessage(), "Подписка активна. Пока нет доступных серверов. Проверим список автоматически.");
  session.catalogCount = 5;
  EXPECT_EQ(session.preparationMessage(), "Подписка активна. Готовим серверы: 0 из 5. Список обновится автоматически.");
  session.readyCount = 2;
  EXPECT_EQ(session.preparationMessage(), "Подписка активна. Готовим серверы: 2 из 5. Список обновится автоматически.");
}

}  // namespace
}  // namespace ostrevane::app
