#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/native_platform/native_channels.h"

namespace ostrevane::app {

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
