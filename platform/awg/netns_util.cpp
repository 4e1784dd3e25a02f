/*
 * Test helpers that create a uniquely named network namespace on construction, delete it on
 * destruction and run code inside it; the ip commands need root, which a test can check with
 * IsRoot.
 */
#include "platform/awg/netns_util.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <thread>

namespace ostrevane::platform::awg::testing {

bool IsRoot() { return geteuid() == 0; }

bool Sh(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

std::string UniqueName(const std::string& prefix) {
  static std::atomic<int> counter{0};
  // pid mod 100000 keeps names short; for example prefix awgns, pid 123456 and the third call give
  // awgns23456x2.
  return prefix + std::to_string(getpid() % 100000) + "x" + std::to_string(counter++);
}

Netns::Netns() : Netns("awgns") {}

Netns::Netns(const std::string& prefix) : name_(UniqueName(prefix)) {
  ok_ = Sh("ip netns add " + name_) && Sh(Exec() + "ip link set lo up");
}

Netns::~Netns() { Sh("ip netns del " + name_); }

void Netns::Run(const std::function<void()>& fn) const {
  // setns moves only this fresh thread, so the caller stays put; fn is skipped silently when the
  // namespace cannot be opened or entered.
  std::thread([&] {
    int fd = ::open(("/run/netns/" + name_).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0 && setns(fd, CLONE_NEWNET) == 0) fn();
    if (fd >= 0) ::close(fd);
  }).join();
}

}  // namespace ostrevane::platform::awg::testing
