/*
 * Carries the update service's calls to the native host's update channel and its manifest request
 * over HTTPS. Each answer becomes an UpdateResult whose failure is either a Russian user text or a
 * channel failure with an internal code. checkForUpdate chains the steps: the running version is
 * asked first, the manifest is fetched only after that succeeds, and offerNewer compares the two.
 * Preference reads and writes and the digest check run under fixed deadlines through WithDeadline;
 * the version and install calls wait for the host without one.
 */
#include "app/main/update/update_service.h"

#include <QDir>
#include <QFile>
#include <QUrl>

#include <memory>

#include "app/async/async.h"
#include "app/http/http_client.h"
#include "app/support/text.h"
#include "ostrevane/build_settings.h"

namespace ostrevane::app {

namespace {

// Bounds each preferences call, both read and write.
constexpr auto kPreferencesDeadline = std::chrono::seconds(5);
// Bounds the host's hashing of a downloaded installer in verifyDownloadedUpdate.
constexpr auto kDigestDeadline = std::chrono::seconds(30);
// 1 MiB (1048576 bytes); a larger manifest ends as tooLarge and then counts as unreachable.
constexpr std::int64_t kMaxManifestBytes = 1 << 20;

// An error reply with an empty code is reported as "missing_handler".
std::unexpected<UpdateFailure> channelFailure(const ChannelReply& reply) {
  return std::unexpected(UpdateFailure(UpdateChannelFailure{reply.code.empty() ? "missing_handler" : reply.code}));
}

std::string platformWord() { return std::string(build::kPlatformWord); }

// A missing name becomes "" and a missing or unreadable code becomes 1.
AppVersion versionFrom(const Json& answer) {
  AppVersion version;
  version.versionName = textForm(member(answer, "versionName")).value_or("");
  version.versionCode = lenientInteger(member(answer, "versionCode")).value_or(1);
  return version;
}

Task<UpdateResult<std::optional<AppUpdateInfo>>> offerNewer(Task<UpdateResult<AppVersion>> version,
                                                           Task<UpdateResult<Json>> manifest) {
  UpdateResult<AppVersion> current = co_await version;
  // A version failure returns before the manifest is awaited.
  if (!current) co_return std::unexpected(current.error());
  UpdateResult<Json> document = co_await manifest;
  if (!document) co_return std::unexpected(document.error());
  auto info = AppUpdateInfo::fromJson(*document);
  // Manifest field errors keep their user text but change from the manifest reader's error type
  // into UpdateFailure.
  if (!info) co_return userFailure(info.error().message);
  // Only a strictly greater code is an offer. An equal or lower one gives an empty optional, not a
  // failure.
  if (info->versionCode > current->versionCode) co_return std::optional(*info);
  co_return std::optional<AppUpdateInfo>();
}

Task<UpdateResult<Json>> readManifest(Task<HttpOutcome> fetch) {
  HttpOutcome outcome = co_await fetch;
  // Only a non-2xx answer gets a user text with the status code. Timeouts, TLS failures, oversize
  // bodies and other transport failures all become "manifest_unreachable".
  if (outcome.kind == HttpOutcome::Kind::status) {
    co_return userFailure("Сервер обновлений вернул " + std::to_string(outcome.statusCode));
  }
  if (outcome.kind != HttpOutcome::Kind::ok) {
    co_return std::unexpected(UpdateFailure(UpdateChannelFailure{"manifest_unreachable"}));
  }
  std::optional<Json> decoded = parseJsonText(std::string_view(outcome.body.constData(), outcome.body.size()));
  if (!decoded) co_return userFailure("Манифест обновления не читается");
  // Valid JSON that is not an object, such as "[1]", is refused separately from unparsable text.
  if (!decoded->is_object()) co_return userFailure("Манифест обновления поврежден");
  co_return *decoded;
}

bool sameDigest(const ChannelReply& reply, const std::string& expected) {
  // A failed reply or a non-string value never matches; hex case is ignored.
  return reply.ok() && reply.value.is_string() && asciiLower(reply.value.get<std::string>()) == asciiLower(expected);
}

}  // namespace

std::string AppUpdateServiceSettings::defaultManifestUrl() {
  return "https://" + std::string(build::kServiceHost) + std::string(build::kManifestPath);
}

AppUpdateService::AppUpdateService(NativeChannels& channels, AppClock& clock, AppUpdateServiceSettings settings)
    : channels_(channels), clock_(clock), settings_(std::move(settings)) {}

bool AppUpdateService::canCheckOnThisPlatform() const {
  // No checks in a test run, or when the manifest address is blank after trimming.
  return !settings_.testRun && !trimText(settings_.manifestUrl).empty();
}

Task<UpdateResult<AppVersion>> AppUpdateService::currentVersion() {
  Pending<UpdateResult<AppVersion>> result;
  channels_.Invoke(kUpdateChannel, "currentVersion", nullptr).Then([result](const ChannelReply& reply) {
    // A missing handler means the host cannot report a version. It gets a user text, while other
    // errors keep the host's code.
    if (reply.kind == ChannelReply::Kind::kMissingHandler) {
      result.Complete(userFailure("Проверка версии недоступна на устройстве"));
    } else if (!reply.ok()) {
      result.Complete(channelFailure(reply));
    } else if (!reply.value.is_object()) {
      result.Complete(userFailure(platformWord() + " не вернул версию приложения"));
    } else {
      result.Complete(versionFrom(reply.value));
    }
  });
  return result.task();
}

Task<UpdateResult<std::optional<AppUpdateInfo>>> AppUpdateService::checkForUpdate() {
  Task<UpdateResult<AppVersion>> version = currentVersion();
  HttpRequestOptions options{.url = QUrl(QString::fromStdString(settings_.manifestUrl)),
                         .tls = settings_.tls,
                         .connectTimeout = settings_.connectTimeout,
                         .headTimeout = settings_.manifestHeadTimeout,
                         .bodyTimeout = settings_.manifestBodyTimeout,
                         .maxBytes = kMaxManifestBytes};
  // The version is asked first; the manifest is read only once the native host has answered.
  Pending<UpdateResult<Json>> manifest;
  AppClock& clock = clock_;
  // Captures the clock itself rather than the service. On a version failure the manifest is still
  // completed with that error, so its task is never left pending.
  version.Then([manifest, options, &clock](const UpdateResult<AppVersion>& current) {
    if (!current) return manifest.Complete(std::unexpected(current.error())), void();
    // The manifest request starts only here, after the host has answered with a version.
    readManifest(httpRequest(options, clock)).Then([manifest](const UpdateResult<Json>& m) { manifest.Complete(m); });
  });
  return offerNewer(version, manifest.task());
}

// Never fails: a timeout, an error or a non-string answer all read as an empty string.
Task<std::string> AppUpdateService::readUpdatePreferences() {
  Pending<std::string> result;
  WithDeadline(channels_.Invoke(kUpdateChannel, "readUpdatePreferences", nullptr), kPreferencesDeadline, clock_)
      .Then([result](const std::optional<ChannelReply>& reply) {
        const bool text = reply && reply->ok() && reply->value.is_string();
        result.Complete(text ? reply->value.get<std::string>() : std::string());
      });
  return result.task();
}

Task<UpdateResult<Done>> AppUpdateService::writeUpdatePreferences(std::string text) {
  Pending<UpdateResult<Done>> result;
  WithDeadline(channels_.Invoke(kUpdateChannel, "writeUpdatePreferences", Json(std::move(text))), kPreferencesDeadline, clock_)
      .Then([result](const std::optional<ChannelReply>& reply) {
        // An empty optional means the 5-second deadline passed before the host answered.
        if (!reply) return result.Complete(std::unexpected(UpdateFailure(UpdateChannelFailure{"timeout"}))), void();
        if (!reply->ok()) return result.Complete(channelFailure(*reply)), void();
        result.Complete(Done{});
      });
  return result.task();
}

Task<bool> AppUpdateService::verifyDownloadedUpdate(AppUpdateInfo info, std::string path) {
  // A missing digest, or one that is not 64 hex digits, gives false without asking the host.
  if (!info.sha256 || !isSha256Hex(*info.sha256)) return Task<bool>::Ready(false);
  Pending<bool> result;
  WithDeadline(channels_.Invoke(kUpdateChannel, "sha256File", Json{{"path", std::move(path)}}), kDigestDeadline, clock_)
      .Then([result, expected = *info.sha256](const std::optional<ChannelReply>& reply) {
        // A timeout and a mismatch both give false.
        result.Complete(reply && sameDigest(*reply, expected));
      });
  return result.task();
}

Task<UpdateResult<UpdateInstallResult>> AppUpdateService::installUpdate(std::string path) {
  Pending<UpdateResult<UpdateInstallResult>> result;
  channels_.Invoke(kUpdateChannel, "installUpdate", Json{{"path", std::move(path)}}).Then([result](const ChannelReply& reply) {
    if (!reply.ok()) return result.Complete(channelFailure(reply)), void();
    const Json* status = member(reply.value, "status");
    // Only the exact status "permission_required" asks for permission. Any other ok answer,
    // including one with no status, counts as installing.
    const bool permission = status && status->is_string() && status->get<std::string>() == "permission_required";
    result.Complete(permission ? UpdateInstallResult::permissionRequired : UpdateInstallResult::installing);
  });
  return result.task();
}

}  // namespace ostrevane::app
