/*
 * Checks the domain normaliser against tables of accepted and refused inputs, then drives the
 * site_routing handlers through a ServiceTest harness with a scripted worker and a queue of
 * background tasks. Refused saves leave the store untouched, and saved lists come back normalised,
 * deduplicated and sorted. Busy stages refuse, and a live change queues exactly one reconnect. The
 * last tests exercise the generation check. A disconnect or connect after a save, but before its
 * task runs, cancels the reconnect. A connect racing the save's status read is the one that gets
 * reconnected.
 */
#include "site-routing/cmd/ostrevane-native/site_routing.h"

#include <future>
#include <thread>

#include "site-routing/cmd/ostrevane-native/dispatch.h"
#include "site-routing/cmd/ostrevane-native/services_testing.h"
#include "site-routing/cmd/ostrevane-native/site_domain.h"

namespace ostrevane::native {
namespace {

using testing::ServiceTest;

// Accepted inputs lose surrounding spaces, a trailing dot, upper case, and the scheme, path, query
// and fragment of http(s) links.
TEST(NormalizeDomainTest, Table) {
  const std::pair<const char*, const char*> accepted[] = {
      {"  Example.COM. ", "example.com"},
      {"https://Sub.Example.com/path?q=1#top", "sub.example.com"},
      {"http://example.org", "example.org"},
      {"пример.рф", "xn--e1afmkfd.xn--p1ai"},
      {"xn--e1afmkfd.xn--p1ai", "xn--e1afmkfd.xn--p1ai"},
      {"a-b.example", "a-b.example"},
  };
  for (const auto& [input, ascii] : accepted) {
    auto domain = normalizeDomain(input);
    // The error text is printed so that a failing accepted case shows which check refused it.
    ASSERT_TRUE(domain.has_value()) << input << ": " << domain.error().text();
    EXPECT_EQ(domain->ascii, ascii) << input;
  }
  // The display form keeps the Unicode spelling while the ASCII form is punycode.
  EXPECT_EQ(normalizeDomain("пример.рф")->display, "пример.рф");
  // The same fault gets different texts depending on the input's form. A port or bracketed host
  // gives "invalid URL" inside a link and "invalid host" in a bare name. A single label gets
  // "domain needs suffix", and an IPv4 address gets "invalid domain".
  const std::pair<const char*, const char*> refused[] = {
      {"", "invalid domain"},
      {"   ", "invalid domain"},
      {"exa*mple.com", "invalid domain"},
      {"exa\\mple.com", "invalid domain"},
      {"https://example.com:443/", "invalid URL"},
      {"https://example.com:/", "invalid URL"},
      {"ftp://example.com", "invalid URL"},
      {"https://user@example.com", "invalid URL"},
      {"https://[::1]/", "invalid URL"},
      {"example.com/path", "invalid host"},
      {"example.com:80", "invalid host"},
      {"[::1]", "invalid host"},
      {"localhost", "domain needs suffix"},
      {"192.0.2.1", "invalid domain"},
      {"-bad.example", "invalid domain"},
      {"a..example", "invalid label"},
  };
  for (const auto& [input, text] : refused) {
    auto domain = normalizeDomain(input);
    ASSERT_FALSE(domain.has_value()) << input;
    EXPECT_EQ(domain.error().text(), text) << input;
  }
  // A 5000-letter label is refused, but its error text is not checked.
  EXPECT_FALSE(normalizeDomain(std::string(5000, 'a') + ".com").has_value());
}

class SiteRoutingTest : public ServiceTest {
 protected:
  // Both registrations count into refreshes_, so a refresh from either one shows up there.
  void SetUp() override {
    ServiceTest::SetUp();
    RegisterDispatch(broker_, {.worker = worker_, .refreshPresence = [this] { ++refreshes_; },
                               .physicalContext = [] { return network::PhysicalContextInfo{}; },
                               .hostName = [] { return std::optional<std::string>("desk"); }});
    RegisterSiteRoutingHandlers(broker_, deps_, [this] { ++refreshes_; });
  }
  // bypassRussianDomains is always false in these save arguments; only the list and enabled vary.
  static Json Save(std::vector<std::string> domains, bool enabled = true) {
    return {{"enabled", enabled}, {"bypassRussianDomains", false}, {"excludedDomains", domains}};
  }
  // The requestId is derived from the profile name, so each connect has its own.
  Result<Json> Connect(const std::string& profile) {
    return Call("ostrevane/vpn", "connect", {{"profileId", profile}, {"requestId", "r-" + profile}});
  }

  std::atomic<int> refreshes_{0};
};

// Each refusal is compared as "code: text"; success reads as "answered".
TEST_F(SiteRoutingTest, SaveRefusals) {
  Json many = Json::array();
  // 257 names is one more than kMaxExcludedDomains.
  for (int i = 0; i < 257; ++i) many.push_back("site" + std::to_string(i) + ".example");
  // Non-object arguments fail in argsMap before ReadSettings runs. A missing or non-string list
  // shares the size refusal text.
  const std::pair<Json, const char*> cases[] = {
      {Json::array(), "invalid_request: Недопустимые параметры"},
      {{{"enabled", "yes"}, {"bypassRussianDomains", true}, {"excludedDomains", Json::array()}},
       "site_routing_invalid: Неверные настройки сайтов"},
      {{{"enabled", true}, {"bypassRussianDomains", true}}, "site_routing_invalid: Слишком большой список сайтов"},
      {{{"enabled", true}, {"bypassRussianDomains", true}, {"excludedDomains", "a.com"}},
       "site_routing_invalid: Слишком большой список сайтов"},
      {{{"enabled", true}, {"bypassRussianDomains", true}, {"excludedDomains", many}},
       "site_routing_invalid: Слишком большой список сайтов"},
      {{{"enabled", true}, {"bypassRussianDomains", true}, {"excludedDomains", {"a.com", 5}}},
       "site_routing_invalid: Неверный домен"},
      {Save({"a.com", "localhost"}), "site_routing_domain_invalid: Проверьте домены в списке"},
  };
  for (const auto& [args, expected] : cases) {
    EXPECT_EQ(Refusal("ostrevane/site_routing", "saveSettings", args), expected) << args.dump();
  }
  // None of the refused saves stored anything, so the state is still the default.
  EXPECT_EQ(State().sites, SiteSettings{});

  // Dropping one entry leaves 256 distinct names, exactly the limit. All of them are accepted and
  // stored.
  many.erase(many.begin());
  EXPECT_EQ(Refusal("ostrevane/site_routing", "saveSettings", Save(many)), "answered");
  EXPECT_EQ(State().sites.excludedDomains.size(), 256u);

  // Without capability, enabling is refused while a disabled save still succeeds.
  capable_ = false;
  EXPECT_EQ(Refusal("ostrevane/site_routing", "saveSettings", Save({})), "unsupported: Сетевой модуль Linux недоступен");
  EXPECT_EQ(Refusal("ostrevane/site_routing", "saveSettings", Save({}, false)), "answered");
}

TEST_F(SiteRoutingTest, StoredNormalisedDeduplicatedAndSorted) {
  // "Zeta" is lowercased, and the Unicode name collapses with its ASCII twin. Byte order then
  // gives three entries.
  auto saved = Call("ostrevane/site_routing", "saveSettings", Save({"Zeta.example", "пример.рф", "xn--e1afmkfd.xn--p1ai", "a.example"}));
  ASSERT_TRUE(saved.has_value());
  Json expected{"a.example", "xn--e1afmkfd.xn--p1ai", "zeta.example"};
  EXPECT_EQ((*saved)["settings"]["excludedDomains"], expected);
  EXPECT_EQ((*saved)["settings"]["lockdownEnabled"], false);
  EXPECT_EQ((*saved)["settings"]["isSupported"], true);
  // No connect has happened yet, so there are no remembered arguments and no reconnect.
  EXPECT_EQ((*saved)["reconnecting"], false);
  auto read = Call("ostrevane/site_routing", "getSettings");
  EXPECT_EQ((*read)["excludedDomains"], expected);
  EXPECT_EQ((*read)["enabled"], true);
  EXPECT_EQ((*read)["bypassRussianDomains"], false);

  // Every connect carries the stored settings, whatever it sent.
  ASSERT_TRUE(Call("ostrevane/vpn", "connect", {{"profileId", "p"}, {"siteRouting", {{"enabled", false}}}}).has_value());
  // The connect asked for enabled false, but the worker received the stored list with enabled
  // true.
  auto connects = worker_->Calls("ostrevane/vpn connect");
  ASSERT_EQ(connects.size(), 1u);
  EXPECT_EQ(connects[0].second["siteRouting"]["excludedDomains"], expected);
  EXPECT_EQ(connects[0].second["siteRouting"]["enabled"], true);
}

TEST_F(SiteRoutingTest, BusyStagesRefuseAndOthersStoreWithoutReconnecting) {
  // Every busy stage refuses, and the store keeps its defaults afterwards.
  for (const char* stage : {"preparing", "bootstrap", "routing", "disconnecting"}) {
    worker_->SetStage(stage);
    EXPECT_EQ(Refusal("ostrevane/site_routing", "saveSettings", Save({"a.example"})),
              "vpn_busy: Дождитесь завершения подключения")
        << stage;
  }
  EXPECT_EQ(State().sites, SiteSettings{});
  // The connect makes remembered arguments exist, so the later saves are kept from reconnecting
  // only by their stage. No task gets queued.
  ASSERT_TRUE(Connect("p1").has_value());
  for (const char* stage : {"connecting", "error", "disconnected"}) {
    worker_->SetStage(stage);
    auto saved = Call("ostrevane/site_routing", "saveSettings", Save({"a.example"}));
    ASSERT_TRUE(saved.has_value()) << stage;
    EXPECT_EQ((*saved)["reconnecting"], false) << stage;
  }
  EXPECT_EQ(tasks_.Size(), 0u);
}

TEST_F(SiteRoutingTest, LiveChangeReconnectsOnceWithTheNewSettings) {
  // The scripted connect answer reports "connected", and SetStage makes the status report it too.
  worker_->answers.emplace("connect", Json{{"stage", "connected"}});
  ASSERT_TRUE(Connect("p1").has_value());
  worker_->SetStage("connected");
  // vpnActive follows the worker's stage before any save.
  EXPECT_EQ((*Call("ostrevane/site_routing", "getSettings"))["vpnActive"], true);
  auto saved = Call("ostrevane/site_routing", "saveSettings", Save({"b.example"}));
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ((*saved)["reconnecting"], true);
  EXPECT_EQ((*saved)["settings"]["vpnActive"], true);
  int before = refreshes_;
  // Exactly one task was queued. Running it sends a second connect with profile p1 and the new
  // list.
  EXPECT_EQ(tasks_.RunAll(), 1);
  auto connects = worker_->Calls("ostrevane/vpn connect");
  ASSERT_EQ(connects.size(), 2u);
  EXPECT_EQ(connects[1].second["profileId"], "p1");
  EXPECT_EQ(connects[1].second["siteRouting"]["excludedDomains"], Json{"b.example"});
  // The refresh ran once, after the reconnect.
  EXPECT_EQ(refreshes_, before + 1);
  // The remembered arguments now carry the new settings.
  std::lock_guard lock(broker_.mu);
  // Read under broker_.mu, the same lock SaveSettings holds while writing lastArgs.
  EXPECT_EQ((*broker_.lastArgs)["siteRouting"]["excludedDomains"], Json{"b.example"});
}

// The disconnect comes between the save and its task, so only the first connect is recorded.
TEST_F(SiteRoutingTest, ADisconnectBeforeTheReconnectStartsPreventsIt) {
  ASSERT_TRUE(Connect("p1").has_value());
  worker_->SetStage("connected");
  ASSERT_EQ((*Call("ostrevane/site_routing", "saveSettings", Save({"b.example"})))["reconnecting"], true);
  ASSERT_TRUE(Call("ostrevane/vpn", "disconnect").has_value());
  tasks_.RunAll();
  EXPECT_EQ(worker_->Calls("ostrevane/vpn connect").size(), 1u);
}

// A connect that lands while a save reads the status is the one the save reconnects: the save
// never brings back the older arguments.
TEST_F(SiteRoutingTest, AConnectDuringASaveIsNeverRevertedToTheOlderArguments) {
  // Connect "old" is recorded as connects[0].
  ASSERT_TRUE(Connect("old").has_value());
  std::promise<void> status_asked;
  std::promise<void> connected_new;
  auto connected = connected_new.get_future().share();
  bool first = true;
  // The hook blocks the first status call, which is the save's stage read, until connect "new" has
  // finished. That connect therefore lands between the save's status read and its locked section.
  worker_->hook = [&](const std::string& method, const Json&) -> Result<Json> {
    if (method == "status" && first) {
      first = false;
      status_asked.set_value();
      connected.wait();
    }
    return Json{{"stage", "connected"}};
  };
  // The save runs on its own thread because it blocks inside the hook.
  std::thread save([&] { EXPECT_EQ((*Call("ostrevane/site_routing", "saveSettings", Save({"c.example"})))["reconnecting"], true); });
  status_asked.get_future().wait();
  // Connect "new" is recorded as connects[1] while the save is paused.
  ASSERT_TRUE(Connect("new").has_value());
  connected_new.set_value();
  save.join();
  tasks_.RunAll();
  auto connects = worker_->Calls("ostrevane/vpn connect");
  // Three connects are expected: old, new, and the reconnect. The reconnect carries profile "new"
  // with c.example because the save edits lastArgs as they stand when it takes the lock.
  ASSERT_EQ(connects.size(), 3u);
  EXPECT_EQ(connects[2].second["profileId"], "new");
  EXPECT_EQ(connects[2].second["siteRouting"]["excludedDomains"], Json{"c.example"});

  // A connect after the save but before its reconnect task ran: no reconnect at all.
  ASSERT_EQ((*Call("ostrevane/site_routing", "saveSettings", Save({"d.example"})))["reconnecting"], true);
  // A connect after the save but before its task runs moves the generation, so the task skips. The
  // four connects are old, new, the first reconnect, and newest.
  ASSERT_TRUE(Connect("newest").has_value());
  tasks_.RunAll();
  connects = worker_->Calls("ostrevane/vpn connect");
  ASSERT_EQ(connects.size(), 4u);
  EXPECT_EQ(connects[3].second["profileId"], "newest");
}

}  // namespace
}  // namespace ostrevane::native
