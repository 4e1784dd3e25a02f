/*
 * Provides two WorkerClient implementations: one that never has a worker, and a process-wide relay
 * to the elevation client. ElevationWorker and CloseElevationWorker both reach the same relay
 * instance, which is created on first use.
 */
#include "site-routing/cmd/ostrevane-native/worker_client.h"

#include "site-routing/internal/elevation/client.h"

namespace ostrevane::native {

namespace {

class NoWorkerClient final : public WorkerClient {
 public:
  Result<nlohmann::json> Call(const ContextPtr&, const std::string&, const std::string& method,
                              const nlohmann::json&) override {
    // Only connect fails. Every other method gets the made-up disconnected status, whatever its
    // channel or arguments.
    if (method == "connect") {
      return std::unexpected(Error::Public("worker_start_failed", "Не удалось запустить службу подключения"));
    }
    return DisconnectedStatus();
  }
};

class ElevationClient final : public WorkerClient {
 public:
  Result<nlohmann::json> Call(const ContextPtr& ctx, const std::string& channel, const std::string& method,
                              const nlohmann::json& args) override {
    return client_.Call(ctx, channel, method, args);
  }
  void Close() { client_.Close(); }

 private:
  elevation::Client client_;
};

std::shared_ptr<ElevationClient> SharedElevationClient() {
  // A function-local static is initialised once, even under concurrent first calls, so both public
  // entry points share one client.
  static auto client = std::make_shared<ElevationClient>();
  return client;
}

}  // namespace

std::shared_ptr<WorkerClient> ElevationWorker() { return SharedElevationClient(); }
void CloseElevationWorker() { SharedElevationClient()->Close(); }

// All counters are zero and confirmed is true.
nlohmann::json DisconnectedStatus() {
  return {{"stage", "disconnected"}, {"detail", "Отключено"}, {"confirmed", true},
          {"rxBytes", 0},           {"txBytes", 0},          {"lastHandshakeAtMillis", 0}};
}

std::shared_ptr<WorkerClient> NewNoWorkerClient() { return std::make_shared<NoWorkerClient>(); }

}  // namespace ostrevane::native
