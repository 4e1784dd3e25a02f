#pragma once

// The running instance's end of the hand-over socket: a Unix stream socket in the private runtime
// folder (mode 0600). Each connection carries one request and gets one answer. Senders are checked
// at the door by their kernel credentials: activation codes only from our own user, close for
// update also from root (a system package upgrade runs as root); anyone else is dropped unread.
// A connection that has not sent a whole request within 3 s is dropped. When the process is out
// of descriptors, a waiting connection cannot be taken and the listener stays readable: accepting
// pauses for a moment instead of spinning, and the sender keeps waiting within its own bound.
//
// Thread: GUI thread; reads are non-blocking and driven by socket notifiers.

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/error.h"
#include "platform/base/unique_fd.h"
#include "shell/instance/handover_wire.h"

namespace ostrevane::shell {

class HandoverServer final : public QObject {
 public:
  static constexpr std::chrono::milliseconds kRequestLimit = std::chrono::seconds(3);
  static constexpr std::chrono::milliseconds kDescriptorBackoff = std::chrono::milliseconds(250);

  // Answers one checked request; runs on the GUI thread.
  using Handler = std::function<std::int64_t(const HandoverRequest& request)>;

  // Replaces a stale socket file at `path` (the caller holds the instance lock) and listens.
  static Result<std::unique_ptr<HandoverServer>> Listen(const std::string& path, uid_t uid, Handler handler);
  ~HandoverServer() override;

 private:
  class Connection;
  HandoverServer(std::string path, UniqueFd listener, uid_t uid, Handler handler);
  void Accept();
  void Finish(Connection* connection);

  std::string path_;
  UniqueFd listener_;
  uid_t uid_;
  Handler handler_;
  QSocketNotifier notifier_;
  QTimer resume_;  // re-enables the notifier after a shortage of descriptors
  std::vector<std::unique_ptr<Connection>> connections_;
  std::vector<std::unique_ptr<Connection>> finished_;  // deleted from the event loop
};

}  // namespace ostrevane::shell
