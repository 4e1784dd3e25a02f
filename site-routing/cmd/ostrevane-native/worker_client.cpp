#include "site-routing/cmd/ostrevane-native/worker_client.h"

namespace ostrevane::native {

namespace {

class NoWorkerClient final : public WorkerClient {
 public:
  Result<nlohmann::json> Call(const ContextPtr&, const std::string&, const std::string& method,
                              const nlohmann::json&) override {
    if (method == "connect") {
      return std::unexpected(Error::Public("worker_start_failed", "Не удалось запустить службу подключения"));
    }
    return DisconnectedStatus();
  }
};

}  // namespace

nlohmann::json DisconnectedStatus() {
  return {{"stage", "disconnected"}, {"detail", "Отключено"}, {"confirmed", true},
          {"rxBytes", 0},           {"txBytes", 0},          {"lastHandshakeAtMillis", 0}};
}

std::shared_ptr<WorkerClient> NewNoWorkerClient() { return std::make_shared<NoWorkerClient>(); }

}  // namespace ostrevane::native
