/*
 * Tests the domain form check, the readers of native answers, the failure texts and the
 * controller. The controller tests run against fake channels and a fake clock. The fixture answers
 * getSettings with two domains and makes normalizeDomain echo its input. Each test follows every
 * asynchronous step with clock.Advance(0us) before checking its outcome. Replies can be replaced
 * mid-test with Reply or On, and a Pending answer keeps a call open until it is completed.
 */
#include <gtest/gtest.h>

#include "app/async/clock.h"
#include "app/native_platform/testing/fake_native_channels.h"
#include "app/site_routing/site_routing_controller.h"
#include "platform/toolkit/testing.h"
#include "app/native_platform/testing/fake_native_channels.h"

namespace ostrevane::app {
namespace {

using namespace std::chrono_literals;

constexpr char kChannel[] = "ostrevane/site_routing";

Json settingsJson(bool enabled, std::vector<std::string> domains, bool supported = true) {
  Json list = Json::array();
  for (auto& d : domains) list.push_back(d);
  return Json{{"enabled", enabled},           {"bypassRussianDomains", true}, {"excludedDomains", list},
              {"isSupported", supported},     {"vpnActive", false},           {"lockdownEnabled", false}};
}

TEST(SiteRoutingPolicy, CanonicalDomains) {
  const std::pair<std::string, bool> cases[] = {
      {"example.com", true},       {"a.b", true},           {"xn--p1ai.xn--80a", true}, {"1.2.3.4", false},
      {"example.123", false},      {"Example.com", false},  {"ex_ample.com", false},    {"example", false},
      {".example.com", false},     {"example.com.", false}, {"a..b", false},          {"-a.com", false},
      {"a-.com", false},           {"пример.рф", false},    {std::string(63, 'a') + ".com", true},
      {std::string(64, 'a') + ".com", false},
  };
  for (const auto& [domain, canonical] : cases) EXPECT_EQ(SiteRoutingPolicy::isCanonicalDomain(domain), canonical) << domain;
  // The loop appends "abc." while the result stays within 253 characters and stops at 252. Adding
  // "com" makes 255, so the check must refuse it.
  std::string longest;
  while (longest.size() + 4 <= 253) longest += "abc.";
  longest += "com";
  EXPECT_EQ(longest.size() > 253, !SiteRoutingPolicy::isCanonicalDomain(longest));
}

// A settings answer may carry at most 256 domains (257 fails, 256 passes); an uppercase domain and
// a numeric enabled are refused. A missing lockdownEnabled reads as false, and an isSupported
// given as the string "true" reads as false rather than failing. A domain answer needs a non-blank
// display and a lowercase ASCII form, and a save answer without reconnecting is refused.
TEST(SiteRoutingReaders, RefuseMalformedAnswers) {
  std::vector<std::string> many;
  for (int i = 0; i < 257; ++i) many.push_back("d" + std::to_string(i) + ".com");
  EXPECT_FALSE(SiteRoutingSettings::fromNative(settingsJson(true, many)));
  many.pop_back();
  EXPECT_TRUE(SiteRoutingSettings::fromNative(settingsJson(true, many)));
  EXPECT_FALSE(SiteRoutingSettings::fromNative(settingsJson(true, {"Upper.com"})));
  EXPECT_FALSE(SiteRoutingSettings::fromNative(Json{{"enabled", 1}, {"bypassRussianDomains", true}, {"excludedDomains", Json::array()}}));
  auto minimal = SiteRoutingSettings::fromNative(Json{{"enabled", true}, {"bypassRussianDomains", false}, {"excludedDomains", Json::array()}, {"isSupported", "true"}});
  ASSERT_TRUE(minimal);
  EXPECT_FALSE(minimal->isSupported);
  EXPECT_FALSE(minimal->lockdownEnabled);
  EXPECT_FALSE(SiteRoutingDomain::fromNative(Json{{"ascii", "a.com"}, {"display", "  "}}));
  EXPECT_FALSE(SiteRoutingDomain::fromNative(Json{{"ascii", "A.com"}, {"display", "A"}}));
  EXPECT_FALSE(SiteRoutingSaveResult::fromNative(Json{{"settings", settingsJson(true, {})}}));
}

// "busy_unsupported" gets the wait text because busy is tested first. For a load or save, the
// timeout code and a format error fall to the generic texts. For an add, a format error reads as
// bad input and the timeout as a failed check.
TEST(SiteRoutingMessages, FirstMatchingRuleWins) {
  auto code = [](std::string c) { return SiteRoutingFailure(SiteRoutingException{std::move(c)}); };
  EXPECT_EQ(siteRoutingLoadSaveMessage(code("vpn_busy"), true), "Дождитесь завершения подключения или проверки пинга и повторите.");
  EXPECT_EQ(siteRoutingLoadSaveMessage(code("busy_unsupported"), false), "Дождитесь завершения подключения или проверки пинга и повторите.");
  EXPECT_EQ(siteRoutingLoadSaveMessage(code("unsupported"), true), "Исключения сайтов недоступны в этой сборке.");
  EXPECT_EQ(siteRoutingLoadSaveMessage(code("site_routing_timeout"), true),
            "Не удалось подтвердить сохранение. Ваш список остался на экране — повторите попытку.");
  EXPECT_EQ(siteRoutingLoadSaveMessage(SiteRoutingFailure(FormatError{"x"}), false),
            "Не удалось загрузить настройки сайтов. Повторите попытку.");
  EXPECT_EQ(siteRoutingInputMessage(code("site_routing_domain_invalid")),
            "Введите домен или ссылку http/https без логина и пароля. IP-адреса и маски не поддерживаются.");
  EXPECT_EQ(siteRoutingInputMessage(SiteRoutingFailure(FormatError{"x"})),
            "Введите домен или ссылку http/https без логина и пароля. IP-адреса и маски не поддерживаются.");
  EXPECT_EQ(siteRoutingInputMessage(code("site_routing_timeout")), "Не удалось проверить домен. Повторите попытку.");
  EXPECT_EQ(siteRoutingInputMessage(code("unsupported")), "Исключения сайтов недоступны в этой сборке.");
}

class SiteRoutingControllerTest : public ::testing::Test {
 protected:
  SiteRoutingControllerTest() {
    toolkit::testing::EnsureApp();
    // The two domains come out of order so the tests can see that the controller sorts them.
    channels.Reply(kChannel, "getSettings", ChannelReply::Success(settingsJson(true, {"b.com", "a.com"})));
    channels.On(kChannel, "normalizeDomain", [](const Json& args) {
      std::string input = args["input"];
      // Inputs come back unchanged as both forms, except this one Unicode name, which gets a
      // punycode ASCII form and keeps the input as its display.
      std::string ascii = input == "Пример.РФ" ? "xn--e1afmkfd.xn--p1ai" : input;
      return Task<ChannelReply>::Ready(ChannelReply::Success(Json{{"ascii", ascii}, {"display", input}}));
    });
    // Held in an optional so a test can destroy it while an answer is still pending.
    controller.emplace(channels, clock);
  }
  void load() {
    controller->load();
    clock.Advance(0us);
  }

  FakeNativeChannels channels;
  FakeAppClock clock;
  std::optional<SiteRoutingController> controller;
};

// The fixture's load is not run here, so with no settings the edit, the add and the save are all
// refused and nothing reaches the channel.
TEST_F(SiteRoutingControllerTest, NothingEditsBeforeTheFirstLoad) {
  controller->setEnabled(true);
  controller->addDomain("a.com");
  controller->save();
  clock.Advance(0us);
  EXPECT_FALSE(controller->canSave());
  EXPECT_FALSE(controller->enabled());
  EXPECT_EQ(channels.calls().size(), 0u);
}

TEST_F(SiteRoutingControllerTest, LoadKeepsUnsavedEditsAndSortsTheDomains) {
  load();
  ASSERT_TRUE(controller->hasSettings());
  ASSERT_EQ(controller->domains().size(), 2u);
  EXPECT_EQ(controller->domains()[0].ascii, "a.com");
  controller->removeDomain("a.com");
  EXPECT_TRUE(controller->isDirty());
  channels.Reply(kChannel, "getSettings", ChannelReply::Success(settingsJson(true, {"c.com"})));
  // The second load sees unsaved edits, so the selection stays {b.com} while the stored settings
  // become {c.com}.
  load();
  EXPECT_EQ(controller->selectedDomains(), (std::set<std::string>{"b.com"}));
  EXPECT_EQ(controller->settings()->excludedDomains, (std::set<std::string>{"c.com"}));
  // Turning routing off and on leaves it as loaded. Swapping b.com for c.com then makes the edits
  // equal the new settings, so nothing is dirty.
  controller->setEnabled(false);
  controller->setEnabled(true);
  controller->removeDomain("b.com");
  controller->addDomain("c.com");
  clock.Advance(0us);
  EXPECT_FALSE(controller->isDirty());
}

TEST_F(SiteRoutingControllerTest, AddDomainChecksItsInput) {
  load();
  bool added = true;
  QObject::connect(&*controller, &SiteRoutingController::addFinished, [&](bool a) { added = a; });
  // Blank input is refused locally: the field error is set and no normalizeDomain call is made.
  controller->addDomain("   ");
  clock.Advance(0us);
  EXPECT_EQ(controller->inputError().toStdString(), "Введите домен или ссылку на сайт.");
  EXPECT_EQ(channels.CallsOf(kChannel, "normalizeDomain").size(), 0u);
  // The echo gives a.com, which is already loaded, so the add fails as a duplicate.
  controller->addDomain("a.com");
  clock.Advance(0us);
  EXPECT_FALSE(added);
  EXPECT_EQ(controller->inputError().toStdString(), "Этот домен уже есть в списке.");
  controller->addDomain("Пример.РФ");
  clock.Advance(0us);
  EXPECT_TRUE(added);
  EXPECT_FALSE(controller->hasInputError());
  EXPECT_EQ(controller->domains().back().display, "Пример.РФ");
  // A blank display fails to parse, and the resulting format error is shown as bad input.
  channels.Reply(kChannel, "normalizeDomain", ChannelReply::Success(Json{{"ascii", "x.com"}, {"display", " "}}));
  controller->addDomain("x.com");
  clock.Advance(0us);
  EXPECT_EQ(controller->inputError().toStdString(),
            "Введите домен или ссылку http/https без логина и пароля. IP-адреса и маски не поддерживаются.");
  // Starts from the three listed domains and adds distinct ones until the list holds 256, after
  // which the next add is refused locally.
  for (int i = controller->domainCount(); i < 256; ++i) {
    channels.Reply(kChannel, "normalizeDomain",
                   ChannelReply::Success(Json{{"ascii", "d" + std::to_string(i) + ".com"}, {"display", "d"}}));
    controller->addDomain("d");
    clock.Advance(0us);
  }
  EXPECT_EQ(controller->domainCount(), 256);
  controller->addDomain("one-more.com");
  clock.Advance(0us);
  EXPECT_EQ(controller->inputError().toStdString(), "Можно добавить не более 256 доменов.");
  // With routing off the add is refused before any check, so no field error appears after the old
  // one is cleared.
  controller->setEnabled(false);
  controller->clearInputError();
  controller->addDomain("off.com");
  clock.Advance(0us);
  EXPECT_FALSE(controller->hasInputError());
}

TEST_F(SiteRoutingControllerTest, SaveStoresTheNormalisedAnswer) {
  load();
  controller->addDomain("Пример.РФ");
  clock.Advance(0us);
  controller->removeDomain("b.com");
  std::optional<std::pair<bool, bool>> finished;
  QObject::connect(&*controller, &SiteRoutingController::saveFinished, [&](bool ok, bool r) { finished = {ok, r}; });
  Pending<ChannelReply> answer;
  // The save stays open until answer is completed, so the state during a save can be checked.
  channels.On(kChannel, "saveSettings", [answer](const Json&) { return answer.task(); });
  controller->save();
  clock.Advance(0us);
  EXPECT_TRUE(controller->saving());
  EXPECT_FALSE(controller->editable());
  controller->setEnabled(false);  // refused while saving
  controller->load();             // refused while saving
  EXPECT_TRUE(controller->enabled());
  // The load during the save was refused, so getSettings was called only by the first load.
  EXPECT_EQ(channels.CallsOf(kChannel, "getSettings").size(), 1u);
  // The request lists the domains in ascending ASCII order, with the Unicode name sent in its
  // punycode form.
  EXPECT_EQ(channels.CallsOf(kChannel, "saveSettings")[0].arguments["excludedDomains"],
            Json::array({"a.com", "xn--e1afmkfd.xn--p1ai"}));
  answer.Complete(ChannelReply::Success(Json{{"settings", settingsJson(true, {"a.com"})}, {"reconnecting", true}}));
  clock.Advance(0us);
  EXPECT_EQ(finished, std::make_pair(true, true));
  // The native answer replaces the edits, so the added Unicode domain is gone and nothing is
  // dirty.
  EXPECT_EQ(controller->selectedDomains(), (std::set<std::string>{"a.com"}));
  EXPECT_FALSE(controller->isDirty());
  EXPECT_EQ(controller->domainList().size(), 1);
}

TEST_F(SiteRoutingControllerTest, SaveFailuresKeepTheEdits) {
  struct Case {
    ChannelReply reply;
    std::string message;
  };
  // Each failed save keeps the edited selection and leaves the save possible. A success whose
  // settings are unsupported counts as the unsupported failure.
  const Case cases[] = {
      {ChannelReply::Error("vpn_busy", "x"), "Дождитесь завершения подключения или проверки пинга и повторите."},
      {ChannelReply::Success(Json{{"settings", settingsJson(true, {}, false)}, {"reconnecting", false}}),
       "Исключения сайтов недоступны в этой сборке."},
      {ChannelReply::Error("site_routing_storage", "x"),
       "Не удалось подтвердить сохранение. Ваш список остался на экране — повторите попытку."},
  };
  load();
  controller->removeDomain("a.com");
  for (const Case& c : cases) {
    channels.Reply(kChannel, "saveSettings", c.reply);
    controller->save();
    clock.Advance(0us);
    EXPECT_EQ(controller->error().toStdString(), c.message);
    EXPECT_EQ(controller->selectedDomains(), (std::set<std::string>{"b.com"}));
    EXPECT_TRUE(controller->canSave());
  }
  Pending<ChannelReply> never;
  channels.On(kChannel, "saveSettings", [never](const Json&) { return never.task(); });
  controller->save();
  // A save that never answers fails once the 30-second deadline passes, through the timeout code,
  // and shows the generic save text.
  clock.Advance(30s);
  EXPECT_EQ(controller->error().toStdString(),
            "Не удалось подтвердить сохранение. Ваш список остался на экране — повторите попытку.");
}

TEST_F(SiteRoutingControllerTest, UnsupportedNativeSideGivesTheUnavailableSettings) {
  // A missing handler yields the unavailable settings rather than an error, and those settings
  // keep every edit refused.
  channels.Reply(kChannel, "getSettings", ChannelReply::Missing());
  load();
  EXPECT_TRUE(controller->hasSettings());
  EXPECT_FALSE(controller->isSupported());
  EXPECT_FALSE(controller->hasError());
  controller->setEnabled(true);
  EXPECT_FALSE(controller->enabled());
}

TEST_F(SiteRoutingControllerTest, AnswersAfterDisposeAreDropped) {
  Pending<ChannelReply> answer;
  channels.On(kChannel, "getSettings", [answer](const Json&) { return answer.task(); });
  int notifications = 0;
  QObject::connect(&*controller, &SiteRoutingController::changed, [&] { ++notifications; });
  controller->load();
  clock.Advance(0us);
  const int before = notifications;
  // Disposing while the load is pending means its answer meets a dead Lifetime: no notification
  // follows and the settings stay unloaded.
  controller->dispose();
  answer.Complete(ChannelReply::Success(settingsJson(true, {"a.com"})));
  clock.Advance(0us);
  EXPECT_EQ(notifications, before);
  EXPECT_FALSE(controller->hasSettings());
  controller.reset();
}

}  // namespace
}  // namespace ostrevane::app
