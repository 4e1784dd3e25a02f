/*
 * Serves the ostrevane/update methods of the broker's dispatcher: the build's version, creating
 * the updates folder, hashing a file in it, storing a preferences text, and installing an
 * installer. Every path argument first goes through updatePath, which confines it to link-free
 * files directly in the updates folder that carry the installer prefix and suffix. Installing then
 * fetches the manifest afresh and requires the file name to carry the manifest's version code. Its
 * size and SHA-256 are checked against the manifest on one open descriptor before the path is
 * handed to deps.openInstaller.
 */
#include "site-routing/cmd/ostrevane-native/update.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "ostrevane/build_settings.h"
#include "platform/base/unique_fd.h"
#include "platform/crypto/crypto.h"
#include "platform/fs/fs.h"
#include "site-routing/cmd/ostrevane-native/dispatch_args.h"
#include "site-routing/cmd/ostrevane-native/service_url.h"
#include "site-routing/cmd/ostrevane-native/update_manifest.h"

namespace ostrevane::native {

namespace {

using nlohmann::json;

constexpr const char* kUpdate = "ostrevane/update";
constexpr auto kManifestTimeout = std::chrono::seconds(20);
constexpr std::string_view kInstallerPrefix = "ostrevane-";

// The folder lies under the user store's folder; updateCacheDir creates it, and the other methods
// only read from it.
std::string UpdatesDir(Broker& broker) { return broker.store->dir() + "/updates"; }

// The file's real path, or for a file that does not exist (yet) its folder's real path joined
// with its name: a missing installer is reported as missing when it is opened.
Result<std::string> RealPath(const std::string& path) {
  auto resolved = platform::fs::Resolve(path);
  if (resolved || resolved.error().errnum() != ENOENT) return resolved;
  // updatePath passes an absolute cleaned path, so a slash is present; for "/a/b/x" the folder
  // "/a/b" is resolved and "/x" is appended to it.
  auto slash = path.rfind('/');
  auto folder = platform::fs::Resolve(path.substr(0, slash));
  if (!folder) return folder;
  return *folder + path.substr(slash);
}

// SHA-256 of at most `limit` bytes read from the descriptor.
Result<std::string> HashFile(int fd, std::uint64_t limit) {
  platform::crypto::Sha256Hasher hasher;
  std::vector<std::uint8_t> buffer(1 << 16);
  std::uint64_t total = 0;
  // Reading stops at end of file or at `limit`, whichever comes first, so a shorter file is hashed
  // whole. Callers pass one more than the size they accept, so any extra byte changes the digest.
  while (total < limit) {
    ssize_t n = ::read(fd, buffer.data(), std::min<std::uint64_t>(buffer.size(), limit - total));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return FailErrno("read installer");
    if (n == 0) break;
    hasher.Update(std::span(buffer.data(), static_cast<std::size_t>(n)));
    total += static_cast<std::uint64_t>(n);
  }
  return platform::crypto::HexLower(hasher.Finish());
}

Result<Manifest> FetchManifest(const ContextPtr& ctx, const ServiceDependencies& deps) {
  auto client = deps.httpClients(kManifestTimeout, kMaxManifestBytes);
  // No client, or a null one, from the dependency factory is reported as no network to check with.
  if (!client || !*client) return Refuse("network_unavailable", "Нет физической сети для проверки обновления");
  platform::http::Request request{.method = "GET",
                                  .url = "https://" + std::string(build::kServiceHost) + std::string(build::kManifestPath)};
  auto reply = (*client)->Do(ctx, request);
  // The checks run in this order: a request that could not be built, then a reply too large or
  // unreadable (also when wrapped, as the tests show), then any other failure, which is reported
  // as the server being unavailable.
  if (!reply && reply.error().Is(ErrorKind::kInvalidArgument)) {
    return Refuse("update_manifest_invalid", "Не удалось проверить версию");
  }
  if (!reply && (reply.error().Is(ErrorKind::kTooLarge) || reply.error().Is(ErrorKind::kReadFailed))) {
    return Refuse("update_manifest_invalid", "Неверный ответ сервера обновлений");
  }
  if (!reply) return Refuse("update_manifest_unavailable", "Не удалось проверить обновление на сервере");
  // Only status 200 is accepted; a 201 with a valid body is refused too.
  if (reply->status != 200) return Refuse("update_manifest_invalid", "Неверный ответ сервера обновлений");
  return ReadManifest(reply->body);
}

Status InstallUpdate(const ContextPtr& ctx, Broker& broker, const ServiceDependencies& deps, const std::string& raw_path) {
  // The path is checked before any network request, so a bad path never reaches the server.
  auto path = updatePath(UpdatesDir(broker), raw_path);
  if (!path) return std::unexpected(path.error());
  auto manifest = FetchManifest(ctx, deps);
  if (!manifest) return std::unexpected(manifest.error());
  // For version code 61 the only accepted file name is "ostrevane-61" followed by the installer
  // suffix, compared ignoring ASCII case.
  std::string expected_name = std::string(kInstallerPrefix) + std::to_string(manifest->versionCode) +
                              std::string(build::kInstallerSuffix);
  if (LowerAscii(path->substr(path->rfind('/') + 1)) != LowerAscii(expected_name)) {
    return Refuse("update_file_invalid", "Файл не соответствует версии обновления");
  }
  // The descriptor stays open through the check and the launch.
  UniqueFd file(::open(path->c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!file) return Refuse("update_file_invalid", "Не удалось открыть файл обновления");
  struct stat info {};
  // The size is measured on the opened descriptor and must equal the manifest's exactly, and the
  // file must be a regular file.
  if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
      static_cast<std::uint64_t>(info.st_size) != manifest->sizeBytes) {
    return Refuse("update_file_invalid", "Размер файла обновления не совпал");
  }
  // Hashing one byte past the expected size makes a file that grew after fstat give a different
  // digest. Both digests are lower-case hex.
  auto digest = HashFile(file.get(), manifest->sizeBytes + 1);
  if (!digest || *digest != manifest->sha256) {
    return Refuse("update_file_invalid", "Проверка целостности обновления не пройдена");
  }
  // The opener receives the path, not the descriptor, and any failure it reports becomes
  // installer_cancelled.
  if (!deps.openInstaller(*path)) return Refuse("installer_cancelled", "Установка отменена или недоступна");
  return Ok();
}

Result<json> Sha256File(Broker& broker, const std::string& raw_path) {
  auto path = updatePath(UpdatesDir(broker), raw_path);
  if (!path) return std::unexpected(path.error());
  UniqueFd file(::open(path->c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  // Unlike InstallUpdate, a file that cannot be opened is reported here as missing.
  if (!file) return Refuse("update_file_missing", "Файл обновления не найден");
  struct stat info {};
  if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return Refuse("update_file_invalid", "Не удалось проверить файл обновления");
  }
  // A longer file is hashed over one byte more than any installer may have, so it never matches.
  auto digest = HashFile(file.get(), kMaxInstallerBytes + 1);
  if (!digest) return Refuse("update_file_invalid", "Не удалось проверить файл обновления");
  return json(*digest);
}

Result<json> WritePreferences(Broker& broker, const json& raw) {
  auto text = argString(raw);
  if (!text) return std::unexpected(text.error());
  // The limit is inclusive: 131,072 bytes are stored and 131,073 are refused.
  if (text->size() > kMaxUpdatePreferencesBytes) {
    return Refuse("invalid_request", "Слишком большие настройки обновления");
  }
  auto changed = broker.store->Change([&](UserState& state) {
    state.updatePreferences = std::move(*text);  // an empty text removes the stored preferences
    return Ok();
  });
  if (!changed) return std::unexpected(StorageFailed());
  return json(nullptr);
}

}  // namespace

Result<std::string> updatePath(const std::string& updates_dir, const std::string& path) {
  std::error_code error;
  // An empty path is taken as the working folder, which then fails the name check below.
  std::filesystem::path absolute = std::filesystem::absolute(path.empty() ? "." : path, error);
  if (error) return Refuse("update_file_invalid", "Неверный файл обновления");
  std::string clean = platform::fs::Clean(absolute.string());
  // The trailing slash makes the prefix match whole folder names, so a sibling such as
  // "updates2/…" does not count as inside.
  std::string folder = platform::fs::Clean(updates_dir) + "/";
  // A path outside the folder yields an empty name, which is refused below. Clean removes "/./"
  // and "/../" first, so "updates/../x" lands outside.
  std::string name = clean.starts_with(folder) ? clean.substr(folder.size()) : std::string();
  std::string lower = LowerAscii(name);
  if (name.empty() || name.find('/') != std::string::npos || name.starts_with("..") ||
      !lower.starts_with(kInstallerPrefix) || !EndsWithIgnoringCase(lower, build::kInstallerSuffix)) {
    return Refuse("update_file_invalid", "Неверный файл обновления");
  }
  auto real = RealPath(clean);
  // A link anywhere on the path, in the file or in its folders, makes the real path differ from
  // the cleaned one. A missing file still passes here and is caught when opened.
  if (!real || *real != clean) return Refuse("update_file_invalid", "Неверный путь обновления");
  return clean;
}

void RegisterUpdateHandlers(Broker& broker, const ServiceDependencies& deps) {
  // The handlers keep a pointer to the broker that owns the dispatcher they are registered in.
  Broker* b = &broker;
  Dispatcher& table = broker.dispatcher;
  table.Register(kUpdate, "currentVersion", [](const ContextPtr&, const json&) -> Result<json> {
    return json{{"versionName", build::kVersionName}, {"versionCode", build::kVersionCode}};
  });
  // Creates the folder with mode 0700 on every call and returns its path.
  table.Register(kUpdate, "updateCacheDir", [b](const ContextPtr&, const json&) -> Result<json> {
    std::string dir = UpdatesDir(*b);
    if (!platform::fs::MakeDirs(dir, 0700)) return std::unexpected(StorageFailed());
    return json(dir);
  });
  table.Register(kUpdate, "sha256File", [b](const ContextPtr&, const json& args) {
    return Sha256File(*b, stringField(args, "path"));
  });
  table.Register(kUpdate, "readUpdatePreferences", [b](const ContextPtr&, const json&) -> Result<json> {
    auto text = b->store->Read([](const UserState& state) { return state.updatePreferences; });
    if (!text) return std::unexpected(StorageFailed());
    return json(*text);
  });
  // This method's argument is the preferences text itself, not an object with fields.
  table.RegisterText(kUpdate, "writeUpdatePreferences", [b](const ContextPtr&, const json& args) { return WritePreferences(*b, args); });
  // deps is captured by value, so this handler holds its own copy of the dependencies.
  table.Register(kUpdate, "installUpdate", [b, deps](const ContextPtr& ctx, const json& args) -> Result<json> {
    auto installed = InstallUpdate(ctx, *b, deps, stringField(args, "path"));
    if (!installed) return std::unexpected(installed.error());
    return json(nullptr);
  });
}

}  // namespace ostrevane::native
