// DNS on port 53, whatever the destination address: every query goes to the proxy with 7 s of
// its own, an error becomes a server failure, and unreadable bytes get no answer.
//
// A UDP flow waits 15 s for its first query but only 2 s after an answer: resolvers use a new
// source port for every lookup, so holding each finished lookup's slot for 15 s would cap the
// whole system at about 17 lookups a second before new flows are refused.

#include "site-routing/engine/engine_state.h"

namespace ostrevane::siterouting {
namespace {

constexpr auto kQueryWait = std::chrono::seconds(15);
constexpr auto kAfterAnswerWait = std::chrono::seconds(2);
constexpr auto kQueryTimeout = std::chrono::seconds(7);
constexpr auto kReplyWriteTimeout = std::chrono::seconds(6);
constexpr std::size_t kMinTCPQuery = 12;

Clock::TimePoint now() { return Clock::System().Now(); }

std::optional<dnsBytes> answer(const Engine::State& s, std::span<const std::uint8_t> query, bool viaTCP) {
  auto [ctx, cancel] = Context::WithTimeout(s.ctx, kQueryTimeout);
  auto reply = s.dns.Handle(ctx, query, viaTCP);
  cancel();
  if (reply) return std::move(*reply);
  return dnsFailure(query);
}

}  // namespace

void Engine::State::serveDNSUDP(platform::conn::Conn& conn) {
  std::vector<std::uint8_t> buf(kAdapterBuffer);
  Clock::TimePoint deadline = now() + kQueryWait;
  while (true) {
    conn.SetReadDeadline(deadline);
    auto n = conn.Read(buf);
    if (!n) return;
    auto reply = answer(*this, std::span(buf).first(*n), false);
    if (!reply) continue;
    conn.SetWriteDeadline(now() + kReplyWriteTimeout);
    if (auto written = conn.Write(*reply); !written) return;
    deadline = now() + kAfterAnswerWait;
  }
}

void Engine::State::serveDNSTCP(platform::conn::Conn& conn) {
  while (true) {
    conn.SetDeadline(now() + kQueryWait);
    std::uint8_t length[2];
    if (!readFull(conn, length)) return;
    std::size_t size = static_cast<std::size_t>(length[0]) << 8 | length[1];
    if (size < kMinTCPQuery) return;
    dnsBytes query(size);
    if (!readFull(conn, query)) return;
    auto reply = answer(*this, query, true);
    if (!reply) return;
    dnsBytes framed = {static_cast<std::uint8_t>(reply->size() >> 8), static_cast<std::uint8_t>(reply->size())};
    framed.insert(framed.end(), reply->begin(), reply->end());
    if (!writeAll(conn, framed)) return;
  }
}

}  // namespace ostrevane::siterouting
