#pragma once

// Test support: a throwaway network namespace with a name no other test run uses, so tests of
// adapters, routes and firewall rules touch nothing outside it. Root only.

#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>

namespace ostrevane::testing {

class TestNetns {
 public:
  explicit TestNetns(const std::string& tag) {
    static std::atomic<int> counter{0};
    name_ = "o6" + tag + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    ok_ = std::system(("ip netns add " + name_).c_str()) == 0;
    if (ok_) ok_ = Run("ip link set lo up") == 0;
  }
  ~TestNetns() {
    if (ok_) std::system(("ip netns del " + name_ + " 2>/dev/null").c_str());
  }
  TestNetns(const TestNetns&) = delete;
  TestNetns& operator=(const TestNetns&) = delete;

  bool ok() const { return ok_; }
  const std::string& name() const { return name_; }
  std::string path() const { return "/run/netns/" + name_; }

  // Runs a shell command inside the namespace (nsenter keeps /sys and the cgroup tree visible).
  int Run(const std::string& command) const {
    int status = std::system(Wrap(command).c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string Output(const std::string& command) const {
    std::string out;
    if (FILE* pipe = ::popen(Wrap(command).c_str(), "r")) {
      char buf[4096];
      std::size_t n;
      while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
      ::pclose(pipe);
    }
    return out;
  }

  // Calls fn on a thread of its own that has entered the namespace, and waits for it.
  template <typename F>
  auto Within(F&& fn) const {
    using R = decltype(fn());
    if constexpr (std::is_void_v<R>) {
      std::jthread([&] {
        Enter();
        fn();
      }).join();
    } else {
      R result{};
      std::jthread([&] {
        Enter();
        result = fn();
      }).join();
      return result;
    }
  }

  // Moves the calling thread into the namespace; false on failure.
  bool Enter() const {
    int fd = ::open(path().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool entered = ::setns(fd, CLONE_NEWNET) == 0;
    ::close(fd);
    return entered;
  }

 private:
  std::string Wrap(const std::string& command) const {
    return "nsenter --net=" + path() + " sh -c \"" + command + "\"";
  }

  std::string name_;
  bool ok_ = false;
};

}  // namespace ostrevane::testing
