#include "app/native_platform/native_channels.h"

#include <QObject>

#include <limits>

#include "platform/toolkit/messenger.h"

namespace ostrevane::app {

namespace {

using toolkit::ChannelValue;

ChannelValue toValue(const Json& json) {
  switch (json.type()) {
    case Json::value_t::boolean: return ChannelValue(json.get<bool>());
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: {
      if (json.is_number_unsigned() && json.get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max())) {
        return ChannelValue(json.get<double>());
      }
      auto v = json.get<std::int64_t>();
      if (v >= std::numeric_limits<std::int32_t>::min() && v <= std::numeric_limits<std::int32_t>::max()) {
        return ChannelValue(static_cast<std::int32_t>(v));
      }
      return ChannelValue(v);
    }
    case Json::value_t::number_float: return ChannelValue(json.get<double>());
    case Json::value_t::string: return ChannelValue(json.get<std::string>());
    case Json::value_t::array: {
      toolkit::ChannelList list;
      for (const auto& item : json) list.push_back(toValue(item));
      return ChannelValue(std::move(list));
    }
    case Json::value_t::object: {
      toolkit::ChannelMap map;
      for (const auto& [key, item] : json.items()) map.emplace_back(ChannelValue(key), toValue(item));
      return ChannelValue(std::move(map));
    }
    default: return ChannelValue();
  }
}

template <typename T>
Json arrayOf(const std::vector<T>& items) {
  Json out = Json::array();
  for (const auto& item : items) out.push_back(item);
  return out;
}

// Map entries whose key is not a string have no JSON form and are left out.
Json toJson(const ChannelValue& value) {
  return std::visit(
      [](const auto& v) -> Json {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, std::monostate> || std::is_same_v<V, toolkit::CustomValue>) {
          return nullptr;
        } else if constexpr (std::is_same_v<V, toolkit::ChannelList>) {
          Json out = Json::array();
          for (const auto& item : v) out.push_back(toJson(item));
          return out;
        } else if constexpr (std::is_same_v<V, toolkit::ChannelMap>) {
          Json out = Json::object();
          for (const auto& [key, item] : v) {
            if (const std::string* k = key.AsString()) out[*k] = toJson(item);
          }
          return out;
        } else if constexpr (std::is_same_v<V, std::vector<std::uint8_t>> || std::is_same_v<V, std::vector<std::int32_t>> ||
                             std::is_same_v<V, std::vector<std::int64_t>> || std::is_same_v<V, std::vector<double>> ||
                             std::is_same_v<V, std::vector<float>>) {
          return arrayOf(v);
        } else {
          return Json(v);
        }
      },
      value.variant());
}

class MessengerListen final : public ChannelListen {
 public:
  MessengerListen(std::unique_ptr<toolkit::EventSubscription> subscription, std::unique_ptr<QObject> receiver)
      : receiver_(std::move(receiver)), subscription_(std::move(subscription)) {}

 private:
  std::unique_ptr<QObject> receiver_;
  std::unique_ptr<toolkit::EventSubscription> subscription_;
};

class MessengerChannels final : public NativeChannels {
 public:
  explicit MessengerChannels(toolkit::Messenger& messenger) : messenger_(messenger) {}

  Task<ChannelReply> Invoke(std::string channel, std::string method, Json arguments) override {
    Pending<ChannelReply> pending;
    messenger_.InvokeMethod(std::move(channel), std::move(method), toValue(arguments), &receiver_,
                            [pending](toolkit::MethodOutcome outcome) {
                              switch (outcome.kind) {
                                case toolkit::MethodOutcome::Kind::kSuccess:
                                  pending.Complete(ChannelReply::Success(toJson(outcome.value)));
                                  break;
                                case toolkit::MethodOutcome::Kind::kError:
                                  pending.Complete(ChannelReply::Error(outcome.code, outcome.message));
                                  break;
                                case toolkit::MethodOutcome::Kind::kMissingHandler:
                                  pending.Complete(ChannelReply::Missing());
                                  break;
                              }
                            });
    return pending.task();
  }

  std::unique_ptr<ChannelListen> Listen(std::string channel, std::function<void(const Json&)> onEvent) override {
    auto receiver = std::make_unique<QObject>();
    auto subscription = messenger_.Listen(std::move(channel), ChannelValue(), receiver.get(),
                                          [onEvent = std::move(onEvent)](toolkit::EventOutcome outcome) {
                                            if (outcome.kind == toolkit::EventOutcome::Kind::kEvent) onEvent(toJson(outcome.value));
                                          });
    return std::make_unique<MessengerListen>(std::move(subscription), std::move(receiver));
  }

 private:
  toolkit::Messenger& messenger_;
  QObject receiver_;
};

}  // namespace

std::unique_ptr<NativeChannels> NewMessengerChannels(toolkit::Messenger& messenger) {
  return std::make_unique<MessengerChannels>(messenger);
}

struct FakeNativeChannels::Listener final : ChannelListen {
  Listener(FakeNativeChannels* owner, std::string channel, std::shared_ptr<std::function<void(const Json&)>> fn)
      : owner(owner), channel(std::move(channel)), fn(std::move(fn)) {}
  ~Listener() override {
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
  responders_[{channel, method}] = std::move(responder);
}

void FakeNativeChannels::Reply(const std::string& channel, const std::string& method, ChannelReply reply) {
  On(channel, method, [reply](const Json&) { return Task<ChannelReply>::Ready(reply); });
}

Task<ChannelReply> FakeNativeChannels::Invoke(std::string channel, std::string method, Json arguments) {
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
  return static_cast<int>(listeners_.count(channel));
}

}  // namespace ostrevane::app
