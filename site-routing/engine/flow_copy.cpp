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

Clock::Duration::rep nowTicks() { return Clock::System().Now().time_since_epoch().count(); }

copyEnd copy(platform::conn::Conn& dst, platform::conn::Conn& src, flowActivity& activity,
             std::span<std::uint8_t> buf, Clock::Duration writeTimeout) {
  while (true) {
    src.SetReadDeadline(activity.idleDeadline());
    auto n = src.Read(buf);
    if (activity.ended.load()) return copyEnd::kFailed;
    if (!n) {
      if (n.error().kind() == ErrorKind::kEndOfInput) return copyEnd::kEndOfInput;
      if (n.error().Is(ErrorKind::kDeadlineExceeded) && !activity.idleExpired()) continue;
      return copyEnd::kFailed;
    }
    activity.touch();
    dst.SetWriteDeadline(Clock::System().Now() + writeTimeout);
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

}  // namespace ostrevane::siterouting
