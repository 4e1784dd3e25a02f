#pragma once

// The client of the service's device API under "/api/awg2/" on the service host: `activate` binds
// this device to a subscription with an activation code, `manifest` fetches the subscription's
// state and server profiles with the device token. Requests go through a transport, normally the
// native host's relay (ostrevane/awg2-http), so the service stays reachable while a tunnel is up.
// Every failure is an Awg2ApiException or, for an answer that does not read as its document, the
// reader's FormatError. GUI thread only.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/async/clock.h"
#include "app/async/task.h"
#include "app/awg2_subscription/api/http_transport.h"
#include "app/awg2_subscription/service_documents.h"
#include "app/support/json_values.h"
#include "ostrevane/build_settings.h"

namespace ostrevane::app {

class Awg2ApiClient {
 public:
  static constexpr std::chrono::milliseconds kDefaultResponseTimeout{20'000};
  static constexpr std::chrono::milliseconds kManifestResponseTimeout{25'000};
  // How much longer than the response time-out the client waits for the transport's answer.
  static constexpr std::chrono::milliseconds kTransportGrace{15'000};
  static constexpr std::size_t kMaxResponseBytes = 2'097'152;

  // `baseUri` is the absolute https address of the API folder, ending in "/api/awg2/".
  Awg2ApiClient(std::unique_ptr<Awg2HttpTransport> transport, AppClock& clock, std::string baseUri = defaultBaseUri());

  // At most three attempts for transient failures, 1 s after the first and 2 s after the second;
  // `onRetry` runs before each retry, and once `isCurrent` answers false the activation ends with
  // request_cancelled. A code of the wrong form fails with (activation_not_found, 404) unsent.
  Task<Awg2Result<Awg2ActivationResult>> activate(std::string code, std::string installationId,
                                                  std::string deviceName, std::string appVersion,
                                                  std::function<void()> onRetry, std::function<bool()> isCurrent);

  // One GET with the token as bearer, 25 s; never retried here.
  Task<Awg2Result<Awg2Manifest>> manifest(std::string deviceToken);

  void close();

  // "https://" + the service host + "/api/awg2/".
  static std::string defaultBaseUri();

  // The request of `activate`, for tests and the relay's fixture: the body keys in order, the
  // device name cut to 120 and the version to 64 code points after trimming.
  static Json activationBody(const std::string& code, const std::string& installationId,
                             const std::string& deviceName, const std::string& appVersion);

 private:
  static Task<Awg2Result<Json>> requestJson(Awg2ApiClient* client, std::string method, std::string path,
                                            std::optional<std::string> bearer, std::optional<Json> body,
                                            std::chrono::milliseconds responseTimeout);
  static Task<Awg2Result<Awg2ActivationResult>> activateLoop(Awg2ApiClient* client, Json body,
                                                             std::function<void()> onRetry,
                                                             std::function<bool()> isCurrent);
  static Task<Awg2Result<Awg2Manifest>> readManifest(Task<Awg2Result<Json>> answer);

  std::unique_ptr<Awg2HttpTransport> transport_;
  AppClock& clock_;
  std::string baseUri_;
};

// The path resolved against the API folder's address, when the result is https on the service
// host (compared ignoring letter case); none otherwise.
std::optional<std::string> resolveOnServiceHost(const std::string& base, const std::string& path,
                                                std::string_view serviceHost = build::kServiceHost);

// Reads a transport answer the way the client does: the body size limit, an empty or non-object
// body as {}, the status and `success` checks. Exposed for tests of the mapping table.
Awg2Result<Json> readAwg2Response(const Awg2HttpResponse& response);

}  // namespace ostrevane::app
