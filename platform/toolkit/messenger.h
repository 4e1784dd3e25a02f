#pragma once

// The toolkit's message layer: named method channels and event channels between the UI
// application (the caller side) and the shell (the handler side), all on the GUI thread.
//
// Delivery rules, which both sides rely on:
//  - Every call, reply, listen, cancel and event is posted to the Qt event loop; nothing is ever
//    delivered inside the call that sent it, so a handler may answer at once without re-entering
//    its caller.
//  - The handler of a channel is looked up when the message is delivered, not when it is sent:
//    a call made before its handler is registered (in the same turn of the loop) still reaches it.
//  - A reply or event whose receiver object is gone is dropped.
//
// Ownership: the Messenger lives on the GUI thread and outlives the channels registered on it.
// A MethodResult or EventSink holds no reference to the Messenger; it may outlive it and is
// completed on the GUI thread.

#include <QObject>
#include <QPointer>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/toolkit/value.h"

namespace ostrevane::toolkit {

struct MethodCall {
  std::string method;
  ChannelValue arguments;  // null when the call has none
};

// What a caller learns of its call.
struct MethodOutcome {
  enum class Kind {
    kSuccess,
    kError,
    // No handler was registered for the channel when the call was delivered, or the handler
    // answered "not implemented"; callers fall back as the toolkit's callers do.
    kMissingHandler,
  };
  Kind kind = Kind::kMissingHandler;
  ChannelValue value;  // kSuccess
  std::string code;    // kError
  std::string message;
  ChannelValue details;
};

using MethodReply = std::function<void(MethodOutcome)>;

// The handler's single-use answer to one call. Only the first completion counts; a result
// destroyed without an answer answers "not implemented", so a caller never waits forever.
class MethodResult {
 public:
  MethodResult(QPointer<QObject> receiver, MethodReply reply);
  MethodResult(const MethodResult&) = delete;
  MethodResult& operator=(const MethodResult&) = delete;
  ~MethodResult();

  void Success(ChannelValue value = {});
  void Error(std::string code, std::string message, ChannelValue details = {});
  void NotImplemented();
  bool answered() const { return answered_; }

 private:
  void Send(MethodOutcome outcome);

  QPointer<QObject> receiver_;
  MethodReply reply_;
  bool answered_ = false;
};

using MethodCallHandler = std::function<void(const MethodCall&, std::unique_ptr<MethodResult>)>;

// What a listener receives on an event channel.
struct EventOutcome {
  enum class Kind {
    kEvent,
    kError,
    kEndOfStream,
    kMissingHandler,  // no stream handler was registered when the listen was delivered
  };
  Kind kind = Kind::kEvent;
  ChannelValue value;
  std::string code;
  std::string message;
  ChannelValue details;
};

using EventListener = std::function<void(EventOutcome)>;

// The stream handler's way to send events to the listener that opened the stream. Events sent
// after the listener cancelled, or after a newer listen replaced it, are dropped.
class EventSink {
 public:
  EventSink(QPointer<QObject> receiver, EventListener listener, std::shared_ptr<std::atomic<bool>> active);
  void Success(ChannelValue value);
  void Error(std::string code, std::string message, ChannelValue details = {});
  void EndOfStream();

 private:
  friend class Messenger;
  void Send(EventOutcome outcome);

  QPointer<QObject> receiver_;
  EventListener listener_;
  std::shared_ptr<std::atomic<bool>> active_;
};

struct StreamError {
  std::string code;
  std::string message;
  ChannelValue details;
};

struct StreamHandler {
  std::function<std::optional<StreamError>(const ChannelValue& arguments, std::unique_ptr<EventSink> sink)> onListen;
  std::function<std::optional<StreamError>(const ChannelValue& arguments)> onCancel;
};

class EventSubscription;

class Messenger : public QObject {
 public:
  explicit Messenger(QObject* parent = nullptr);
  ~Messenger() override;

  // Caller side. `reply` runs on the event loop of `receiver`, unless `receiver` is gone by then.
  void InvokeMethod(std::string channel, std::string method, ChannelValue arguments, QObject* receiver,
                    MethodReply reply);
  // Opens the event stream of `channel`; the stream is cancelled when the subscription is
  // cancelled or destroyed. One listener per channel: a newer listen replaces an older one.
  std::unique_ptr<EventSubscription> Listen(std::string channel, ChannelValue arguments, QObject* receiver,
                                            EventListener listener);

  // Handler side (used through MethodChannel and EventChannel). An empty handler removes it.
  void SetMethodCallHandler(const std::string& channel, MethodCallHandler handler);
  void SetStreamHandler(const std::string& channel, std::optional<StreamHandler> handler);

 private:
  friend class EventSubscription;
  struct Stream {
    std::shared_ptr<StreamHandler> handler;
    std::shared_ptr<std::atomic<bool>> active;  // of the current listener
  };

  void DeliverCall(const std::string& channel, const MethodCall& call, QPointer<QObject> receiver, MethodReply reply);
  void DeliverListen(const std::string& channel, const ChannelValue& arguments, QPointer<QObject> receiver,
                     EventListener listener, std::shared_ptr<std::atomic<bool>> active);
  void PostCancel(const std::string& channel, std::shared_ptr<std::atomic<bool>> active);

  std::map<std::string, std::shared_ptr<MethodCallHandler>> methodHandlers_;
  std::map<std::string, Stream> streams_;
};

// A caller's open event stream.
class EventSubscription {
 public:
  EventSubscription(QPointer<Messenger> messenger, std::string channel, std::shared_ptr<std::atomic<bool>> active);
  EventSubscription(const EventSubscription&) = delete;
  EventSubscription& operator=(const EventSubscription&) = delete;
  ~EventSubscription() { Cancel(); }
  void Cancel();

 private:
  QPointer<Messenger> messenger_;
  std::string channel_;
  std::shared_ptr<std::atomic<bool>> active_;
  bool cancelled_ = false;
};

// A named method channel on the handler side; the handler is removed when the channel goes.
class MethodChannel {
 public:
  MethodChannel(Messenger& messenger, std::string name);
  MethodChannel(const MethodChannel&) = delete;
  MethodChannel& operator=(const MethodChannel&) = delete;
  ~MethodChannel();
  const std::string& name() const { return name_; }
  void SetMethodCallHandler(MethodCallHandler handler);

 private:
  QPointer<Messenger> messenger_;
  std::string name_;
};

// A named event channel on the handler side; the stream handler is removed when the channel goes.
class EventChannel {
 public:
  EventChannel(Messenger& messenger, std::string name);
  EventChannel(const EventChannel&) = delete;
  EventChannel& operator=(const EventChannel&) = delete;
  ~EventChannel();
  const std::string& name() const { return name_; }
  void SetStreamHandler(StreamHandler handler);

 private:
  QPointer<Messenger> messenger_;
  std::string name_;
};

}  // namespace ostrevane::toolkit
