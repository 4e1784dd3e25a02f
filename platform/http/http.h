#pragma once

// The native host's HTTPS client. The caller decides how names are resolved and what happens to
// every new socket before it connects, so a client can be tied to one network interface: the
// physical-network client pins each socket and resolves through its own DNS servers.
//
// Fixed behaviour, whatever the machine or the environment says: no proxy (the *_proxy variables
// are ignored), HTTPS only, HTTP/2 attempted over TLS, certificates and host names verified,
// redirects never followed (a 3xx answer is returned as it came, body included), TCP keep-alive.
//
// Thread safety: a Client may be used by any number of threads at once; each request takes an
// idle connection set of its own, and connections stay open for reuse until they have been idle
// for `idle_timeout`.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/context.h"
#include "platform/base/error.h"

namespace ostrevane::platform::http {

using Header = std::pair<std::string, std::string>;

struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<Header> headers;
  // Sent as the request body when present (also when empty).
  std::optional<std::string> body;
};

struct Response {
  int status = 0;
  // Headers of the final answer, names in lower case, in the order received.
  std::vector<Header> headers;
  std::string body;
  // 2 for HTTP/2, 1 for HTTP/1.x.
  int http_version = 0;
};

// Address texts ("192.0.2.1", "2001:db8::1") for a host name, in the order to try them.
using ResolveFunc = std::function<Result<std::vector<std::string>>(const ContextPtr& ctx, const std::string& host)>;
// Called with every new socket before it connects; false refuses the socket.
using SocketHook = std::function<bool(int fd)>;

struct ClientOptions {
  // The whole exchange, response headers and body included.
  std::chrono::milliseconds timeout{30000};
  // TCP connect and TLS handshake together (libcurl has a single limit for both).
  std::chrono::milliseconds connect_timeout{20000};
  std::chrono::seconds idle_timeout{15};
  // Empty: libcurl resolves names itself. Hosts that are address literals are never resolved.
  ResolveFunc resolve;
  // Empty: sockets are used as they are.
  SocketHook protect;
  // Empty: the system's trusted certificates.
  std::string ca_file;
  // Empty: connections are reused freely. Otherwise a connection opened while this returned one
  // text is never reused once it returns another; idle ones are closed then. The physical client
  // names the process's cgroup, whose sockets keep the cgroup they were opened in.
  std::function<std::string()> reuse_scope;
  // A body longer than this fails the request with "response body too large"; 0: no limit.
  std::size_t max_body_bytes = 0;
};

// Error texts callers may see: "request timed out" (kind kDeadlineExceeded, also when the
// context's deadline passed; a limit that passes after the answer's headers arrived is a read
// failure, kReadFailed, as below), "request canceled" (kCanceled), "physical socket binding failed"
// (the hook refused every socket), "response body too large" (kTooLarge), "invalid url"
// (kInvalidArgument: the request cannot be built), and "request failed" wrapping libcurl's
// description (kReadFailed when the answer's headers had arrived and its body could not be read).
// Callers tell failures apart by kind, never by text.
class Client {
 public:
  virtual ~Client() = default;
  [[nodiscard]] virtual Result<Response> Do(const ContextPtr& ctx, const Request& request) = 0;
};

[[nodiscard]] Result<std::unique_ptr<Client>> NewClient(ClientOptions options);

}  // namespace ostrevane::platform::http
