#include "site-routing/cmd/ostrevane-native/broker.h"

#include <thread>

namespace ostrevane::native {

namespace {

const rpc::Error kInvalidRequest{"invalid_request", "Недопустимый запрос приложения"};
const rpc::Error kBusy{"busy", "Дождитесь завершения операции"};
const rpc::Error kOperationFailed{"operation_failed", "Не удалось выполнить действие. Повторите попытку."};

// Owns the response stream: frames never interleave, and a failed write only loses that answer.
class Responder {
 public:
  explicit Responder(std::shared_ptr<rpc::Writer> out) : out_(std::move(out)) {}
  void Send(const rpc::Response& response) {
    std::lock_guard lock(mu_);
    (void)rpc::WriteFrame(*out_, response);
  }

 private:
  std::mutex mu_;
  std::shared_ptr<rpc::Writer> out_;
};

rpc::Response answerFor(std::uint64_t id, Result<Json> outcome) {
  rpc::Response response{.id = id};
  if (outcome) {
    response.result = std::move(*outcome);
  } else {
    response.error = rpc::Error::Find(outcome.error()).value_or(kOperationFailed);
  }
  return response;
}

void runRequest(std::shared_ptr<Broker> broker, std::shared_ptr<Responder> responder, rpc::Request request,
                SlotPool::Slot slot, Clock::Duration timeout) {
  auto [ctx, cancel] = Context::WithTimeout(broker->ctx, timeout);
  auto outcome = broker->dispatcher.handle(ctx, request.channel, request.method, request.args, request.hasArgs);
  responder->Send(answerFor(request.id, std::move(outcome)));
  cancel();
  slot.Release();
}

}  // namespace

int runBroker(const BrokerConfig& config) {
  auto store = config.openStore();
  if (!store) return 2;
  auto broker = std::make_shared<Broker>();
  broker->store = std::move(*store);
  std::tie(broker->ctx, broker->cancel) = Context::WithCancel(Context::BackgroundOn(*config.clock));
  if (config.start) config.start(*broker);

  auto responder = std::make_shared<Responder>(config.output);
  auto slots = std::make_shared<SlotPool>(kRequestSlots);
  auto running = std::make_shared<WaitGroup>();
  Status ended;
  for (;;) {
    rpc::Request request;
    ended = rpc::ReadFrame(*config.input, request);
    if (!ended) break;
    if (request.id == 0 || request.channel.size() > kMaxNameBytes || request.method.size() > kMaxNameBytes) {
      responder->Send({.id = request.id, .error = kInvalidRequest});
      continue;
    }
    auto slot = slots->TryAcquire();
    if (!slot) {
      responder->Send({.id = request.id, .error = kBusy});
      continue;
    }
    // The pool and the group are shared with the task so that a task outliving the loop is safe.
    running->Add();
    std::thread([broker, responder, slots, running, request = std::move(request), slot = std::move(*slot),
                 timeout = config.requestTimeout]() mutable {
      runRequest(broker, responder, std::move(request), std::move(slot), timeout);
      running->Done();
    }).detach();
  }

  // Cancelling first ends the waits of long operations; what is being stored finishes.
  broker->cancel();
  (void)running->WaitFor(config.drainTimeout);
  // The state's load (bounded by its protector) ends before the broker does, even when no
  // request needed the state: what the store was given may go once this returns.
  (void)broker->store->ReadError();
  if (config.shutdown) config.shutdown(*broker);
  return ended.error().Is(ErrorKind::kEndOfInput) ? 0 : 1;
}

}  // namespace ostrevane::native
