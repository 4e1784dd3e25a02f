#pragma once

#include <chrono>
#include <memory>

#include "platform/http/http.h"
#include "site-routing/internal/network/physical.h"

namespace ostrevane::network {

struct PhysicalHTTPOptions {
  DiscoverOptions discover;
  std::string ca_file;  // empty: the system's trusted certificates
  std::size_t max_body_bytes = 0;
};

// An HTTPS client bound to the physical network found now: every socket is pinned to its
// interfaces and names resolve through its DNS servers. `timeout` bounds the whole exchange;
// the connect and TLS handshake share 20 s (10 s each in intent), idle connections close after
// 15 s. The client keeps the interfaces of this discovery for its whole life. Fails with the
// discovery's error.
[[nodiscard]] Result<std::unique_ptr<platform::http::Client>> NewPhysicalHTTPClient(
    std::chrono::milliseconds timeout, const PhysicalHTTPOptions& options = {});

}  // namespace ostrevane::network
