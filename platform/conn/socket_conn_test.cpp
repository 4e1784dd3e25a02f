/*
 * Exercises SocketConn and ConnectSocket over real loopback sockets. Helpers build connected TCP
 * and UDP pairs, and each test drives reads and writes to check data transfer, half-close,
 * deadlines on the system and a fake clock, Close and group close waking blocked calls, datagram
 * boundaries and connect failures. Blocked calls run in std::async or jthread workers, so the main
 * thread can change deadlines, advance the clock or close while they wait. kindOf turns a result
 * into an error kind that a worker can return.
 */
#include "platform/conn/linux/socket_conn.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <future>
#include <thread>
#include <vector>

namespace ostrevane::platform::conn {
namespace {

using netaddr::Addr;
using netaddr::AddrPort;
using namespace std::chrono_literals;

// ::socket returns -1 on failure and that value is wrapped as it is; SOCK_CLOEXEC keeps the
// descriptor out of any exec'd child.
UniqueFd socketOf(int type) {
  return UniqueFd(::socket(AF_INET, type | SOCK_CLOEXEC, 0));
}

// After binding port 0, asking the kernel with getsockname is how the chosen port is learnt.
AddrPort boundAddress(int fd) {
  sockaddr_storage storage{};
  socklen_t length = sizeof storage;
  EXPECT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &length), 0);
  return *AddrPort::FromSockaddr(reinterpret_cast<sockaddr*>(&storage), length);
}

// Port 0 lets the kernel pick a free port, so no fixed port can clash with one already in use.
void bindLoopback(int fd) {
  auto address = *AddrPort(Addr::V4(127, 0, 0, 1), 0).ToSockaddr();
  ASSERT_EQ(::bind(fd, address.get(), address.length), 0);
}

struct Pair {
  std::unique_ptr<Conn> a;
  std::unique_ptr<Conn> b;
};

// The backlog of 1 suffices for the single client; ConnectSocket completes the handshake before
// accept4 takes the server end, and the listener closes on return. Both ends get the same options,
// so with a group both join it, and with a fake clock both wait on it.
Pair tcpPair(SocketConnOptions options = {}) {
  UniqueFd listener = socketOf(SOCK_STREAM);
  bindLoopback(listener.get());
  EXPECT_EQ(::listen(listener.get(), 1), 0);
  UniqueFd client = socketOf(SOCK_STREAM);
  EXPECT_TRUE(ConnectSocket(client.get(), boundAddress(listener.get()), *Context::Background()));
  UniqueFd server(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
  auto a = SocketConn::Adopt(std::move(client), options);
  auto b = SocketConn::Adopt(std::move(server), options);
  EXPECT_TRUE(a && b);
  return {std::move(*a), std::move(*b)};
}

// UDP has no listener: each socket is bound first so its address is known, then connected to the
// other, so Read and Write need no addresses.
Pair udpPair() {
  UniqueFd x = socketOf(SOCK_DGRAM), y = socketOf(SOCK_DGRAM);
  bindLoopback(x.get());
  bindLoopback(y.get());
  auto xa = boundAddress(x.get()), ya = boundAddress(y.get());
  EXPECT_TRUE(ConnectSocket(x.get(), ya, *Context::Background()));
  EXPECT_TRUE(ConnectSocket(y.get(), xa, *Context::Background()));
  return {std::move(*SocketConn::Adopt(std::move(x))), std::move(*SocketConn::Adopt(std::move(y)))};
}

// Success maps to kOther so a worker returns one ErrorKind either way; an unexpected success then
// shows up as a mismatch against the expected kind.
template <typename R>
ErrorKind kindOf(const R& result) {
  return result ? ErrorKind::kOther : result.error().kind();
}

// Deterministic bytes to compare what was sent with what arrived; the cast keeps the low 8 bits of
// the sum.
std::vector<std::uint8_t> pattern(std::size_t size) {
  std::vector<std::uint8_t> data(size);
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  return data;
}

// Reads until end of input; the error that ended it must be kEndOfInput.
std::vector<std::uint8_t> readAll(Conn& conn) {
  std::vector<std::uint8_t> all;
  // Stream reads return whatever is available, so each pass appends only the *n bytes that read
  // reported.
  std::vector<std::uint8_t> buf(32768);
  for (;;) {
    auto n = conn.Read(buf);
    if (!n) {
      EXPECT_EQ(n.error().kind(), ErrorKind::kEndOfInput) << n.error().Message();
      return all;
    }
    all.insert(all.end(), buf.begin(), buf.begin() + *n);
  }
}

TEST(SocketConnTest, StreamCarriesEverythingAndHalfClosesBothWays) {
  auto [a, b] = tcpPair();
  EXPECT_EQ(a->RemoteAddr(), b->LocalAddr());
  EXPECT_EQ(a->LocalAddr(), b->RemoteAddr());
  // 8 MiB is more than the socket buffers hold, so the write can only finish while b drains; hence
  // the sender runs on its own thread.
  auto data = pattern(8 << 20);
  auto sender = std::async(std::launch::async, [&] {
    EXPECT_TRUE(a->Write(data));
    EXPECT_TRUE(a->CloseWrite());
  });
  EXPECT_EQ(readAll(*b), data);
  // Waits for the sender, so a's CloseWrite is done before a is read from below.
  sender.get();
  // a has finished sending but still reads what b sends back.
  auto reply = pattern(100000);
  ASSERT_TRUE(b->Write(reply));
  ASSERT_TRUE(b->CloseWrite());
  EXPECT_EQ(readAll(*a), reply);
}

TEST(SocketConnTest, DeadlinesWakeBlockedCalls) {
  struct Case {
    const char* name;
    bool from_other_thread;
  };
  // The first case fails a Read at once on a deadline already past; the second must wake a Read
  // that is already blocked when another thread sets the deadline to now.
  for (Case c : {Case{"passed before the call", false}, Case{"set to now while blocked", true}}) {
    SCOPED_TRACE(c.name);
    auto [a, b] = tcpPair();
    if (!c.from_other_thread) a->SetReadDeadline(Clock::System().Now() - 1s);
    // Destroyed before a and b (reverse declaration order), so the jthread joins the setter before
    // the connection it points at goes away.
    std::jthread setter;
    if (c.from_other_thread) {
      setter = std::jthread([&, conn = a.get()] {
        std::this_thread::sleep_for(20ms);
        conn->SetReadDeadline(Clock::System().Now());
      });
    }
    std::uint8_t buf[16];
    auto n = a->Read(buf);
    ASSERT_FALSE(n);
    EXPECT_EQ(n.error().kind(), ErrorKind::kDeadlineExceeded);
    // Clearing the deadline makes the connection usable again.
    a->SetReadDeadline(std::nullopt);
    ASSERT_TRUE(b->Write(std::vector<std::uint8_t>{1, 2, 3}));
    // value_or(0) turns a failed read into a failed comparison rather than a crash.
    EXPECT_EQ(a->Read(buf).value_or(0), 3u);
  }
}

TEST(SocketConnTest, DeadlineOnAFakeClockFiresWhenTimeMoves) {
  FakeClock clock;
  auto [a, b] = tcpPair({.clock = &clock});
  a->SetReadDeadline(clock.Now() + 300s);
  auto reader = std::async(std::launch::async, [&] {
    std::uint8_t buf[16];
    return a->Read(buf);
  });
  // WaitForTimers(1) waits until the blocked Read has registered its timer, so Advance cannot move
  // time before the wait exists; at 299 s the reader must still be blocked, and the last second
  // reaches the 300 s deadline.
  clock.WaitForTimers(1);
  clock.Advance(299s);
  EXPECT_EQ(reader.wait_for(50ms), std::future_status::timeout);
  clock.Advance(1s);
  auto n = reader.get();
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error().kind(), ErrorKind::kDeadlineExceeded);
}

TEST(SocketConnTest, WriteDeadlineEndsAWriteThePeerNeverReads) {
  FakeClock clock;
  auto [a, b] = tcpPair({.clock = &clock});
  a->SetWriteDeadline(clock.Now() + 30s);
  // With a peer that never reads, 32 MiB fills both socket buffers, so Write blocks until the fake
  // clock reaches the 30 s write deadline.
  auto writer = std::async(std::launch::async, [&] { return kindOf(a->Write(pattern(32 << 20))); });
  clock.WaitForTimers(1);
  clock.Advance(30s);
  EXPECT_EQ(writer.get(), ErrorKind::kDeadlineExceeded);
}

TEST(SocketConnTest, CloseWakesEveryBlockedCall) {
  auto [a, b] = tcpPair();
  auto reader = std::async(std::launch::async, [&] {
    std::uint8_t buf[16];
    return kindOf(a->Read(buf));
  });
  auto writer = std::async(std::launch::async, [&] { return kindOf(a->Write(pattern(32 << 20))); });
  // Gives both workers time to block (the reader on no data, the writer on full buffers) before
  // Close must wake both.
  std::this_thread::sleep_for(50ms);
  a->Close();
  EXPECT_EQ(reader.get(), ErrorKind::kClosed);
  EXPECT_EQ(writer.get(), ErrorKind::kClosed);
  std::uint8_t buf[16];
  // After Close a new call fails with kClosed at once.
  EXPECT_EQ(a->Read(buf).error().kind(), ErrorKind::kClosed);
  a->Close();  // a second close does nothing
}

TEST(SocketConnTest, GroupClosesItsMembersAndRefusesLaterOnes) {
  auto group = std::make_shared<CloseGroup>();
  auto [a, b] = tcpPair({.group = group});
  auto reader = std::async(std::launch::async, [&] {
    std::uint8_t buf[16];
    return kindOf(b->Read(buf));
  });
  std::this_thread::sleep_for(20ms);
  // b is a member of the group, so CloseAll ends its blocked Read with kClosed.
  group->CloseAll();
  EXPECT_EQ(reader.get(), ErrorKind::kClosed);
  // A closed group refuses new members: Adopt fails with kClosed and closes the socket it was
  // given.
  auto late = SocketConn::Adopt(socketOf(SOCK_DGRAM), {.group = group});
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().kind(), ErrorKind::kClosed);
}

TEST(SocketConnTest, DatagramsKeepTheirBoundaries) {
  auto [a, b] = udpPair();
  ASSERT_TRUE(a->Write(pattern(1000)));
  // An empty write still sends a zero-length datagram, which arrives as a read of 0 bytes.
  ASSERT_TRUE(a->Write({}));
  std::vector<std::uint8_t> small(10);
  EXPECT_EQ(b->Read(small).value_or(99), 10u);  // cut to the buffer, the rest lost
  EXPECT_EQ(b->Read(small).value_or(99), 0u);   // the empty datagram
  // Datagram sockets have no half-close, and the exact error text is checked.
  EXPECT_EQ(a->CloseWrite().error().text(), "half-close unsupported");
}

TEST(SocketConnTest, ConnectReportsRefusalAndCancellation) {
  // unused is bound but never listens, so connecting to its port on loopback is refused.
  UniqueFd unused = socketOf(SOCK_STREAM);
  bindLoopback(unused.get());
  UniqueFd refused = socketOf(SOCK_STREAM);
  auto status = ConnectSocket(refused.get(), boundAddress(unused.get()), *Context::Background());
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().errnum(), ECONNREFUSED);

  // The context is cancelled before the connect even starts.
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  cancel();
  UniqueFd cancelled = socketOf(SOCK_STREAM);
  // 192.0.2.1 (documentation range) never answers; the cancelled context ends the wait.
  status = ConnectSocket(cancelled.get(), AddrPort(Addr::V4(192, 0, 2, 1), 9), *ctx);
  ASSERT_FALSE(status);
  // Either outcome passes: the cancelled context ends the wait, or a host without a route fails
  // the connect with ENETUNREACH.
  EXPECT_TRUE(status.error().Is(ErrorKind::kCanceled) || status.error().errnum() == ENETUNREACH);
}

}  // namespace
}  // namespace ostrevane::platform::conn
