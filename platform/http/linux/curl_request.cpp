// One request on a reusable handle pair:
//   1. check the URL (https only) and find its host and port;
//   2. resolve the host through the caller's resolver and hand the addresses to libcurl;
//   3. set the fixed transport rules (no proxy, HTTP/2 over TLS, verification, no redirects);
//   4. drive the multi handle until the transfer ends, the context is done or the time-out hits;
//   5. map libcurl's outcome to our errors.

#include "platform/http/linux/curl_request.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <memory>
#include <stop_token>
#include <string_view>

namespace ostrevane::platform::http::detail {

namespace {

// This value serves as both the keep-alive idle time and the probe interval in SetTransport.
constexpr std::chrono::seconds kKeepAlive{30};
// Each wait in Drive lasts at most this long before libcurl's timers are run again; a stop of the
// context wakes the wait sooner.
constexpr int kPollMillis = 1000;

// Per-request state that libcurl's callbacks reach through the pointer set in SetTransport. It
// lives on RunRequest's stack for the length of Drive.
struct Transfer {
  const ClientOptions* options = nullptr;
  Response response;
  bool too_large = false;
  int last_status = 0;          // of the latest status line
  bool answer_begun = false;    // the final answer's headers have all arrived
  bool socket_refused = false;  // the hook refused a socket
  bool socket_opened = false;   // some socket passed the hook
};

using SlistPtr = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;
using UrlPtr = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

SlistPtr Append(SlistPtr list, const std::string& line) {
  // curl_slist_append returns the new head. On success the old pointer is released first, so the
  // chain is freed once, by the new owner; on failure the list comes back as it was.
  curl_slist* head = curl_slist_append(list.get(), line.c_str());
  if (head != nullptr) {
    (void)list.release();
    return SlistPtr(head, curl_slist_free_all);
  }
  return list;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  size_t bytes = size * count;
  std::size_t limit = transfer->options->max_body_bytes;
  // Example with limit 4095: a first chunk of 4096 bytes gives 0 + 4096 > 4095, so the request is
  // refused. With limit 4096 the same chunk is appended.
  if (limit != 0 && transfer->response.body.size() + bytes > limit) {
    transfer->too_large = true;
    return 0;  // makes libcurl stop with a write error
  }
  transfer->response.body.append(data, bytes);
  return bytes;
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

// libcurl calls this once per header line: status lines, header fields, and the blank line that
// ends each header block.
size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    transfer->response.headers.clear();  // a new answer (after an interim one) starts
    // "HTTP/1.1 200 OK" has its space at 8, so the digits are parsed from 9 and give 200. With no
    // space the parse starts past the end and the status stays 0.
    const std::size_t space = std::min(line.find(' '), line.size() - 1);  // "HTTP/1.1 200 OK", "HTTP/2 200"
    transfer->last_status = 0;
    std::from_chars(line.data() + space + 1, line.data() + line.size(), transfer->last_status);
    return line.size();
  }
  if (Trim(line).empty()) {
    // An interim 100 block ends with a blank line too, but its status is below 200, so
    // answer_begun waits for the final block.
    if (transfer->last_status >= 200) transfer->answer_begun = true;  // not after an interim 1xx
    return line.size();
  }
  size_t colon = line.find(':');
  // Lines without a colon are skipped.
  if (colon == std::string_view::npos) return line.size();
  std::string name(Trim(line.substr(0, colon)));
  // Lowering only ASCII capitals gives the lower-case names Response promises.
  for (char& c : name) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  transfer->response.headers.emplace_back(std::move(name), std::string(Trim(line.substr(colon + 1))));
  return line.size();
}

curl_socket_t OnOpenSocket(void* user, curlsocktype purpose, curl_sockaddr* address) {
  auto* transfer = static_cast<Transfer*>(user);
  // Only sockets for the connection itself are made here; any other purpose is refused.
  if (purpose != CURLSOCKTYPE_IPCXN) return CURL_SOCKET_BAD;
  // SOCK_CLOEXEC keeps the socket out of programs this process later starts.
  int fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  if (fd < 0) return CURL_SOCKET_BAD;
  if (transfer->options->protect && !transfer->options->protect(fd)) {
    ::close(fd);
    // socket_refused and socket_opened let MapFailure tell a hook refusal apart from an ordinary
    // connect failure.
    transfer->socket_refused = true;
    return CURL_SOCKET_BAD;
  }
  transfer->socket_opened = true;
  return fd;
}

struct Target {
  std::string host;  // as libcurl writes it: IPv6 literals in brackets
  long port = 0;
};

std::unexpected<Error> InvalidUrl() { return Fail(Error("invalid url", ErrorKind::kInvalidArgument)); }

Result<Target> ParseTarget(const std::string& url) {
  UrlPtr handle(curl_url(), curl_url_cleanup);
  if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return InvalidUrl();
  auto part = [&](CURLUPart which, unsigned flags) -> std::optional<std::string> {
    char* text = nullptr;
    if (curl_url_get(handle.get(), which, &text, flags) != CURLUE_OK) return std::nullopt;
    std::string out(text);
    curl_free(text);
    return out;
  };
  auto scheme = part(CURLUPART_SCHEME, 0);
  auto host = part(CURLUPART_HOST, 0);
  auto port = part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!scheme || *scheme != "https" || !host || host->empty() || !port) return InvalidUrl();
  long number = 0;
  auto [end, ec] = std::from_chars(port->data(), port->data() + port->size(), number);
  // The whole port text must be digits that fit in a long.
  if (ec != std::errc() || end != port->data() + port->size()) return InvalidUrl();
  return Target{*host, number};
}

bool IsAddressLiteral(const std::string& host) {
  unsigned char buffer[sizeof(in6_addr)];
  // CURLU returns IPv6 hosts in brackets, so a leading '[' is enough for them; IPv4 is checked
  // with inet_pton.
  return host.starts_with('[') || inet_pton(AF_INET, host.c_str(), buffer) == 1;
}

// "host:port:addr,addr" for CURLOPT_RESOLVE, replacing what an earlier request left in the
// handle's cache for the same host and port.
Result<SlistPtr> ResolveEntries(const ClientOptions& options, const ContextPtr& ctx, const Target& target) {
  SlistPtr list(nullptr, curl_slist_free_all);
  // An empty list means libcurl resolves the name itself, or uses the literal as it is.
  if (!options.resolve || IsAddressLiteral(target.host)) return list;
  auto addresses = options.resolve(ctx, target.host);
  if (!addresses) return Fail(addresses.error().Wrap("resolve " + target.host));
  std::string joined;
  for (const std::string& address : *addresses) {
    if (address.find('%') != std::string::npos) continue;  // zoned addresses cannot be written here
    if (!joined.empty()) joined += ',';
    joined += address.find(':') != std::string::npos ? "[" + address + "]" : address;
  }
  // This also fails when every address was zoned and skipped.
  if (joined.empty()) return Fail("resolve " + target.host + ": no address");
  std::string key = target.host + ":" + std::to_string(target.port);
  list = Append(std::move(list), "-" + key);
  list = Append(std::move(list), key + ":" + joined);
  return list;
}

SlistPtr HeaderList(const Request& request) {
  SlistPtr list(nullptr, curl_slist_free_all);
  bool has_content_type = false;
  for (const auto& [name, value] : request.headers) {
    // Comparing 13 bytes includes the terminator, so only an exact case-insensitive "content-type"
    // matches.
    if (strncasecmp(name.c_str(), "content-type", 13) == 0) has_content_type = true;
    // "Name;" is libcurl's form for a header sent with an empty value; "Name:" would remove the
    // header.
    list = Append(std::move(list), value.empty() ? name + ";" : name + ": " + value);
  }
  // The empty lines remove libcurl's own Expect header and, unless the caller set one, its default
  // Content-Type.
  list = Append(std::move(list), "Expect:");
  if (!has_content_type) list = Append(std::move(list), "Content-Type:");
  return list;
}

void SetTransport(CURL* easy, const ClientOptions& options, Transfer& transfer) {
  // NOSIGNAL keeps libcurl from using signals, which several threads using clients at once
  // require.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "https");
  // An empty proxy plus "*" for no-proxy overrides any proxy named in the environment.
  curl_easy_setopt(easy, CURLOPT_PROXY, "");
  curl_easy_setopt(easy, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  // Level 2 makes libcurl check that the certificate names the host.
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!options.ca_file.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, options.ca_file.c_str());
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout.count()));
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count()));
  // A cached connection idle longer than idle_timeout is closed instead of reused.
  curl_easy_setopt(easy, CURLOPT_MAXAGE_CONN, static_cast<long>(options.idle_timeout.count()));
  curl_easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(easy, CURLOPT_TCP_KEEPIDLE, static_cast<long>(kKeepAlive.count()));
  curl_easy_setopt(easy, CURLOPT_TCP_KEEPINTVL, static_cast<long>(kKeepAlive.count()));
  curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, OnOpenSocket);
  curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, &transfer);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
}

void SetMethod(CURL* easy, const Request& request) {
  if (request.body) {
    // The explicit size sends bodies with zero bytes whole, and still sends an empty body as a
    // POST.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body->data());
  } else if (request.method == "HEAD") {
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  } else {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  }
  // A custom method is set only when it differs from what the calls above send: "PUT" with a body
  // goes out as POST fields under "PUT", and "DELETE" without one as a GET under "DELETE".
  bool standard = request.method == (request.body ? "POST" : "GET") || request.method == "HEAD";
  if (!standard) curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
}

// A time limit that ends the exchange after the answer's headers are in cut the body short: the
// answer was not slow to come, its body could not be read whole.
Error TimedOut(const Transfer& transfer) {
  // The Wrap puts "request failed" outside the read failure, matching what MapFailure returns for
  // libcurl's own time-out.
  if (transfer.answer_begun) return Error("response body timed out", ErrorKind::kReadFailed).Wrap("request failed");
  return Error("request timed out", ErrorKind::kDeadlineExceeded);
}

// Drives the transfer; the context's stop wakes the poll at once.
Result<CURLcode> Drive(HandlePair& handles, const ContextPtr& ctx, const Transfer& transfer) {
  // The stop_callback runs at once if the context is already stopped, and curl_multi_wakeup then
  // makes the next poll return without waiting.
  if (curl_multi_add_handle(handles.multi, handles.easy) != CURLM_OK) return Fail("http handle unavailable");
  std::stop_callback wake(ctx->Token(), [multi = handles.multi] { curl_multi_wakeup(multi); });
  std::optional<CURLcode> done;
  while (!done) {
    int running = 0;
    // A failing perform or poll breaks out, so the context's error or "request failed" is
    // returned.
    if (curl_multi_perform(handles.multi, &running) != CURLM_OK) break;
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(handles.multi, &queued)) {
      if (message->msg == CURLMSG_DONE) done = message->data.result;
    }
    // Done is checked before ctx->Done so a transfer that ended in the same pass keeps its result.
    if (done || ctx->Done()) break;
    if (curl_multi_poll(handles.multi, nullptr, 0, kPollMillis, nullptr) != CURLM_OK) break;
  }
  // Removing the easy handle leaves the pair ready for its next request.
  curl_multi_remove_handle(handles.multi, handles.easy);
  if (done) return *done;
  if (auto err = ctx->Err()) {
    // A passed deadline is mapped like libcurl's own time-out; any other stop is a cancellation.
    return Fail(err->kind() == ErrorKind::kDeadlineExceeded ? TimedOut(transfer)
                                                            : Error("request canceled", ErrorKind::kCanceled));
  }
  return Fail("request failed");
}

Error MapFailure(CURLcode code, const Transfer& transfer, const char* detail) {
  // The body callback refuses only what passes the limit, and libcurl then stops with a write error.
  if (code == CURLE_WRITE_ERROR && transfer.too_large) return Error("response body too large", ErrorKind::kTooLarge);
  if (code == CURLE_OPERATION_TIMEDOUT) return TimedOut(transfer);
  // The refusal is reported only when no socket at all passed the hook; otherwise the connect
  // failure is treated like any other.
  if (transfer.socket_refused && !transfer.socket_opened && code == CURLE_COULDNT_CONNECT) {
    return Error("physical socket binding failed");
  }
  // libcurl's error buffer is used when it holds text; otherwise the code's generic description.
  std::string text = detail[0] != '\0' ? detail : curl_easy_strerror(code);
  // Once the answer's headers are in, what still fails is the reading of its body.
  return Error(text, transfer.answer_begun ? ErrorKind::kReadFailed : ErrorKind::kOther).Wrap("request failed");
}

}  // namespace

Result<Response> RunRequest(HandlePair& handles, const ClientOptions& options, const ContextPtr& ctx,
                            const Request& request) {
  // The URL is parsed and the host resolved before the handle is touched, so these failures leave
  // the handle as it was.
  auto target = ParseTarget(request.url);
  if (!target) return Fail(std::move(target.error()));
  auto resolved = ResolveEntries(options, ctx, *target);
  if (!resolved) return Fail(std::move(resolved.error()));
  SlistPtr headers = HeaderList(request);

  Transfer transfer;
  transfer.options = &options;
  char detail[CURL_ERROR_SIZE] = {};
  CURL* easy = handles.easy;
  // The reset clears the previous request's options, callbacks and buffers, while keeping the
  // handle's live connections and caches for reuse.
  curl_easy_reset(easy);
  SetTransport(easy, options, transfer);
  SetMethod(easy, request);
  curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, detail);
  // CURLOPT_RESOLVE is set only when ResolveEntries built a list.
  if (*resolved) curl_easy_setopt(easy, CURLOPT_RESOLVE, resolved->get());

  auto code = Drive(handles, ctx, transfer);
  // This keeps the handle from pointing at the stack buffer after the request returns.
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, nullptr);
  if (!code) return Fail(std::move(code.error()));
  if (*code != CURLE_OK) return Fail(MapFailure(*code, transfer, detail));

  long status = 0;
  long version = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_getinfo(easy, CURLINFO_HTTP_VERSION, &version);
  transfer.response.status = static_cast<int>(status);
  // Any version other than HTTP/2 is reported as 1.
  transfer.response.http_version = version == CURL_HTTP_VERSION_2_0 ? 2 : 1;
  return std::move(transfer.response);
}

}  // namespace ostrevane::platform::http::detail
