/*
 * Tests for the broker's dispatch table, run through the same `handle` entry the request loop
 * uses. Each test gets a fresh broker whose secure store lives in its own temporary folder, plus a
 * FakeWorker that records every relayed call and answers from a per-method script. Presence
 * refreshes are counted and the physical network context can be swapped mid-test. Failed calls are
 * flattened to "code: message" by Refusal so that expectations read as the public answer the UI
 * application would see.
 */
#include "site-routing/cmd/ostrevane-native/dispatch.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <map>
#include <thread>

#include "site-routing/internal/rpc/memory_stream.h"

namespace ostrevane::native {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A worker that records what reaches it and answers from a script.
class FakeWorker final : public WorkerClient {
 public:
  // Each call is logged under the lock before the answer is looked up. A method with no scripted
  // answer gets whatever DisconnectedStatus returns.
  Result<json> Call(const ContextPtr&, const std::string& channel, const std::string& method, const json& args) override {
    std::lock_guard lock(mu);
    calls.push_back({channel + " " + method, args});
    if (auto it = answers.find(method); it != answers.end()) return it->second;
    return DisconnectedStatus();
  }
  std::mutex mu;
  std::vector<std::pair<std::string, json>> calls;
  // Keyed by method name alone, so the same script answers for every channel. Because emplace
  // never overwrites an existing key, tests erase a method before giving it a new answer.
  std::map<std::string, Result<json>> answers;
};

// A broker record with a store in a temporary folder, its handler table filled by the dispatch.
class DispatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep parallel test binaries and separate tests from sharing a
    // store folder.
    dir_ = fs::temp_directory_path() / ("ostrevane-dispatch-" + std::to_string(getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
    protector_ = platform::protect::NewKeyFileProtector((dir_ / "state.key").string());
    auto store = SecureStore::Open({.data_home = dir_.string(), .protector = protector_.get(), .entropy = "e"});
    ASSERT_TRUE(store.has_value()) << store.error().Message();
    (void)(*store)->ReadError();  // the first state is on disk before a test looks at the folder
    broker_.store = std::move(*store);
    broker_.ctx = Context::Background();
    worker_ = std::make_shared<FakeWorker>();
    // Fills the table the same way production does, but with the fake worker and callbacks that
    // read and count fixture fields.
    RegisterDispatch(broker_, {.worker = worker_,
                               .refreshPresence = [this] { ++presence_refreshes_; },
                               .physicalContext = [this] { return physical_; },
                               .hostName = [] { return std::optional<std::string>("desk"); }});
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Always passes hasArgs as true, so a null `args` reaches the handler as a real null argument.
  Result<json> Call(const std::string& channel, const std::string& method, const json& args = nullptr) {
    return broker_.dispatcher.handle(Context::Background(), channel, method, args);
  }
  // The public answer of a failed call as "code: message".
  std::string Refusal(const std::string& channel, const std::string& method, const json& args = nullptr) {
    auto result = Call(channel, method, args);
    if (result) return "succeeded";
    const PublicError* answer = result.error().FindPublic();
    // An error without a public part is marked "plain:" so it can never be mistaken for a public
    // refusal.
    return answer ? answer->code + ": " + answer->message : "plain: " + result.error().text();
  }

  fs::path dir_;
  std::unique_ptr<platform::protect::DataProtector> protector_;
  Broker broker_;
  std::shared_ptr<FakeWorker> worker_;
  int presence_refreshes_ = 0;
  // Tests assign a new value here to change what the physicalContext callback returns on the next
  // call.
  network::PhysicalContextInfo physical_{"windows-0123456789abcdef01234567", "wifi", std::nullopt};
};

// With nothing remembered and no worker answer, status is built locally as a confirmed disconnect.
TEST_F(DispatchTest, StatusIsTheWorkersOrMadeUp) {
  auto status = Call("ostrevane/vpn", "status");
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ((*status)["stage"], "disconnected");
  EXPECT_EQ((*status)["confirmed"], true);

  // A worker that does not answer while no connect is remembered: still disconnected.
  worker_->answers.emplace("status", std::unexpected(Error::Public("timeout", "…")));
  // The worker's error is swallowed, and lastArgs is still empty, so the made-up disconnected form
  // comes back.
  status = Call("ostrevane/vpn", "status");
  EXPECT_EQ(*status, json::parse(R"({"stage":"disconnected","detail":"Отключено","rxBytes":0,"txBytes":0,
                                     "lastHandshakeAtMillis":0,"confirmed":true})"));

  // Remembered connect: the worker-unavailable form carries its ids.
  worker_->answers.emplace("connect", std::unexpected(Error::Public("elevation_cancelled", "…")));
  // Connect stores its arguments before calling the worker, so even a refused connect leaves p1
  // and 7 remembered.
  EXPECT_EQ(Refusal("ostrevane/vpn", "connect", {{"profileId", "p1"}, {"requestId", 7}}), "elevation_cancelled: …");
  status = Call("ostrevane/vpn", "status");
  EXPECT_EQ(*status, json::parse(R"({"stage":"error","detail":"Служба подключения недоступна. Повторите подключение.",
                                     "profileId":"p1","requestId":7,"rxBytes":0,"txBytes":0,
                                     "lastHandshakeAtMillis":0,"confirmed":false})"));

  // A worker that answers null counts as no answer; one without the request id gives null.
  worker_->answers.erase("connect");
  // With "connect" unscripted, the fake answers with DisconnectedStatus. This replaces the
  // remembered arguments with ones that have no requestId.
  ASSERT_TRUE(Call("ostrevane/vpn", "connect", {{"profileId", "p2"}}).has_value());
  worker_->answers.erase("status");
  // The erase is needed first because emplace would keep the earlier timeout answer.
  worker_->answers.emplace("status", json(nullptr));
  status = Call("ostrevane/vpn", "status");
  EXPECT_EQ((*status)["stage"], "error");
  // FieldOrNull finds no requestId in the remembered p2 arguments.
  EXPECT_EQ((*status)["requestId"], nullptr);
}

TEST_F(DispatchTest, ConnectCarriesTheStoredSiteRouting) {
  ASSERT_TRUE(broker_.store->Change([](UserState& s) {
    // The stored setting, rather than the siteRouting field the UI application sends, is what
    // reaches the worker.
    s.sites = {true, false, {"example.org"}};
    return Ok();
  }));
  json args = {{"profileId", "p"}, {"siteRouting", {{"enabled", false}}}};
  auto generation = broker_.generation.load();
  ASSERT_TRUE(Call("ostrevane/vpn", "connect", args).has_value());
  ASSERT_EQ(worker_->calls.size(), 1u);
  EXPECT_EQ(worker_->calls[0].first, "ostrevane/vpn connect");
  EXPECT_EQ(worker_->calls[0].second["siteRouting"],
            json::parse(R"({"enabled":true,"bypassRussianDomains":false,"excludedDomains":["example.org"]})"));
  // One connect raises the generation by exactly one.
  EXPECT_EQ(broker_.generation.load(), generation + 1);
  EXPECT_EQ(broker_.lastArgs->at("siteRouting"), worker_->calls[0].second["siteRouting"]);
  EXPECT_EQ(presence_refreshes_, 1);
  // A JSON array is not an argument object, so argsMap refuses it before anything is stored or
  // relayed.
  EXPECT_EQ(Refusal("ostrevane/vpn", "connect", json::array()), "invalid_request: Недопустимые параметры");
}

TEST_F(DispatchTest, DisconnectClearsTheRememberedConnectOnlyWhenDisconnected) {
  ASSERT_TRUE(Call("ostrevane/vpn", "connect", {{"profileId", "p"}}).has_value());
  // A "disconnecting" answer is not "disconnected", so the remembered connect must survive.
  worker_->answers.emplace("disconnect", json{{"stage", "disconnecting"}});
  ASSERT_TRUE(Call("ostrevane/vpn", "disconnect").has_value());
  EXPECT_TRUE(broker_.lastArgs.has_value());
  // The disconnect request had no arguments, and the null reaches the worker unchanged.
  EXPECT_EQ(worker_->calls.back().second, nullptr);

  ASSERT_TRUE(Call("ostrevane/vpn", "disconnectProfiles", json::array({"p"})).has_value());
  EXPECT_EQ(worker_->calls.back(), (std::pair<std::string, json>{"ostrevane/vpn disconnectProfiles", {"p"}}));
  EXPECT_FALSE(broker_.lastArgs.has_value());
  // There is one refresh each for connect, disconnect and disconnectProfiles, whatever the
  // answer's stage.
  EXPECT_EQ(presence_refreshes_, 3);
}

TEST_F(DispatchTest, LatencyCacheNetworkAndFingerprint) {
  // An empty store reads back as the empty text.
  EXPECT_EQ(*Call("ostrevane/vpn", "readPingCache"), "");
  std::string full(1'048'576, 'x');
  ASSERT_TRUE(Call("ostrevane/vpn", "writePingCache", full).has_value());
  EXPECT_EQ(*Call("ostrevane/vpn", "readPingCache"), full);
  // 1,048,576 bytes is the limit itself; one byte more is refused.
  EXPECT_EQ(Refusal("ostrevane/vpn", "writePingCache", full + "x"), "invalid_request: Слишком большой кэш");
  EXPECT_EQ(Refusal("ostrevane/vpn", "writePingCache", 5), "invalid_request: Недопустимый текст запроса");
  // Writing the empty text clears the cache, so the next read sees "" again.
  ASSERT_TRUE(Call("ostrevane/vpn", "writePingCache", "").has_value());
  EXPECT_EQ(*Call("ostrevane/vpn", "readPingCache"), "");

  EXPECT_EQ(*Call("ostrevane/vpn", "physicalNetworkContext"),
            json::parse(R"({"identity":"windows-0123456789abcdef01234567","transport":"wifi"})"));
  EXPECT_EQ(*Call("ostrevane/vpn", "networkTransport"), "wifi");
  // Once the callback reports an error, the context handlers fall back to "unknown" transport and
  // an empty identity.
  physical_ = {"", "unknown", Error("no physical network")};
  EXPECT_EQ(*Call("ostrevane/vpn", "physicalNetworkContext"), json::parse(R"({"identity":"","transport":"unknown"})"));
  EXPECT_EQ(*Call("ostrevane/vpn", "networkIdentity"), "unknown");
  EXPECT_EQ(*Call("ostrevane/vpn", "networkTransport"), "unknown");

  // A fixed 64-character hex text is expected for the input "abc".
  EXPECT_EQ(*Call("ostrevane/vpn", "configFingerprint", "abc"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_TRUE(Call("ostrevane/vpn", "configFingerprint", std::string(524'288, 'a')).has_value());
  // Both the empty text and one byte past 524,288 are refused with the same config_invalid answer.
  for (const json& bad : {json(""), json(std::string(524'289, 'a'))}) {
    EXPECT_EQ(Refusal("ostrevane/vpn", "configFingerprint", bad), "config_invalid: Не удалось прочитать конфигурацию");
  }
  EXPECT_EQ(Refusal("ostrevane/vpn", "configFingerprint", 12), "invalid_request: Недопустимый текст запроса");
}

// A string method must be given its argument; null given as the argument reads as "". Other
// methods still read missing arguments as null.
TEST_F(DispatchTest, AStringMethodWithoutArgumentsIsRefused) {
  // givenNull is the answer expected when the argument is present but null, which argString reads
  // as "".
  struct Case {
    const char* channel;
    const char* method;
    const char* givenNull;
  } cases[] = {
      {"ostrevane/vpn", "writePingCache", "succeeded"},
      {"ostrevane/vpn", "configFingerprint", "config_invalid: Не удалось прочитать конфигурацию"},
      {"ostrevane/session", "save", "storage_failed: Неверный формат профилей"},
  };
  for (const Case& c : cases) {
    // hasArgs false means the request carried no arguments at all, so the text check refuses it
    // before the handler runs.
    auto absent = broker_.dispatcher.handle(Context::Background(), c.channel, c.method, nullptr, false);
    ASSERT_FALSE(absent.has_value()) << c.method;
    ASSERT_NE(absent.error().FindPublic(), nullptr) << c.method;
    EXPECT_EQ(absent.error().FindPublic()->code + ": " + absent.error().FindPublic()->message,
              "invalid_request: Недопустимый текст запроса")
        << c.method;
    // Given null, each handler runs on "": the cache write succeeds, and the other two fail their
    // own checks.
    EXPECT_EQ(Refusal(c.channel, c.method, nullptr), c.givenNull) << c.method;
  }
  // Methods not registered as text still accept a request with no arguments.
  EXPECT_TRUE(broker_.dispatcher.handle(Context::Background(), "ostrevane/vpn", "readPingCache", nullptr, false));
  EXPECT_TRUE(broker_.dispatcher.handle(Context::Background(), "ostrevane/session", "read", nullptr, false));
}

TEST_F(DispatchTest, SessionLibrary) {
  // Nothing has been saved yet, so read answers null.
  EXPECT_EQ(*Call("ostrevane/session", "read"), nullptr);
  struct Case {
    std::string text;
    std::string answer;
  } cases[] = {
      {R"({"format":"ostrevane-client-library","version":2,"profiles":[]})", "succeeded"},
      {R"({"format":"ostrevane-client-library","version":2.0})", "succeeded"},
      {R"({"format":"ostrevane-client-library","version":"2"})", "storage_failed: Неверный формат профилей"},
      {R"({"format":"other","version":2})", "storage_failed: Неверный формат профилей"},
      {R"([{"format":"ostrevane-client-library","version":2}])", "storage_failed: Неверный формат профилей"},
      {"{not json", "storage_failed: Неверный формат профилей"},
      {std::string(8'388'609, ' '), "storage_failed: Слишком большой список профилей"},
  };
  for (const Case& c : cases) EXPECT_EQ(Refusal("ostrevane/session", "save", c.text), c.answer) << c.text.substr(0, 60);
  // The last successful save was cases[1], since every later case failed and left the stored
  // library alone.
  EXPECT_EQ(*Call("ostrevane/session", "read"), cases[1].text);
  ASSERT_TRUE(Call("ostrevane/session", "clear").has_value());
  // Clear resets the library, so read is back to null.
  EXPECT_EQ(*Call("ostrevane/session", "read"), nullptr);
}

TEST_F(DispatchTest, DeviceAndFixedRefusals) {
  auto id = Call("ostrevane/device", "id");
  ASSERT_TRUE(id.has_value());
  // The device id is expected as a 36-character text.
  EXPECT_EQ(id->get<std::string>().size(), 36u);
  EXPECT_EQ(*Call("ostrevane/device", "info"), (json{{"id", *id}, {"name", "Linux · desk"}, {"appVersion", "1.1.52"}}));

  // The channel handler answers any method name, and platformText ends this message with "Linux".
  EXPECT_EQ(Refusal("ostrevane/routing", "anything"), "unsupported: Исключения приложений недоступны в версии Linux");
  EXPECT_EQ(Refusal("ostrevane/update", "unknownMethod"), "unsupported: Действие обновления недоступно");
  EXPECT_EQ(Refusal("ostrevane/ping", "unknownMethod"), "invalid_request: Неверный запрос проверки");
  // ostrevane/vpn has no channel handler, so an unknown method falls through to the general
  // Unsupported answer.
  EXPECT_EQ(Refusal("ostrevane/vpn", "unknownMethod"), "unsupported: Действие недоступно в этой версии приложения");
  EXPECT_EQ(Refusal("ostrevane/device", "unknownMethod"), "unsupported: Действие недоступно в этой версии приложения");
  // An unknown channel gets the same general answer.
  EXPECT_EQ(Refusal("ostrevane/other", "status"), "unsupported: Действие недоступно в этой версии приложения");
}

TEST(DeviceNameTest, HostNameCutToItsFirst110BytesAtACharacter) {
  EXPECT_EQ(DeviceName(std::nullopt), "Linux · ");
  EXPECT_EQ(DeviceName(std::string(110, 'h')), "Linux · " + std::string(110, 'h'));
  EXPECT_EQ(DeviceName(std::string(111, 'h')), "Linux · " + std::string(110, 'h'));
  std::string cyrillic;
  for (int i = 0; i < 60; ++i) cyrillic += "ж";  // two bytes each
  // The name is "a" plus 60 two-byte characters, 121 bytes in all. A 110-byte cut would split a
  // character at byte 110, so 1 + 108 bytes are kept.
  EXPECT_EQ(DeviceName(std::string(1, 'a') + cyrillic), "Linux · a" + cyrillic.substr(0, 108));
}

}  // namespace
}  // namespace ostrevane::native
