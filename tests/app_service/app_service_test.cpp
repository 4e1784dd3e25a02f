// The application controller and the update service against the local service, through the real
// shell bridge and the real native host: an activation code becomes the subscription's profiles
// in the library, and an offered installer lands in the host's updates folder with its digest
// checked. The binary runs inside with_service.sh's world (the service host resolves to the
// fixture, whose authority is the only one trusted); outside it every test skips.

#include <stdlib.h>

#include <QCryptographicHash>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "app/awg2_subscription/api/api_client.h"
#include "app/awg2_subscription/testing/scripted_service.h"
#include "app/client_core/store/profile_store.h"
#include "app/main/app_controller/app_controller.h"
#include "app/support/test_run.h"
#include "platform/toolkit/testing.h"
#include "tests/testing/bridged_host_test.h"

namespace ostrevane::app {
namespace {

namespace fs = std::filesystem;

class AppServiceTest : public testing::BridgedHostTest {
 protected:
  void SetUp() override {
    const char* world = ::getenv("OSTREVANE_SERVICE_DIR");
    if (!world || ::getenv("OSTREVANE_IN_SERVICE_WORLD") == nullptr) GTEST_SKIP() << "runs inside with_service.sh";
    service_ = world;
    BridgedHostTest::SetUp();
  }

  std::string service_;
};

TEST_F(AppServiceTest, ActivationCodeBecomesTheSubscriptionsProfiles) {
  // The service's manifest lists two AmneziaWG 2 servers; activate and the relay stay real.
  Json profiles = Json::array({fixtures::remoteProfile("loc-nl", "Нидерланды", 1),
                               fixtures::remoteProfile("loc-de", "Германия", 2)});
  std::ofstream(service_ + "/control.json")
      << Json{{"/api/awg2/manifest", Json{{"status", 200}, {"body", fixtures::manifestBody(profiles).dump()}}}}.dump();
  ClientRuntimeRegistry registry;
  AppControllerSetup setup{.channels = *channels_, .clock = AppClock::System(), .registry = registry};
  setup.updateService = std::make_unique<AppUpdateService>(*channels_, AppClock::System(), AppUpdateServiceSettings{.manifestUrl = ""});
  AppController controller(std::move(setup));
  controller.start();
  ASSERT_TRUE(toolkit::testing::RunUntil([&] { return !controller.restoring(); }));
  ControllerResult result = await(controller.handleImportResult(Awg2ActivationImport{fixtures::activationCode('Z')}));
  ASSERT_TRUE(result) << failureText(result.error()).toStdString();
  const ClientLibrary& library = controller.library();
  ASSERT_TRUE(library.awg2Session);
  EXPECT_EQ(library.awg2Session->subscriptionId, "subscription-0001");
  EXPECT_EQ(library.awg2Session->ownerEmail, "owner@example.test");
  ASSERT_EQ(library.profiles.size(), 2u);
  EXPECT_EQ(library.profiles[0].id, "awg2-loc-nl");
  EXPECT_EQ(library.profiles[1].countryCode, "NL");
  EXPECT_EQ(controller.homeMode(), "client");

  // The host stored it: a store of its own reads the same library back.
  ClientProfileStore store(*channels_, AppClock::System());
  ClientLibrary stored = await(store.read());
  EXPECT_EQ(stored.profiles.size(), 2u);
  EXPECT_EQ(stored.awg2Session, library.awg2Session);
}

// Refuses the native relay's channel and passes every other call on, so whatever reaches the
// service went through the application's own HTTP client.
class ChannelsWithoutRelay final : public NativeChannels {
 public:
  explicit ChannelsWithoutRelay(NativeChannels& inner) : inner_(inner) {}
  Task<ChannelReply> Invoke(std::string channel, std::string method, Json arguments) override {
    if (channel == "ostrevane/awg2-http") {
      ++relayCalls;
      return Task<ChannelReply>::Ready(ChannelReply::Missing());
    }
    return inner_.Invoke(std::move(channel), std::move(method), std::move(arguments));
  }
  std::unique_ptr<ChannelListen> Listen(std::string channel, std::function<void(const Json&)> onEvent) override {
    return inner_.Listen(std::move(channel), std::move(onEvent));
  }
  int relayCalls = 0;

 private:
  NativeChannels& inner_;
};

TEST_F(AppServiceTest, InATestRunTheActivationGoesThroughTheApplicationsOwnClient) {
  Json profiles = Json::array({fixtures::remoteProfile("loc-nl", "Нидерланды", 1),
                               fixtures::remoteProfile("loc-de", "Германия", 2)});
  std::ofstream(service_ + "/control.json")
      << Json{{"/api/awg2/manifest", Json{{"status", 200}, {"body", fixtures::manifestBody(profiles).dump()}}}}.dump();
  ChannelsWithoutRelay channels(*channels_);
  ClientRuntimeRegistry registry;
  // The transport is chosen when the controller is made.
  ::setenv(kTestRunVariable, "1", 1);
  AppControllerSetup setup{.channels = channels, .clock = AppClock::System(), .registry = registry};
  setup.updateService = std::make_unique<AppUpdateService>(channels, AppClock::System(), AppUpdateServiceSettings{.manifestUrl = ""});
  AppController controller(std::move(setup));
  ::unsetenv(kTestRunVariable);
  controller.start();
  ASSERT_TRUE(toolkit::testing::RunUntil([&] { return !controller.restoring(); }));
  ControllerResult result = await(controller.handleImportResult(Awg2ActivationImport{fixtures::activationCode('Y')}));
  ASSERT_TRUE(result) << failureText(result.error()).toStdString();
  const ClientLibrary& library = controller.library();
  ASSERT_TRUE(library.awg2Session);
  EXPECT_EQ(library.awg2Session->subscriptionId, "subscription-0001");
  ASSERT_EQ(library.profiles.size(), 2u);
  EXPECT_EQ(library.profiles[0].id, "awg2-loc-nl");
  EXPECT_EQ(library.profiles[1].id, "awg2-loc-de");
  EXPECT_EQ(channels.relayCalls, 0);
}

TEST_F(AppServiceTest, InATestRunTheServicesAnswersAreHeldToTheSizeLimit) {
  Awg2ApiClient client(std::make_unique<InProcessAwg2HttpTransport>(AppClock::System()), AppClock::System());
  struct Case {
    std::size_t size;
    std::string code;  // a body of "x" at the limit is read, and is no JSON
  };
  for (const Case& c : {Case{Awg2ApiClient::kMaxResponseBytes, "invalid_server_response"},
                        Case{Awg2ApiClient::kMaxResponseBytes + 1, "response_too_large"}}) {
    std::ofstream(service_ + "/control.json") << Json{{"/api/awg2/manifest", Json{{"size", c.size}}}}.dump();
    auto manifest = await(client.manifest(fixtures::deviceToken()));
    ASSERT_FALSE(manifest);
    EXPECT_EQ(failureCode(manifest.error()), c.code) << c.size;
  }
}

TEST_F(AppServiceTest, OfferedInstallerIsDownloadedAndVerified) {
  const std::string installer(200'000, 'i');
  fs::create_directories(service_ + "/downloads");
  std::ofstream(service_ + "/downloads/ostrevane-61.deb", std::ios::binary) << installer;
  const std::string digest =
      QCryptographicHash::hash(QByteArray::fromStdString(installer), QCryptographicHash::Sha256).toHex().toStdString();
  std::ofstream(service_ + "/update.json")
      << Json{{"versionCode", 61},
              {"versionName", "1.1.53"},
              {"apkUrl", "https://" + std::string(build::kServiceHost) + "/downloads/ostrevane-61.deb"},
              {"sizeBytes", installer.size()},
              {"sha256", digest}}
             .dump();
  AppUpdateService service(*channels_, AppClock::System(), AppUpdateServiceSettings{.testRun = false});
  auto offer = await(service.checkForUpdate());
  ASSERT_TRUE(offer && *offer);
  EXPECT_EQ((*offer)->versionCode, 61);
  double last = 0;
  auto path = await(service.downloadUpdate(**offer, [&](double p) { last = p; }));
  ASSERT_TRUE(path);
  EXPECT_TRUE(path->ends_with("/ostrevane-61.deb"));
  EXPECT_EQ(fs::file_size(*path), installer.size());
  EXPECT_DOUBLE_EQ(last, 1.0);
  EXPECT_TRUE(await(service.verifyDownloadedUpdate(**offer, *path)));
}

}  // namespace
}  // namespace ostrevane::app
