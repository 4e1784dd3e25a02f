// The tunnel probe. Normally a TCP connection through the tunnel to 1.1.1.1:443, then to
// 9.9.9.9:443. A split-tunnel profile whose allowed IPs cover neither address could never pass
// that, so for such a profile a completed handshake with the peer is the probe: a datagram into
// the first allowed prefix starts one, and the device's counters show when it is done.

#include <string_view>

#include "site-routing/engine/engine_state.h"

namespace ostrevane::siterouting {
namespace {

constexpr auto kProbeTimeout = std::chrono::seconds(4);
constexpr auto kHandshakeTimeout = std::chrono::seconds(8);
constexpr auto kHandshakePoll = std::chrono::milliseconds(50);
constexpr std::uint16_t kNudgePort = 9;  // discard: nothing is expected back

const netaddr::AddrPort kProbeTargets[] = {
    netaddr::AddrPort(netaddr::Addr::V4(1, 1, 1, 1), 443),
    netaddr::AddrPort(netaddr::Addr::V4(9, 9, 9, 9), 443),
};

// The value of every "key=value" line of the configuration text with this key.
std::vector<std::string_view> values(std::string_view text, std::string_view key) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.size() > key.size() && line.starts_with(key) && line[key.size()] == '=') {
      out.push_back(line.substr(key.size() + 1));
    }
  }
  return out;
}

std::vector<netaddr::Prefix> allowedPrefixes(std::string_view config) {
  std::vector<netaddr::Prefix> out;
  for (std::string_view text : values(config, "allowed_ip")) {
    if (auto prefix = netaddr::Prefix::Parse(text)) out.push_back(*prefix);
  }
  return out;
}

bool handshakeDone(std::string_view config) {
  for (std::string_view sec : values(config, "last_handshake_time_sec")) {
    if (sec != "0") return true;
  }
  return false;
}

}  // namespace

Status Engine::ProbeTunnel(const ContextPtr& ctx) {
  State& s = *s_;
  auto allowed = allowedPrefixes(s.awg->IpcGetWithoutKeys());
  bool covered = false;
  for (const auto& prefix : allowed) {
    for (const auto& target : kProbeTargets) covered = covered || prefix.Contains(target.addr());
  }
  if (!covered) return s.probeHandshake(ctx, allowed);
  Error last("tunnel probe failed");
  for (const auto& target : kProbeTargets) {
    auto [probe_ctx, cancel] = Context::WithTimeout(ctx, kProbeTimeout);
    auto conn = s.dialer->paths().tunnel.dial(probe_ctx, "tcp", target);
    cancel();
    if (conn) {
      (*conn)->Close();
      return Ok();
    }
    last = std::move(conn.error());
  }
  return Fail(std::move(last));
}

Status Engine::State::probeHandshake(const ContextPtr& parent, const std::vector<netaddr::Prefix>& allowed) {
  auto [ctx, cancel] = Context::WithTimeout(parent, kHandshakeTimeout);
  for (const auto& prefix : allowed) {
    bool family = false;
    for (const auto& own : tunnelAddresses) family = family || own.Is4() == prefix.addr().Is4();
    if (!family) continue;
    if (auto nudge = outbound->Dial(ctx, "udp", prefix.addr(), kNudgePort)) {
      const std::uint8_t byte = 0;
      (void)(*nudge)->Write(std::span(&byte, 1));
      (*nudge)->Close();
    }
    break;
  }
  while (!handshakeDone(awg->IpcGetWithoutKeys())) {
    if (auto slept = ctx->SleepFor(kHandshakePoll); !slept) {
      cancel();
      return Fail(Error("tunnel handshake timed out", ErrorKind::kDeadlineExceeded));
    }
  }
  cancel();
  return Ok();
}

}  // namespace ostrevane::siterouting
