/*
 * Turns SIGTERM, SIGHUP and SIGINT into one wm::kEndSession message on the GUI thread. The three
 * signals are blocked in the thread mask and read through a non-blocking signalfd. A
 * QSocketNotifier on that descriptor calls Read, which drains every pending signal and delivers
 * the message once.
 */
#include "shell/window/session_signals.h"

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>

namespace ostrevane::shell {
namespace {

sigset_t SessionSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  sigaddset(&set, SIGINT);
  return set;
}

}  // namespace

void BlockSessionSignals() {
  sigset_t set = SessionSet();
  ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void UnblockSessionSignals() {
  sigset_t set = SessionSet();
  ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

std::unique_ptr<SessionSignals> SessionSignals::Watch(WindowProcedureFn procedure) {
  sigset_t set = SessionSet();
  // signalfd only receives signals that are blocked. Because the descriptor is non-blocking, the
  // drain loop in Read ends on EAGAIN.
  UniqueFd fd(::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK));
  if (!fd) return nullptr;
  return std::unique_ptr<SessionSignals>(new SessionSignals(std::move(fd), std::move(procedure)));
}

SessionSignals::SessionSignals(UniqueFd fd, WindowProcedureFn procedure)
    : fd_(std::move(fd)), procedure_(std::move(procedure)), notifier_(fd_.get(), QSocketNotifier::Read) {
  connect(&notifier_, &QSocketNotifier::activated, this, [this] { Read(); });
}

void SessionSignals::Read() {
  signalfd_siginfo info{};
  bool ended = false;
  // Every queued signal is read, so the notifier does not fire again for signals already handled.
  // A read cut short by EINTR is retried, and any other short read ends the loop.
  for (;;) {
    ssize_t n = ::read(fd_.get(), &info, sizeof(info));
    if (n < 0 && errno == EINTR) continue;
    if (n != static_cast<ssize_t>(sizeof(info))) break;
    ended = true;
  }
  // Several signals in one wake-up produce a single message.
  if (ended && procedure_) procedure_({.message = wm::kEndSession, .wParam = 1});
}

}  // namespace ostrevane::shell
