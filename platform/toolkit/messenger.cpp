/*
 * Implements the channel layer: Post queues each send as a lambda on a QObject's event loop, so
 * delivery always happens on a later turn. A method call goes from the Messenger to the handler
 * found at delivery, then through a MethodResult whose reply is queued to the caller's receiver.
 * Each listen creates one atomic flag shared by the caller's EventSubscription, the handler's
 * EventSink and the Messenger's Stream record. Clearing the flag silences the sink, and comparing
 * flag pointers tells the current listener from replaced ones.
 */
#include "platform/toolkit/messenger.h"

#include <QMetaObject>

namespace ostrevane::toolkit {
namespace {

// Runs fn on the event loop of target; dropped by Qt when target is destroyed first.
template <typename F>
void Post(QObject* target, F fn) {
  // A receiver already destroyed reaches here as null through QPointer::data(), so its reply or
  // event is dropped without being posted.
  if (target == nullptr) return;
  QMetaObject::invokeMethod(target, std::move(fn), Qt::QueuedConnection);
}

// Unregistered channels, explicit NotImplemented calls and results destroyed unanswered all
// produce this same kind, so callers cannot tell them apart.
MethodOutcome MissingHandler() { return MethodOutcome{.kind = MethodOutcome::Kind::kMissingHandler}; }

}  // namespace

MethodResult::MethodResult(QPointer<QObject> receiver, MethodReply reply)
    : receiver_(std::move(receiver)), reply_(std::move(reply)) {}

// This only sends something if nothing was sent before; after any earlier completion, answered_
// makes Send return at once.
MethodResult::~MethodResult() {
  if (!answered_) NotImplemented();
}

void MethodResult::Success(ChannelValue value) {
  Send(MethodOutcome{.kind = MethodOutcome::Kind::kSuccess, .value = std::move(value)});
}

void MethodResult::Error(std::string code, std::string message, ChannelValue details) {
  Send(MethodOutcome{.kind = MethodOutcome::Kind::kError,
                     .code = std::move(code),
                     .message = std::move(message),
                     .details = std::move(details)});
}

void MethodResult::NotImplemented() { Send(MissingHandler()); }

void MethodResult::Send(MethodOutcome outcome) {
  if (answered_) return;
  // Set before the empty-reply check, so a result whose reply is empty still counts as answered
  // and its destructor sends nothing.
  answered_ = true;
  if (!reply_) return;
  // The reply and outcome go into shared pointers so the posted lambda captures only copyable
  // handles; the outcome is moved out when the lambda runs.
  auto reply = std::make_shared<MethodReply>(std::move(reply_));
  auto shared = std::make_shared<MethodOutcome>(std::move(outcome));
  Post(receiver_.data(), [reply, shared] { (*reply)(std::move(*shared)); });
}

EventSink::EventSink(QPointer<QObject> receiver, EventListener listener, std::shared_ptr<std::atomic<bool>> active)
    : receiver_(std::move(receiver)), listener_(std::move(listener)), active_(std::move(active)) {}

void EventSink::Success(ChannelValue value) {
  Send(EventOutcome{.kind = EventOutcome::Kind::kEvent, .value = std::move(value)});
}

void EventSink::Error(std::string code, std::string message, ChannelValue details) {
  Send(EventOutcome{.kind = EventOutcome::Kind::kError,
                    .code = std::move(code),
                    .message = std::move(message),
                    .details = std::move(details)});
}

void EventSink::EndOfStream() { Send(EventOutcome{.kind = EventOutcome::Kind::kEndOfStream}); }

void EventSink::Send(EventOutcome outcome) {
  // A cancelled or replaced listener has a false flag, so nothing is posted for it.
  if (!active_->load()) return;
  auto shared = std::make_shared<EventOutcome>(std::move(outcome));
  // Checked again at delivery: a cancel may come between the post and the delivery.
  Post(receiver_.data(), [listener = listener_, active = active_, shared] {
    if (active->load()) listener(std::move(*shared));
  });
}

Messenger::Messenger(QObject* parent) : QObject(parent) {}

Messenger::~Messenger() = default;

void Messenger::InvokeMethod(std::string channel, std::string method, ChannelValue arguments, QObject* receiver,
                             MethodReply reply) {
  auto call = std::make_shared<MethodCall>(MethodCall{std::move(method), std::move(arguments)});
  // Queued on the Messenger itself, so the handler is looked up at delivery, and Qt drops the call
  // if the Messenger is destroyed first.
  Post(this, [this, channel = std::move(channel), call, target = QPointer<QObject>(receiver),
              reply = std::move(reply)] { DeliverCall(channel, *call, target, reply); });
}

void Messenger::DeliverCall(const std::string& channel, const MethodCall& call, QPointer<QObject> receiver,
                            MethodReply reply) {
  auto found = methodHandlers_.find(channel);
  if (found == methodHandlers_.end()) {
    // A temporary result answers at once; its destructor then finds answered_ set and sends
    // nothing more.
    MethodResult(std::move(receiver), std::move(reply)).NotImplemented();
    return;
  }
  // Held for the call: the handler may replace itself while it runs.
  std::shared_ptr<MethodCallHandler> handler = found->second;
  (*handler)(call, std::make_unique<MethodResult>(std::move(receiver), std::move(reply)));
}

std::unique_ptr<EventSubscription> Messenger::Listen(std::string channel, ChannelValue arguments, QObject* receiver,
                                                     EventListener listener) {
  // A fresh flag for each listen, shared by the subscription, the sink and the Stream record once
  // delivered.
  auto active = std::make_shared<std::atomic<bool>>(true);
  auto args = std::make_shared<ChannelValue>(std::move(arguments));
  Post(this, [this, channel, args, target = QPointer<QObject>(receiver), listener = std::move(listener), active] {
    DeliverListen(channel, *args, target, listener, active);
  });
  // The subscription is returned before the listen is delivered; cancelling it in between clears
  // the flag, and DeliverListen then returns at its first check.
  return std::make_unique<EventSubscription>(QPointer<Messenger>(this), std::move(channel), std::move(active));
}

void Messenger::DeliverListen(const std::string& channel, const ChannelValue& arguments, QPointer<QObject> receiver,
                              EventListener listener, std::shared_ptr<std::atomic<bool>> active) {
  if (!active->load()) return;  // cancelled before it was delivered
  auto found = streams_.find(channel);
  if (found == streams_.end() || !found->second.handler) {
    // The sink shares the listener's flag, so a cancel before this event is delivered drops it.
    EventSink(std::move(receiver), std::move(listener), active)
        .Send(EventOutcome{.kind = EventOutcome::Kind::kMissingHandler});
    return;
  }
  Stream& stream = found->second;
  // The older listener is silenced: its sink drops later events, and its later cancel fails
  // PostCancel's pointer check, so onCancel is not called for it.
  if (stream.active) stream.active->store(false);
  stream.active = active;
  std::shared_ptr<StreamHandler> handler = stream.handler;
  auto sink = std::make_unique<EventSink>(receiver, listener, active);
  // An empty onListen leaves the stream open with no sink held by the handler. An error it returns
  // is sent through a second sink on the same flag, and this listener stays the stream's current
  // one.
  std::optional<StreamError> error = handler->onListen ? handler->onListen(arguments, std::move(sink)) : std::nullopt;
  if (error) {
    EventSink(std::move(receiver), std::move(listener), active)
        .Error(std::move(error->code), std::move(error->message), std::move(error->details));
  }
}

void Messenger::PostCancel(const std::string& channel, std::shared_ptr<std::atomic<bool>> active) {
  Post(this, [this, channel, active] {
    auto found = streams_.find(channel);
    // A newer listen has taken the stream over; its handler keeps the newer sink.
    if (found == streams_.end() || found->second.active != active) return;
    // Clearing the record makes a later removal of the handler leave this flag alone. onCancel
    // always gets a null value, and any error it returns is discarded.
    found->second.active.reset();
    std::shared_ptr<StreamHandler> handler = found->second.handler;
    if (handler && handler->onCancel) handler->onCancel(ChannelValue());
  });
}

void Messenger::SetMethodCallHandler(const std::string& channel, MethodCallHandler handler) {
  if (!handler) {
    methodHandlers_.erase(channel);
    return;
  }
  // Wrapped in a shared pointer so DeliverCall can keep the handler alive while it replaces
  // itself.
  methodHandlers_[channel] = std::make_shared<MethodCallHandler>(std::move(handler));
}

void Messenger::SetStreamHandler(const std::string& channel, std::optional<StreamHandler> handler) {
  if (!handler) {
    auto found = streams_.find(channel);
    if (found == streams_.end()) return;
    // Removing the stream handler silences the current listener's sink without calling onCancel.
    if (found->second.active) found->second.active->store(false);
    streams_.erase(found);
    return;
  }
  // Replacing a handler keeps the current listener's flag, so a later listen still silences that
  // listener.
  streams_[channel].handler = std::make_shared<StreamHandler>(std::move(*handler));
}

EventSubscription::EventSubscription(QPointer<Messenger> messenger, std::string channel,
                                     std::shared_ptr<std::atomic<bool>> active)
    : messenger_(std::move(messenger)), channel_(std::move(channel)), active_(std::move(active)) {}

void EventSubscription::Cancel() {
  if (cancelled_) return;
  // Cancel is idempotent, and the destructor calls it. The flag is cleared at once, so events
  // already posted are dropped at delivery. If the Messenger is gone, clearing the flag is all
  // that happens.
  cancelled_ = true;
  // A listener replaced by a newer listen is already inactive; its cancel must not end the
  // newer stream, which PostCancel checks.
  active_->store(false);
  if (messenger_) messenger_->PostCancel(channel_, active_);
}

MethodChannel::MethodChannel(Messenger& messenger, std::string name) : messenger_(&messenger), name_(std::move(name)) {}

MethodChannel::~MethodChannel() {
  // messenger_ is a QPointer, so if the Messenger is already destroyed nothing is removed.
  if (messenger_) messenger_->SetMethodCallHandler(name_, {});
}

void MethodChannel::SetMethodCallHandler(MethodCallHandler handler) {
  if (messenger_) messenger_->SetMethodCallHandler(name_, std::move(handler));
}

EventChannel::EventChannel(Messenger& messenger, std::string name) : messenger_(&messenger), name_(std::move(name)) {}

EventChannel::~EventChannel() {
  if (messenger_) messenger_->SetStreamHandler(name_, std::nullopt);
}

void EventChannel::SetStreamHandler(StreamHandler handler) {
  if (messenger_) messenger_->SetStreamHandler(name_, std::move(handler));
}

}  // namespace ostrevane::toolkit
