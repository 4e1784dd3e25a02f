#include "site-routing/cmd/ostrevane-native/presence.h"

#include <condition_variable>
#include <set>
#include <thread>

#include "site-routing/cmd/ostrevane-native/dispatch.h"
#include "site-routing/cmd/ostrevane-native/services_testing.h"

namespace ostrevane::native {
namespace {

using testing::ServiceTest;

const std::string kToken = "OSTRT_token-of-the-device";
const Json kPresence{{"deviceToken", kToken}, {"deviceId", "device-0123456789ab"}, {"profiles", {{"p1", "svc-1"}}}};

// The fake clock, also telling which times timers were armed for. The loop's sleep is the timer
// due a whole interval after a report: the report's own time-outs are still pending beside it for
// a while after the report, so a count of pending timers cannot tell that the loop sleeps again.
class ArmedClock final : public Clock {
 public:
  TimePoint Now() const override { return fake_.Now(); }
  std::shared_ptr<Timer> At(TimePoint when, std::function<void()> fn) override {
    auto timer = fake_.At(when, std::move(fn));
    std::lock_guard lock(mu_);
    armed_.insert(when);
    changed_.notify_all();
    return timer;
  }
  // Blocks (real time) until a timer for `when` is armed: the next Advance past it fires it.
  void WaitForArmed(TimePoint when) {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return armed_.contains(when); });
  }
  void Advance(Duration by) { fake_.Advance(by); }

 private:
  FakeClock fake_;
  std::mutex mu_;
  std::condition_variable changed_;
  std::set<TimePoint> armed_;
};

// Reports run on real threads; time is the fake clock's.
class PresenceTest : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    deps_.background = [this](std::function<void()> task) {
      std::lock_guard lock(threads_mu_);
      threads_.emplace_back(std::move(task));
    };
    reporter_ = RegisterPresence(broker_, deps_);
    RegisterDispatch(broker_, {.worker = worker_, .refreshPresence = [this] { reporter_->RefreshInBackground(); },
                               .physicalContext = [] { return network::PhysicalContextInfo{}; },
                               .hostName = [] { return std::optional<std::string>("desk"); }});
  }
  void TearDown() override {
    broker_.cancel();
    std::lock_guard lock(threads_mu_);
    threads_.clear();
    ServiceTest::TearDown();
  }
  Clock& clock() override { return clock_; }

  // The bodies of the reports made so far, after waiting for `n` of them.
  std::vector<std::string> Bodies(std::size_t n) {
    EXPECT_TRUE(http_.WaitForRequests(n)) << "waiting for report " << n;
    std::vector<std::string> out;
    for (const auto& request : http_.Requests()) out.push_back(request.body.value_or(""));
    return out;
  }
  // Waits until report `n` is over and, once it runs, the loop sleeps again.
  void Settle(std::size_t n) {
    if (Bodies(n).size() < n) return;  // already failed: the loop may never sleep again
    { std::lock_guard report(broker_.presenceMu); }
    if (looping_) clock_.WaitForArmed(clock_.Now() + kPresenceInterval);
  }
  void StartLoop() {
    looping_ = true;
    reporter_->StartLoop();
    clock_.WaitForArmed(clock_.Now() + kPresenceInterval);
  }
  static std::string Body(bool connected, const char* profile, int sequence) {
    return std::string("{\"connected\":") + (connected ? "true" : "false") + ",\"profile_id\":" +
           (profile ? "\"" + std::string(profile) + "\"" : "null") + ",\"sequence\":" + std::to_string(sequence) + "}";
  }

  ArmedClock clock_;
  bool looping_ = false;
  std::shared_ptr<PresenceReporter> reporter_;
  std::mutex threads_mu_;
  std::vector<std::jthread> threads_;
};

TEST_F(PresenceTest, ReportsOnDataEvery30SecondsOnConnectionChangesAndAtExit) {
  worker_->SetStage("connected");
  ASSERT_TRUE(Call("ostrevane/vpn", "configureAwg2Presence", kPresence).has_value());
  EXPECT_EQ(Bodies(1), std::vector<std::string>{Body(true, "svc-1", 1)});
  const auto first = http_.Requests()[0];
  EXPECT_EQ(first.method, "POST");
  EXPECT_EQ(first.url, "https://api.ostrevane.example/api/awg2/presence");
  EXPECT_EQ(first.headers, (std::vector<platform::http::Header>{{"Accept", "application/json"},
                                                                {"User-Agent", "OstrevaneWindows/1.1.52"},
                                                                {"Content-Type", "application/json"},
                                                                {"Authorization", "Bearer " + kToken}}));
  EXPECT_EQ(http_.made.back().timeout, std::chrono::milliseconds(2000));

  Settle(1);
  StartLoop();
  clock_.Advance(std::chrono::seconds(29));
  clock_.Advance(std::chrono::seconds(1));
  Settle(2);
  clock_.Advance(std::chrono::seconds(30));
  Settle(3);

  worker_->SetStage("disconnected");
  ASSERT_TRUE(Call("ostrevane/vpn", "disconnect").has_value());
  Settle(4);
  worker_->SetStage("connected");
  ASSERT_TRUE(Call("ostrevane/vpn", "connect", {{"profileId", "p1"}}).has_value());
  Settle(5);
  // Shut-down: not connected, whatever the tunnel does.
  broker_.cancel();
  reporter_->SendFinal();
  EXPECT_EQ(Bodies(6), (std::vector<std::string>{Body(true, "svc-1", 1), Body(true, "svc-1", 2), Body(true, "svc-1", 3),
                                                 Body(false, nullptr, 4), Body(true, "svc-1", 5), Body(false, nullptr, 6)}));
  EXPECT_EQ(State().sequence, 6u);
}

TEST_F(PresenceTest, ConnectedOnlyToAKnownProfileAndNeverForAProbe) {
  ASSERT_TRUE(Call("ostrevane/vpn", "configureAwg2Presence", kPresence).has_value());
  Settle(1);
  worker_->answers.insert_or_assign("status", Json{{"stage", "connected"}, {"profileId", "unknown"}});
  reporter_->Refresh();
  worker_->answers.insert_or_assign("status", Json{{"stage", "connected"}, {"profileId", "p1"}, {"isProbe", true}});
  reporter_->Refresh();
  auto bodies = Bodies(3);
  EXPECT_EQ(bodies[1], Body(false, nullptr, 2));
  EXPECT_EQ(bodies[2], Body(false, nullptr, 3));
}

TEST_F(PresenceTest, ConfigurationRules) {
  Json profiles_too_many = Json::object();
  for (int i = 0; i < 4097; ++i) profiles_too_many[std::to_string(i)] = "s";
  const std::pair<Json, const char*> cases[] = {
      {Json::array(), "invalid_request: Недопустимые параметры"},
      {{{"deviceToken", std::string(15, 't')}, {"deviceId", std::string(16, 'd')}, {"profiles", Json::object()}},
       "presence_invalid: Не удалось подготовить состояние подписки"},
      {{{"deviceToken", std::string(16, 't') + "\n"}, {"deviceId", std::string(16, 'd')}, {"profiles", Json::object()}},
       "presence_invalid: Не удалось подготовить состояние подписки"},
      {{{"deviceToken", ""}, {"deviceId", std::string(16, 'd')}, {"profiles", Json::object()}},
       "presence_invalid: Не удалось подготовить состояние подписки"},
      {{{"deviceToken", std::string(16, 't')}, {"deviceId", std::string(129, 'd')}, {"profiles", Json::object()}},
       "presence_invalid: Не удалось подготовить состояние подписки"},
      {{{"deviceToken", std::string(16, 't')}, {"deviceId", std::string(16, 'd')}, {"profiles", Json::array()}},
       "presence_invalid: Неверный список серверов"},
      {{{"deviceToken", std::string(16, 't')}, {"deviceId", std::string(16, 'd')}, {"profiles", profiles_too_many}},
       "presence_invalid: Неверный список серверов"},
      {{{"deviceToken", std::string(16, 't')}, {"deviceId", std::string(16, 'd')}, {"profiles", {{"p", 1}}}},
       "presence_invalid: Неверный сервер подписки"},
      {{{"deviceToken", std::string(16, 't')}, {"deviceId", std::string(16, 'd')}, {"profiles", {{"p", ""}}}},
       "presence_invalid: Неверный сервер подписки"},
  };
  for (const auto& [args, expected] : cases) {
    EXPECT_EQ(Refusal("ostrevane/vpn", "configureAwg2Presence", args), expected) << args.dump().substr(0, 200);
  }
  EXPECT_FALSE(State().presence.has_value());
  ASSERT_EQ(Refusal("ostrevane/vpn", "configureAwg2Presence",
                    {{"deviceToken", std::string(16, 't')}, {"deviceId", std::string(16, 'd')}, {"profiles", Json::object()}}),
            "answered");
  EXPECT_TRUE(State().presence.has_value());
  // Both empty clear the settings, whatever the profiles say.
  ASSERT_EQ(Refusal("ostrevane/vpn", "configureAwg2Presence", {{"deviceToken", ""}, {"profiles", 5}}), "answered");
  EXPECT_FALSE(State().presence.has_value());
}

TEST_F(PresenceTest, NothingIsSentWithoutSettings) {
  reporter_->Refresh();
  reporter_->SendFinal();
  EXPECT_TRUE(http_.Requests().empty());
  EXPECT_EQ(State().sequence, 0u);
}

TEST_F(PresenceTest, RefusedTokenForgetsTheSettings) {
  http_.Reply(401, "{}");
  ASSERT_TRUE(Call("ostrevane/vpn", "configureAwg2Presence", kPresence).has_value());
  Settle(1);
  EXPECT_FALSE(State().presence.has_value());
  reporter_->Refresh();
  EXPECT_EQ(http_.Requests().size(), 1u);
}

TEST_F(PresenceTest, RetryRule) {
  ASSERT_TRUE(Call("ostrevane/vpn", "configureAwg2Presence", kPresence).has_value());
  Settle(1);
  // Not accepted, and the service has seen a later number: one more attempt above it, no third.
  ASSERT_TRUE(broker_.store->Change([](UserState& state) {
    state.sequence = 11;
    return Ok();
  }));
  http_.Always(200, R"({"success":true,"accepted":false,"latest_sequence":40})");
  reporter_->Refresh();
  auto bodies = Bodies(3);
  ASSERT_EQ(bodies.size(), 3u);
  EXPECT_EQ(bodies[1], Body(false, nullptr, 12));
  EXPECT_EQ(bodies[2], Body(false, nullptr, 41));
  EXPECT_EQ(State().sequence, 41u);
  // A reply the report cannot read ends it after one attempt.
  http_.Always(200, R"({"success":"yes"})");
  reporter_->Refresh();
  reporter_->Refresh();
  EXPECT_EQ(Bodies(5).size(), 5u);
  EXPECT_EQ(State().sequence, 43u);
}

// The loop and a refresh still on their way out when the request loop has ended keep the broker
// record alive: the process closes right after, and such a task may not have left the broker's
// context yet (it crashed the host now and then after its input ended).
TEST(PresenceLifetime, BackgroundReportsKeepTheBrokerUntilTheyEnd) {
  auto broker = std::make_shared<Broker>();
  std::tie(broker->ctx, broker->cancel) = Context::WithCancel(Context::BackgroundOn(Clock::System()));
  testing::HeldTasks tasks;
  auto reporter = std::make_shared<PresenceReporter>(*broker, ServiceDependencies{.background = tasks.Spawner()});
  reporter->StartLoop();
  reporter->RefreshInBackground();
  broker->cancel();
  std::weak_ptr<Broker> watch = broker;
  broker.reset();
  EXPECT_FALSE(watch.expired());
  // Both see the ended context and return without a report.
  EXPECT_EQ(tasks.RunAll(), 2);
  EXPECT_TRUE(watch.expired());
}

}  // namespace
}  // namespace ostrevane::native
