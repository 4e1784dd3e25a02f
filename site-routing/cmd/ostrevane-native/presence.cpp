/*
 * Validates and stores presence settings, and sends presence reports to the service through the
 * control relay. Configure writes the settings into the state store and starts a background
 * refresh; Refresh reads the status snapshot and calls Send, which holds the broker's presenceMu,
 * takes a sequence number per attempt through Begin, posts the report and merges the service's
 * latest sequence into the store. A token the service refuses clears the settings. Each background
 * task holds the reporter and, when one exists, a shared reference to the broker until it ends.
 */
#include "site-routing/cmd/ostrevane-native/presence.h"

#include "ostrevane/build_settings.h"
#include "site-routing/cmd/ostrevane-native/dispatch.h"
#include "site-routing/cmd/ostrevane-native/dispatch_args.h"
#include "site-routing/cmd/ostrevane-native/presence_reply.h"

namespace ostrevane::native {

namespace {

using nlohmann::json;

// The token is 16 to 4096 bytes, the device id 16 to 128, and there are at most 4096 profiles with
// ids of 1 to 256 bytes.
constexpr std::size_t kMinTokenBytes = 16;
constexpr std::size_t kMaxTokenBytes = 4096;
constexpr std::size_t kMinDeviceIdBytes = 16;
constexpr std::size_t kMaxDeviceIdBytes = 128;
constexpr std::size_t kMaxProfiles = 4096;
constexpr std::size_t kMaxProfileIdBytes = 256;
// Refresh has 6 s for the snapshot and the report together, SendFinal has 3 s, and each report
// request has a read time-out of 2000 ms.
constexpr auto kStatusTimeout = std::chrono::seconds(6);
constexpr auto kFinalTimeout = std::chrono::seconds(3);
constexpr int kReportTimeoutMs = 2000;

std::unexpected<Error> InvalidReport(const char* message) {
  return std::unexpected(Error::Public("presence_invalid", message));
}

Result<PresenceSettings> ReadSettings(const json& args) {
  PresenceSettings settings{.deviceToken = stringField(args, "deviceToken"), .deviceId = stringField(args, "deviceId")};
  const std::string& token = settings.deviceToken;
  // A token with CR or LF is refused; the token is sent as the request's bearer.
  if (token.size() < kMinTokenBytes || token.size() > kMaxTokenBytes || token.find_first_of("\r\n") != std::string::npos ||
      settings.deviceId.size() < kMinDeviceIdBytes || settings.deviceId.size() > kMaxDeviceIdBytes) {
    return InvalidReport("Не удалось подготовить состояние подписки");
  }
  auto profiles = args.find("profiles");
  // profiles maps local profile ids to the service's profile ids and must be a JSON object.
  if (profiles == args.end() || !profiles->is_object() || profiles->size() > kMaxProfiles) {
    return InvalidReport("Неверный список серверов");
  }
  for (const auto& [local, remote] : profiles->items()) {
    // Both the key and the string value must be 1 to 256 bytes; a number or an empty string
    // refuses the whole configuration.
    bool good = !local.empty() && local.size() <= kMaxProfileIdBytes && remote.is_string() &&
                !remote.get_ref<const std::string&>().empty() && remote.get_ref<const std::string&>().size() <= kMaxProfileIdBytes;
    if (!good) return InvalidReport("Неверный сервер подписки");
    settings.profiles[local] = remote.get<std::string>();
  }
  return settings;
}

// The report body, keys in the service's order.
std::string ReportBody(bool connected, const std::string* service_profile, std::uint64_t sequence) {
  // ordered_json keeps insertion order, for example
  // {"connected":true,"profile_id":"svc-1","sequence":1}.
  nlohmann::ordered_json body;
  body["connected"] = connected;
  body["profile_id"] = service_profile ? json(*service_profile) : json(nullptr);
  body["sequence"] = sequence;
  return body.dump();
}

}  // namespace

struct PresenceReporter::Attempt {
  PresenceSettings settings;
  std::uint64_t sequence = 0;
};

PresenceReporter::PresenceReporter(Broker& broker, ServiceDependencies deps) : broker_(broker), deps_(std::move(deps)) {}

Result<json> PresenceReporter::Configure(const json& raw) {
  auto args = argsMap(raw);
  if (!args) return args;
  std::optional<PresenceSettings> settings;
  // When both deviceToken and deviceId are empty or missing, settings stays empty and the stored
  // presence is cleared, with profiles left unchecked.
  if (!stringField(*args, "deviceToken").empty() || !stringField(*args, "deviceId").empty()) {
    auto read = ReadSettings(*args);
    if (!read) return std::unexpected(read.error());
    settings = std::move(*read);
  }
  auto stored = broker_.store->Change([&](UserState& state) {
    state.presence = std::move(settings);
    return Ok();
  });
  if (!stored) return std::unexpected(StorageFailed());
  // Reports at once, under the new settings or with none.
  RefreshInBackground();
  return json(nullptr);
}

void PresenceReporter::StartLoop() {
  // SleepFor returns false once the broker context ends, which ends the loop; keep holds the
  // broker until then.
  deps_.background([self = shared_from_this(), keep = broker_.weak_from_this().lock()] {
    while (self->broker_.ctx->SleepFor(kPresenceInterval)) self->Refresh();
  });
}

void PresenceReporter::RefreshInBackground() {
  deps_.background([self = shared_from_this(), keep = broker_.weak_from_this().lock()] { self->Refresh(); });
}

void PresenceReporter::Refresh() {
  // Once the broker has ended, only SendFinal reports.
  if (broker_.ctx->Done()) return;
  auto [ctx, cancel] = Context::WithTimeout(broker_.ctx, kStatusTimeout);
  json status = statusMap(Snapshot(broker_, *deps_.worker, ctx));
  auto probe = status.find("isProbe");
  // isProbe counts only when it is the boolean true.
  bool is_probe = probe != status.end() && probe->is_boolean() && probe->get<bool>();
  Send(ctx, stringField(status, "stage") == "connected" && !is_probe, stringField(status, "profileId"));
  cancel();
}

void PresenceReporter::SendFinal() {
  // The broker context has ended, so the deadline is built on a fresh background context on the
  // same clock.
  auto [ctx, cancel] = Context::WithTimeout(Context::BackgroundOn(broker_.ctx->clock()), kFinalTimeout);
  Send(ctx, false, "");
  cancel();
}

// Takes the next sequence number (above `at_least` when given) while settings exist.
std::optional<PresenceReporter::Attempt> PresenceReporter::Begin(std::optional<std::uint64_t> at_least) {
  // Runs in one store change: fails if the settings are gone, otherwise raises the counter to
  // at_least and increments it. For example, stored 11 with no at_least gives 12; stored 40 with
  // at_least 40 gives 41.
  Attempt attempt;
  auto taken = broker_.store->Change([&](UserState& state) -> Status {
    if (!state.presence) return Fail("presence cleared");
    if (at_least) state.sequence = std::max(state.sequence, *at_least);
    attempt.settings = *state.presence;
    attempt.sequence = ++state.sequence;
    return Ok();
  });
  if (!taken) return std::nullopt;
  return attempt;
}

// After a refusal of the token: the settings go, unless a new token replaced it meanwhile.
void PresenceReporter::Forget(const std::string& token) {
  (void)broker_.store->Change([&](UserState& state) -> Status {
    // Compares tokens, so settings configured while the refused request was in flight survive.
    if (!state.presence || state.presence->deviceToken != token) return Fail("presence replaced");
    state.presence.reset();
    return Ok();
  });
}

void PresenceReporter::Send(const ContextPtr& ctx, bool connected_flag, const std::string& profile_id) {
  // Serializes reports from the loop, refreshes and the final report.
  std::lock_guard report(broker_.presenceMu);
  auto present = broker_.store->Read([](const UserState& state) { return state.presence.has_value(); });
  if (!present || !*present) return;
  std::optional<std::uint64_t> at_least;
  // At most two attempts per report.
  for (int number = 1; number <= 2; ++number) {
    auto attempt = Begin(at_least);
    if (!attempt) return;
    auto found = attempt->settings.profiles.find(profile_id);
    // Connected only when the status says so and the local profile maps to a service profile; the
    // body then names the service's id.
    bool connected = connected_flag && found != attempt->settings.profiles.end();
    json request{{"method", "POST"},
                 {"url", "https://" + std::string(build::kServiceHost) + "/api/awg2/presence"},
                 {"body", ReportBody(connected, connected ? &found->second : nullptr, attempt->sequence)},
                 {"bearer", attempt->settings.deviceToken},
                 {"readTimeoutMs", kReportTimeoutMs}};
    // A relay failure ends the report with no retry.
    auto answer = requestControl(ctx, request, deps_.httpClients);
    if (!answer) return;
    int status = (*answer)["statusCode"].get<int>();
    // 401 or 403 clears the settings; any other non-2xx status, or an unreadable reply, ends the
    // report.
    if (status == 401 || status == 403) return Forget(attempt->settings.deviceToken);
    if (status < 200 || status > 299) return;
    auto reply = ReadPresenceReply((*answer)["body"].get<std::string>());
    if (!reply) return;
    (void)broker_.store->Change([&](UserState& state) -> Status {
      if (reply->latest <= state.sequence) return Fail("sequence unchanged");
      state.sequence = reply->latest;
      return Ok();
    });
    // Retries only when not accepted and latest is at least this attempt's number. Example: stored
    // 11, attempt 12, reply latest 40 not accepted; the store becomes 40, at_least is 40, and the
    // second attempt is 41.
    if ((reply->success && reply->accepted) || reply->latest < attempt->sequence) return;
    at_least = std::max(attempt->sequence, reply->latest);
  }
}

std::shared_ptr<PresenceReporter> RegisterPresence(Broker& broker, const ServiceDependencies& deps) {
  auto reporter = std::make_shared<PresenceReporter>(broker, deps);
  // The handler's copy of the pointer keeps the reporter alive for as long as the dispatcher holds
  // it.
  broker.dispatcher.Register("ostrevane/vpn", "configureAwg2Presence",
                             [reporter](const ContextPtr&, const json& args) { return reporter->Configure(args); });
  return reporter;
}

}  // namespace ostrevane::native
