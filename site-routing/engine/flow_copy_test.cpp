#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>

#include "site-routing/engine/engine_state.h"

namespace ostrevane::siterouting {
namespace {

using namespace std::chrono_literals;

// A connection whose reads and writes the test scripts; it remembers the deadline each read and
// write began with and never blocks on a deadline itself. A write deadline goes through
// beforeWriteDeadline before it takes effect, so a test can hold a re-arm at that point.
class scriptedConn final : public platform::conn::Conn {
 public:
  std::function<Result<std::size_t>(std::span<std::uint8_t>, platform::conn::Deadline)> onRead;
  std::function<Status(std::span<const std::uint8_t>, platform::conn::Deadline)> onWrite;
  std::function<void(platform::conn::Deadline)> onReadDeadline = [](platform::conn::Deadline) {};
  std::function<void(platform::conn::Deadline)> beforeWriteDeadline = [](platform::conn::Deadline) {};
  std::function<void(platform::conn::Deadline)> onWriteDeadline = [](platform::conn::Deadline) {};

  Result<std::size_t> Read(std::span<std::uint8_t> buf) override {
    platform::conn::Deadline deadline;
    {
      std::lock_guard lock(mu_);
      deadline = read_deadline_;
    }
    return onRead(buf, deadline);
  }
  Status Write(std::span<const std::uint8_t> data) override {
    platform::conn::Deadline deadline;
    {
      std::lock_guard lock(mu_);
      deadline = write_deadline_;
    }
    return onWrite(data, deadline);
  }
  Status CloseWrite() override { return Ok(); }
  void Close() override {}
  void SetReadDeadline(platform::conn::Deadline deadline) override {
    {
      std::lock_guard lock(mu_);
      read_deadline_ = deadline;
    }
    onReadDeadline(deadline);
  }
  void SetWriteDeadline(platform::conn::Deadline deadline) override {
    beforeWriteDeadline(deadline);
    {
      std::lock_guard lock(mu_);
      write_deadline_ = deadline;
    }
    onWriteDeadline(deadline);
  }
  netaddr::AddrPort LocalAddr() const override { return {}; }
  netaddr::AddrPort RemoteAddr() const override { return {}; }

 private:
  std::mutex mu_;
  platform::conn::Deadline read_deadline_;
  platform::conn::Deadline write_deadline_;
};

bool passed(const platform::conn::Deadline& deadline) { return deadline && *deadline <= Clock::System().Now(); }

// The remote side fails while the system's data is being written to it; the failing direction
// wakes the other one's read with a deadline of now while that one is still inside its write. The
// next read of the system's side must begin already stopped, not with the 300 s idle deadline.
TEST(FlowCopyTest, AStopDuringAWriteIsNotOverwrittenByTheNextRead) {
  std::mutex mu;
  std::condition_variable changed;
  bool writing = false, stopped = false;
  std::vector<platform::conn::Deadline> local_reads;

  scriptedConn local, remote;
  local.onRead = [&](std::span<std::uint8_t> buf, platform::conn::Deadline deadline) -> Result<std::size_t> {
    std::lock_guard lock(mu);
    local_reads.push_back(deadline);
    if (local_reads.size() == 1) {
      buf[0] = 'x';
      return 1;
    }
    // A real connection would wait until the deadline; this one ends the flow either way.
    return Fail(Error::OfKind(ErrorKind::kDeadlineExceeded));
  };
  local.onReadDeadline = [&](platform::conn::Deadline deadline) {
    std::lock_guard lock(mu);
    if (writing && passed(deadline)) stopped = true;
    changed.notify_all();
  };
  local.onWrite = [](std::span<const std::uint8_t>, platform::conn::Deadline) { return Ok(); };
  remote.onWrite = [&](std::span<const std::uint8_t>, platform::conn::Deadline) -> Status {
    std::unique_lock lock(mu);
    writing = true;
    changed.notify_all();
    changed.wait(lock, [&] { return stopped; });
    return Ok();
  };
  remote.onRead = [&](std::span<std::uint8_t>, platform::conn::Deadline) -> Result<std::size_t> {
    std::unique_lock lock(mu);
    changed.wait(lock, [&] { return writing; });
    return Fail("connection reset");
  };

  spliceTCP(local, remote);

  std::lock_guard lock(mu);
  ASSERT_TRUE(stopped);
  for (std::size_t i = 1; i < local_reads.size(); ++i) {
    ASSERT_TRUE(local_reads[i].has_value());
    EXPECT_LE(*local_reads[i], Clock::System().Now()) << "read " << i << " was re-armed after the stop";
  }
}

// The remote fails while the system's data has just been read: the failing direction stops the
// other one's write with a deadline of now, which lands after that one looked at `ended` and
// before it re-armed its write deadline for 30 s. The write must not begin with the re-armed
// deadline, or a write blocked on a system that reads nothing holds the flow and its slot 30 s.
TEST(FlowCopyTest, AStopJustBeforeAWriteIsReArmedIsNotOverwritten) {
  std::mutex mu;
  std::condition_variable changed;
  bool rearming = false, stopped = false;
  std::vector<platform::conn::Deadline> remote_writes;

  scriptedConn local, remote;
  local.onRead = [&](std::span<std::uint8_t> buf, platform::conn::Deadline) -> Result<std::size_t> {
    std::lock_guard lock(mu);
    if (!rearming) {
      buf[0] = 'x';
      return 1;
    }
    return Fail(Error::OfKind(ErrorKind::kDeadlineExceeded));
  };
  local.onWrite = [](std::span<const std::uint8_t>, platform::conn::Deadline) { return Ok(); };
  // The system's direction, past its look at `ended`, is held just before its re-arm takes
  // effect until the stop has taken effect.
  remote.beforeWriteDeadline = [&](platform::conn::Deadline deadline) {
    if (passed(deadline)) return;
    std::unique_lock lock(mu);
    rearming = true;
    changed.notify_all();
    changed.wait(lock, [&] { return stopped; });
  };
  remote.onWriteDeadline = [&](platform::conn::Deadline deadline) {
    if (!passed(deadline)) return;
    std::lock_guard lock(mu);
    stopped = true;
    changed.notify_all();
  };
  remote.onWrite = [&](std::span<const std::uint8_t>, platform::conn::Deadline deadline) -> Status {
    std::lock_guard lock(mu);
    remote_writes.push_back(deadline);
    return Ok();
  };
  remote.onRead = [&](std::span<std::uint8_t>, platform::conn::Deadline) -> Result<std::size_t> {
    std::unique_lock lock(mu);
    changed.wait(lock, [&] { return rearming; });
    return Fail("connection reset");
  };

  spliceTCP(local, remote);

  std::lock_guard lock(mu);
  ASSERT_TRUE(stopped);
  for (const platform::conn::Deadline& deadline : remote_writes) {
    EXPECT_TRUE(passed(deadline)) << "the write began with its 30 s deadline re-armed over the stop";
  }
}

}  // namespace
}  // namespace ostrevane::siterouting
