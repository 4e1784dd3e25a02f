/*
 * Sends one ICMP echo request over IPv4 and measures the time until the matching reply arrives.
 * EchoIPv4 checks that both addresses are IPv4 and that the context is still live. It opens a
 * datagram ICMP socket, or a raw one when that is demanded or allowed as a fallback, and hands it
 * to Exchange. Exchange sends a message with a random id and sequence, then polls until Judge
 * accepts a reply, the deadline passes, or the context's stop token fires through an eventfd. On a
 * raw socket Exchange strips the IP header and Judge also checks the id.
 */
#include "platform/netconfig/echo.h"

#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>
#include <vector>

#include "platform/base/unique_fd.h"

namespace ostrevane::platform::netconfig {

namespace {

// recvfrom reads at most this many bytes of one reply, counting the IP header on a raw socket.
constexpr std::size_t kReplyBuffer = 1024;
constexpr std::size_t kIcmpHeader = 8;

sockaddr_in SocketAddress(const netaddr::Addr& address) {
  sockaddr_in out{};
  out.sin_family = AF_INET;
  auto bytes = address.As4();
  std::memcpy(&out.sin_addr, bytes.data(), 4);
  return out;
}

// Internet checksum: sums big-endian 16-bit words, pads an odd last byte with zero, folds carries
// back in and complements the result. For example, words 0x0800 and 0x0000 sum to 0x0800, so the
// checksum is 0xF7FF.
uint16_t Checksum(std::span<const uint8_t> data) {
  uint32_t sum = 0;
  for (std::size_t i = 0; i + 1 < data.size(); i += 2) sum += (data[i] << 8) | data[i + 1];
  if (data.size() % 2) sum += data.back() << 8;
  while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

// A socket of the kind, pinned and bound to the source, or nothing.
UniqueFd OpenSocket(int type, const EchoRequest& request) {
  // Non-blocking, so a recvfrom after a spurious poll wake fails instead of hanging.
  UniqueFd fd(::socket(AF_INET, type | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_ICMP));
  if (!fd) return fd;
  // An ifindex of 0 leaves the socket unpinned.
  if (request.ifindex != 0) {
    int index = static_cast<int>(request.ifindex);
    if (::setsockopt(fd.get(), SOL_SOCKET, SO_BINDTOIFINDEX, &index, sizeof(index)) != 0) return UniqueFd();
  }
  sockaddr_in source = SocketAddress(request.source);
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&source), sizeof(source)) != 0) return UniqueFd();
  return fd;
}

// Type is ICMP_ECHO with code 0, and id and sequence are written big-endian. Bytes 2-3 are still
// zero when Checksum runs, so the sum covers a zeroed checksum field.
std::vector<uint8_t> EchoMessage(uint16_t id, uint16_t sequence, std::span<const uint8_t> payload) {
  std::vector<uint8_t> message(kIcmpHeader + payload.size());
  message[0] = ICMP_ECHO;
  message[4] = static_cast<uint8_t>(id >> 8);
  message[5] = static_cast<uint8_t>(id);
  message[6] = static_cast<uint8_t>(sequence >> 8);
  message[7] = static_cast<uint8_t>(sequence);
  std::copy(payload.begin(), payload.end(), message.begin() + kIcmpHeader);
  uint16_t sum = Checksum(message);
  message[2] = static_cast<uint8_t>(sum >> 8);
  message[3] = static_cast<uint8_t>(sum);
  return message;
}

// kOther is a packet to ignore; kBadData is our reply carrying different data.
enum class Verdict { kOther, kMatch, kBadData };

// `message` starts at the ICMP header. A datagram socket's kernel already matched the id.
Verdict Judge(std::span<const uint8_t> message, bool check_id, uint16_t id, uint16_t sequence,
              std::span<const uint8_t> payload) {
  if (message.size() < kIcmpHeader || message[0] != ICMP_ECHOREPLY) return Verdict::kOther;
  if (check_id && ((message[4] << 8) | message[5]) != id) return Verdict::kOther;
  if (((message[6] << 8) | message[7]) != sequence) return Verdict::kOther;
  auto data = message.subspan(kIcmpHeader);
  return std::ranges::equal(data, payload) ? Verdict::kMatch : Verdict::kBadData;
}

// Waits for the socket or the context; false when the time is up or the context ended.
bool WaitReadable(int fd, int cancel_fd, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    // duration_cast truncates, so 0.9 ms left reads as 0 and ends the wait.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd fds[2] = {{.fd = fd, .events = POLLIN, .revents = 0}, {.fd = cancel_fd, .events = POLLIN, .revents = 0}};
    // The extra millisecond makes up for that truncation, so poll does not time out just short of
    // the deadline.
    int n = ::poll(fds, 2, static_cast<int>(left.count()) + 1);
    if (n < 0 && errno == EINTR) continue;
    // A timeout, any other poll error or a cancel signal ends the wait.
    if (n <= 0 || fds[1].revents != 0) return false;
    if (fds[0].revents != 0) return true;
  }
}

Result<std::chrono::microseconds> Exchange(const ContextPtr& ctx, int fd, bool raw, const EchoRequest& request) {
  uint16_t id = static_cast<uint16_t>(std::random_device{}());
  uint16_t sequence = static_cast<uint16_t>(std::random_device{}());
  std::vector<uint8_t> message = EchoMessage(id, sequence, request.payload);
  sockaddr_in to = SocketAddress(request.destination);

  // The eventfd lets the stop callback wake poll from another thread.
  UniqueFd cancel(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!cancel) return FailErrno("echo unavailable");
  // Declared after `cancel`, so it is destroyed first and deregisters before the eventfd closes.
  // If the token has already stopped, the callback runs at once and the first poll returns false.
  std::stop_callback on_stop(ctx->Token(), [fd = cancel.get()] { (void)::eventfd_write(fd, 1); });

  // Taken before sendto, so the measured time includes the send.
  auto start = std::chrono::steady_clock::now();
  auto deadline = start + request.timeout;
  if (::sendto(fd, message.data(), message.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to)) < 0) {
    return FailErrno("echo failed");
  }
  uint8_t buffer[kReplyBuffer];
  while (WaitReadable(fd, cancel.get(), deadline)) {
    sockaddr_in from{};
    socklen_t length = sizeof(from);
    ssize_t n = ::recvfrom(fd, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&from), &length);
    // A failed read, such as EAGAIN after a spurious wake, goes back to waiting.
    if (n < 0) continue;
    auto received = std::chrono::steady_clock::now();
    // Packets from other hosts are skipped, since a raw socket sees all ICMP traffic.
    if (from.sin_addr.s_addr != to.sin_addr.s_addr) continue;
    std::span<const uint8_t> reply(buffer, static_cast<std::size_t>(n));
    if (raw) {
      // The IHL nibble times 4 gives the IP header length: 0x45 means 20 bytes.
      if (reply.empty() || reply.size() < static_cast<std::size_t>((reply[0] & 0x0f) * 4)) continue;
      reply = reply.subspan((reply[0] & 0x0f) * 4);
    }
    Verdict verdict = Judge(reply, raw, id, sequence, request.payload);
    // A reply with the right id and sequence but different data fails at once instead of waiting
    // on.
    if (verdict == Verdict::kBadData) return Fail("invalid echo reply");
    if (verdict == Verdict::kMatch) return std::chrono::duration_cast<std::chrono::microseconds>(received - start);
  }
  // The loop ends on either the deadline or cancellation; the context's error tells which.
  if (auto err = ctx->Err()) return Fail(Error("echo canceled", err->kind()));
  return Fail(Error("no echo reply", ErrorKind::kDeadlineExceeded));
}

}  // namespace

Result<std::chrono::microseconds> EchoIPv4(const ContextPtr& ctx, const EchoRequest& request) {
  if (!request.source.Is4() || !request.destination.Is4()) return Fail("echo unavailable");
  if (ctx->Done()) return Fail(Error("echo canceled", ctx->Err()->kind()));
  UniqueFd fd;
  bool raw = false;
  // kRaw skips the datagram socket and kDatagram forbids the raw fallback. Any other choice tries
  // datagram first, then raw.
  if (request.socket != EchoSocket::kRaw) fd = OpenSocket(SOCK_DGRAM, request);
  if (!fd && request.socket != EchoSocket::kDatagram) {
    fd = OpenSocket(SOCK_RAW, request);
    raw = true;
  }
  // Reports the errno left by the last failed socket call.
  if (!fd) return FailErrno("echo unavailable");
  return Exchange(ctx, fd.get(), raw, request);
}

}  // namespace ostrevane::platform::netconfig
