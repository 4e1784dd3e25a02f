/*
 * Exercises the ostrevane/update handlers on a ServiceTest fixture with a fake HTTP layer and an
 * installer opener that records its calls. Each test starts with the updates folder created
 * through updateCacheDir and a version-61 installer written into it. The Manifest helper describes
 * exactly that file, so a case changes one key to reach one check. Calls are compared by their
 * refusal text, with "answered" for a call that succeeded.
 */
#include "site-routing/cmd/ostrevane-native/update.h"

#include <filesystem>
#include <fstream>

#include "platform/crypto/crypto.h"
#include "site-routing/cmd/ostrevane-native/services_testing.h"

namespace ostrevane::native {
namespace {

namespace fs = std::filesystem;
using testing::ServiceTest;

const std::string kBytes = "the installer of version 61";

class UpdateTest : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    // Records every path handed to the opener and fails when opener_works_ is cleared, so tests
    // can check whether the opener was called and with which path.
    deps_.openInstaller = [this](const std::string& path) -> Status {
      opened_.push_back(path);
      if (!opener_works_) return Fail("desktop opener failed");
      return Ok();
    };
    RegisterUpdateHandlers(broker_, deps_);
    auto folder = Call("ostrevane/update", "updateCacheDir");
    ASSERT_TRUE(folder.has_value());
    updates_ = folder->get<std::string>();
    // Its name carries the version code 61 that Manifest() advertises.
    installer_ = updates_ + "/ostrevane-61.deb";
    std::ofstream(installer_) << kBytes;
  }
  static Json Manifest(Json changes = Json::object()) {
    // The size and digest are computed from kBytes, so the default manifest matches the installer
    // file exactly; `changes` overwrite single keys through update.
    Json manifest{{"versionCode", 61}, {"sizeBytes", kBytes.size()}, {"sha256", platform::crypto::Sha256Hex(kBytes)},
                  {"url", "https://api.ostrevane.example/downloads/ostrevane-61.deb"}};
    manifest.update(changes);
    return manifest;
  }
  std::string Install(const std::string& path) { return Refusal("ostrevane/update", "installUpdate", {{"path", path}}); }

  std::string updates_;
  std::string installer_;
  std::vector<std::string> opened_;
  bool opener_works_ = true;
};

TEST_F(UpdateTest, SmallMethods) {
  // The running build's version code, 60, is below kLowestInstallableCode, which is 61.
  EXPECT_EQ(*Call("ostrevane/update", "currentVersion"), (Json{{"versionName", "1.1.52"}, {"versionCode", 60}}));
  // In this fixture the store's folder is dir_/Ostrevane, so the updates folder lives below it.
  EXPECT_EQ(updates_, dir_.string() + "/Ostrevane/updates");
  EXPECT_TRUE(fs::is_directory(updates_));
  EXPECT_EQ(*Call("ostrevane/update", "sha256File", {{"path", installer_}}), platform::crypto::Sha256Hex(kBytes));

  EXPECT_EQ(*Call("ostrevane/update", "readUpdatePreferences"), "");
  // 131,072 bytes is exactly kMaxUpdatePreferencesBytes and is accepted; one byte more is refused.
  EXPECT_EQ(Refusal("ostrevane/update", "writeUpdatePreferences", std::string(131072, 'p')), "answered");
  EXPECT_EQ(State().updatePreferences.size(), 131072u);
  EXPECT_EQ(Refusal("ostrevane/update", "writeUpdatePreferences", std::string(131073, 'p')),
            "invalid_request: Слишком большие настройки обновления");
  // A number is not a text, so argString refuses it.
  EXPECT_EQ(Refusal("ostrevane/update", "writeUpdatePreferences", 5), "invalid_request: Недопустимый текст запроса");
  // An empty text is accepted and clears the stored preferences, as the final read shows.
  EXPECT_EQ(Refusal("ostrevane/update", "writeUpdatePreferences", ""), "answered");
  // Calling the dispatcher directly with no argument gives the same refusal as a non-text
  // argument.
  auto absent = broker_.dispatcher.handle(broker_.ctx, "ostrevane/update", "writeUpdatePreferences", nullptr, false);
  ASSERT_FALSE(absent.has_value());
  EXPECT_EQ(absent.error().FindPublic()->message, "Недопустимый текст запроса");
  EXPECT_EQ(*Call("ostrevane/update", "readUpdatePreferences"), "");
}

TEST_F(UpdateTest, InstallerPaths) {
  // These files hold the right bytes but sit in a subfolder, outside the updates folder or under
  // the wrong prefix, so only the path rules can refuse them.
  fs::create_directories(updates_ + "/sub");
  std::ofstream(updates_ + "/sub/ostrevane-61.deb") << kBytes;
  std::ofstream(updates_ + "/other-61.deb") << kBytes;
  std::ofstream(dir_ / "ostrevane-61.deb") << kBytes;
  // The link's own name passes the name checks, so only the real-path comparison refuses it, with
  // its own message.
  fs::create_symlink(installer_, updates_ + "/ostrevane-link.deb");
  // A missing ostrevane-62 passes every path rule and fails only when opened. "/./" is cleaned
  // away, so the last path is the installer itself.
  const std::pair<std::string, const char*> cases[] = {
      {updates_ + "/sub/ostrevane-61.deb", "update_file_invalid: Неверный файл обновления"},
      {(dir_ / "ostrevane-61.deb").string(), "update_file_invalid: Неверный файл обновления"},
      {updates_ + "/../ostrevane-61.deb", "update_file_invalid: Неверный файл обновления"},
      {updates_ + "/other-61.deb", "update_file_invalid: Неверный файл обновления"},
      {updates_ + "/ostrevane-61.exe", "update_file_invalid: Неверный файл обновления"},
      {updates_, "update_file_invalid: Неверный файл обновления"},
      {"", "update_file_invalid: Неверный файл обновления"},
      {updates_ + "/ostrevane-link.deb", "update_file_invalid: Неверный путь обновления"},
      {updates_ + "/ostrevane-62.deb", "update_file_missing: Файл обновления не найден"},
      {updates_ + "/./ostrevane-61.deb", "answered"},
  };
  for (const auto& [path, expected] : cases) {
    EXPECT_EQ(Refusal("ostrevane/update", "sha256File", {{"path", path}}), expected) << path;
  }
  // The prefix and suffix are compared ignoring ASCII case, so an upper-case name is hashed too.
  std::ofstream(updates_ + "/OSTREVANE-61.DEB") << kBytes;
  EXPECT_EQ(Refusal("ostrevane/update", "sha256File", {{"path", updates_ + "/OSTREVANE-61.DEB"}}), "answered");
}

TEST_F(UpdateTest, InstallerVerifiedAgainstTheManifestAndOpened) {
  http_.Always(200, Manifest().dump());
  EXPECT_EQ(Install(installer_), "answered");
  // The opener is called once, with the checked path.
  ASSERT_EQ(opened_, std::vector<std::string>{installer_});
  ASSERT_FALSE(http_.Requests().empty());
  // The manifest is fetched from the build's service host and manifest path, with no extra headers
  // and the 20-second timeout.
  EXPECT_EQ(http_.Requests()[0].url, "https://api.ostrevane.example/update/linux.json");
  EXPECT_TRUE(http_.Requests()[0].headers.empty());
  EXPECT_EQ(http_.made[0].timeout, std::chrono::seconds(20));

  // An empty url falls back to apkUrl, whose "/Downloads/" and file name differ in letter case and
  // still pass.
  http_.Always(200, Manifest({{"url", ""}, {"apkUrl", "https://api.ostrevane.example/Downloads/OSTREVANE-61.DEB"}}).dump());
  EXPECT_EQ(Install(installer_), "answered");
  std::string upper = platform::crypto::Sha256Hex(kBytes);
  for (char& c : upper) c = static_cast<char>(std::toupper(c));
  // An upper-case digest is valid and is lowered before it is compared with the file's lower-case
  // hash.
  http_.Always(200, Manifest({{"sha256", upper}}).dump());
  EXPECT_EQ(Install(installer_), "answered");
  opener_works_ = false;
  http_.Always(200, Manifest().dump());
  // Every check passes, so the refusal comes only from the opener's failure.
  EXPECT_EQ(Install(installer_), "installer_cancelled: Установка отменена или недоступна");
}

TEST_F(UpdateTest, VerificationTable) {
  // ostrevane-62 has the same size as kBytes with its first byte changed; ostrevane-63 is one byte
  // short.
  std::string changed = kBytes;
  changed[0] = 'T';
  std::ofstream(updates_ + "/ostrevane-62.deb") << changed;
  std::ofstream(updates_ + "/ostrevane-63.deb") << kBytes.substr(1);
  const std::string digest = platform::crypto::Sha256Hex(kBytes);
  struct Case {
    const char* name;
    Result<platform::http::Response> reply;
    std::string path;
    const char* expected;
  };
  auto ok = [](const Json& manifest) { return Result<platform::http::Response>(platform::http::Response{.status = 200, .body = manifest.dump()}); };
  const std::string p61 = installer_;
  // Cases follow the order of InstallUpdate's checks: first how the reply failed, then the
  // manifest's types and values, then the file's name, opening, size and digest. Each case uses
  // p61 unless it needs another file.
  const Case cases[] = {
      {"unreachable", Fail("request failed"), p61, "update_manifest_unavailable: Не удалось проверить обновление на сервере"},
      {"status 201", platform::http::Response{.status = 201, .body = Manifest().dump()}, p61,
       "update_manifest_invalid: Неверный ответ сервера обновлений"},
      {"over 65,536 bytes", Fail(Error("response body too large", ErrorKind::kTooLarge)), p61,
       "update_manifest_invalid: Неверный ответ сервера обновлений"},
      {"body unreadable", Fail(Error("reset", ErrorKind::kReadFailed).Wrap("request failed")), p61,
       "update_manifest_invalid: Неверный ответ сервера обновлений"},
      {"request not built", Fail(Error("invalid url", ErrorKind::kInvalidArgument)), p61,
       "update_manifest_invalid: Не удалось проверить версию"},
      {"not JSON", platform::http::Response{.status = 200, .body = "<html>"}, p61,
       "update_manifest_invalid: Версия обновления не подтверждена"},
      {"version 60", ok(Manifest({{"versionCode", 60}})), p61, "update_manifest_invalid: Версия обновления не подтверждена"},
      {"version as text", ok(Manifest({{"versionCode", "61"}})), p61, "update_manifest_invalid: Версия обновления не подтверждена"},
      {"size 0", ok(Manifest({{"sizeBytes", 0}})), p61, "update_manifest_invalid: Версия обновления не подтверждена"},
      {"size over 300 MiB", ok(Manifest({{"sizeBytes", 314572801}})), p61, "update_manifest_invalid: Версия обновления не подтверждена"},
      {"digest as a number", ok(Manifest({{"sha256", 1}})), p61, "update_manifest_invalid: Версия обновления не подтверждена"},
      {"address as a list", ok(Manifest({{"url", Json::array({"https://api.ostrevane.example/downloads/ostrevane-61.deb"})}})),
       p61, "update_manifest_invalid: Версия обновления не подтверждена"},
      {"fallback address as an object", ok(Manifest({{"apkUrl", Json::object()}})), p61,
       "update_manifest_invalid: Версия обновления не подтверждена"},
      {"another host", ok(Manifest({{"url", "https://elsewhere.example/downloads/ostrevane-61.deb"}})), p61,
       "update_manifest_invalid: Недопустимый файл обновления"},
      {"host in other letters", ok(Manifest({{"url", "https://API.ostrevane.example/downloads/ostrevane-61.deb"}})), p61,
       "update_manifest_invalid: Недопустимый файл обновления"},
      {"plain http", ok(Manifest({{"url", "http://api.ostrevane.example/downloads/ostrevane-61.deb"}})), p61,
       "update_manifest_invalid: Недопустимый файл обновления"},
      {"a port", ok(Manifest({{"url", "https://api.ostrevane.example:443/downloads/ostrevane-61.deb"}})), p61,
       "update_manifest_invalid: Недопустимый файл обновления"},
      {"a query", ok(Manifest({{"url", "https://api.ostrevane.example/downloads/ostrevane-61.deb?x"}})), p61,
       "update_manifest_invalid: Недопустимый файл обновления"},
      {"outside downloads", ok(Manifest({{"url", "https://api.ostrevane.example/files/ostrevane-61.deb"}})), p61,
       "update_manifest_invalid: Недопустимый файл обновления"},
      {"another platform's installer", ok(Manifest({{"url", "https://api.ostrevane.example/downloads/ostrevane-61.exe"}})),
       p61, "update_manifest_invalid: Недопустимый файл обновления"},
      {"digest of 63 digits", ok(Manifest({{"sha256", digest.substr(1)}})), p61,
       "update_manifest_invalid: Недопустимый файл обновления"},
      {"file for another version", ok(Manifest({{"versionCode", 62}})), p61,
       "update_file_invalid: Файл не соответствует версии обновления"},
      {"one byte short", ok(Manifest({{"versionCode", 63}})), updates_ + "/ostrevane-63.deb",
       "update_file_invalid: Размер файла обновления не совпал"},
      {"one byte changed", ok(Manifest({{"versionCode", 62}})), updates_ + "/ostrevane-62.deb",
       "update_file_invalid: Проверка целостности обновления не пройдена"},
      {"missing file", ok(Manifest({{"versionCode", 64}})), updates_ + "/ostrevane-64.deb",
       "update_file_invalid: Не удалось открыть файл обновления"},
  };
  for (const Case& c : cases) {
    http_.Always(c.reply);
    EXPECT_EQ(Install(c.path), c.expected) << c.name;
  }
  // No case got past verification, so the opener was never called.
  EXPECT_TRUE(opened_.empty());
}

}  // namespace
}  // namespace ostrevane::native
