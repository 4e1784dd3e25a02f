// The installer download and the manifest over a real TLS connection: a loopback server with a
// certificate authority made for the test run.

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "app/http/testing/loopback_tls_server.h"
#include "app/main/update/update_service.h"
#include "app/native_platform/testing/fake_native_channels.h"
#include "platform/http/test_servers.h"
#include "platform/toolkit/testing.h"

namespace ostrevane::app {
namespace {

using namespace std::chrono_literals;

using testing::Answer;
using testing::http;
using testing::LoopbackTlsServer;

// Each test gets fresh temporary folders for the certificates and for downloads, a loopback TLS
// server using those certificates, scripted native channels, and a clock that moves only when told
// to.
class UpdateDownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    toolkit::testing::EnsureApp();
    ASSERT_TRUE(certs.isValid() && updates.isValid());
    // The certificates are made for the host name "updates.test" inside the certificate folder.
    // The server created next serves with them.
    ASSERT_TRUE(ostrevane::testing::MakeTestCertificates(certs.path().toStdString(), "updates.test"));
    server.emplace(certs.path());
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    // Only the test authority is added to the default trust. Dropping settings.tls, as the last
    // test does, makes the handshake fail.
    tls.addCaCertificates(certs.path() + "/ca.pem");
    settings.tls = tls;
    settings.manifestUrl = server->url("/update/linux.json").toStdString();
    // With testRun set, canCheckOnThisPlatform would report false.
    settings.testRun = false;
    // Points every download at the per-test updates folder, so the expected path and size can be
    // checked there.
    channels.Reply("ostrevane/update", "updateCacheDir", ChannelReply::Success(updates.path().toStdString()));
    // Hashes the real file from disk and answers in lowercase hex, which lets the first test give
    // the manifest digest in uppercase and still match.
    channels.On("ostrevane/update", "sha256File", [](const Json& args) {
      QFile file(QString::fromStdString(args["path"].get<std::string>()));
      file.open(QIODevice::ReadOnly);
      const QByteArray digest = QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex();
      return Task<ChannelReply>::Ready(ChannelReply::Success(digest.toStdString()));
    });
    // The running build is 60. Manifests offering 61 are newer, while one offering 60 must give no
    // offer.
    channels.Reply("ostrevane/update", "currentVersion", ChannelReply::Success(Json{{"versionName", "1.1.52"}, {"versionCode", 60}}));
  }

  // Runs the real event loop (network) until the task is done or 20 s of real time passed.
  template <typename T>
  bool waitFor(const Task<T>& task, std::function<bool()> until = nullptr) {
    // Bounded in real time, because network events need the real event loop even though the timers
    // use the fake clock.
    QElapsedTimer elapsed;
    elapsed.start();
    // The optional predicate lets a test stop waiting before the task ends, as the stall test does
    // once progress appears.
    while (!(until ? until() : task.done()) && elapsed.elapsed() < 20'000) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    // Reports the final state rather than the timeout, so the caller's ASSERT decides what failed.
    return until ? until() : task.done();
  }

  // Version 61 beats the fake host's 60. Size and digest are left absent unless a case needs them.
  AppUpdateInfo offer(const QString& path, std::optional<std::int64_t> size = std::nullopt,
                      std::optional<std::string> sha = std::nullopt) {
    AppUpdateInfo info;
    info.versionName = "1.1.53";
    info.versionCode = 61;
    info.apkUrl = server->url(path).toStdString();
    info.sizeBytes = size;
    info.sha256 = std::move(sha);
    return info;
  }

  // Collapses a result into one comparable string: "ok", the user text, or "other" for any channel
  // failure.
  std::string failureText(const UpdateResult<std::string>& result) {
    if (result) return "ok";
    if (const auto* e = std::get_if<AppUpdateException>(&result.error())) return e->message;
    return "other";
  }

  QTemporaryDir certs, updates;
  std::optional<LoopbackTlsServer> server;
  AppUpdateServiceSettings settings;
  FakeNativeChannels channels;
  FakeAppClock clock;
};

TEST_F(UpdateDownloadTest, DownloadsIntoTheUpdatesFolderAndChecksTheDigest) {
  // 300000 bytes, large enough that progress is reported along the way as well as at the end.
  const QByteArray body(300'000, 'x');
  server->answers["/downloads/ok.deb"] = http(200, body);
  // Uppercase on purpose, to exercise the case-insensitive digest comparison.
  const std::string digest = QCryptographicHash::hash(body, QCryptographicHash::Sha256).toHex().toUpper().toStdString();
  AppUpdateService service(channels, clock, settings);
  std::vector<double> progress;
  auto result = service.downloadUpdate(offer("/downloads/ok.deb", std::nullopt, digest), [&](double p) { progress.push_back(p); });
  ASSERT_TRUE(waitFor(result));
  ASSERT_TRUE(result.result()) << failureText(result.result());
  // Confirms the file name comes from versionCode 61, and the size below confirms the whole body
  // was written.
  EXPECT_EQ(*result.result(), (updates.path() + "/ostrevane-61.deb").toStdString());
  EXPECT_EQ(QFileInfo(updates.path() + "/ostrevane-61.deb").size(), body.size());
  ASSERT_FALSE(progress.empty());
  EXPECT_DOUBLE_EQ(progress.back(), 1.0);
}

TEST_F(UpdateDownloadTest, FailuresBecomeUpdateErrors) {
  server->answers["/downloads/ok.deb"] = http(200, "installer");
  server->answers["/downloads/empty.deb"] = http(200, "");
  // Differs from announced.deb only in http's third argument. Together with sizeBytes 1000, the
  // two cases reach the 2000-byte size limit in two ways with the same user text.
  server->answers["/downloads/long.deb"] = http(200, QByteArray(2000, 'y'), false);
  server->answers["/downloads/announced.deb"] = http(200, QByteArray(2000, 'y'));
  // A redirect from https to plain http must end as a channel failure ("other"), not as a download
  // from the http address.
  server->answers["/downloads/to-http.deb"] = {"HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:9/x.deb\r\nContent-Length: 0\r\n\r\n", "", false};
  struct Case {
    AppUpdateInfo info;
    std::string text;
  };
  const std::vector<Case> cases = {
      {offer("/downloads/missing.deb"), "Сервер вернул 404"},
      {offer("/downloads/empty.deb"), "Установщик скачался пустым файлом"},
      {offer("/downloads/ok.deb", std::nullopt, std::string(64, '0')), "Контрольная сумма установщика не совпала"},
      {offer("/downloads/long.deb", 1000), "Установщик больше ожидаемого размера"},
      {offer("/downloads/announced.deb", 1000), "Установщик больше ожидаемого размера"},
      {offer("/downloads/to-http.deb"), "other"},
  };
  AppUpdateService service(channels, clock, settings);
  for (const Case& c : cases) {
    auto result = service.downloadUpdate(c.info, [](double) {});
    ASSERT_TRUE(waitFor(result)) << c.info.apkUrl;
    EXPECT_EQ(failureText(result.result()), c.text) << c.info.apkUrl;
  }
}

TEST_F(UpdateDownloadTest, PlainHttpIsRefusedBeforeAnythingIsSent) {
  AppUpdateService service(channels, clock, settings);
  AppUpdateInfo info = offer("/downloads/ok.deb");
  // Both a plain http address and a file address are refused by the scheme check with the same
  // user text.
  for (std::string url : {std::string("http://127.0.0.1:9/ostrevane.deb"), std::string("file:///etc/passwd")}) {
    info.apkUrl = url;
    auto result = service.downloadUpdate(info, [](double) {});
    ASSERT_TRUE(waitFor(result));
    EXPECT_EQ(failureText(result.result()), "Установщик можно скачать только по защищённой ссылке https");
  }
  // Shows the refusal happens before the host is asked for a folder.
  EXPECT_TRUE(channels.CallsOf("ostrevane/update", "updateCacheDir").empty());
}

TEST_F(UpdateDownloadTest, AStalledTransferEndsAfterThirtySecondsWithoutProgress) {
  // Announces 1000 bytes but sends 10 and then holds the connection open, so the stall timer is
  // the only thing that can end the transfer.
  Answer stalled = http(200, QByteArray(10, 'z'));
  stalled.head.replace("Content-Length: 10", "Content-Length: 1000");
  stalled.stall = true;
  server->answers["/downloads/stall.deb"] = stalled;
  AppUpdateService service(channels, clock, settings);
  double seen = 0;
  auto result = service.downloadUpdate(offer("/downloads/stall.deb"), [&](double p) { seen = p; });
  // Waits for the first piece so that the stall timer, re-armed on that piece, starts before the
  // clock is moved.
  ASSERT_TRUE(waitFor(result, [&] { return seen > 0; }));
  // 10 received of 1000 announced gives 0.01.
  EXPECT_DOUBLE_EQ(seen, 0.01);
  // One second short of the stall limit the transfer must still be running; the next second
  // crosses it.
  clock.Advance(29s);
  EXPECT_FALSE(result.done());
  clock.Advance(1s);
  ASSERT_TRUE(waitFor(result));
  EXPECT_EQ(failureText(result.result()), "Загрузка установщика остановилась. Повторите попытку");
}

TEST_F(UpdateDownloadTest, ManifestIsReadOverTls) {
  // versionCode 61 against the fake host's 60 must produce an offer.
  server->answers["/update/linux.json"] =
      http(200, R"({"versionCode":61,"versionName":"1.1.53","apkUrl":"https://x/ostrevane.deb","sizeBytes":5242880})");
  AppUpdateService service(channels, clock, settings);
  auto offer = service.checkForUpdate();
  ASSERT_TRUE(waitFor(offer));
  ASSERT_TRUE(offer.result() && *offer.result());
  EXPECT_EQ((*offer.result())->versionCode, 61);

  // A non-2xx answer gets a user text with its code, unparsable text gets one message, and valid
  // JSON that is not an object gets another.
  const std::pair<Answer, std::string> failures[] = {
      {http(503, ""), "Сервер обновлений вернул 503"},
      {http(200, "{not json"), "Манифест обновления не читается"},
      {http(200, "[1]"), "Манифест обновления поврежден"},
  };
  for (const auto& [answer, text] : failures) {
    server->answers["/update/linux.json"] = answer;
    auto failed = service.checkForUpdate();
    ASSERT_TRUE(waitFor(failed));
    ASSERT_FALSE(failed.result());
    EXPECT_EQ(std::get<AppUpdateException>(failed.result().error()).message, text);
  }
  // An equal versionCode is not an update, so the result is an empty offer rather than a failure.
  server->answers["/update/linux.json"] = http(200, R"({"versionCode":60,"versionName":"1.1.52","apkUrl":"u"})");
  auto same = service.checkForUpdate();
  ASSERT_TRUE(waitFor(same));
  ASSERT_TRUE(same.result());
  EXPECT_FALSE(*same.result());
}

TEST_F(UpdateDownloadTest, AnUntrustedCertificateFailsTheCheck) {
  // Without the added authority the server's certificate is not trusted. readManifest turns that
  // failed transfer into a channel failure, not a user text.
  settings.tls.reset();
  server->answers["/update/linux.json"] = http(200, R"({"versionCode":61,"versionName":"v","apkUrl":"u"})");
  AppUpdateService service(channels, clock, settings);
  auto offer = service.checkForUpdate();
  ASSERT_TRUE(waitFor(offer));
  ASSERT_FALSE(offer.result());
  EXPECT_TRUE(std::holds_alternative<UpdateChannelFailure>(offer.result().error()));
}

}  // namespace
}  // namespace ostrevane::app
