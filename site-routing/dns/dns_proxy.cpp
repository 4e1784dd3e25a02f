/*
 * Answers each DNS query in one of three ways: locally, from the physical servers with a synthetic
 * address substituted, or by forwarding it through the tunnel. Handle validates the query with
 * readQuery, normalises the single question's name and consults the policy. Direct A and AAAA
 * questions go to handleDirect, which calls askPhysical to fetch the real answer, fetching it
 * again over TCP after a truncated UDP answer. The real answer is used only to learn whether the
 * name has that record type; the mapping then supplies the synthetic address. dnsFailure builds a
 * server-failure reply from a query alone.
 */
#include "site-routing/dns/dns_proxy.h"

#include "platform/dns/message.h"
#include "site-routing/policy/domain.h"

namespace ostrevane::siterouting {
namespace {

namespace dns = platform::dns;

// Type codes for SVCB and HTTPS, which are answered empty for direct names because these records
// can carry address hints.
constexpr std::uint16_t kTypeSVCB = 64;
constexpr std::uint16_t kTypeHTTPS = 65;

// The answer section is empty unless records are passed.
Result<dnsBytes> dnsReply(const dns::Message& query, std::uint8_t rcode,
                          std::span<const dns::ReplyRecord> answers = {}) {
  return dns::BuildReply(query, rcode, answers);
}

Result<dns::Message> readQuery(std::span<const std::uint8_t> query) {
  // The size is checked before parsing; at most kMaxDNSQuery bytes are accepted.
  if (query.size() > kMaxDNSQuery) return Fail("invalid DNS query");
  auto message = dns::ParseMessage(query);
  // Responses and multi-question messages are refused here, so later code can call
  // questions.front() without a check.
  if (!message || message->response || message->questions.size() != 1) return Fail("invalid DNS query");
  return message;
}

// The physical answer to a direct A or AAAA question, fetched again over TCP when a UDP answer
// came back truncated.
Result<std::pair<dnsBytes, dns::Message>> askPhysical(const DNSExchange& physical, const ContextPtr& ctx,
                                                      std::span<const std::uint8_t> query, bool viaTCP) {
  auto answer = physical(ctx, query, viaTCP);
  if (!answer) return Fail(std::move(answer.error()));
  auto message = dns::ParseMessage(*answer);
  if (!message) return Fail("invalid DNS answer");
  // Only a UDP answer is fetched again. A truncated TCP answer, whether first or second, is used
  // as it is.
  if (message->truncated && !viaTCP) {
    answer = physical(ctx, query, true);
    if (!answer) return Fail(std::move(answer.error()));
    message = dns::ParseMessage(*answer);
    if (!message) return Fail("invalid DNS TCP answer");
  }
  return std::pair{std::move(*answer), std::move(*message)};
}

// A direct name's A or AAAA question: one synthetic record when the physical servers know the
// name with that type; any other type is forwarded to them unchanged.
Result<dnsBytes> handleDirect(const DNSProxy& proxy, const ContextPtr& ctx, std::span<const std::uint8_t> query,
                              bool viaTCP, const dns::Message& message, const std::string& name) {
  const DNSExchange& physical = proxy.physical;
  std::uint16_t type = message.questions.front().type;
  // Any other type skips the synthetic path and returns the physical answer bytes unchanged.
  if (type != dns::kTypeA && type != dns::kTypeAaaa) return physical(ctx, query, viaTCP);
  auto answer = askPhysical(physical, ctx, query, viaTCP);
  if (!answer) return Fail(std::move(answer.error()));
  const dns::Message& upstream = answer->second;
  // A non-zero rcode passes through in the server's own bytes, so a name that does not exist stays
  // that way.
  if (upstream.rcode != dns::kRcodeNoError) return std::move(answer->first);
  bool hasType = false;
  // Only records of the asked type count. An answer holding only an alias chain gets an empty
  // reply and no mapping entry.
  for (const dns::Record& record : upstream.answers) hasType = hasType || record.type == type;
  if (!hasType) return dnsReply(message, dns::kRcodeNoError);
  // Allocation happens only after the physical servers confirm the type, so a name without such
  // records never takes a synthetic address.
  auto synthetic = proxy.mapping->Allocate(name);
  if (!synthetic) return Fail(std::move(synthetic.error()));
  // One allocation holds both address families; the question type picks which one fills the
  // record.
  const netaddr::Addr& addr = type == dns::kTypeA ? synthetic->ipv4 : synthetic->ipv6;
  dns::ReplyRecord record{.type = type, .klass = dns::kClassIn, .ttl = kSyntheticTTL};
  if (type == dns::kTypeA) {
    // Four address bytes for A and sixteen for AAAA become the record data.
    auto bytes = addr.As4();
    record.data.assign(bytes.begin(), bytes.end());
  } else {
    auto bytes = addr.As16();
    record.data.assign(bytes.begin(), bytes.end());
  }
  // The reply is built from the parsed query, so the upstream answer's real addresses are
  // discarded and only the synthetic record is returned.
  return dnsReply(message, dns::kRcodeNoError, std::span(&record, 1));
}

}  // namespace

Result<dnsBytes> DNSProxy::Handle(const ContextPtr& ctx, std::span<const std::uint8_t> query, bool viaTCP) const {
  auto message = readQuery(query);
  if (!message) return Fail(std::move(message.error()));
  const dns::Question& question = message->questions.front();
  auto name = NormalizeDomain(question.name);
  // A name that fails normalisation, or any class other than IN, is never treated as direct.
  if (name && question.klass == dns::kClassIn && Direct(policy, *name)) {
    if (question.type == kTypeSVCB || question.type == kTypeHTTPS ||
        (question.type == dns::kTypeAaaa && disableIPv6)) {
      return dnsReply(*message, dns::kRcodeNoError);
    }
    return handleDirect(*this, ctx, query, viaTCP, *message, *name);
  }
  // With an IPv4-only tunnel, AAAA, SVCB and HTTPS questions for tunnelled names are answered
  // empty here instead of being forwarded.
  bool emptyForIPv4 = question.type == dns::kTypeAaaa || question.type == kTypeSVCB || question.type == kTypeHTTPS;
  if (name && question.klass == dns::kClassIn && tunnelIPv4Only && emptyForIPv4) {
    return dnsReply(*message, dns::kRcodeNoError);
  }
  // Everything else, including non-IN classes, goes to the tunnel as the original bytes.
  return tunnel(ctx, query, viaTCP);
}

// The size limit is not applied here, so an oversized but decodable query still gets a failure
// reply.
std::optional<dnsBytes> dnsFailure(std::span<const std::uint8_t> query) {
  auto message = dns::ParseMessage(query);
  if (!message || message->questions.size() != 1) return std::nullopt;
  auto reply = dns::BuildReply(*message, dns::kRcodeServerFailure, {});
  if (!reply) return std::nullopt;
  return std::move(*reply);
}

}  // namespace ostrevane::siterouting
