#pragma once

// One transfer on a libcurl handle pair. Internal to the HTTP layer.

#include <curl/curl.h>

#include <string>

#include "platform/http/http.h"

namespace ostrevane::platform::http::detail {

// An easy handle with the multi handle that drives it. The multi handle owns the connection
// cache, so keeping the pair together keeps its connections for the next request.
struct HandlePair {
  CURL* easy = nullptr;
  CURLM* multi = nullptr;
  std::string scope;  // the reuse scope its connections were opened in
  HandlePair() = default;
  HandlePair(const HandlePair&) = delete;
  HandlePair& operator=(const HandlePair&) = delete;
  ~HandlePair();
};

[[nodiscard]] Result<Response> RunRequest(HandlePair& handles, const ClientOptions& options, const ContextPtr& ctx,
                                          const Request& request);

}  // namespace ostrevane::platform::http::detail
