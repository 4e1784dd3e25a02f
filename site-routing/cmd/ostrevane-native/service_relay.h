#pragma once

// The service relay: one allow-listed HTTPS request to the service host over the physical
// network, answered with the reply's status code and body whatever the status. It serves
// `request` on ostrevane/awg2-http and carries the broker's own presence reports.

#include <chrono>
#include <functional>
#include <memory>

#include <nlohmann/json.hpp>

#include "platform/base/context.h"
#include "platform/base/error.h"
#include "platform/http/http.h"

namespace ostrevane::native {

inline constexpr std::size_t kMaxRelayBodyBytes = 524'288;
inline constexpr std::size_t kMaxBearerBytes = 4'096;
inline constexpr std::size_t kMaxReplyBytes = 2'097'152;

// Makes an HTTPS client bound to the physical network; `max_body_bytes` caps the reply.
using HttpClientFactory = std::function<Result<std::unique_ptr<platform::http::Client>>(
    std::chrono::milliseconds timeout, std::size_t max_body_bytes)>;

// The client over the physical network found at the call (NewPhysicalHTTPClient).
HttpClientFactory PhysicalHttpClientFactory();

// requestControl: `args` is the decoded argument object ({method, url, body, bearer,
// readTimeoutMs}); the answer is {statusCode, body}. Every refusal is made before any network
// activity.
[[nodiscard]] Result<nlohmann::json> requestControl(const ContextPtr& ctx, const nlohmann::json& args,
                                                    const HttpClientFactory& clients);

}  // namespace ostrevane::native
