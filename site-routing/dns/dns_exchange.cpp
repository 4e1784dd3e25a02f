/*
 * Carries one DNS query to an upstream server and checks the answer before returning its bytes
 * unchanged. exchangeOne dials one server and bounds the connection with a deadline and a
 * cancellation hook. It then passes the connection to overTCP (two-byte length prefix, using
 * writeAll and readFull) or overUDP (one datagram), and finally to checkAnswer, which decodes both
 * messages and compares their ids and questions. newDNSExchange wraps exchangeOne in a closure
 * that tries the servers in order and stops early once the context is done.
 */
#include "site-routing/dns/dns_exchange.h"

#include <stop_token>

#include "platform/dns/message.h"
#include "site-routing/dns/round_robin.h"

namespace ostrevane::siterouting {
namespace {

namespace dns = platform::dns;

// Upper bound for one server exchange; exchangeOne uses the context's deadline instead when that
// falls earlier.
constexpr auto kExchangeTimeout = std::chrono::seconds(6);
// Largest length a two-byte prefix can express, and also the receive buffer size for one UDP
// datagram.
constexpr std::size_t kMaxMessage = 65535;
// Fixed DNS header length; a TCP answer shorter than this cannot hold a header.
constexpr std::size_t kHeaderSize = 12;

// Compares the raw name bytes, so two names that differ only in letter case do not match.
bool sameQuestion(const dns::Question& a, const dns::Question& b) {
  return a.wire == b.wire && a.type == b.type && a.klass == b.klass;
}

// Both buffers are parsed afresh. A decode failure, a non-response, differing ids, or a question
// count other than one on either side all give the same mismatch error.
Status checkAnswer(std::span<const std::uint8_t> query, std::span<const std::uint8_t> answer) {
  auto q = dns::ParseMessage(query);
  auto a = dns::ParseMessage(answer);
  if (!q || !a || !a->response || q->id != a->id || q->questions.size() != 1 || a->questions.size() != 1 ||
      !sameQuestion(q->questions[0], a->questions[0])) {
    return Fail("mismatched DNS response");
  }
  return Ok();
}

// Prefixes the query with its big-endian length (29 bytes gives 0x00 0x1D) and sends it. It then
// reads the answer's two-byte prefix and exactly that many bytes.
Result<dnsBytes> overTCP(platform::conn::Conn& conn, std::span<const std::uint8_t> query) {
  if (query.size() > kMaxMessage) return Fail("DNS request too large");
  dnsBytes framed = {static_cast<std::uint8_t>(query.size() >> 8), static_cast<std::uint8_t>(query.size())};
  framed.insert(framed.end(), query.begin(), query.end());
  if (auto sent = writeAll(conn, framed); !sent) return Fail(std::move(sent.error()));
  std::uint8_t length[2];
  if (auto read = readFull(conn, length); !read) return Fail(std::move(read.error()));
  // High byte first: the bytes 0x01 0x2C give 300.
  std::size_t size = static_cast<std::size_t>(length[0]) << 8 | length[1];
  if (size < kHeaderSize) return Fail("short DNS response");
  dnsBytes answer(size);
  if (auto read = readFull(conn, answer); !read) return Fail(std::move(read.error()));
  return answer;
}

// Reads one datagram into a kMaxMessage buffer and shrinks the buffer to the count received; the
// content is only checked later, by checkAnswer.
Result<dnsBytes> overUDP(platform::conn::Conn& conn, std::span<const std::uint8_t> query) {
  if (auto sent = conn.Write(query); !sent) return Fail(std::move(sent.error()));
  dnsBytes answer(kMaxMessage);
  auto n = conn.Read(answer);
  if (!n) return Fail(std::move(n.error()));
  answer.resize(*n);
  return answer;
}

}  // namespace

Status writeAll(platform::conn::Conn& conn, std::span<const std::uint8_t> bytes) {
  // Conn::Write of a stream sends everything or fails, so one call is the whole loop; a
  // datagram connection takes the bytes as one datagram.
  if (bytes.empty()) return Ok();
  return conn.Write(bytes);
}

// Loops because a stream read can return fewer bytes than asked; each pass moves the span past
// what arrived. An end-of-input error and a zero-byte read both become kUnexpectedEnd, so a peer
// that closes mid-message is reported as a short read.
Status readFull(platform::conn::Conn& conn, std::span<std::uint8_t> buf) {
  while (!buf.empty()) {
    auto n = conn.Read(buf);
    if (!n) {
      if (n.error().kind() == ErrorKind::kEndOfInput) return Fail(Error("unexpected EOF", ErrorKind::kUnexpectedEnd));
      return Fail(std::move(n.error()));
    }
    if (*n == 0) return Fail(Error("unexpected EOF", ErrorKind::kUnexpectedEnd));
    buf = buf.subspan(*n);
  }
  return Ok();
}

Result<dnsBytes> exchangeOne(const ContextPtr& ctx, const ConnDialFunc& dial, const netaddr::Addr& server,
                             std::span<const std::uint8_t> query, bool viaTCP) {
  auto conn = dial(ctx, viaTCP ? "tcp" : "udp", netaddr::AddrPort(server, kDnsPort));
  if (!conn) return Fail(std::move(conn.error()));
  // The deadline is the earlier of now plus six seconds and the context's deadline, and it is set
  // before any I/O.
  Clock::TimePoint deadline = Clock::System().Now() + kExchangeTimeout;
  if (auto limit = ctx->Deadline(); limit && *limit < deadline) deadline = *limit;
  (*conn)->SetDeadline(deadline);
  // on_cancel is declared after conn, so it is destroyed first and the captured pointer never
  // outlives the connection.
  platform::conn::Conn* c = conn->get();
  // Closing the connection from the cancelling thread ends a blocked exchange at once, without
  // waiting for the deadline.
  std::stop_callback on_cancel(ctx->Token(), [c] { c->Close(); });
  auto answer = viaTCP ? overTCP(*c, query) : overUDP(*c, query);
  // Closed on every path, success included, even when cancellation has already closed it.
  c->Close();
  if (!answer) {
    // When the context is done, its error replaces the I/O error caused by the close, so callers
    // see the cancellation kind.
    if (auto err = ctx->Err()) return Fail(*err);
    return answer;
  }
  if (auto ok = checkAnswer(query, *answer); !ok) return Fail(std::move(ok.error()));
  return answer;
}

DNSExchange newDNSExchange(std::vector<netaddr::Addr> servers, ConnDialFunc dial) {
  return [servers = std::move(servers), dial = std::move(dial)](
             const ContextPtr& ctx, std::span<const std::uint8_t> query, bool viaTCP) -> Result<dnsBytes> {
    // Returned as is when the server list is empty.
    Error last("DNS server unavailable");
    for (const netaddr::Addr& server : servers) {
      auto answer = exchangeOne(ctx, dial, server, query, viaTCP);
      if (answer) return answer;
      last = std::move(answer.error());
      // A done context stops the walk. Otherwise a failing server just moves the walk on, and only
      // the latest error is kept.
      if (ctx->Done()) break;
    }
    return Fail(std::move(last));
  };
}

}  // namespace ostrevane::siterouting
