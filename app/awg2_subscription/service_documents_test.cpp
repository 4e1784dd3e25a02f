/*
 * Tests both readers: a good activate answer and one with invalid optional fields, four incomplete
 * activate answers, a manifest read with defaults, a table of optional manifest keys, and a table
 * of manifest failures with the config length at and past its limit. Tables patch one base
 * document per row, so each row isolates one rule.
 */
#include "app/awg2_subscription/service_documents.h"

#include <gtest/gtest.h>

#include "ostrevane/build_settings.h"

namespace ostrevane::app {
namespace {

// Starts with the build's token prefix so the activation's prefix check accepts it.
const std::string kDocumentToken = std::string(build::kTokenPrefix) + "abc";

Json activation() {
  Json object = Json::object();
  object["success"] = true;
  object["device_token"] = kDocumentToken;
  object["owner_email"] = "anna@mail.example";
  // The id is padded to show trimming, and status is left out to exercise its default.
  object["device"] = Json::parse(R"({"id":" d-1 ","subscription_id":"s-1","expires_at":"2026-06-01T00:00:00Z"})");
  return object;
}

TEST(Awg2ActivationResult, ReadsTheActivateAnswer) {
  const auto result = Awg2ActivationResult::fromJson(activation());
  ASSERT_TRUE(result);
  const Awg2DeviceSession& s = result->session;
  EXPECT_EQ(s.deviceToken, kDocumentToken);
  EXPECT_EQ(s.deviceId, "d-1");
  EXPECT_EQ(s.subscriptionId, "s-1");
  EXPECT_EQ(s.status, "active");
  EXPECT_EQ(s.ownerEmail, "anna@mail.example");
  EXPECT_EQ(s.expiresAt, parseIso8601("2026-06-01T00:00:00Z"));
  EXPECT_EQ(s.lastSyncedAt, std::nullopt);
  EXPECT_EQ(s.catalogCount, std::nullopt);

  // An invalid address and expiry are dropped without failing the answer, and a status other than
  // active is kept.
  Json odd = activation();
  odd["owner_email"] = "nobody";
  odd["device"]["expires_at"] = "later";
  odd["device"]["status"] = "suspended";
  const auto oddResult = Awg2ActivationResult::fromJson(odd);
  ASSERT_TRUE(oddResult);
  EXPECT_EQ(oddResult->session.ownerEmail, std::nullopt);
  EXPECT_EQ(oddResult->session.expiresAt, std::nullopt);
  EXPECT_EQ(oddResult->session.status, "suspended");
}

TEST(Awg2ActivationResult, RefusesIncompleteAnswers) {
  // Four copies of a good answer, each broken one way: the token, a missing subscription id, an
  // empty id, and a device given as text rather than an object.
  std::vector<Json> answers(4, activation());
  answers[0]["device_token"] = "abc";
  answers[1]["device"].erase("subscription_id");
  answers[2]["device"]["id"] = "";
  answers[3]["device"] = "d-1";
  for (const Json& answer : answers) {
    EXPECT_EQ(Awg2ActivationResult::fromJson(answer).error().message, "Сервер вернул неполные данные активации")
        << answer.dump();
  }
}

// The first profile exercises trimming of config and country code, the blank-name default, a
// revision given as text, and telemetry; the second has a numeric id and no optional keys. No
// owner_email or catalog_count is present.
Json manifest() {
  return Json::parse(R"({"success":true,"subscription":{"status":"active","expires_at":"2026-06-01T00:00:00Z"},
    "profiles":[{"id":"p1","config":" [Interface] ","name":"  ","country_code":" de ","revision":"3",
                 "telemetry":{"online_users":4}},
                {"id":7,"config":"x","name":"Амстердам"}]})");
}

TEST(Awg2Manifest, ReadsProfilesWithDefaults) {
  const auto m = Awg2Manifest::fromJson(manifest());
  ASSERT_TRUE(m);
  EXPECT_EQ(m->status, "active");
  EXPECT_TRUE(m->expiresAtGiven);
  EXPECT_EQ(m->expiresAt, parseIso8601("2026-06-01T00:00:00Z"));
  ASSERT_EQ(m->profiles.size(), 2u);
  EXPECT_EQ(m->profiles[0].name, "VPN-сервер");
  EXPECT_EQ(m->profiles[0].config, "[Interface]");
  EXPECT_EQ(m->profiles[0].countryCode, "de");
  EXPECT_EQ(m->profiles[0].revision, 3);
  ASSERT_TRUE(m->profiles[0].telemetry);
  EXPECT_EQ(m->profiles[0].telemetry->onlineUserCount, 4);
  EXPECT_EQ(m->profiles[1].id, "7");
  EXPECT_EQ(m->profiles[1].countryCode, "");
  EXPECT_EQ(m->profiles[1].revision, 0);
  EXPECT_EQ(m->profiles[1].telemetry, std::nullopt);
  // Missing owner_email and catalog_count leave the flag false and both counts none.
  EXPECT_FALSE(m->ownerEmailGiven);
  EXPECT_EQ(m->catalogCount, std::nullopt);
  EXPECT_EQ(m->readyCount, std::nullopt);
}

// Each row replaces top-level keys of the base manifest; the base keeps its expiry, so
// expiresGiven is true unless a row replaces the subscription without it.
TEST(Awg2Manifest, OptionalFieldsTable) {
  struct Case {
    const char* patch;  // top-level keys replaced in the document
    bool expiresGiven;
    bool emailGiven;
    std::optional<std::string> email;
    std::optional<std::int64_t> ready, catalog, retry;
  } cases[] = {
      {R"({"subscription":{"status":"active","expires_at":null}})", true, false, std::nullopt, {}, {}, {}},
      {R"({"subscription":{"status":"active"}})", false, false, std::nullopt, {}, {}, {}},
      {R"({"owner_email":null})", true, true, std::nullopt, {}, {}, {}},
      {R"({"owner_email":"anna@mail.example"})", true, true, "anna@mail.example", {}, {}, {}},
      {R"({"owner_email":"anna"})", true, false, std::nullopt, {}, {}, {}},
      {R"({"catalog_count":3,"retry_after_seconds":20})", true, false, std::nullopt, 2, 3, 20},
      {R"({"catalog_count":10001,"retry_after_seconds":-1})", true, false, std::nullopt, {}, {}, {}},
      {R"({"catalog_count":-1})", true, false, std::nullopt, {}, {}, {}},
  };
  // In the catalog_count 3 row, readyCount 2 is the base document's two profiles; a catalog of
  // 10001 exceeds the cap and leaves readyCount unset as well.
  for (const auto& c : cases) {
    Json doc = manifest();
    const Json patch = Json::parse(c.patch);
    for (const auto& [key, value] : patch.items()) doc[key] = value;
    const auto m = Awg2Manifest::fromJson(doc);
    ASSERT_TRUE(m) << c.patch;
    EXPECT_EQ(m->expiresAtGiven, c.expiresGiven) << c.patch;
    // The time is checked only when the key is missing or null, since other rows keep the base
    // document's time.
    if (!c.expiresGiven || doc["subscription"]["expires_at"].is_null()) {
      EXPECT_EQ(m->expiresAt, std::nullopt) << c.patch;
    }
    EXPECT_EQ(m->ownerEmailGiven, c.emailGiven) << c.patch;
    EXPECT_EQ(m->ownerEmail, c.email) << c.patch;
    EXPECT_EQ(m->readyCount, c.ready) << c.patch;
    EXPECT_EQ(m->catalogCount, c.catalog) << c.patch;
    EXPECT_EQ(m->retryAfterSeconds, c.retry) << c.patch;
  }
}

// Each document fails at the first broken check in reader order; a non-object profile gives the
// list message, a faulty profile object the profile message.
TEST(Awg2Manifest, FailuresTable) {
  const std::string longConfig(kMaxRemoteConfigLength + 1, 'x');
  struct Case {
    Json doc;
    const char* message;
  } cases[] = {
      {Json::parse(R"({"subscription":[],"profiles":[]})"), "Некорректный список серверов"},
      {Json::parse(R"({"subscription":{"status":"active"},"profiles":{}})"), "Некорректный список серверов"},
      {Json::parse(R"({"profiles":[]})"), "Некорректный список серверов"},
      {Json::parse(R"({"subscription":{"status":"  "},"profiles":[]})"), "Некорректный статус подписки"},
      {Json::parse(R"({"subscription":{"status":5},"profiles":[]})"), "Некорректный статус подписки"},
      {Json::parse(R"({"subscription":{"status":"active","expires_at":"soon"},"profiles":[]})"), "Некорректный срок подписки"},
      {Json::parse(R"({"subscription":{"status":"active","expires_at":17},"profiles":[]})"), "Некорректный срок подписки"},
      {Json::parse(R"({"subscription":{"status":"active"},"profiles":[1]})"), "Некорректная конфигурация в списке серверов"},
      {Json::parse(R"({"subscription":{"status":"active"},"profiles":[{"config":"x"}]})"), "Некорректная конфигурация сервера"},
      {Json::parse(R"({"subscription":{"status":"active"},"profiles":[{"id":"p","config":"   "}]})"), "Некорректная конфигурация сервера"},
      {Json::parse(R"({"subscription":{"status":"active"},"profiles":[{"id":"p","config":")" + longConfig + R"("}]})"),
       "Некорректная конфигурация сервера"},
  };
  for (const auto& c : cases) {
    const auto m = Awg2Manifest::fromJson(c.doc);
    // The dump is cut to 120 characters so the long-config case does not flood the output.
    ASSERT_FALSE(m) << c.doc.dump().substr(0, 120);
    EXPECT_EQ(m.error().message, c.message) << c.doc.dump().substr(0, 120);
  }
  // A config exactly at the limit is accepted, so the bound is inclusive.
  const Json atLimit = Json::parse(R"({"subscription":{"status":"active"},"profiles":[{"id":"p","config":")" +
                                   std::string(kMaxRemoteConfigLength, 'x') + R"("}]})");
  EXPECT_TRUE(Awg2Manifest::fromJson(atLimit));
}

}  // namespace
}  // namespace ostrevane::app
