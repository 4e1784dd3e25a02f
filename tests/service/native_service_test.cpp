// The real OstrevaneNative, over frames on its standard input and output, against the local
// service: it runs inside with_service.sh's namespaces, where the service host resolves to the
// fixture and the only trusted CA is the one made for the run.

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "platform/crypto/crypto.h"
#include "site-routing/internal/rpc/memory_stream.h"
#include "site-routing/internal/rpc/rpc.h"
#include "tests/service/host_in_world.h"

namespace ostrevane::rpc {
namespace {

namespace fs = std::filesystem;
using testing::HostInWorld;

// The address the fixture answers for inside the world; the tests append paths or ports to it, so
// it carries no trailing slash.
const std::string kService = "https://api.ostrevane.example";

// Each test gets its own temporary home, whose service folder is shared with the fixture: the test
// writes control.json and update.json there, and the fixture writes presence.jsonl there.
class NativeServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The world is built by with_service.sh in namespaces, so without an effective uid of 0 the
    // test is skipped instead of failing.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    // mkdtemp replaces the trailing XXXXXX in place, which is why the template is a mutable
    // std::string passed by data().
    std::string templ = fs::temp_directory_path() / "native-service-XXXXXX";
    home_ = ::mkdtemp(templ.data());
    // HostInWorld hands home/service to the script as --dir, so the folder has to exist before any
    // host starts.
    fs::create_directories(home_ / "service");
  }
  void TearDown() override {
    // home_ stays empty when SetUp skipped before creating it, so nothing is removed then.
    if (!home_.empty()) fs::remove_all(home_);
  }
  // The stream truncates, so each call replaces every earlier rule rather than adding to it.
  void Control(const Json& rules) { std::ofstream(home_ / "service" / "control.json") << rules.dump(); }
  // One JSON record per line; a missing file reads as no records, which the polling loop in the
  // presence test relies on.
  std::vector<Json> PresenceRecords() {
    std::vector<Json> out;
    std::ifstream in(home_ / "service" / "presence.jsonl");
    for (std::string line; std::getline(in, line);) out.push_back(Json::parse(line));
    return out;
  }

  fs::path home_;
};

// method and url are set after the extras, so they win over any same keys passed in extra.
Json Relay(const std::string& method, const std::string& url, Json extra = Json::object()) {
  extra["method"] = method;
  extra["url"] = url;
  return extra;
}

TEST_F(NativeServiceTest, RelayCarriesTheThreeServiceCallsAndRefusesEverythingElse) {
  HostInWorld host(OSTREVANE_NATIVE_BINARY, home_);
  const std::string code = "OSTRA_" + std::string(43, 'a');
  auto activated = host.Ask("ostrevane/awg2-http", "request",
                            Relay("POST", kService + "/api/awg2/activate",
                                  {{"body", Json{{"code", code}, {"installation_id", "x"}}.dump()}, {"readTimeoutMs", 20000}}));
  ASSERT_FALSE(activated.error) << activated.error->message;
  EXPECT_EQ(activated.result["statusCode"], 200);
  Json activation = Json::parse(activated.result["body"].get<std::string>());
  std::string token = activation["device_token"];
  EXPECT_TRUE(token.starts_with("OSTRT_"));

  // Upper-case host and an explicit :443 are still accepted as the service address, while a port
  // of 8443 below is refused.
  auto manifest = host.Ask("ostrevane/awg2-http", "request",
                           Relay("GET", "https://API.Ostrevane.Example:443/api/awg2/manifest", {{"bearer", token}}));
  ASSERT_FALSE(manifest.error);
  EXPECT_EQ(manifest.result["statusCode"], 200);
  EXPECT_EQ(Json::parse(manifest.result["body"].get<std::string>())["profiles"].size(), 2u);

  // An error status is an answer, not a failure.
  auto unauthorized = host.Ask("ostrevane/awg2-http", "request", Relay("GET", kService + "/api/awg2/manifest"));
  EXPECT_EQ(unauthorized.result["statusCode"], 401);

  auto presence = host.Ask("ostrevane/awg2-http", "request",
                           Relay("POST", kService + "/api/awg2/presence", {{"bearer", token}, {"body", "{\"sequence\":7}"}}));
  EXPECT_EQ(presence.result["statusCode"], 200);
  // Exactly one record shows that the earlier activate and manifest calls were not logged as
  // presence; the record keeps the headers the host sent.
  auto records = PresenceRecords();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["authorization"], "Bearer " + token);
  EXPECT_EQ(records[0]["user_agent"], "OstrevaneWindows/1.1.52");
  EXPECT_EQ(records[0]["content_type"], "application/json");
  EXPECT_EQ(records[0]["body"], "{\"sequence\":7}");

  // Faults in method or path (unknown path, unlisted path, GET on a POST path, lower-case method)
  // give one message; faults in the address (other host, IP literal, other port, query string,
  // plain http) give another; a newline in the bearer is rejected as an invalid request.
  const std::pair<Json, const char*> refused[] = {
      {Relay("GET", kService + "/api/awg2/other"), "network_unavailable: Недопустимый запрос сервиса"},
      {Relay("GET", kService + "/update/linux.json"), "network_unavailable: Недопустимый запрос сервиса"},
      {Relay("GET", kService + "/api/awg2/presence"), "network_unavailable: Недопустимый запрос сервиса"},
      {Relay("post", kService + "/api/awg2/activate"), "network_unavailable: Недопустимый запрос сервиса"},
      {Relay("GET", "https://elsewhere.example/api/awg2/manifest"), "network_unavailable: Недопустимый адрес сервиса"},
      {Relay("GET", "https://192.0.2.80/api/awg2/manifest"), "network_unavailable: Недопустимый адрес сервиса"},
      {Relay("GET", kService + ":8443/api/awg2/manifest"), "network_unavailable: Недопустимый адрес сервиса"},
      {Relay("GET", kService + "/api/awg2/manifest?x=1"), "network_unavailable: Недопустимый адрес сервиса"},
      {Relay("GET", "http://api.ostrevane.example/api/awg2/manifest"), "network_unavailable: Недопустимый адрес сервиса"},
      {Relay("GET", kService + "/api/awg2/manifest", {{"bearer", "a\nb"}}), "invalid_request: Недопустимый запрос"},
  };
  for (const auto& [args, expected] : refused) {
    // The dumped arguments name the failing row.
    EXPECT_EQ(host.Refusal("ostrevane/awg2-http", "request", args), expected) << args.dump();
  }

  // The body limit sits between these two sizes: 2097152 bytes come back whole, 2097153 are
  // refused as too large.
  Control({{"/api/awg2/manifest", {{"size", 2097152}}}});
  auto largest = host.Ask("ostrevane/awg2-http", "request", Relay("GET", kService + "/api/awg2/manifest"));
  ASSERT_FALSE(largest.error);
  EXPECT_EQ(largest.result["body"].get<std::string>().size(), 2097152u);
  Control({{"/api/awg2/manifest", {{"size", 2097153}}}});
  EXPECT_EQ(host.Refusal("ostrevane/awg2-http", "request", Relay("GET", kService + "/api/awg2/manifest")),
            "response_too_large: Ответ сервера слишком большой");

  // The fixture stalls 6 s but the request allows 1500 ms to read, so the check under 5 s proves
  // the host gave up on its own deadline.
  Control({{"/api/awg2/activate", {{"stall_seconds", 6}}}});
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(host.Refusal("ostrevane/awg2-http", "request",
                         Relay("POST", kService + "/api/awg2/activate", {{"body", "{}"}, {"readTimeoutMs", 1500}})),
            "network_timeout: Сервис не ответил вовремя");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  // Wait closes the host's input first; exit code 0 shows the refusals and timeout left the host
  // running normally.
  EXPECT_EQ(host.Wait(), 0);
}

TEST_F(NativeServiceTest, PresenceIsReportedOnNewDataAndOnceMoreAtExit) {
  HostInWorld host(OSTREVANE_NATIVE_BINARY, home_);
  const std::string token = "OSTRT_" + std::string(43, 't');
  auto configured = host.Ask("ostrevane/vpn", "configureAwg2Presence",
                             {{"deviceToken", token}, {"deviceId", "device-0123456789ab"}, {"profiles", {{"local-1", "loc-nl"}}}});
  ASSERT_FALSE(configured.error) << configured.error->message;
  // Polls every 50 ms for at most 200 rounds, about 10 s, until the first report lands.
  for (int i = 0; i < 200 && PresenceRecords().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // Closing the input ends the host, which sends one more report, so exactly two records with
  // sequences 1 and 2 are expected.
  EXPECT_EQ(host.Wait(), 0);
  auto records = PresenceRecords();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0]["body"], R"({"connected":false,"profile_id":null,"sequence":1})");
  EXPECT_EQ(records[1]["body"], R"({"connected":false,"profile_id":null,"sequence":2})");
  EXPECT_EQ(records[1]["authorization"], "Bearer " + token);
}

TEST_F(NativeServiceTest, VerifiedInstallerIsHandedToTheDesktopOpener) {
  HostInWorld host(OSTREVANE_NATIVE_BINARY, home_);
  EXPECT_EQ(host.Ask("ostrevane/update", "currentVersion").result, (Json{{"versionName", "1.1.52"}, {"versionCode", 60}}));
  auto folder = host.Ask("ostrevane/update", "updateCacheDir");
  ASSERT_TRUE(folder.result.is_string());
  // The installer is written into the folder the host itself reported, with the same bytes the
  // digest below is taken from.
  std::string installer = folder.result.get<std::string>() + "/ostrevane-61.deb";
  const std::string bytes = "an installer of version 61";
  std::ofstream(installer) << bytes;
  std::string digest = platform::crypto::Sha256Hex(bytes);
  EXPECT_EQ(host.Ask("ostrevane/update", "sha256File", {{"path", installer}}).result, digest);

  EXPECT_EQ(host.Refusal("ostrevane/update", "installUpdate", {{"path", installer}}),
            "update_manifest_invalid: Неверный ответ сервера обновлений");  // no manifest yet: 404
  // The manifest matches the file in version, size and digest, so the second installUpdate must
  // succeed.
  std::ofstream(home_ / "service" / "update.json")
      << Json{{"versionCode", 61}, {"sizeBytes", bytes.size()}, {"sha256", digest},
              {"url", kService + "/downloads/ostrevane-61.deb"}}.dump();
  auto installed = host.Ask("ostrevane/update", "installUpdate", {{"path", installer}});
  EXPECT_FALSE(installed.error) << installed.error->message;
  std::ifstream opened(home_ / "opened");
  // The stub xdg-open writes its argument with printf '%s' and no newline, so the file must equal
  // the path exactly.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(opened), {}), installer);
  EXPECT_EQ(host.Wait(), 0);
}

TEST_F(NativeServiceTest, LatencyOfHostsInTheWorld) {
  // The same checks run with the default world and with --no-ping-group, so both settings must
  // give the same answers.
  for (bool datagram : {true, false}) {
    HostInWorld host(OSTREVANE_NATIVE_BINARY, home_, datagram ? std::vector<std::string>{} : std::vector<std::string>{"--no-ping-group"});
    // The identity reported here is echoed back in the batch; changing it later makes the host
    // refuse with network_changed.
    Json network = host.Ask("ostrevane/vpn", "physicalNetworkContext").result;
    ASSERT_EQ(network["transport"], "ethernet");
    // Four cases: an IP literal and a name resolved in the world that both answer, an address
    // expected to time out, and an empty host.
    Json batch{{"requestId", "r1"}, {"networkIdentity", network["identity"]}, {"networkTransport", "ethernet"},
               {"profiles", {{{"profileId", "a"}, {"host", "192.0.2.80"}, {"configFingerprint", "f"}},
                             {{"profileId", "b"}, {"host", "api.ostrevane.example"}, {"configFingerprint", nullptr}},
                             {{"profileId", "c"}, {"host", "192.0.2.99"}},
                             {{"profileId", "d"}, {"host", ""}}}}};
    auto answer = host.Ask("ostrevane/ping", "probeLocations", batch);
    ASSERT_FALSE(answer.error) << answer.error->message;
    const Json& rows = answer.result["results"];
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0]["status"], "reachable") << datagram;
    EXPECT_GE(rows[0]["latencyMs"].get<long long>(), 1);
    EXPECT_EQ(rows[1]["status"], "reachable") << datagram;
    EXPECT_TRUE(rows[1]["configFingerprint"].is_null());
    EXPECT_EQ(rows[2]["reason"], "timeout");
    EXPECT_EQ(rows[3]["reason"], "invalid_host");

    batch["profiles"] = Json::array();
    // A batch of 65 profiles is over the limit and refused before any probe.
    for (int i = 0; i < 65; ++i) batch["profiles"].push_back({{"profileId", std::to_string(i)}, {"host", "192.0.2.80"}});
    EXPECT_EQ(host.Refusal("ostrevane/ping", "probeLocations", batch),
              "invalid_request: Слишком много серверов для проверки");
    batch["profiles"] = Json::array();
    batch["networkIdentity"] = "windows-000000000000000000000000";
    EXPECT_EQ(host.Refusal("ostrevane/ping", "probeLocations", batch), "network_changed: Сеть изменилась. Повторите проверку.");
    // r1 has already finished, so cancelling it reports false.
    EXPECT_EQ(host.Ask("ostrevane/ping", "cancel", {{"requestId", "r1"}}).result, (Json{{"cancelled", false}}));
    EXPECT_EQ(host.Wait(), 0);
  }
}

TEST_F(NativeServiceTest, SiteRoutingSettingsAreStoredNormalised) {
  HostInWorld host(OSTREVANE_NATIVE_BINARY, home_);
  // Spaces, scheme, path and query are dropped; the name comes back both as punycode and as
  // lower-case Unicode.
  EXPECT_EQ(host.Ask("ostrevane/site_routing", "normalizeDomain", {{"input", " https://Пример.РФ/path?q=1 "}}).result,
            (Json{{"ascii", "xn--e1afmkfd.xn--p1ai"}, {"display", "пример.рф"}}));
  EXPECT_EQ(host.Refusal("ostrevane/site_routing", "normalizeDomain", {{"input", "localhost"}}),
            "site_routing_domain_invalid: Введите домен или ссылку на сайт");
  auto saved = host.Ask("ostrevane/site_routing", "saveSettings",
                        {{"enabled", false}, {"bypassRussianDomains", true},
                         {"excludedDomains", {"Example.COM.", "пример.рф", "xn--e1afmkfd.xn--p1ai"}}});
  ASSERT_FALSE(saved.error) << saved.error->message;
  // With routing disabled and no VPN up, saving does not reconnect.
  EXPECT_EQ(saved.result["reconnecting"], false);
  auto settings = host.Ask("ostrevane/site_routing", "getSettings").result;
  EXPECT_EQ(settings["excludedDomains"], (Json{"example.com", "xn--e1afmkfd.xn--p1ai"}));
  EXPECT_EQ(settings["lockdownEnabled"], false);
  EXPECT_EQ(settings["vpnActive"], false);
  EXPECT_EQ(host.Wait(), 0);
}

}  // namespace
}  // namespace ostrevane::rpc
