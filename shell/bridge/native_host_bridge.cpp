#include "shell/bridge/native_host_bridge.h"

#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>

#include "platform/frame/frame.h"
#include "platform/process/self.h"
#include "shell/router/shell_errors.h"

namespace ostrevane::shell {
namespace {

using nlohmann::json;
namespace process = platform::process;

constexpr const char* kHostName = "OstrevaneNative";

std::string HostPath(const std::string& configured) {
  if (!configured.empty()) return configured;
  std::string dir = process::ExecutableDirectory();
  if (dir.empty()) return {};
  return dir + "/" + kHostName;
}

bool IsRegularFile(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A write to a host that has gone must fail with EPIPE, not end the shell.
void BlockSigpipeOnThisThread() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

}  // namespace

std::optional<json> ParseAnswerBody(std::string_view body) {
  json answer;
  bool tooDeep = false;
  if (platform::frame::NestsDeeperThan(body, platform::frame::kMaxNesting)) {
    // Deeper values are dropped as they are parsed (no copy or conversion may recurse through
    // them), and the answer stays an answer: its call fails on its own, the bridge runs on.
    answer = json::parse(
        body,
        [&](int depth, json::parse_event_t event, json&) {
          const bool opens = event == json::parse_event_t::object_start || event == json::parse_event_t::array_start;
          if (!opens || depth < platform::frame::kMaxNesting) return true;
          tooDeep = true;
          return false;
        },
        false);
  } else {
    answer = json::parse(body, nullptr, false);
  }
  if (answer.is_discarded() || !answer.is_object()) return std::nullopt;
  auto id = answer.find("id");
  if (id == answer.end() || !id->is_number_unsigned()) return std::nullopt;
  if (!tooDeep) return answer;
  // What was cut could have been anywhere: only the id and an error object are read further,
  // so the call gets its error, or "native_response_invalid" for the result it cannot have.
  json kept = {{"id", *id}};
  if (auto error = answer.find("error"); error != answer.end() && error->is_object()) kept["error"] = *error;
  return kept;
}

NativeHostBridge::NativeHostBridge(BridgeOptions options) : options_(std::move(options)) {
  router_.emplace(*this, options_.jobs, std::move(options_.launchCode), options_.tick);
  StartNativeHost();
  if (options_.messenger != nullptr) router_->RegisterChannels(*options_.messenger);
  jobThread_ = std::jthread([this] { LocalJobLoop(jobStop_.get_token()); });
}

NativeHostBridge::~NativeHostBridge() {
  StopBridge();
  if (jobThread_.joinable()) jobThread_.join();
  if (writerThread_.joinable()) writerThread_.join();
  if (process_ && !process_->WaitFor(options_.hostExitWait)) {
    if (process_->Terminate()) process_->WaitFor(options_.terminateWait);
  }
  // The host has ended (or cannot be made to): nothing it still sends can be delivered.
  if (readerCancel_) readerCancel_->Signal();
  if (readerThread_.joinable()) readerThread_.join();
  hostOutput_.Reset();
  process_.reset();
  router_->FailAllPending(std::string(kNativeHostClosed.code), std::string(kNativeHostClosed.message));
  router_.reset();
}

void NativeHostBridge::StartNativeHost() {
  const std::string path = HostPath(options_.hostPath);
  if (!IsRegularFile(path)) return hostFailed_.store(true);
  auto writerCancel = process::CancelEvent::Create();
  auto readerCancel = process::CancelEvent::Create();
  auto input = process::MakePipe();
  auto output = process::MakePipe();
  if (!writerCancel || !readerCancel || !input || !output || !process::SetNonBlocking(input->write.get()) ||
      !process::SetNonBlocking(output->read.get())) {
    return hostFailed_.store(true);
  }
  auto child = process::Spawn(process::SpawnOptions{.program = path,
                                                    .args = {"--stdio"},
                                                    .workingDirectory = process::ParentDirectory(path),
                                                    .stdinFd = input->read.get(),
                                                    .stdoutFd = output->write.get()});
  // The child's ends close with the pipes' scope, so the host's exit ends our reads.
  if (!child) return hostFailed_.store(true);
  process_.emplace(std::move(*child));
  hostInput_ = std::move(input->write);
  hostOutput_ = std::move(output->read);
  writerCancel_.emplace(std::move(*writerCancel));
  readerCancel_.emplace(std::move(*readerCancel));
  writerThread_ = std::jthread([this] { HostWriterLoop(); });
  readerThread_ = std::jthread([this] { HostReaderLoop(); });
}

void NativeHostBridge::StopBridge() {
  if (closing_.exchange(true)) return;
  // Each flag change is published under the queue's lock, so a waiter that checked the flag
  // under that lock is already waiting and gets the notification.
  { std::lock_guard lock(outgoingLock_); }
  outgoingReady_.notify_all();
  { std::lock_guard lock(jobLock_); }
  jobReady_.notify_all();
  jobStop_.request_stop();
  if (writerCancel_) {
    writerCancel_->Signal();  // the writer closes the host's input as it leaves
  } else {
    hostInput_.Reset();
  }
}

bool NativeHostBridge::HostExited() const { return !process_ || process_->Exited(); }

bool NativeHostBridge::EnqueueOutgoing(std::string body) {
  {
    std::lock_guard lock(outgoingLock_);
    if (outgoingBytes_ + body.size() > kMaxQueueBytes) return false;
    outgoingBytes_ += body.size();
    outgoing_.push_back(std::move(body));
  }
  outgoingReady_.notify_one();
  return true;
}

std::deque<IncomingAnswer> NativeHostBridge::TakeIncoming() {
  std::lock_guard lock(incomingLock_);
  incomingBytes_ = 0;
  return std::exchange(incoming_, {});
}

void NativeHostBridge::QueueJob(std::uint64_t id, LocalJob job) {
  {
    std::lock_guard lock(jobLock_);
    jobs_.emplace_back(id, std::move(job));
  }
  jobReady_.notify_one();
}

void NativeHostBridge::EnqueueIncoming(json answer, std::size_t size, bool fromLocalJob) {
  if (closing_.load()) return;
  bool queued = false;
  {
    std::lock_guard lock(incomingLock_);
    if (incomingBytes_ + size <= kMaxQueueBytes) {
      incomingBytes_ += size;
      incoming_.push_back({std::move(answer), fromLocalJob});
      queued = true;
    }
  }
  if (queued) return NotifyAnswersReady();
  FailHost();
}

void NativeHostBridge::FailHost() {
  hostFailed_.store(true);
  StopBridge();
  NotifyAnswersReady();
}

void NativeHostBridge::NotifyAnswersReady() {
  if (options_.answersReady) options_.answersReady();
}

void NativeHostBridge::HostWriterLoop() {
  BlockSigpipeOnThisThread();
  while (true) {
    std::string body;
    {
      std::unique_lock lock(outgoingLock_);
      outgoingReady_.wait(lock, [&] { return closing_.load() || !outgoing_.empty(); });
      if (closing_.load()) break;  // requests still queued are dropped unwritten
      body = std::move(outgoing_.front());
      outgoing_.pop_front();
      outgoingBytes_ -= body.size();
    }
    if (!WriteFrame(body)) {
      if (!closing_.load()) FailHost();
      break;
    }
  }
  hostInput_.Reset();  // the end of the host's input: it shuts down
}

bool NativeHostBridge::WriteFrame(const std::string& body) {
  auto header = platform::frame::EncodeHeader(body.size());
  return header &&
         process::WriteAll(hostInput_.get(), {reinterpret_cast<const char*>(header->data()), header->size()},
                           *writerCancel_) &&
         process::WriteAll(hostInput_.get(), body, *writerCancel_);
}

void NativeHostBridge::HostReaderLoop() {
  while (!closing_.load()) {
    auto answer = ReadAnswer();
    if (!answer) break;
    EnqueueIncoming(std::move(answer->first), answer->second, false);
  }
  if (!closing_.load()) FailHost();
}

// One answer frame with its body length, or nothing on an error, the end of the output or a
// frame that breaks the rules (each is a host failure). An answer nested too deeply is not a
// broken frame: ParseAnswerBody keeps it shallow, and only its own call fails.
std::optional<std::pair<json, std::size_t>> NativeHostBridge::ReadAnswer() {
  auto body = platform::frame::ReadBodyOfAnyDepth(
      [&](std::span<char> buffer) { return process::ReadFull(hostOutput_.get(), buffer, *readerCancel_); });
  if (!body) return std::nullopt;
  auto answer = ParseAnswerBody(*body);
  if (!answer) return std::nullopt;
  return std::pair{std::move(*answer), body->size()};
}

void NativeHostBridge::LocalJobLoop(std::stop_token stop) {
  while (true) {
    std::pair<std::uint64_t, LocalJob> job;
    {
      std::unique_lock lock(jobLock_);
      jobReady_.wait(lock, [&] { return closing_.load() || !jobs_.empty(); });
      if (closing_.load()) return;  // jobs still queued are dropped without an answer
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    json answer = job.second ? job.second(stop) : json::object();
    if (!answer.is_object()) answer = json::object();
    answer["id"] = job.first;
    // A job's answer is a small, shallow object, so measuring it by serialising is cheap.
    std::size_t size = answer.dump(-1, ' ', false, json::error_handler_t::replace).size();
    EnqueueIncoming(std::move(answer), size, true);
  }
}

}  // namespace ostrevane::shell
