/*
 * Exercises the ostrevane/ping handlers that RegisterLatencyProbes installs, calling them through
 * the ServiceTest helpers Call and Refusal with a fake physical network, name lookup and echo. The
 * fixture records each echo's source and destination under mu_ and wakes entered_, so a test
 * running a batch on another thread can wait until a given number of echoes have begun before it
 * cancels. The tests cover refused arguments, the rows a batch answers with, cancellation by
 * request id, and a newer batch taking over the id of a running one.
 */
#include "site-routing/cmd/ostrevane-native/latency_probe.h"

#include <future>
#include <thread>

#include "site-routing/cmd/ostrevane-native/services_testing.h"

namespace ostrevane::native {
namespace {

using testing::ServiceTest;

// The physical network, names and echoes are the test's: 192.0.2.x answers in x milliseconds,
// 192.0.2.200 and above never answer (the echo waits until its context ends).
class LatencyProbeTest : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    // Counts each discovery, so a test can prove that a refused request never reached the network;
    // while network_ is false, discovery fails.
    deps_.discover = [this]() -> Result<network::Physical> {
      ++discoveries_;
      if (!network_) return Fail("no physical network");
      return network::Physical{.IPv4Index = 3, .SourceIPv4 = "198.51.100.2", .Transport = "wifi", .Identity = "windows-abc"};
    };
    deps_.lookupIPv4 = [](const ContextPtr&, const network::Physical&, const std::string& host) -> Result<std::vector<netaddr::Addr>> {
      if (host == "named.example") return std::vector<netaddr::Addr>{*netaddr::Addr::Parse("192.0.2.7")};
      auto literal = netaddr::Addr::Parse(host);
      if (!literal) return Fail("no such host");
      return std::vector<netaddr::Addr>{*literal};
    };
    deps_.echo = [this](const ContextPtr& ctx, const network::Physical&, const std::string& source,
                        const netaddr::Addr& to) -> Result<long long> {
      {
        std::lock_guard lock(mu_);
        // The echo is recorded before it waits, so WaitForEchoes also counts echoes that never
        // answer.
        echoes_.push_back(source + ">" + to.ToString());
      }
      // Notifies after the scoped lock is released, so a woken WaitForEchoes can take mu_ at once.
      entered_.notify_all();
      int last = to.As4()[3];
      // Hosts from .200 up only return once the batch's context ends, by cancel or by the batch
      // time-out.
      if (last >= 200) {
        (void)ctx->SleepFor(std::chrono::hours(1));
        return Fail("no echo reply");
      }
      return std::max(1, last);
    };
    RegisterLatencyProbes(broker_, deps_);
  }
  // Carries the identity and transport that the fake discovery reports, so a batch passes the
  // network check unless a test edits them.
  Json Batch(const std::string& id, Json profiles) {
    return {{"requestId", id}, {"networkIdentity", "windows-abc"}, {"networkTransport", "wifi"}, {"profiles", profiles}};
  }
  // Blocks until at least n echoes have started.
  void WaitForEchoes(std::size_t n) {
    std::unique_lock lock(mu_);
    entered_.wait(lock, [&] { return echoes_.size() >= n; });
  }

  int discoveries_ = 0;
  bool network_ = true;
  std::mutex mu_;
  std::condition_variable entered_;
  std::vector<std::string> echoes_;
};

TEST_F(LatencyProbeTest, RequestRules) {
  Json many = Json::array();
  // 65 rows, one more than kMaxProbeHosts.
  for (int i = 0; i < 65; ++i) many.push_back({{"profileId", std::to_string(i)}, {"host", "192.0.2.5"}});
  // Non-object arguments; an empty, 129-character or numeric requestId; a missing profiles list;
  // and too many rows.
  const std::pair<Json, const char*> cases[] = {
      {Json::array(), "invalid_request: Недопустимые параметры"},
      {Batch("", Json::array()), "invalid_request: Неверный запрос проверки"},
      {Batch(std::string(129, 'r'), Json::array()), "invalid_request: Неверный запрос проверки"},
      {{{"requestId", 5}, {"profiles", Json::array()}}, "invalid_request: Неверный запрос проверки"},
      {{{"requestId", "r"}}, "invalid_request: Слишком много серверов для проверки"},
      {Batch("r", many), "invalid_request: Слишком много серверов для проверки"},
  };
  for (const auto& [args, expected] : cases) EXPECT_EQ(Refusal("ostrevane/ping", "probeLocations", args), expected);
  EXPECT_EQ(discoveries_, 0) << "refused before any network activity";
  EXPECT_EQ(Refusal("ostrevane/ping", "other", Json::object()), "unsupported: Действие недоступно в этой версии приложения");

  // A networkIdentity or networkTransport that differs from the discovered network is refused as
  // network_changed.
  Json stale = Batch("r", Json::array());
  stale["networkIdentity"] = "windows-old";
  EXPECT_EQ(Refusal("ostrevane/ping", "probeLocations", stale), "network_changed: Сеть изменилась. Повторите проверку.");
  stale = Batch("r", Json::array());
  stale["networkTransport"] = "ethernet";
  EXPECT_EQ(Refusal("ostrevane/ping", "probeLocations", stale), "network_changed: Сеть изменилась. Повторите проверку.");
  // A failed discovery is refused as network_unavailable.
  network_ = false;
  EXPECT_EQ(Refusal("ostrevane/ping", "probeLocations", Batch("r", Json::array())), "network_unavailable: Нет физической сети");
  network_ = true;
  many.erase(many.begin());
  auto full = Call("ostrevane/ping", "probeLocations", Batch("r", many));
  ASSERT_TRUE(full.has_value());
  EXPECT_EQ((*full)["results"].size(), 64u);
  EXPECT_EQ(echoes_.size(), 1u) << "64 rows of one host share one echo";
}

// One row per entry, in entry order, even for entries that cannot be probed.
TEST_F(LatencyProbeTest, RowsFollowTheEntries) {
  auto answer = Call("ostrevane/ping", "probeLocations",
                     Batch("r", {{{"profileId", "a"}, {"host", "192.0.2.12"}, {"configFingerprint", "fa"}},
                                 {{"profileId", "b"}, {"host", "192.0.2.12"}, {"configFingerprint", nullptr}},
                                 {{"profileId", "c"}, {"host", "named.example"}},
                                 {{"profileId", "d"}, {"host", ""}},
                                 {{"profileId", "e"}, {"host", std::string(254, 'h')}},
                                 "not an object",
                                 {{"profileId", "f"}, {"host", "unknown.example"}},
                                 {{"profileId", "g"}, {"host", "192.0.2.250"}},
                                 {{"host", 5}}}));
  ASSERT_TRUE(answer.has_value()) << answer.error().text();
  EXPECT_EQ((*answer)["method"], "icmp");
  EXPECT_EQ((*answer)["networkIdentity"], "windows-abc");
  const Json& rows = (*answer)["results"];
  ASSERT_EQ(rows.size(), 9u);
  EXPECT_EQ(rows[0]["status"], "reachable");
  EXPECT_EQ(rows[0]["latencyMs"], 12);
  EXPECT_FALSE(rows[0].contains("reason"));
  EXPECT_EQ(rows[0]["configFingerprint"], "fa");
  EXPECT_EQ(rows[1]["latencyMs"], 12);
  EXPECT_EQ(rows[1]["measuredAtMillis"], rows[0]["measuredAtMillis"]);
  EXPECT_EQ(rows[1]["profileId"], "b");
  EXPECT_TRUE(rows[1]["configFingerprint"].is_null());
  EXPECT_EQ(rows[2]["latencyMs"], 7);
  // An empty host and a 254-character host are invalid_host, yet both rows still carry a
  // timestamp.
  for (int i : {3, 4}) {
    EXPECT_EQ(rows[i]["reason"], "invalid_host") << i;
    EXPECT_TRUE(rows[i].contains("measuredAtMillis")) << i;
  }
  // An entry that is not an object yields only a status and a reason.
  EXPECT_EQ(rows[5], (Json{{"status", "unknown"}, {"reason", "invalid_host"}}));
  EXPECT_EQ(rows[6]["reason"], "timeout");
  EXPECT_EQ(rows[7]["reason"], "timeout");
  // An entry with no profileId and a non-string host still gets empty profileId and
  // configFingerprint strings.
  EXPECT_EQ(rows[8]["profileId"], "");
  EXPECT_EQ(rows[8]["configFingerprint"], "");
  // Workers probe in any order, so the echoes are sorted before comparing; the three addresses
  // appear once each.
  std::sort(echoes_.begin(), echoes_.end());
  EXPECT_EQ(echoes_, (std::vector<std::string>{"198.51.100.2>192.0.2.12", "198.51.100.2>192.0.2.250", "198.51.100.2>192.0.2.7"}));
}

TEST_F(LatencyProbeTest, CancelStopsARunningBatch) {
  // With no batch running under "r", cancel answers false.
  EXPECT_EQ(*Call("ostrevane/ping", "cancel", {{"requestId", "r"}}), (Json{{"cancelled", false}}));
  // Four silent hosts fill all four workers, so the fifth host (.5) can only start once a worker
  // frees up.
  auto batch = std::async(std::launch::async, [&] {
    return Call("ostrevane/ping", "probeLocations",
                Batch("r", {{{"profileId", "a"}, {"host", "192.0.2.201"}}, {{"profileId", "b"}, {"host", "192.0.2.202"}},
                            {{"profileId", "c"}, {"host", "192.0.2.203"}}, {{"profileId", "d"}, {"host", "192.0.2.204"}},
                            {{"profileId", "e"}, {"host", "192.0.2.5"}}}));
  });
  // All four workers are now blocked in echoes.
  WaitForEchoes(4);
  EXPECT_EQ(*Call("ostrevane/ping", "cancel", {{"requestId", "r"}}), (Json{{"cancelled", true}}));
  auto answer = batch.get();
  ASSERT_TRUE(answer.has_value());
  // Every row, including the never-probed fifth, ends as timeout.
  for (const Json& row : (*answer)["results"]) EXPECT_EQ(row["reason"], "timeout") << row.dump();
  EXPECT_EQ(echoes_.size(), 4u) << "the host not yet probed is not probed after the cancel";
}

// The older batch ends when a newer one takes its id, and its end leaves the newer one cancellable.
TEST_F(LatencyProbeTest, ANewBatchUnderTheSameIdStopsTheOlderAndStaysCancellable) {
  Json silent = {{{"profileId", "a"}, {"host", "192.0.2.201"}}};
  // The first batch's single echo never answers.
  auto first = std::async(std::launch::async, [&] { return Call("ostrevane/ping", "probeLocations", Batch("r", silent)); });
  WaitForEchoes(1);
  // A second batch under the same id stops the first.
  auto second = std::async(std::launch::async, [&] { return Call("ostrevane/ping", "probeLocations", Batch("r", silent)); });
  // The first batch returns while the second is still running.
  ASSERT_TRUE(first.get().has_value());
  WaitForEchoes(2);
  // The first batch's end did not remove the second's registration, so the id still cancels it.
  EXPECT_EQ(*Call("ostrevane/ping", "cancel", {{"requestId", "r"}}), (Json{{"cancelled", true}}));
  ASSERT_TRUE(second.get().has_value());
}

}  // namespace
}  // namespace ostrevane::native
