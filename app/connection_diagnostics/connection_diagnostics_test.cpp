/*
 * Checks the report that ConnectionDiagnostics builds from a diagnostics object: the exact lines
 * for a full valid object, the schema gate, the fifteen fixed lines when every field is missing,
 * single-field substitutions traced to one report line, and the milestone rules. Most tests start
 * from full() and overwrite one key, so each case changes a single field against an otherwise
 * valid object. Report lines are checked by index, which makes the order of the fifteen fixed
 * lines part of what is tested.
 */
#include "app/connection_diagnostics/connection_diagnostics.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace ostrevane::app {
namespace {

// A valid object that packs several edge cases together: generation at the largest accepted value,
// a port written as "0443", a duplicate endpoint, four endpoints where only the first three are
// read, an elapsedMs of 0, and milestones with an unknown stage and an out-of-range time.
Json full() {
  return Json::parse(R"({
    "schemaVersion": 1, "id": "0123456789ab", "profileHash": "abcdefabcdef", "versionName": "1.2.3",
    "versionCode": 60, "startedAtUtc": "2026-05-01T12:00:00.5Z", "generation": 9007199254740991,
    "endpointCount": 4,
    "endpoints": ["[2001:db8::1]:51820", "203.0.113.5:0443", "203.0.113.5:443", "198.51.100.1:1"],
    "networkKind": "wifi", "networkValidated": true,
    "ipv4": {"available": true, "protected": false, "bound": true}, "ipv6": {"available": false},
    "stage": "handshake", "reasonCode": "handshake_timeout", "elapsedMs": 0, "handshakeObserved": false,
    "milestones": [{"stage": "prepare", "elapsedMs": 3}, {"stage": "nope", "elapsedMs": 4},
                   {"stage": "handshake", "elapsedMs": 86400001}, {"stage": "handshake", "elapsedMs": 5000}]
  })");
}

TEST(ConnectionDiagnostics, FullReport) {
  const auto report = ConnectionDiagnostics::fromNative(full());
  ASSERT_TRUE(report);
  const std::vector<std::string> expected = {
      "Номер попытки: 0123456789ab",
      "Версия: 1.2.3 (60)",
      "Начало (UTC): 2026-05-01T12:00:00.500Z",
      "Профиль: abcdefabcdef",
      "Поколение: 9007199254740991",
      "Адресов: 4",
      "Адреса: [2001:db8::1]:51820, 203.0.113.5:443",
      "Сеть: Wi-Fi",
      "Сеть подтверждена: да",
      "IPv4 — доступен: да; защищён: нет; привязан: да",
      "IPv6 — доступен: нет; защищён: нет данных; привязан: нет данных",
      "Этап: ожидание ответа сервера",
      "Причина: ответ сервера не получен вовремя",
      "Длительность: 0 мс",
      "Ответ сервера замечен: нет",
      "Ход попытки:",
      "• подготовка: 3 мс",
      "• ожидание ответа сервера: 5000 мс",
  };
  EXPECT_EQ(report->lines(), expected);
  const std::string text = report->formatReport();
  // Eighteen lines joined give seventeen line feeds, with none after the last line.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 17);
  EXPECT_FALSE(text.ends_with('\n'));
}

TEST(ConnectionDiagnostics, RejectsOtherSchemas) {
  // Version 2, the real number 1.0, the string "1", a missing key, a non-object and JSON null are
  // all rejected, and so is the null pointer below.
  for (const char* doc : {R"({"schemaVersion":2})", R"({"schemaVersion":1.0})", R"({"schemaVersion":"1"})", "{}", "[1]", "null"}) {
    EXPECT_FALSE(ConnectionDiagnostics::fromNative(Json::parse(doc))) << doc;
  }
  EXPECT_FALSE(ConnectionDiagnostics::fromNative(nullptr));
}

TEST(ConnectionDiagnostics, MinimalObjectReportsEverythingMissing) {
  const auto report = ConnectionDiagnostics::fromNative(Json::parse(R"({"schemaVersion":1})"));
  ASSERT_TRUE(report);
  // Only the fifteen fixed lines appear: with no valid milestones, the "Ход попытки:" header is
  // left out as well.
  EXPECT_EQ(report->lines().size(), 15u);
  EXPECT_EQ(report->lines()[1], "Версия: нет данных");
  EXPECT_EQ(report->lines()[6], "Адреса: нет данных");
  EXPECT_EQ(report->lines()[7], "Сеть: не определена");
  EXPECT_EQ(report->lines()[9], "IPv4 — доступен: нет данных; защищён: нет данных; привязан: нет данных");
  EXPECT_EQ(report->lines()[11], "Этап: не определён");
  EXPECT_EQ(report->lines()[12], "Причина: причина пока не определена");
  EXPECT_EQ(report->lines()[13], "Длительность: нет данных");
  const std::string text = report->formatReport();
  // Fifteen lines give fourteen line feeds.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 14);
}

// One field replaced in the full object, and the report line it gives.
TEST(ConnectionDiagnostics, FieldTable) {
  // key names the field overwritten in full(), line is the index of the report line it should
  // change, and text is that whole line.
  struct Case {
    const char* key;
    Json value;
    std::size_t line;
    const char* text;
  } cases[] = {
      {"id", "0123456789AB", 0, "Номер попытки: нет данных"},
      {"id", "0123456789abc", 0, "Номер попытки: нет данных"},
      {"versionName", "1", 1, "Версия: нет данных (60)"},
      {"versionName", "1.2.3.4.5", 1, "Версия: нет данных (60)"},
      {"versionName", "1.22.333+build.7-rc", 1, "Версия: 1.22.333+build.7-rc (60)"},
      {"versionName", "1.2-", 1, "Версия: нет данных (60)"},
      {"versionName", "1.2+abcdefghijklmnopqrstu", 1, "Версия: нет данных (60)"},
      {"versionName", "1.2345", 1, "Версия: нет данных (60)"},
      {"versionCode", 60.0, 1, "Версия: 1.2.3"},
      {"versionCode", 2147483648LL, 1, "Версия: 1.2.3"},
      {"startedAtUtc", "2026-05-01T12:00:00", 2, "Начало (UTC): нет данных"},
      {"startedAtUtc", "2026-05-01T12:00:00+00:00", 2, "Начало (UTC): нет данных"},
      {"startedAtUtc", "2026-02-30T12:00:00Z", 2, "Начало (UTC): нет данных"},
      {"startedAtUtc", "2026-05-01T12:00:00.123456789Z", 2, "Начало (UTC): 2026-05-01T12:00:00.123456Z"},
      {"startedAtUtc", "2026-05-01T12:00:00.1234567890Z", 2, "Начало (UTC): нет данных"},
      {"generation", 9007199254740992LL, 4, "Поколение: нет данных"},
      {"generation", -1, 4, "Поколение: нет данных"},
      {"endpointCount", 10001, 5, "Адресов: нет данных"},
      {"endpoints", Json::parse(R"(["2001:db8::1:80", "[10.0.0.1]:80", "host.example:80"])"), 6, "Адреса: нет данных"},
      {"endpoints", Json::parse(R"(["1.2.3.4:0", "1.2.3.4:65536", "1.2.3.256:80", "1.2.3.4:80"])"), 6, "Адреса: нет данных"},
      {"endpoints", Json::parse(R"(["[::ffff:1.2.3.4]:00080", 5, "1.2.3.4:80"])"), 6, "Адреса: [::ffff:1.2.3.4]:80, 1.2.3.4:80"},
      {"endpoints", "1.2.3.4:80", 6, "Адреса: нет данных"},
      {"networkKind", "WIFI", 7, "Сеть: не определена"},
      {"networkKind", "cellular", 7, "Сеть: мобильная сеть"},
      {"networkValidated", "true", 8, "Сеть подтверждена: нет данных"},
      {"ipv4", "yes", 9, "IPv4 — доступен: нет данных; защищён: нет данных; привязан: нет данных"},
      {"stage", "unknown", 11, "Этап: не определён"},
      {"reasonCode", "bogus", 12, "Причина: причина пока не определена"},
      {"reasonCode", "network_failed", 12, "Причина: сеть недоступна"},
      {"elapsedMs", 86400001, 13, "Длительность: нет данных"},
      {"elapsedMs", -1, 13, "Длительность: нет данных"},
      {"elapsedMs", 86400000, 13, "Длительность: 86400000 мс"},
      {"handshakeObserved", true, 14, "Ответ сервера замечен: да"},
  };
  for (const auto& c : cases) {
    Json doc = full();
    // Only this key is overwritten, so any change on the checked line comes from this value alone.
    doc[c.key] = c.value;
    const auto report = ConnectionDiagnostics::fromNative(doc);
    ASSERT_TRUE(report) << c.key;
    // The value is dumped on failure so that cases sharing a key can be told apart.
    EXPECT_EQ(report->lines()[c.line], c.text) << c.key << " = " << c.value.dump();
  }
}

TEST(ConnectionDiagnostics, MilestoneLimits) {
  Json doc = full();
  doc["milestones"] = Json::array();
  // Nine valid milestones, with elapsedMs from 0 to 8.
  for (int i = 0; i < 9; ++i) doc["milestones"].push_back({{"stage", "internet"}, {"elapsedMs", i}});
  auto report = ConnectionDiagnostics::fromNative(doc);
  ASSERT_TRUE(report);
  // Only the first eight are shown, so the last line carries 7 ms.
  EXPECT_EQ(report->lines().size(), 15u + 1u + 8u);
  EXPECT_EQ(report->lines().back(), "• проверка доступа в интернет: 7 мс");

  // An unknown stage, a real number for elapsedMs and a non-object element are all invalid, so no
  // header is added and the report stays at fifteen lines.
  doc["milestones"] = Json::parse(R"([{"stage":"nope","elapsedMs":1},{"stage":"prepare","elapsedMs":1.0}, 5])");
  report = ConnectionDiagnostics::fromNative(doc);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->lines().size(), 15u);
}

}  // namespace
}  // namespace ostrevane::app
