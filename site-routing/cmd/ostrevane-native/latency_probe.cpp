/*
 * Answers latency-probe requests for a list of locations. Probe checks the request and that the
 * caller's network still matches the physical one, then registers the batch under its request id
 * so Cancel, or a newer batch with the same id, can stop it. RunBatch turns each entry into a row
 * and collapses repeated hosts into one job, and a small pool of threads probes them under the
 * batch timeout. Each probe resolves the host and sends one ICMP echo over the physical network,
 * and its outcome is copied into every row that named that host.
 */
#include "site-routing/cmd/ostrevane-native/latency_probe.h"

#include <array>
#include <map>
#include <thread>

#include "platform/crypto/crypto.h"
#include "platform/netconfig/echo.h"
#include "site-routing/cmd/ostrevane-native/dispatch_args.h"

namespace ostrevane::native {

namespace {

using nlohmann::json;

constexpr const char* kPing = "ostrevane/ping";
// A request id must be non-empty and at most this many bytes.
constexpr std::size_t kMaxRequestIdBytes = 128;
// Hosts that are empty or longer than this are never probed; their rows keep the invalid_host
// reason.
constexpr std::size_t kMaxHostBytes = 253;

// Wall-clock time, so the measuredAtMillis fields can be compared across processes.
long long NowMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A host to probe and the rows that name it.
struct HostJob {
  std::string host;
  // Indices into the result array for every profile entry that named this host.
  std::vector<std::size_t> rows;
};

// The fingerprint as the UI application sent it: a text, or null for a location without one.
json FingerprintOf(const json& entry) {
  auto it = entry.find("configFingerprint");
  // Any other type, and a missing key, become the empty text, so each row has the field with a
  // string or null value.
  if (it != entry.end() && (it->is_string() || it->is_null())) return *it;
  return "";
}

class LatencyProbes : public std::enable_shared_from_this<LatencyProbes> {
 public:
  explicit LatencyProbes(ServiceDependencies deps) : deps_(std::move(deps)) {}

  // Rows come back in the order of `profiles`, one per entry, so the caller can match results by
  // position as well as by profileId.
  Result<json> Probe(const ContextPtr& ctx, const json& raw) {
    auto args = argsMap(raw);
    if (!args) return args;
    auto id = args->find("requestId");
    if (id == args->end() || !id->is_string() || id->get_ref<const std::string&>().empty() ||
        id->get_ref<const std::string&>().size() > kMaxRequestIdBytes) {
      return Refuse("invalid_request", "Неверный запрос проверки");
    }
    std::string request_id = *id;
    auto profiles = args->find("profiles");
    // A missing or non-array profiles field gets the same answer as one with too many entries.
    if (profiles == args->end() || !profiles->is_array() || profiles->size() > kMaxProbeHosts) {
      return Refuse("invalid_request", "Слишком много серверов для проверки");
    }
    auto physical = deps_.discover();
    if (!physical) return Refuse("network_unavailable", "Нет физической сети");
    // Both values must equal the ones currently discovered. A caller that measured on another
    // network is told to retry instead of being sent stale results.
    if (stringField(*args, "networkIdentity") != physical->Identity ||
        stringField(*args, "networkTransport") != physical->Transport) {
      return Refuse("network_changed", "Сеть изменилась. Повторите проверку.");
    }
    // The batch context is a child of the request context, so cancelling either stops every probe
    // in the batch.
    auto [batch, cancel] = Context::WithTimeout(ctx, kBatchTimeout);
    std::uint64_t token = Register(request_id, cancel);
    json results = RunBatch(batch, *physical, *profiles);
    // The token makes sure only this batch's entry is removed, even if a newer batch has replaced
    // it.
    Unregister(request_id, token);
    // Releases the timeout's resources once the batch has finished.
    cancel();
    return json{{"requestId", request_id},
                {"networkIdentity", physical->Identity},
                {"networkTransport", physical->Transport},
                {"method", "icmp"},
                {"results", std::move(results)}};
  }

  Result<json> Cancel(const json& raw) {
    auto args = argsMap(raw);
    if (!args) return args;
    // A missing id reads as "", which matches no registered batch, so the answer is cancelled
    // false.
    std::string id = stringField(*args, "requestId");
    CancelFunc cancel;
    {
      std::lock_guard lock(mu_);
      if (auto it = tasks_.find(id); it != tasks_.end()) {
        cancel = std::move(it->second.cancel);
        tasks_.erase(it);
      }
    }
    // Called outside the lock, so the cancel function cannot deadlock against Register or
    // Unregister.
    if (cancel) cancel();
    // True only when a running batch was found and stopped.
    return json{{"cancelled", static_cast<bool>(cancel)}};
  }

 private:
  struct Task {
    std::uint64_t token;
    CancelFunc cancel;
  };

  // Stops a running batch of the same id and takes its place.
  std::uint64_t Register(const std::string& id, CancelFunc cancel) {
    CancelFunc earlier;
    std::uint64_t token;
    {
      std::lock_guard lock(mu_);
      // Tokens are never reused, so an older batch's Unregister can never match a newer entry.
      token = ++next_token_;
      if (auto it = tasks_.find(id); it != tasks_.end()) earlier = std::move(it->second.cancel);
      tasks_[id] = Task{token, std::move(cancel)};
    }
    // The earlier batch is stopped after the lock is released. Its own Unregister then finds a
    // different token and leaves this entry alone.
    if (earlier) earlier();
    return token;
  }

  // Removes only this batch's own entry: a newer batch under the same id stays cancellable.
  void Unregister(const std::string& id, std::uint64_t token) {
    std::lock_guard lock(mu_);
    if (auto it = tasks_.find(id); it != tasks_.end() && it->second.token == token) tasks_.erase(it);
  }

  json RunBatch(const ContextPtr& batch, const network::Physical& physical, const json& profiles) {
    json rows = json::array();
    std::vector<HostJob> jobs;
    std::map<std::string, std::size_t> job_of_host;
    for (const json& entry : profiles) {
      // A non-object entry still takes a row, so row positions keep matching the request.
      if (!entry.is_object()) {
        rows.push_back({{"status", "unknown"}, {"reason", "invalid_host"}});
        continue;
      }
      rows.push_back({{"profileId", stringField(entry, "profileId")},
                      {"configFingerprint", FingerprintOf(entry)},
                      {"status", "unknown"},
                      {"reason", "invalid_host"},
                      {"measuredAtMillis", NowMillis()}});
      std::string host = stringField(entry, "host");
      if (host.empty() || host.size() > kMaxHostBytes) continue;
      // Example: hosts a, b, a become two jobs, a with rows {0, 2} and b with row {1}, so a is
      // probed only once.
      auto [it, added] = job_of_host.try_emplace(host, jobs.size());
      if (added) jobs.push_back({host, {}});
      jobs[it->second].rows.push_back(rows.size() - 1);
    }
    std::atomic<std::size_t> next{0};
    std::vector<json> outcomes(jobs.size());
    {
      // Leaving this block joins every jthread, so all outcomes are written before they are read
      // below.
      std::vector<std::jthread> workers;
      // There are never more threads than jobs, and never more than kProbeWorkers.
      for (int i = 0; i < kProbeWorkers && static_cast<std::size_t>(i) < jobs.size(); ++i) {
        workers.emplace_back([&] {
          // The atomic counter hands each job index to exactly one thread, and each thread writes
          // only its own outcome slot.
          for (std::size_t j; (j = next.fetch_add(1)) < jobs.size();) outcomes[j] = ProbeHost(batch, physical, jobs[j].host);
        });
      }
    }
    for (std::size_t j = 0; j < jobs.size(); ++j) {
      for (std::size_t row : jobs[j].rows) {
        // update only adds and overwrites keys, so the reason must be removed first; otherwise a
        // reachable outcome would still carry invalid_host.
        rows[row].erase("reason");
        rows[row].update(outcomes[j]);
      }
    }
    return rows;
  }

  json ProbeHost(const ContextPtr& batch, const network::Physical& physical, const std::string& host) {
    // The result starts as an unknown timeout, and anything that fails below leaves it that way.
    json result{{"status", "unknown"}, {"reason", "timeout"}, {"measuredAtMillis", NowMillis()}};
    // Once the batch is cancelled or out of time, the remaining jobs return at once without
    // resolving.
    if (batch->Done()) return result;
    auto [job, cancel] = Context::WithTimeout(batch, kHostTimeout);
    auto addresses = deps_.lookupIPv4(job, physical, host);
    if (addresses && !addresses->empty() && !job->Done()) {
      // Only the first resolved address is probed, from the physical interface's IPv4 source.
      auto latency = deps_.echo(job, physical, physical.SourceIPv4, addresses->front().Unmap());
      if (latency) {
        result.erase("reason");
        result["status"] = "reachable";
        result["latencyMs"] = *latency;
      }
    }
    cancel();
    return result;
  }

  ServiceDependencies deps_;
  std::mutex mu_;  // pingMu
  std::map<std::string, Task> tasks_;
  std::uint64_t next_token_ = 0;
};

}  // namespace

Result<long long> PhysicalEcho(const ContextPtr& ctx, const network::Physical& physical, const std::string& source,
                               const netaddr::Addr& destination) {
  auto from = netaddr::Addr::Parse(source);
  if (!from || !from->Is4() || !destination.Is4()) {
    return std::unexpected(Error::Public("ping_unavailable", "Для этого адреса нет физического IPv4-маршрута"));
  }
  std::array<std::uint8_t, 16> payload{};
  if (!platform::crypto::RandomBytes(payload)) {
    return std::unexpected(Error::Public("ping_unavailable", "Проверка задержки недоступна"));
  }
  // The per-host limit is cut to the time the context has left, if it has a deadline.
  auto timeout = std::chrono::duration_cast<std::chrono::milliseconds>(kHostTimeout);
  if (auto deadline = ctx->Deadline()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - ctx->clock().Now());
    timeout = std::min(timeout, left);
  }
  // A deadline already passed, or a cancelled context, is reported as a cancelled check rather
  // than sending a packet.
  if (timeout.count() <= 0 || ctx->Done()) return std::unexpected(Error::Public("timeout", "Проверка отменена"));
  auto rtt = platform::netconfig::EchoIPv4(
      ctx, {.source = *from, .destination = destination, .ifindex = physical.IPv4Index, .payload = payload, .timeout = timeout});
  if (!rtt) return std::unexpected(rtt.error());
  // A round trip under one millisecond rounds down to 0, so it is reported as 1; a reachable host
  // never has latency 0.
  return std::max<long long>(1, std::chrono::duration_cast<std::chrono::milliseconds>(*rtt).count());
}

void RegisterLatencyProbes(Broker& broker, const ServiceDependencies& deps) {
  // One LatencyProbes is shared by both handlers, so a cancel sees the batches that probeLocations
  // registered.
  auto probes = std::make_shared<LatencyProbes>(deps);
  broker.dispatcher.Register(kPing, "probeLocations",
                             [probes](const ContextPtr& ctx, const json& args) { return probes->Probe(ctx, args); });
  broker.dispatcher.Register(kPing, "cancel", [probes](const ContextPtr&, const json& args) { return probes->Cancel(args); });
}

}  // namespace ostrevane::native
