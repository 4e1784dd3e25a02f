/*
 * Routes the app's channel calls to their answers. HandleMethodCall answers consumeInitial itself,
 * hands pickConfig and openAccount to the host as local jobs, and forwards everything else to the
 * native host as one JSON body per call. Each call waiting for an answer is kept in pending_ under
 * a fresh id. DispatchIncoming, ExpirePendingCalls, SweepAfterHostFailure and FailAllPending each
 * answer and remove entries from it. Activation codes go to the link event sink, or are queued
 * until a listener arrives. RegisterChannels must run before any call or code can reach the
 * router.
 */
#include "shell/router/call_router.h"

#include <time.h>

#include <array>

#include "platform/frame/frame.h"
#include "shell/convert/channel_json.h"
#include "shell/links/activation_link.h"
#include "shell/router/shell_errors.h"

namespace ostrevane::shell {
namespace {

using nlohmann::json;
using toolkit::ChannelValue;
using toolkit::MethodCall;
using toolkit::MethodResult;

// Each of these channels passes its own name to HandleMethodCall, which is how the links and files
// methods are told apart from forwarded ones.
constexpr std::array<const char*, 10> kMethodChannels = {
    "ostrevane/session", "ostrevane/device", "ostrevane/vpn",    "ostrevane/ping",  "ostrevane/awg2-http",
    "ostrevane/site_routing", "ostrevane/routing", "ostrevane/update", "ostrevane/files", "ostrevane/links"};
constexpr const char* kLinkEvents = "ostrevane/links/events";
constexpr const char* kLinksChannel = "ostrevane/links";
constexpr const char* kFilesChannel = "ostrevane/files";

// An error from the native host whose code or message is longer than these limits is replaced
// whole by kNativeHostError.
constexpr std::size_t kMaxErrorCodeBytes = 128;
constexpr std::size_t kMaxErrorMessageBytes = 2048;

void Answer(MethodResult& result, const ShellError& error) {
  result.Error(std::string(error.code), std::string(error.message));
}

// The pointer refers into `object` and stays valid only as long as it does.
const std::string* StringMember(const json& object, const char* key) {
  auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return nullptr;
  return &found->get_ref<const std::string&>();
}

// Only a JSON true counts; 1 or "true" leaves the picker marked busy.
bool IsLocalPickerAnswer(const json& answer) {
  auto found = answer.find("localPicker");
  return found != answer.end() && found->is_boolean() && found->get<bool>();
}

}  // namespace

// CLOCK_BOOTTIME keeps counting during suspend, so deadlines also pass while the machine sleeps.
// For example, 5 s plus 250000000 ns gives 5250 ms.
std::chrono::milliseconds BootTimeTick() {
  timespec ts{};
  ::clock_gettime(CLOCK_BOOTTIME, &ts);
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::seconds(ts.tv_sec) +
                                                               std::chrono::nanoseconds(ts.tv_nsec));
}

CallRouter::CallRouter(RouterHost& host, LocalJobs jobs, std::optional<std::string> initialCode, TickSource tick)
    : host_(host), jobs_(std::move(jobs)), tick_(std::move(tick)), initialCode_(std::move(initialCode)) {}

CallRouter::~CallRouter() = default;

void CallRouter::RegisterChannels(toolkit::Messenger& messenger) {
  for (const char* name : kMethodChannels) {
    auto channel = std::make_unique<toolkit::MethodChannel>(messenger, name);
    channel->SetMethodCallHandler([this, name = std::string(name)](const MethodCall& call,
                                                                   std::unique_ptr<MethodResult> result) {
      HandleMethodCall(name, call, std::move(result));
    });
    channels_.push_back(std::move(channel));
  }
  linkEvents_ = std::make_unique<toolkit::EventChannel>(messenger, kLinkEvents);
  linkEvents_->SetStreamHandler(toolkit::StreamHandler{
      .onListen = [this](const ChannelValue&, std::unique_ptr<toolkit::EventSink> sink)
          -> std::optional<toolkit::StreamError> {
        OnListen(std::move(sink));
        return std::nullopt;
      },
      .onCancel = [this](const ChannelValue&) -> std::optional<toolkit::StreamError> {
        // With no sink, later codes go to queuedCodes_ again until the next listen.
        linkSink_.reset();
        return std::nullopt;
      }});
}

void CallRouter::HandleMethodCall(const std::string& channel, const MethodCall& call,
                                  std::unique_ptr<MethodResult> result) {
  // This is checked before everything else, so even consumeInitial is refused while closing.
  if (host_.closing()) return Answer(*result, kAppClosing);
  if (channel == kLinksChannel && call.method == "consumeInitial") {
    // The launch code is handed out once. Any later call succeeds with no value, which the test
    // app logs as "initial:none".
    if (!initialCode_) return result->Success();
    std::string code = std::move(*initialCode_);
    initialCode_.reset();
    return result->Success(std::move(code));
  }
  // The cap counts every waiting call, local ones included; consumeInitial never takes a slot.
  if (pending_.size() >= kMaxPending) return Answer(*result, kNativeHostBusy);
  const std::uint64_t id = nextCallId_++;
  // The pick has no deadline, so ExpirePendingCalls never times it out. Only a local answer with
  // localPicker true makes room for the next pick.
  if (channel == kFilesChannel && call.method == "pickConfig") {
    if (pickerBusy_) return Answer(*result, kFilePickerBusy);
    pending_.emplace(id, PendingCall{std::move(result), std::nullopt, true});
    pickerBusy_ = true;
    return QueueLocalJob(id, jobs_.pickConfig);
  }
  const bool local = channel == kLinksChannel && call.method == "openAccount";
  pending_.emplace(id, PendingCall{std::move(result), tick_() + kCallTimeout, local});
  if (local) return QueueLocalJob(id, jobs_.openAccount);
  // On failure the entry is taken out again before answering; the id stays used.
  if (!SendToNativeHost(id, channel, call.method, call.arguments)) {
    auto node = pending_.extract(id);
    Answer(*node.mapped().responder, kNativeHostUnreachable);
  }
}

void CallRouter::QueueLocalJob(std::uint64_t id, const LocalJob& job) {
  // A missing job is replaced by one that returns an empty object, so the call still gets a job to
  // run.
  host_.QueueJob(id, job ? job : LocalJob([](std::stop_token) { return json::object(); }));
}

bool CallRouter::SendToNativeHost(std::uint64_t id, const std::string& channel, const std::string& method,
                                  const ChannelValue& arguments) {
  if (host_.hostFailed() || host_.closing()) return false;
  json args;
  // Arguments that cannot be converted make the call count as unreachable.
  if (!ChannelValueToJson(arguments, args, 0)) return false;
  // Object keys are kept in ascending order: args, channel, id, method.
  json request = json::object();
  request["args"] = std::move(args);
  request["channel"] = channel;
  request["id"] = id;
  request["method"] = method;
  // Every text in the request was checked for UTF-8 above, so nothing is replaced.
  std::string body = request.dump(-1, ' ', false, json::error_handler_t::replace);
  // A body longer than one frame allows is refused the same way.
  if (body.size() > platform::frame::kMaxBodyBytes) return false;
  return host_.EnqueueOutgoing(std::move(body));
}

void CallRouter::DispatchIncoming() {
  std::deque<IncomingAnswer> answers = host_.TakeIncoming();
  for (const auto& [answer, fromLocalJob] : answers) {
    auto idMember = answer.find("id");
    // An answer without an unsigned id is dropped. Its call waits for its deadline or a sweep.
    if (idMember == answer.end() || !idMember->is_number_unsigned()) continue;
    // Freed before the lookup: the pick's call may already be gone. An answer relayed from the
    // native host never frees it, whatever it carries.
    if (fromLocalJob && IsLocalPickerAnswer(answer)) pickerBusy_ = false;
    auto found = pending_.find(idMember->get<std::uint64_t>());
    // Unknown ids, such as calls that already timed out, are ignored.
    if (found == pending_.end()) continue;
    AnswerFromJson(found->second, answer);
    pending_.erase(found);
  }
  // The sweep comes after dispatch, so answers received before the failure still reach their
  // calls.
  if (host_.hostFailed()) SweepAfterHostFailure();
}

void CallRouter::AnswerFromJson(PendingCall& call, const json& answer) {
  MethodResult& result = *call.responder;
  auto error = answer.find("error");
  if (error != answer.end() && error->is_object()) {
    const std::string* code = StringMember(*error, "code");
    const std::string* message = StringMember(*error, "message");
    // Code and message fall back separately. For example, {"code":"x"} gives code "x" with
    // kNativeHostError's message.
    std::string codeText = code ? *code : std::string(kNativeHostError.code);
    std::string messageText = message ? *message : std::string(kNativeHostError.message);
    if (codeText.size() > kMaxErrorCodeBytes || messageText.size() > kMaxErrorMessageBytes) {
      return Answer(result, kNativeHostError);
    }
    return result.Error(std::move(codeText), std::move(messageText));
  }
  auto value = answer.find("result");
  ChannelValue converted;
  // A missing or unconvertible "result" is reported as an invalid response, not passed on.
  if (value == answer.end() || !JsonToChannelValue(*value, converted, 0)) return Answer(result, kNativeResponseInvalid);
  result.Success(std::move(converted));
}

// Forwarded calls can no longer be answered. Local jobs still run while the shell is not closing
// (the host may have been unavailable from the start), so their calls stay until answered.
void CallRouter::SweepAfterHostFailure() {
  const bool closing = host_.closing();
  for (auto it = pending_.begin(); it != pending_.end();) {
    if (it->second.local && !closing) {
      ++it;
      continue;
    }
    Answer(*it->second.responder, kNativeHostFailed);
    it = pending_.erase(it);
  }
}

void CallRouter::ExpirePendingCalls() {
  const std::chrono::milliseconds now = tick_();
  for (auto it = pending_.begin(); it != pending_.end();) {
    // A deadline equal to now expires. For example, a deadline of 1000 ms checked at 1000 ms is
    // answered with a time-out.
    if (!it->second.deadline || *it->second.deadline > now) {
      ++it;
      continue;
    }
    Answer(*it->second.responder, kNativeHostTimeout);
    it = pending_.erase(it);
  }
}

void CallRouter::FailAllPending(const std::string& code, const std::string& message) {
  // The calls are moved into a local map and pending_ is cleared before any responder is answered.
  auto calls = std::move(pending_);
  pending_.clear();
  for (auto& [id, call] : calls) call.responder->Error(code, message);
}

void CallRouter::DeliverActivationCode(const std::string& code) {
  // Invalid codes, and codes arriving while closing, are dropped without a trace.
  if (!IsActivationCode(code) || host_.closing()) return;
  if (linkSink_) return linkSink_->Success(code);
  // Only a repeat of the last queued code is skipped: a, a, b queues a, b, but a, b, a keeps all
  // three. After that only the newest kMaxQueuedCodes remain.
  if (queuedCodes_.empty() || queuedCodes_.back() != code) queuedCodes_.push_back(code);
  while (queuedCodes_.size() > kMaxQueuedCodes) queuedCodes_.pop_front();
}

void CallRouter::OnListen(std::unique_ptr<toolkit::EventSink> sink) {
  linkSink_ = std::move(sink);
  // Queued codes are delivered in the order they arrived, before any later code.
  while (!queuedCodes_.empty()) {
    linkSink_->Success(std::move(queuedCodes_.front()));
    queuedCodes_.pop_front();
  }
}

}  // namespace ostrevane::shell
