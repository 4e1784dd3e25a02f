#pragma once

// NativeHostBridge: the one owner of the native host. It starts OstrevaneNative as a child with
// its standard input and output on pipes, writes request frames from a writer thread, reads
// answer frames on a reader thread, runs local jobs on a job thread, and hands answers to the
// GUI thread through the incoming queue and the answers-ready notification. The native host is
// never restarted: once it fails, the bridge stays stopped.
//
// Threads: the GUI thread (construction, destruction, the router), the writer, the reader and
// the job thread, each a std::jthread owned here. closing_ and hostFailed_ are atomic; the
// outgoing, incoming and job queues each have their own lock, and no two are held together.
//
// Shut-down, in order: StopBridge (closing_ set once; the writer and the job thread are woken
// and the writer's I/O cancelled, so it closes the host's input); join the job thread, then the
// writer (neither can block: the writer polls its cancel event and the job's stop token ends any
// wait of its own); wait for the host, terminate it when it does not end; cancel and join the
// reader; fail what is still pending with "native_host_closed"; release the channels.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <stop_token>
#include <thread>
#include <utility>

#include <nlohmann/json.hpp>

#include "platform/base/unique_fd.h"
#include "platform/process/io.h"
#include "platform/process/spawn.h"
#include "platform/toolkit/messenger.h"
#include "shell/router/call_router.h"

namespace ostrevane::shell {

struct BridgeOptions {
  // The message layer the channels are registered on (GUI thread); must outlive the bridge.
  toolkit::Messenger* messenger = nullptr;
  // The launch activation code, handed out once through consumeInitial.
  std::optional<std::string> launchCode;
  // Called from any thread whenever answers wait or the host has failed. It must post to the GUI
  // thread (which then calls DispatchIncoming), never dispatch inside the call.
  std::function<void()> answersReady;
  // The native host's executable; empty means "OstrevaneNative" in the program's own folder.
  std::string hostPath;
  LocalJobs jobs;
  TickSource tick = BootTimeTick;
  std::chrono::milliseconds hostExitWait = std::chrono::seconds(5);
  std::chrono::milliseconds terminateWait = std::chrono::seconds(2);
};

// An answer frame's body as the reader accepts it: a JSON object with an unsigned id. An answer
// that nests deeper than the frame limit keeps only its id and its error object (when it has
// one), so its call fails alone.
std::optional<nlohmann::json> ParseAnswerBody(std::string_view body);

class NativeHostBridge final : public RouterHost {
 public:
  static constexpr std::size_t kMaxQueueBytes = 16'777'216;

  explicit NativeHostBridge(BridgeOptions options);
  NativeHostBridge(const NativeHostBridge&) = delete;
  NativeHostBridge& operator=(const NativeHostBridge&) = delete;
  ~NativeHostBridge() override;

  // Idempotent, from any thread: refuses new calls, drops queued requests, closes the host's
  // input and ends a local job's wait (an open file dialog closes).
  void StopBridge();
  // True when no host was started or it has ended.
  bool HostExited() const;
  // Queues one answer (an object with an unsigned id) for the GUI thread; `size` is its length
  // as JSON text. From the reader and the job thread (`fromLocalJob`).
  void EnqueueIncoming(nlohmann::json answer, std::size_t size, bool fromLocalJob);

  // The GUI thread's side (the window calls these).
  void DispatchIncoming() { router_->DispatchIncoming(); }
  void ExpirePendingCalls() { router_->ExpirePendingCalls(); }
  void DeliverActivationCode(const std::string& code) { router_->DeliverActivationCode(code); }
  CallRouter& router() { return *router_; }

  // RouterHost.
  bool closing() const override { return closing_.load(); }
  bool hostFailed() const override { return hostFailed_.load(); }
  bool EnqueueOutgoing(std::string body) override;
  std::deque<IncomingAnswer> TakeIncoming() override;
  void QueueJob(std::uint64_t id, LocalJob job) override;

 private:
  void StartNativeHost();
  void HostWriterLoop();
  void HostReaderLoop();
  void LocalJobLoop(std::stop_token stop);
  bool WriteFrame(const std::string& body);
  std::optional<std::pair<nlohmann::json, std::size_t>> ReadAnswer();
  void FailHost();
  void NotifyAnswersReady();

  BridgeOptions options_;
  std::atomic<bool> closing_{false};
  std::atomic<bool> hostFailed_{false};

  std::optional<platform::process::Child> process_;
  UniqueFd hostInput_;   // the writer's; closed by it when it leaves (or by StopBridge without a writer)
  UniqueFd hostOutput_;  // the reader's
  std::optional<platform::process::CancelEvent> writerCancel_;
  std::optional<platform::process::CancelEvent> readerCancel_;

  std::mutex outgoingLock_;
  std::condition_variable outgoingReady_;
  std::deque<std::string> outgoing_;  // guarded by outgoingLock_
  std::size_t outgoingBytes_ = 0;     // guarded by outgoingLock_

  std::mutex incomingLock_;
  std::deque<IncomingAnswer> incoming_;  // guarded by incomingLock_
  std::size_t incomingBytes_ = 0;        // guarded by incomingLock_

  std::mutex jobLock_;
  std::condition_variable jobReady_;
  std::deque<std::pair<std::uint64_t, LocalJob>> jobs_;  // guarded by jobLock_

  std::stop_source jobStop_;  // requested by StopBridge; ends a running job's waits

  std::optional<CallRouter> router_;
  std::jthread writerThread_;
  std::jthread readerThread_;
  std::jthread jobThread_;
};

}  // namespace ostrevane::shell
