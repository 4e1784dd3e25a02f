/*
 * Runs a local Unix-socket server on the Qt event loop that takes one hand-over request per
 * connection from a process of the same user or from root. Listen binds the socket, and Accept
 * checks each peer's uid and creates a Connection. A Connection reads until the HandoverReader
 * completes or fails, or until its timer runs out. It then sends the handler's result and asks the
 * server to Finish it. Finish defers deletion to the event loop, because it is called from the
 * connection's own notifier or timer.
 */
#include "shell/window/handover_server.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "shell/instance/peer.h"

namespace ostrevane::shell {

class HandoverServer::Connection {
 public:
  Connection(HandoverServer& server, UniqueFd fd, bool mayCopyData)
      : server_(server), fd_(std::move(fd)), mayCopyData_(mayCopyData), notifier_(fd_.get(), QSocketNotifier::Read) {
    QObject::connect(&notifier_, &QSocketNotifier::activated, &server_, [this] { Read(); });
    deadline_.setSingleShot(true);
    QObject::connect(&deadline_, &QTimer::timeout, &server_, [this] { server_.Finish(this); });
    // A peer that sends too little is cut off when kRequestLimit passes.
    deadline_.start(kRequestLimit);
  }

  void Stop() {
    notifier_.setEnabled(false);
    deadline_.stop();
  }

 private:
  void Read() {
    char buffer[1024];
    for (;;) {
      ssize_t n = ::recv(fd_.get(), buffer, sizeof(buffer), MSG_DONTWAIT);
      // EINTR retries; EAGAIN waits for the next read notification; end of stream or any other
      // error closes the connection without an answer.
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) return;
      if (n <= 0) return server_.Finish(this);
      if (reader_.Feed(std::string_view(buffer, static_cast<std::size_t>(n))) != HandoverReader::State::kNeedMore) {
        return Answer();
      }
    }
  }

  void Answer() {
    notifier_.setEnabled(false);
    std::int64_t result = 0;
    if (reader_.state() == HandoverReader::State::kComplete) {
      const HandoverRequest& request = reader_.request();
      // Only a peer with the server's own uid may have any request handled; a root peer gets only
      // kCloseForUpdate handled, and every other case answers 0.
      if (request.kind == HandoverKind::kCloseForUpdate || mayCopyData_) result = server_.handler_(request);
    }
    std::string answer = EncodeAnswer(result);
    (void)::send(fd_.get(), answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    server_.Finish(this);
  }

  HandoverServer& server_;
  UniqueFd fd_;
  bool mayCopyData_;
  QSocketNotifier notifier_;
  QTimer deadline_;
  HandoverReader reader_;
};

Result<std::unique_ptr<HandoverServer>> HandoverServer::Listen(const std::string& path, uid_t uid, Handler handler) {
  sockaddr_un address{};
  // The length must leave room for the terminating zero in sun_path, which stays zero from the
  // value initialisation.
  if (path.size() >= sizeof(address.sun_path)) return Fail("hand-over socket path too long");
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.data(), path.size());
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return FailErrno("cannot create hand-over socket");
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return FailErrno("cannot remove stale hand-over socket");
  // With umask 0177 the socket file is created with mode 0600, so only its owner can connect; the
  // previous mask is restored right after bind.
  mode_t previous = ::umask(0177);
  int bound = ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address));
  ::umask(previous);
  if (bound != 0) return FailErrno("cannot bind hand-over socket");
  if (::listen(fd.get(), 16) != 0) return FailErrno("cannot listen on hand-over socket");
  return std::unique_ptr<HandoverServer>(new HandoverServer(path, std::move(fd), uid, std::move(handler)));
}

HandoverServer::HandoverServer(std::string path, UniqueFd listener, uid_t uid, Handler handler)
    : path_(std::move(path)),
      listener_(std::move(listener)),
      uid_(uid),
      handler_(std::move(handler)),
      notifier_(listener_.get(), QSocketNotifier::Read) {
  connect(&notifier_, &QSocketNotifier::activated, this, [this] { Accept(); });
  resume_.setSingleShot(true);
  connect(&resume_, &QTimer::timeout, this, [this] { notifier_.setEnabled(true); });
}

HandoverServer::~HandoverServer() {
  connections_.clear();
  finished_.clear();
  ::unlink(path_.c_str());
}

void HandoverServer::Accept() {
  for (;;) {
    UniqueFd client(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (!client) {
      // When descriptors or memory run out, the listener stops being watched for
      // kDescriptorBackoff, so a connection that cannot be accepted does not wake the loop again
      // at once.
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        notifier_.setEnabled(false);
        resume_.start(kDescriptorBackoff);
      }
      return;
    }
    auto peer = PeerOf(client.get());
    // The rejected descriptor is closed when client goes out of scope.
    if (!peer || (peer->uid != uid_ && peer->uid != 0)) continue;  // dropped unread
    connections_.push_back(std::make_unique<Connection>(*this, std::move(client), peer->uid == uid_));
  }
}

void HandoverServer::Finish(Connection* connection) {
  // Deleted from the event loop: this runs inside the connection's own notifier or timer.
  auto it = std::find_if(connections_.begin(), connections_.end(), [&](const auto& c) { return c.get() == connection; });
  // A second Finish for the same connection finds nothing and returns.
  if (it == connections_.end()) return;
  (*it)->Stop();
  finished_.push_back(std::move(*it));
  connections_.erase(it);
  QTimer::singleShot(0, this, [this] { finished_.clear(); });
}

}  // namespace ostrevane::shell
