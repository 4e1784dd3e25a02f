#pragma once

// A scripted service behind the fake native relay (ostrevane/awg2-http): answers for the
// activate and manifest calls are queued in order, or held until the test releases them, and
// every request is recorded. With nothing queued, activate succeeds and the manifest lists the
// default profiles.

#include <deque>
#include <string>
#include <vector>

#include "app/async/task.h"
#include "app/native_platform/native_channels.h"
#include "app/native_platform/testing/fake_native_channels.h"
#include "ostrevane/build_settings.h"
#include "app/native_platform/testing/fake_native_channels.h"

namespace ostrevane::app::fixtures {

inline std::string activationCode(char fill = 'A') { return std::string(build::kActivationPrefix) + std::string(43, fill); }
inline std::string deviceToken(const std::string& suffix = "token") { return std::string(build::kTokenPrefix) + suffix; }

// An AmneziaWG 2 configuration (the S3 key makes it awg2); `plain` leaves out every AmneziaWG
// key (plain WireGuard).
inline std::string awg2Config(int host = 2, bool plain = false) {
  return std::string("[Interface]\nPrivateKey = BxQhLjtIVWJvfImWo7C9ytfk8f4LGCUyP0xZZnOAjZo=\nAddress = 10.8.0.") +
         std::to_string(host) + "/32\n" + (plain ? "" : "Jc = 4\nS3 = 18\n") +
         "[Peer]\nPublicKey = DhsoNUJPXGl2g5CdqrfE0d7r+AUSHyw5RlNgbXqHlKE=\nAllowedIPs = 0.0.0.0/0\n"
         "Endpoint = 203.0.113.5:443\n";
}

inline Json remoteProfile(const std::string& id, const std::string& name = "Амстердам", int revision = 1,
                          bool plain = false) {
  return Json{{"id", id}, {"name", name}, {"country_code", "nl"}, {"revision", revision},
              {"config", awg2Config(revision + 1, plain)}};
}

inline Json activateBody(const std::string& token = deviceToken(), const std::string& subscription = "sub-1") {
  return Json{{"success", true},
              {"device_token", token},
              {"device", Json{{"id", "device-1"}, {"subscription_id", subscription}, {"status", "active"}}}};
}

inline Json manifestBody(Json profiles, Json extra = Json::object()) {
  Json body = {{"success", true}, {"subscription", Json{{"status", "active"}}}, {"profiles", std::move(profiles)}};
  for (auto& [key, value] : extra.items()) body[key] = value;
  return body;
}

// The relay's answer for an HTTP response.
inline ChannelReply httpReply(int status, const Json& body) {
  return ChannelReply::Success(Json{{"statusCode", status}, {"body", body.dump()}});
}
inline ChannelReply httpReply(int status, const std::string& body) {
  return ChannelReply::Success(Json{{"statusCode", status}, {"body", body}});
}

class ScriptedService {
 public:
  explicit ScriptedService(FakeNativeChannels& channels) {
    channels.On("ostrevane/awg2-http", "request", [this](const Json& arguments) { return answer(arguments); });
  }

  void queueActivate(ChannelReply reply) { activate_.push_back(Task<ChannelReply>::Ready(std::move(reply))); }
  void queueManifest(ChannelReply reply) { manifest_.push_back(Task<ChannelReply>::Ready(std::move(reply))); }
  // The next manifest call waits until the returned pending is completed.
  Pending<ChannelReply> holdManifest() {
    Pending<ChannelReply> pending;
    manifest_.push_back(pending.task());
    return pending;
  }
  Pending<ChannelReply> holdActivate() {
    Pending<ChannelReply> pending;
    activate_.push_back(pending.task());
    return pending;
  }

  Json defaultProfiles = Json::array({remoteProfile("r1")});
  Json defaultActivate = activateBody();

  int activateCalls() const { return count("/api/awg2/activate"); }
  int manifestCalls() const { return count("/api/awg2/manifest"); }
  const std::vector<Json>& requests() const { return requests_; }

 private:
  Task<ChannelReply> answer(const Json& arguments) {
    requests_.push_back(arguments);
    const std::string url = arguments.value("url", "");
    const bool isActivate = url.ends_with("/api/awg2/activate");
    auto& queue = isActivate ? activate_ : manifest_;
    if (queue.empty()) {
      return Task<ChannelReply>::Ready(httpReply(200, isActivate ? defaultActivate : manifestBody(defaultProfiles)));
    }
    Task<ChannelReply> next = queue.front();
    queue.pop_front();
    return next;
  }

  int count(const std::string& suffix) const {
    int n = 0;
    for (const Json& request : requests_) n += request.value("url", "").ends_with(suffix) ? 1 : 0;
    return n;
  }

  std::deque<Task<ChannelReply>> activate_;
  std::deque<Task<ChannelReply>> manifest_;
  std::vector<Json> requests_;
};

}  // namespace ostrevane::app::fixtures
