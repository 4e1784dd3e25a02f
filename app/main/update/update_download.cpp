// The installer download: into the native host's updates folder under the one name the native
// host launches, https only, with a limit on the time without progress and on the size, then the
// empty-file and digest checks.

#include <QDir>
#include <QFile>
#include <QUrl>

#include <memory>

#include "app/http/http_client.h"
#include "app/main/update/update_service.h"
#include "app/support/text.h"
#include "ostrevane/build_settings.h"

namespace ostrevane::app {

namespace {


// Wraps a short internal detail as a channel failure; unlike userFailure, its text is not meant to
// be shown to the user.
std::unexpected<UpdateFailure> otherFailure(std::string detail) {
  return std::unexpected(UpdateFailure(UpdateChannelFailure{std::move(detail)}));
}

// Every call here goes to the update channel, and each awaits the host's answer without a deadline
// of its own.
Task<ChannelReply> ask(NativeChannels& channels, std::string method, Json arguments) {
  return channels.Invoke(kUpdateChannel, std::move(method), std::move(arguments));
}

// Uses the host's folder only when the answer is ok, a string, and not blank after trimming; any
// other answer falls back to the system temp folder. For example, "  " gives QDir::tempPath(). The
// folder itself is returned untrimmed.
QString folderFrom(const ChannelReply& reply) {
  if (reply.ok() && reply.value.is_string() && !trimText(reply.value.get<std::string>()).empty()) {
    return QString::fromStdString(reply.value.get<std::string>());
  }
  return QDir::tempPath();
}

// Maps the transfer's outcome to no failure on ok, or to a failure. Status, stall and size
// outcomes get user texts; timeouts, sink refusals and other transport failures become channel
// failures with a short detail.
std::optional<std::unexpected<UpdateFailure>> transferFailure(const HttpOutcome& outcome) {
  using Kind = HttpOutcome::Kind;
  switch (outcome.kind) {
    case Kind::ok: return std::nullopt;
    case Kind::status: return userFailure("Сервер вернул " + std::to_string(outcome.statusCode));
    case Kind::stalled: return userFailure("Загрузка установщика остановилась. Повторите попытку");
    case Kind::tooLarge: return userFailure("Установщик больше ожидаемого размера");
    case Kind::timedOut: return otherFailure("timeout");
    case Kind::sinkFailed: return otherFailure("write failed");
    case Kind::failed: return otherFailure("transfer failed");
  }
  // Reached only for a kind outside the listed enumerators, since the switch has no default.
  return otherFailure("transfer failed");
}

// The channels and the clock outlive every download; the settings are copied.
Task<UpdateResult<std::string>> runDownload(NativeChannels* channels, AppClock* clock, AppUpdateServiceSettings settings,
                                            AppUpdateInfo info, std::function<void(double)> progress) {
  // The scheme and host are checked before the host is asked for a folder or any file is created.
  // A "file:" or "http:" address therefore fails with no side effects at all.
  const QUrl url(QString::fromStdString(info.apkUrl));
  if (url.scheme() != "https" || url.host().isEmpty()) {
    co_return userFailure("Установщик можно скачать только по защищённой ссылке https");
  }
  // (String literals stay out of co_await expressions: g++ 12 miscompiles them there.)
  Task<ChannelReply> folderAnswer = ask(*channels, "updateCacheDir", nullptr);
  // The folder is needed before the path can be built, so this wait comes first.
  ChannelReply folderReply = co_await folderAnswer;
  const QString folder = folderFrom(folderReply);
  // The result of mkpath is not checked. If the folder cannot be made, the open below fails
  // instead.
  QDir().mkpath(folder);
  // The name depends only on versionCode and the build suffix: code 61 with suffix ".deb" gives
  // "<folder>/ostrevane-61.deb". Truncate makes a new download of the same version replace the old
  // file.
  const QString path = folder + "/ostrevane-" + QString::number(info.versionCode) +
                       QString::fromStdString(std::string(build::kInstallerSuffix));
  // Shared ownership lets the sink lambda keep the file open for as long as the request holds that
  // lambda.
  auto file = std::make_shared<QFile>(path);
  if (!file->open(QIODevice::WriteOnly | QIODevice::Truncate)) co_return otherFailure("cannot open the file");

  // The manifest size counts only when present and above 0; a missing, zero or negative size gives
  // 0.
  const std::int64_t known = info.sizeBytes.value_or(0) > 0 ? *info.sizeBytes : 0;
  // A positive manifest size becomes the exact byte limit, so a 2000-byte answer against sizeBytes
  // 1000 ends as tooLarge; otherwise the settings' cap applies. No bodyTimeout is passed, so only
  // the stall limit bounds a slow but moving body.
  HttpRequestOptions options{.url = url,
                         .tls = settings.tls,
                         .connectTimeout = settings.connectTimeout,
                         .headTimeout = settings.downloadHeadTimeout,
                         .stallTimeout = settings.downloadStallTimeout,
                         .maxBytes = known > 0 ? known : settings.defaultSizeCap};
  // Returns false when QFile writes fewer bytes than the piece holds.
  options.sink = [file](const QByteArray& piece) { return file->write(piece) == piece.size(); };
  // Prefers the length the server announced, then the manifest size. With neither, nothing is
  // reported until the final 1.0. For example, 10 bytes received of 1000 announced reports 0.01.
  options.progress = [progress, known](std::int64_t received, std::int64_t announced) {
    const std::int64_t expected = announced >= 1 ? announced : known;
    if (expected > 0) progress(static_cast<double>(received) / static_cast<double>(expected));
  };
  HttpOutcome outcome = co_await httpRequest(std::move(options), *clock);
  // The file is closed before the digest step, so the host hashes the complete written contents.
  file->close();
  if (auto failure = transferFailure(outcome)) co_return *failure;
  // A transfer that succeeded but delivered no bytes still counts as a failure.
  if (outcome.received < 1) co_return userFailure("Установщик скачался пустым файлом");
  // The digest is checked only when the manifest gave one. It is compared case-insensitively, so
  // uppercase hex from the manifest matches the host's lowercase.
  if (info.sha256 && !info.sha256->empty()) {
    Task<ChannelReply> digestAnswer = ask(*channels, "sha256File", Json{{"path", path.toStdString()}});
    ChannelReply digest = co_await digestAnswer;
    // A host error passes on its code as the channel failure's detail.
    if (!digest.ok()) co_return otherFailure(digest.code);
    const bool same = digest.value.is_string() && asciiLower(digest.value.get<std::string>()) == asciiLower(*info.sha256);
    if (!same) co_return userFailure("Контрольная сумма установщика не совпала");
  }
  // Sent last, whatever ratio the transfer reported before, so listeners always see completion as
  // 1.0.
  progress(1.0);
  co_return path.toStdString();
}

}  // namespace

// The settings are copied into the coroutine, so later changes to settings_ do not affect a
// running download.
Task<UpdateResult<std::string>> AppUpdateService::downloadUpdate(AppUpdateInfo info, std::function<void(double)> progress) {
  return runDownload(&channels_, &clock_, settings_, std::move(info), std::move(progress));
}

}  // namespace ostrevane::app
