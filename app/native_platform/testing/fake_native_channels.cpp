/*
 * Scripted channels for tests. Invoke records each call, looks up the responder for the channel
 * and method, and forwards its answer (or a missing reply when none is set) into a pending task.
 * Listen stores the callback as a shared function in a multimap and returns a handle whose
 * destructor removes it. Push posts one delivery per listener holding only a weak pointer, so a
 * handle destroyed before the loop runs drops the event.
 */
#include "app/native_platform/testing/fake_native_channels.h"

namespace ostrevane::app {

struct FakeNativeChannels::Listener final : ChannelListen {
  Listener(FakeNativeChannels* owner, std::string channel, std::shared_ptr<std::function<void(const Json&)>> fn)
      : owner(owner), channel(std::move(channel)), fn(std::move(fn)) {}
  ~Listener() override {
    // Matches by the shared function's identity and removes just that entry. The owner is a raw
    // pointer, so the fake must outlive every handle it returns.
    auto range = owner->listeners_.equal_range(channel);
    for (auto it = range.first; it != range.second; ++it) {
      if (it->second == fn) {
        owner->listeners_.erase(it);
        break;
      }
    }
  }
  FakeNativeChannels* owner;
  std::string channel;
  std::shared_ptr<std::function<void(const Json&)>> fn;
};

void FakeNativeChannels::On(const std::string& channel, const std::string& method, Responder responder) {
  // A second call for the same pair replaces the first responder.
  responders_[{channel, method}] = std::move(responder);
}

void FakeNativeChannels::Reply(const std::string& channel, const std::string& method, ChannelReply reply) {
  // Each call gets a fresh ready task holding a copy of the same reply.
  On(channel, method, [reply](const Json&) { return Task<ChannelReply>::Ready(reply); });
}

Task<ChannelReply> FakeNativeChannels::Invoke(std::string channel, std::string method, Json arguments) {
  // Recorded before the lookup, so calls with no responder appear in calls() too.
  calls_.push_back({channel, method, arguments});
  Pending<ChannelReply> pending;
  Task<ChannelReply> answer = Task<ChannelReply>::Ready(ChannelReply::Missing());
  if (auto it = responders_.find({channel, method}); it != responders_.end()) answer = it->second(arguments);
  // Through the event loop even when the responder answered at once.
  answer.Then([pending](const ChannelReply& reply) { pending.Complete(reply); });
  return pending.task();
}

std::unique_ptr<ChannelListen> FakeNativeChannels::Listen(std::string channel, std::function<void(const Json&)> onEvent) {
  auto fn = std::make_shared<std::function<void(const Json&)>>(std::move(onEvent));
  listeners_.emplace(channel, fn);
  return std::make_unique<Listener>(this, std::move(channel), std::move(fn));
}

void FakeNativeChannels::Push(const std::string& channel, const Json& event) {
  auto range = listeners_.equal_range(channel);
  std::vector<std::shared_ptr<std::function<void(const Json&)>>> targets;
  // Listeners are collected first and each delivery is posted, so no callback runs inside Push.
  for (auto it = range.first; it != range.second; ++it) targets.push_back(it->second);
  for (auto& fn : targets) {
    std::weak_ptr<std::function<void(const Json&)>> weak = fn;
    detail::Post([weak, event] {
      if (auto f = weak.lock()) (*f)(event);
    });
  }
}

std::vector<FakeNativeChannels::Call> FakeNativeChannels::CallsOf(const std::string& channel, const std::string& method) const {
  std::vector<Call> out;
  for (const auto& call : calls_) {
    if (call.channel == channel && call.method == method) out.push_back(call);
  }
  return out;
}

int FakeNativeChannels::listeners(const std::string& channel) const {
  // The number of open handles on the channel.
  return static_cast<int>(listeners_.count(channel));
}

}  // namespace ostrevane::app
