/*
 * Resolves names with its own queries. Query builds an A or AAAA question and runs up to
 * `attempts` exchanges, each under its own timeout. Interpret turns each reply into addresses,
 * keeping only records owned by the question name or a CNAME reached from it. LookupIP runs both
 * families at once, AAAA on a second thread, and lets a temporary failure of either cancel the
 * other before it merges the results.
 */
#include "site-routing/dns/stub_resolver.h"

#include <cstring>
#include <optional>
#include <set>
#include <thread>

#include "platform/crypto/crypto.h"
#include "platform/dns/message.h"
#include "site-routing/dns/exchange.h"

namespace ostrevane::siterouting {

namespace {

namespace dns = platform::dns;

uint16_t NewId() {
  std::array<uint8_t, 2> bytes{};
  if (!platform::crypto::RandomBytes(bytes)) {
    // The kernel's random source does not fail once the system is up; keep a varying id anyway.
    static std::atomic<uint16_t> fallback{0x5a5a};
    return fallback.fetch_add(0x9e37);
  }
  return static_cast<uint16_t>(bytes[0] << 8 | bytes[1]);
}

// Owner names that stand for the question: the name itself and the CNAME chain from it.
std::set<std::string> Aliases(const dns::Message& answer, const std::string& name) {
  std::set<std::string> names = {name};
  // Each round can add one more link, so as many rounds as there are records cover any chain; a
  // round that adds nothing ends the walk, which also stops CNAME loops.
  for (size_t round = 0; round < answer.answers.size(); ++round) {
    bool grew = false;
    for (const dns::Record& record : answer.answers) {
      if (record.type == dns::kTypeCname && names.contains(record.name) && !record.target.empty()) {
        grew |= names.insert(record.target).second;
      }
    }
    if (!grew) break;
  }
  return names;
}

std::vector<netaddr::Addr> Addresses(const dns::Message& answer, const std::string& name, uint16_t type) {
  std::set<std::string> names = Aliases(answer, name);
  std::vector<netaddr::Addr> out;
  for (const dns::Record& record : answer.answers) {
    if (record.type != type || record.klass != dns::kClassIn || !names.contains(record.name)) continue;
    if (type == dns::kTypeA && record.data.size() == 4) {
      out.push_back(netaddr::Addr::V4(record.data[0], record.data[1], record.data[2], record.data[3]));
    } else if (type == dns::kTypeAaaa && record.data.size() == 16) {
      std::array<uint8_t, 16> bytes;
      std::memcpy(bytes.data(), record.data.data(), 16);
      out.push_back(netaddr::Addr::V6(bytes));
    }
  }
  return out;
}

}  // namespace

// The outcome of one answer: addresses, "no such name" (no addresses), or an error worth
// another try. A server failure is temporary; any other refusal is not.
StubResolver::Outcome StubResolver::Interpret(const dns::Message& answer, const std::string& name, uint16_t type) {
  switch (answer.rcode) {
    case dns::kRcodeNoError: return {Addresses(answer, name, type), false};
    case dns::kRcodeNameError: return {std::vector<netaddr::Addr>{}, false};
    case dns::kRcodeServerFailure: return {Fail("dns server failure"), true};
    default: return {Fail("dns server misbehaving"), false};
  }
}

StubResolver::StubResolver(ServerDialFunc dial, ResolverOptions options)
    : dial_(std::move(dial)), options_(options) {}

Result<std::vector<netaddr::Addr>> StubResolver::LookupFamily(const ContextPtr& ctx, std::string_view name,
                                                              bool ipv6) const {
  return Query(ctx, name, ipv6).result;
}

StubResolver::Outcome StubResolver::Query(const ContextPtr& ctx, std::string_view name, bool ipv6) const {
  auto canonical = dns::CanonicalName(name);
  if (!canonical) return {Fail(std::move(canonical.error())), false};
  uint16_t type = ipv6 ? dns::kTypeAaaa : dns::kTypeA;
  dns::Question question{*canonical, type, dns::kClassIn};
  Outcome last{Fail("dns lookup failed"), true};
  for (int attempt = 0; attempt < std::max(options_.attempts, 1); ++attempt) {
    // A fresh id and query on each try, so a reply to an earlier try does not match by id.
    uint16_t id = NewId();
    auto query = dns::BuildQuery(id, *canonical, type);
    if (!query) return {Fail(std::move(query.error())), false};
    auto [try_ctx, cancel] = Context::WithTimeout(ctx, options_.attempt_timeout);
    auto answer = detail::Exchange(dial_, try_ctx, *query, id, question);
    cancel();
    if (answer) {
      last = Interpret(*answer, *canonical, type);
      // NoError and NameError outcomes hold a value, even an empty list, and end the retries at
      // once; only failure rcodes go round again.
      if (last.result) return last;
      continue;  // another server may do better
    }
    // If the caller's own context has ended, its error is returned and no further try is made.
    if (auto err = ctx->Err()) return {Fail(*err), true};
    // With the caller's context still live, a deadline error comes from the per-try timeout and is
    // reported uniformly as "dns query timed out".
    bool timed_out = answer.error().Is(ErrorKind::kDeadlineExceeded);
    last = {Fail(timed_out ? Error("dns query timed out", ErrorKind::kDeadlineExceeded) : std::move(answer.error())),
            true};
  }
  return last;
}

Result<std::vector<netaddr::Addr>> StubResolver::LookupIP(const ContextPtr& ctx, std::string_view name) const {
  if (auto literal = netaddr::Addr::Parse(name)) return std::vector<netaddr::Addr>{*literal};
  // A temporary failure of one family cancels the other: the lookup fails either way.
  auto [lookup_ctx, cancel] = Context::WithCancel(ctx);
  std::optional<Outcome> v6;
  std::optional<Outcome> v4;
  {
    // The AAAA thread gets its own copies of the context and cancel function; the jthread joins at
    // the end of this block, so both outcomes are set after it.
    std::jthread aaaa([&, lookup_ctx = lookup_ctx, cancel = cancel] {
      v6 = Query(lookup_ctx, name, true);
      if (!v6->result && v6->temporary) cancel();
    });
    v4 = Query(lookup_ctx, name, false);
    if (!v4->result && v4->temporary) cancel();
  }
  // Releases the lookup context whether or not a failure already cancelled it.
  cancel();
  // Report the failure that caused the other's cancellation, not the cancellation itself.
  bool v4_canceled = !v4->result && v4->result.error().Is(ErrorKind::kCanceled);
  // When A was cancelled, the AAAA outcome is checked first: if an AAAA time-out cancelled A, the
  // time-out is reported rather than A's kCanceled.
  for (Outcome* outcome : {v4_canceled ? &*v6 : &*v4, v4_canceled ? &*v4 : &*v6}) {
    if (!outcome->result && outcome->temporary) return Fail(std::move(outcome->result.error()));
  }
  std::vector<netaddr::Addr> out;
  for (Outcome* outcome : {&*v4, &*v6}) {
    if (outcome->result) out.insert(out.end(), outcome->result->begin(), outcome->result->end());
  }
  if (!out.empty()) return out;
  // With no addresses at all, a non-temporary error such as "dns server misbehaving" wins over an
  // empty list, A's first; two empty lists give kNotFound.
  if (!v4->result) return Fail(std::move(v4->result.error()));
  if (!v6->result) return Fail(std::move(v6->result.error()));
  return Fail(Error("no such host", ErrorKind::kNotFound));
}

}  // namespace ostrevane::siterouting
