// Copying one direction of a flow. A read waits at most until the flow's idle deadline, which
// data in either direction moves on; a read that times out while the other direction was busy
// simply waits again, so only a flow idle both ways ends for idleness.

#include "site-routing/engine/engine_state.h"

namespace ostrevane::siterouting {
namespace {

constexpr std::size_t kStreamBuffer = 32768;
constexpr std::size_t kDatagramBuffer = 65535;
constexpr auto kStreamWriteTimeout = std::chrono::seconds(30);
constexpr auto kDatagramWriteTimeout = std::chrono::seconds(6);
constexpr auto kTCPIdle = std::chrono::seconds(300);
constexpr auto kUDPIdle = std::chrono::seconds(60);

Clock::Duration::rep nowTicks() { return Clock::System().Now().time_since_epoch().count(); }

copyEnd copy(platform::conn::Conn& dst, platform::conn::Conn& src, flowActivity& activity,
             std::span<std::uint8_t> buf, Clock::Duration writeTimeout) {
  while (true) {
    src.SetReadDeadline(activity.idleDeadline());
    // The other direction may have ended the flow while this one was writing: its wake-up
    // deadline was just overwritten, so look again after re-arming (it sets `ended` first).
    if (activity.ended.load()) return copyEnd::kFailed;
    auto n = src.Read(buf);
    if (activity.ended.load()) return copyEnd::kFailed;
    if (!n) {
      if (n.error().kind() == ErrorKind::kEndOfInput) return copyEnd::kEndOfInput;
      if (n.error().Is(ErrorKind::kDeadlineExceeded) && !activity.idleExpired()) continue;
      return copyEnd::kFailed;
    }
    activity.touch();
    dst.SetWriteDeadline(Clock::System().Now() + writeTimeout);
    // The same for the write: a stop that landed between the look above and this re-arm was
    // just overwritten, and the write would hold the flow until the write timeout.
    if (activity.ended.load()) return copyEnd::kFailed;
    if (auto written = dst.Write(buf.first(*n)); !written) return copyEnd::kFailed;
  }
}

}  // namespace

flowActivity::flowActivity(Clock::Duration idleTime) : idle(idleTime), last(nowTicks()) {}

void flowActivity::touch() { last.store(nowTicks()); }

Clock::TimePoint flowActivity::idleDeadline() const {
  return Clock::TimePoint(Clock::Duration(last.load())) + idle;
}

bool flowActivity::idleExpired() const { return idleDeadline() <= Clock::System().Now(); }

copyEnd copyFlow(platform::conn::Conn& dst, platform::conn::Conn& src, flowActivity& activity) {
  std::vector<std::uint8_t> buf(kStreamBuffer);
  return copy(dst, src, activity, buf, kStreamWriteTimeout);
}

copyEnd copyDatagrams(platform::conn::Conn& dst, platform::conn::Conn& src, flowActivity& activity) {
  std::vector<std::uint8_t> buf(kDatagramBuffer);
  return copy(dst, src, activity, buf, kDatagramWriteTimeout);
}

void spliceTCP(platform::conn::Conn& local, platform::conn::Conn& remote) {
  flowActivity activity(kTCPIdle);
  std::jthread upstream([&] {
    copyEnd end = copyFlow(remote, local, activity);
    if (end == copyEnd::kEndOfInput && !activity.ended.load()) {
      (void)remote.CloseWrite();  // the system finished sending; the remote may still answer
      return;
    }
    activity.ended.store(true);
    remote.SetReadDeadline(Clock::System().Now());
  });
  copyEnd end = copyFlow(local, remote, activity);
  activity.ended.store(true);
  // The remote finished: the system reads end of file too. Anything else (idle both ways, a
  // failed write, Close) ends both sides without a half-close.
  if (end == copyEnd::kEndOfInput) (void)local.CloseWrite();
  local.SetReadDeadline(Clock::System().Now());
  remote.SetWriteDeadline(Clock::System().Now());
}

void spliceUDP(platform::conn::Conn& local, platform::conn::Conn& remote) {
  flowActivity activity(kUDPIdle);
  std::jthread upstream([&] {
    copyDatagrams(remote, local, activity);
    activity.ended.store(true);
    remote.Close();
  });
  copyDatagrams(local, remote, activity);
  activity.ended.store(true);
  local.Close();
  remote.Close();
}

}  // namespace ostrevane::siterouting
