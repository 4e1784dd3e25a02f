#pragma once

// The UI application's one door to the shell: method calls on named channels with JSON values,
// and the links event channel. Everything runs on the GUI thread; replies arrive through the
// event loop.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/async/task.h"

namespace ostrevane::toolkit {
class Messenger;
}

namespace ostrevane::app {

// The same alias as the rest of the application: objects keep their key order.
using Json = nlohmann::ordered_json;

struct ChannelReply {
  enum class Kind {
    kSuccess,
    kError,           // the other side answered with an error code and message
    kMissingHandler,  // nothing answers the channel (or it answered "not implemented")
  };
  Kind kind = Kind::kMissingHandler;
  Json value;
  std::string code;
  std::string message;

  static ChannelReply Success(Json value = nullptr) { return {Kind::kSuccess, std::move(value), {}, {}}; }
  static ChannelReply Error(std::string code, std::string message) {
    return {Kind::kError, nullptr, std::move(code), std::move(message)};
  }
  static ChannelReply Missing() { return {}; }
  bool ok() const { return kind == Kind::kSuccess; }
};

// An open event stream; destroying it cancels the stream.
class ChannelListen {
 public:
  virtual ~ChannelListen() = default;
};

class NativeChannels {
 public:
  virtual ~NativeChannels() = default;
  virtual Task<ChannelReply> Invoke(std::string channel, std::string method, Json arguments) = 0;
  // onEvent runs for every event of the stream until the returned handle is destroyed.
  virtual std::unique_ptr<ChannelListen> Listen(std::string channel, std::function<void(const Json&)> onEvent) = 0;
};

// Over the toolkit's message layer; the messenger outlives the returned object.
std::unique_ptr<NativeChannels> NewMessengerChannels(toolkit::Messenger& messenger);

// A scriptable stand-in for tests: a responder per channel and method (or per channel), every
// call recorded in order, and events pushed by hand. Replies are delivered through the event
// loop like the real ones.
class FakeNativeChannels final : public NativeChannels {
 public:
  using Responder = std::function<Task<ChannelReply>(const Json& arguments)>;
  struct Call {
    std::string channel;
    std::string method;
    Json arguments;
  };

  void On(const std::string& channel, const std::string& method, Responder responder);
  // A fixed reply for every call of the method.
  void Reply(const std::string& channel, const std::string& method, ChannelReply reply);
  void Push(const std::string& channel, const Json& event);

  Task<ChannelReply> Invoke(std::string channel, std::string method, Json arguments) override;
  std::unique_ptr<ChannelListen> Listen(std::string channel, std::function<void(const Json&)> onEvent) override;

  const std::vector<Call>& calls() const { return calls_; }
  std::vector<Call> CallsOf(const std::string& channel, const std::string& method) const;
  int listeners(const std::string& channel) const;

 private:
  struct Listener;
  std::map<std::pair<std::string, std::string>, Responder> responders_;
  std::vector<Call> calls_;
  std::multimap<std::string, std::shared_ptr<std::function<void(const Json&)>>> listeners_;
};

}  // namespace ostrevane::app
