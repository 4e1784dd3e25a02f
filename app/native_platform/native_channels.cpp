/*
 * Translates between the application's ordered JSON and the toolkit's channel values, and carries
 * method calls and event streams over a toolkit messenger. Invoke converts the arguments with
 * toValue and hands them to the messenger with a completion that turns the outcome into a
 * ChannelReply. It returns the task of a pending reply, and the answer's value comes back through
 * toJson. Listen opens a subscription whose handle owns both the subscription and a fresh receiver
 * object. The messenger is held through a QPointer, which becomes null once the messenger is
 * destroyed, so every later call and listen sees that and does no messenger work.
 */
#include "app/native_platform/native_channels.h"

#include <QObject>
#include <QPointer>

#include <limits>

#include "platform/toolkit/messenger.h"

namespace ostrevane::app {

namespace {

using toolkit::ChannelValue;

// Recursive. Objects become maps whose keys are string values, in the JSON's own key order; null
// and any other kind become an empty value.
ChannelValue toValue(const Json& json) {
  switch (json.type()) {
    case Json::value_t::boolean: return ChannelValue(json.get<bool>());
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: {
      // An unsigned number above the int64 maximum cannot be read as int64, so it travels as a
      // double and may lose precision: 18446744073709551615 becomes the double 2^64.
      if (json.is_number_unsigned() && json.get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max())) {
        return ChannelValue(json.get<double>());
      }
      auto v = json.get<std::int64_t>();
      // Integers that fit 32 bits are sent as int32 and larger ones as int64, so 3 becomes kInt32
      // while 5'000'000'000 stays int64.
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

// Copies a typed numeric vector element by element into a JSON array.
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
        // The empty value and custom values have no JSON form, so both come back as null.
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
          // Typed numeric vectors become plain JSON arrays, so their element type is not kept on
          // the way back.
          return arrayOf(v);
        } else {
          // Every other alternative is passed to Json's own constructor.
          return Json(v);
        }
      },
      value.variant());
}

// Holds what one Listen opened. Members are destroyed in reverse declaration order, so the
// subscription ends before its receiver object is deleted; on a dead messenger the handle holds
// only the receiver.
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
  explicit MessengerChannels(toolkit::Messenger& messenger) : messenger_(&messenger) {}

  // With a messenger, the reply comes from the toolkit's callback, which completes the copy of the
  // pending reply it captured.
  Task<ChannelReply> Invoke(std::string channel, std::string method, Json arguments) override {
    Pending<ChannelReply> pending;
    // The shell ends its messenger before the window's content; what the content still asks on
    // its way out finds nobody answering.
    if (messenger_ == nullptr) {
      // Completed before returning, so the caller's task is already done, unlike a messenger
      // reply.
      pending.Complete(ChannelReply::Missing());
      return pending.task();
    }
    // Every call uses the same receiver_ as its context object.
    messenger_->InvokeMethod(std::move(channel), std::move(method), toValue(arguments), &receiver_,
                            [pending](toolkit::MethodOutcome outcome) {
                              switch (outcome.kind) {
                                case toolkit::MethodOutcome::Kind::kSuccess:
                                  pending.Complete(ChannelReply::Success(toJson(outcome.value)));
                                  break;
                                case toolkit::MethodOutcome::Kind::kError:
                                  pending.Complete(ChannelReply::Error(outcome.code, outcome.message));
                                  break;
                                // A handler answering "not implemented" and a channel with no
                                // handler both land here.
                                case toolkit::MethodOutcome::Kind::kMissingHandler:
                                  pending.Complete(ChannelReply::Missing());
                                  break;
                              }
                            });
    return pending.task();
  }

  std::unique_ptr<ChannelListen> Listen(std::string channel, std::function<void(const Json&)> onEvent) override {
    auto receiver = std::make_unique<QObject>();
    // With no messenger, the handle owns only the receiver and no events ever arrive.
    if (messenger_ == nullptr) return std::make_unique<MessengerListen>(nullptr, std::move(receiver));
    auto subscription = messenger_->Listen(std::move(channel), ChannelValue(), receiver.get(),
                                          [onEvent = std::move(onEvent)](toolkit::EventOutcome outcome) {
                                            // Only event outcomes reach onEvent; other outcome
                                            // kinds are dropped.
                                            if (outcome.kind == toolkit::EventOutcome::Kind::kEvent) onEvent(toJson(outcome.value));
                                          });
    return std::make_unique<MessengerListen>(std::move(subscription), std::move(receiver));
  }

 private:
  // Turns null by itself when the messenger is destroyed, which the null checks in Invoke and
  // Listen rely on.
  QPointer<toolkit::Messenger> messenger_;
  // One receiver shared by all Invoke calls, living as long as this object.
  QObject receiver_;
};

}  // namespace

// The returned channels do not own the messenger and keep answering, as missing, after it is gone.
std::unique_ptr<NativeChannels> NewMessengerChannels(toolkit::Messenger& messenger) {
  return std::make_unique<MessengerChannels>(messenger);
}

}  // namespace ostrevane::app
