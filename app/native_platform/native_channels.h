#pragma once

// The UI application's one door to the shell: method calls on named channels with JSON values,
// and the links event channel. Everything runs on the GUI thread; replies arrive through the
// event loop.

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "app/async/async.h"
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

  // False once these channels are gone: work that may run after them (a deadline's late failure
  // on the application's clock) checks it before it calls again.
  Lifetime::Watch watch() const { return life_.watch(); }

 private:
  Lifetime life_;
};

// Over the toolkit's message layer. Should the messenger end first (the shell ends it before the
// window's content), later calls are answered as missing and later listens hear nothing.
std::unique_ptr<NativeChannels> NewMessengerChannels(toolkit::Messenger& messenger);

}  // namespace ostrevane::app
