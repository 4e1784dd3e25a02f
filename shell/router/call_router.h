#pragma once

// The shell's side of the UI application's channels: answers consumeInitial itself, runs
// pickConfig and openAccount as local jobs, forwards every other call to the native host as a
// request frame, turns answers back into results or errors, expires calls, and delivers
// activation codes on the event channel.
//
// Thread: everything here runs on the GUI thread. The only cross-thread steps are the host's
// EnqueueOutgoing, TakeIncoming and QueueJob, which the host guards with its own locks.
//
// Ownership: the bridge owns the router; the router owns the channels and every unanswered
// call's result. A call is answered exactly once: by its answer, its deadline, the host-failure
// sweep, or FailAllPending when the bridge is destroyed.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/toolkit/messenger.h"

namespace ostrevane::shell {

// A local job: runs on the bridge's job thread and returns an answer object (without its id).
// The stop token is requested when the bridge stops.
using LocalJob = std::function<nlohmann::json(std::stop_token)>;

struct LocalJobs {
  LocalJob pickConfig;
  LocalJob openAccount;
};

// One answer for the GUI thread: read from the native host, or built by one of the shell's own
// local jobs (only those can free the file picker).
struct IncomingAnswer {
  nlohmann::json answer;
  bool fromLocalJob = false;
};

// What the router needs of the bridge that carries its frames.
class RouterHost {
 public:
  virtual ~RouterHost() = default;
  virtual bool closing() const = 0;
  virtual bool hostFailed() const = 0;
  // Appends one request body to the writer's queue; false when that would pass the queue's limit.
  virtual bool EnqueueOutgoing(std::string body) = 0;
  // Takes every answer waiting for the GUI thread, in the order received.
  virtual std::deque<IncomingAnswer> TakeIncoming() = 0;
  virtual void QueueJob(std::uint64_t id, LocalJob job) = 0;
};

// Milliseconds of a clock that keeps counting while the machine sleeps, so a call pending across
// a suspend expires at the first sweep after it.
using TickSource = std::function<std::chrono::milliseconds()>;
std::chrono::milliseconds BootTimeTick();

class CallRouter {
 public:
  static constexpr std::size_t kMaxPending = 128;
  static constexpr std::chrono::milliseconds kCallTimeout = std::chrono::seconds(120);
  // How often the window should call ExpirePendingCalls.
  static constexpr std::chrono::milliseconds kSweepInterval = std::chrono::milliseconds(250);
  static constexpr std::size_t kMaxQueuedCodes = 8;

  CallRouter(RouterHost& host, LocalJobs jobs, std::optional<std::string> initialCode,
             TickSource tick = BootTimeTick);
  CallRouter(const CallRouter&) = delete;
  CallRouter& operator=(const CallRouter&) = delete;
  ~CallRouter();

  // Registers the ten method channels and ostrevane/links/events; called once.
  void RegisterChannels(toolkit::Messenger& messenger);

  void HandleMethodCall(const std::string& channel, const toolkit::MethodCall& call,
                        std::unique_ptr<toolkit::MethodResult> result);
  // True when the request was queued for the writer.
  bool SendToNativeHost(std::uint64_t id, const std::string& channel, const std::string& method,
                        const toolkit::ChannelValue& arguments);
  // Answers pending calls from the host's incoming queue; on the answers-ready notification.
  void DispatchIncoming();
  // Fails calls whose deadline has passed; every kSweepInterval.
  void ExpirePendingCalls();
  // A code from a later start: sent to the listener, or queued while no one listens.
  void DeliverActivationCode(const std::string& code);
  // Answers every pending call with this error; the bridge's destruction.
  void FailAllPending(const std::string& code, const std::string& message);

  std::size_t pendingCount() const { return pending_.size(); }

 private:
  struct PendingCall {
    std::unique_ptr<toolkit::MethodResult> responder;
    std::optional<std::chrono::milliseconds> deadline;  // none for pickConfig
    bool local = false;                                 // a local job, not a forwarded call
  };

  void QueueLocalJob(std::uint64_t id, const LocalJob& job);
  void AnswerFromJson(PendingCall& call, const nlohmann::json& answer);
  void SweepAfterHostFailure();
  void OnListen(std::unique_ptr<toolkit::EventSink> sink);

  RouterHost& host_;
  LocalJobs jobs_;
  TickSource tick_;
  std::optional<std::string> initialCode_;
  std::deque<std::string> queuedCodes_;
  std::unique_ptr<toolkit::EventSink> linkSink_;
  bool pickerBusy_ = false;
  std::uint64_t nextCallId_ = 1;
  std::unordered_map<std::uint64_t, PendingCall> pending_;
  std::vector<std::unique_ptr<toolkit::MethodChannel>> channels_;
  std::unique_ptr<toolkit::EventChannel> linkEvents_;
};

}  // namespace ostrevane::shell
