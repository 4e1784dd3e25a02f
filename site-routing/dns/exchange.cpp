/*
 * Performs one DNS request and returns the first reply that matches it. Exchange dials a UDP
 * connection and hands it to OverUdp, which sends the query and reads datagrams until one passes
 * Answers. Only when that reply carries the truncated flag does Exchange dial a second, TCP
 * connection and repeat the query through OverTcp. Every socket call is non-blocking and every
 * wait goes through WaitFd, so the context's deadline or cancellation ends a stalled exchange with
 * the context's error.
 */
#include "site-routing/dns/exchange.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <vector>

#include "site-routing/dns/socket_wait.h"

namespace ostrevane::siterouting::detail {

namespace {

namespace dns = platform::dns;

// The largest size a two-byte length can express; used as the receive buffer so a UDP reply is not
// cut short.
constexpr size_t kMaxMessage = 65535;

bool Answers(const dns::Message& message, uint16_t id, const dns::Question& question) {
  // Opcode 0 is a standard query; the reply must carry exactly the one question sent, so a reply
  // to another query that happens to share the id is still rejected.
  return message.response && message.opcode == 0 && message.id == id && message.questions.size() == 1 &&
         message.questions[0] == question;
}

Status SendAll(int fd, std::span<const uint8_t> bytes, const Context& ctx) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a closed TCP peer into an EPIPE error instead of a signal; MSG_DONTWAIT
    // keeps the call from blocking outside WaitFd's control.
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      if (auto waited = WaitFd(fd, POLLOUT, ctx); !waited) return waited;
      continue;
    }
    if (n < 0) return FailErrno("dns send failed");
    bytes = bytes.subspan(static_cast<size_t>(n));
  }
  return Ok();
}

Status ReadFull(int fd, uint8_t* out, size_t size, const Context& ctx) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::recv(fd, out + done, size - done, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      if (auto waited = WaitFd(fd, POLLIN, ctx); !waited) return waited;
      continue;
    }
    if (n < 0) return FailErrno("dns receive failed");
    // Zero bytes means the peer closed the stream before the expected length arrived.
    if (n == 0) return Fail(Error("dns connection closed", ErrorKind::kUnexpectedEnd));
    done += static_cast<size_t>(n);
  }
  return Ok();
}

// Datagrams that are not our answer (stray, spoofed or garbled) are dropped and we keep waiting.
Result<dns::Message> OverUdp(int fd, const Context& ctx, std::span<const uint8_t> query, uint16_t id,
                             const dns::Question& question) {
  if (auto sent = SendAll(fd, query, ctx); !sent) return Fail(std::move(sent.error()));
  std::vector<uint8_t> buffer(kMaxMessage);
  while (true) {
    ssize_t n = ::recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      if (auto waited = WaitFd(fd, POLLIN, ctx); !waited) return Fail(std::move(waited.error()));
      continue;
    }
    if (n < 0) return FailErrno("dns receive failed");
    auto message = dns::ParseMessage(std::span(buffer.data(), static_cast<size_t>(n)));
    // Parse failures and mismatched replies fall through to the next recv, so the loop ends only
    // with a matching answer, a socket error or the context ending inside WaitFd.
    if (message && Answers(*message, id, question)) return message;
  }
}

Result<dns::Message> OverTcp(int fd, const Context& ctx, std::span<const uint8_t> query, uint16_t id,
                             const dns::Question& question) {
  // TCP messages start with a two-byte big-endian length: a 300-byte query gets the prefix 0x01
  // 0x2C.
  std::vector<uint8_t> framed = {static_cast<uint8_t>(query.size() >> 8), static_cast<uint8_t>(query.size())};
  framed.insert(framed.end(), query.begin(), query.end());
  if (auto sent = SendAll(fd, framed, ctx); !sent) return Fail(std::move(sent.error()));
  uint8_t length[2];
  if (auto read = ReadFull(fd, length, 2, ctx); !read) return Fail(std::move(read.error()));
  std::vector<uint8_t> body((static_cast<size_t>(length[0]) << 8) | length[1]);
  if (auto read = ReadFull(fd, body.data(), body.size(), ctx); !read) return Fail(std::move(read.error()));
  auto message = dns::ParseMessage(body);
  // The stream carries a single reply, so a mismatch fails at once rather than waiting for more.
  if (!message || !Answers(*message, id, question)) return Fail("malformed dns answer");
  return message;
}

}  // namespace

Result<dns::Message> Exchange(const ServerDialFunc& dial, const ContextPtr& ctx, std::span<const uint8_t> query,
                              uint16_t id, const dns::Question& question) {
  auto udp = dial(ctx, Network::kUdp);
  if (!udp) return Fail(std::move(udp.error()));
  auto answer = OverUdp(udp->get(), *ctx, query, id, question);
  // Errors and untruncated answers are returned as they are; a truncated answer is dropped and
  // fetched again over TCP.
  if (!answer || !answer->truncated) return answer;
  auto tcp = dial(ctx, Network::kTcp);
  if (!tcp) return Fail(std::move(tcp.error()));
  return OverTcp(tcp->get(), *ctx, query, id, question);
}

}  // namespace ostrevane::siterouting::detail
