/*
 * Implements NewClient over libcurl. After a one-time library init, each CurlClient keeps a
 * mutex-guarded pool of idle easy/multi handle pairs, each pair tagged with the reuse scope
 * current when it was made. Do reads the scope, takes a pair, runs the request through
 * detail::RunRequest and gives the pair back. A change of scope drops every idle pair, and a pair
 * from an older scope that comes back later is destroyed instead of pooled, so its connections
 * close rather than being reused.
 */
#include <curl/curl.h>

#include <mutex>
#include <vector>

#include "platform/http/http.h"
#include "platform/http/linux/curl_request.h"

namespace ostrevane::platform::http {

namespace {

using detail::HandlePair;

Status GlobalInit() {
  static std::once_flag once;
  static CURLcode code = CURLE_OK;
  // call_once makes concurrent NewClient calls init the library once; the stored code makes every
  // later call see the same outcome.
  std::call_once(once, [] { code = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (code != CURLE_OK) return Fail("http library unavailable");
  return Ok();
}

// Idle handle pairs are kept for reuse; a request takes one (or makes a new one) and gives it
// back when it ends, so concurrent requests never share a handle.
class CurlClient final : public Client {
 public:
  explicit CurlClient(ClientOptions options) : options_(std::move(options)) {}

  Result<Response> Do(const ContextPtr& ctx, const Request& request) override {
    // Without reuse_scope every request gets the empty scope, which matches scope_'s initial
    // value, so the pool is never dropped.
    std::string scope = options_.reuse_scope ? options_.reuse_scope() : std::string();
    auto handles = Take(scope);
    if (!handles) return Fail(std::move(handles.error()));
    auto response = detail::RunRequest(**handles, options_, ctx, request);
    Give(std::move(*handles));
    return response;
  }

 private:
  static constexpr std::size_t kMaxIdle = 8;

  Result<std::unique_ptr<HandlePair>> Take(const std::string& scope) {
    std::vector<std::unique_ptr<HandlePair>> stale;  // closed outside the lock
    {
      std::lock_guard lock(mu_);
      // The idle pairs move into stale and are destroyed when Take returns, after the lock has
      // been released.
      if (scope != scope_) {
        scope_ = scope;
        stale = std::move(idle_);
        idle_.clear();
      }
      if (!idle_.empty()) {
        auto handles = std::move(idle_.back());
        idle_.pop_back();
        // The pair taken is the one most recently given back.
        return handles;
      }
    }
    auto handles = std::make_unique<HandlePair>();
    handles->easy = curl_easy_init();
    handles->multi = curl_multi_init();
    handles->scope = scope;
    // On failure the unique_ptr frees whichever handle was made; the destructor below skips a null
    // one.
    if (handles->easy == nullptr || handles->multi == nullptr) return Fail("http handle unavailable");
    return handles;
  }

  void Give(std::unique_ptr<HandlePair> handles) {
    std::lock_guard lock(mu_);
    // A pair is destroyed instead of pooled when its scope is no longer current or eight pairs are
    // already idle.
    if (handles->scope == scope_ && idle_.size() < kMaxIdle) idle_.push_back(std::move(handles));
  }

  const ClientOptions options_;
  std::mutex mu_;
  std::vector<std::unique_ptr<HandlePair>> idle_;  // guarded by mu_, all of scope_
  std::string scope_;                              // guarded by mu_
};

}  // namespace

// Both checks are needed because Take can fail with only one handle made.
detail::HandlePair::~HandlePair() {
  if (easy != nullptr) curl_easy_cleanup(easy);
  if (multi != nullptr) curl_multi_cleanup(multi);
}

Result<std::unique_ptr<Client>> NewClient(ClientOptions options) {
  if (auto init = GlobalInit(); !init) return Fail(std::move(init.error()));
  return std::unique_ptr<Client>(std::make_unique<CurlClient>(std::move(options)));
}

}  // namespace ostrevane::platform::http
