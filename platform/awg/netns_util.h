#pragma once

// Throwaway network namespaces for the tests that need a real kernel: names carry the pid and a
// counter, so tests running at the same time never meet.

#include <functional>
#include <string>

namespace ostrevane::platform::awg::testing {

bool IsRoot();
// Runs a shell command; true when it exits with 0.
bool Sh(const std::string& command);
// A unique short name: prefix + pid + counter (at most 15 characters for interface names).
std::string UniqueName(const std::string& prefix);

class Netns {
 public:
  Netns();
  // Names the namespace prefix + pid + counter, so a tool can find its own namespaces again.
  explicit Netns(const std::string& prefix);
  ~Netns();
  Netns(const Netns&) = delete;
  Netns& operator=(const Netns&) = delete;
  const std::string& name() const { return name_; }
  bool ok() const { return ok_; }
  // Runs fn on a thread that has entered the namespace (sockets and TUNs it makes live there).
  void Run(const std::function<void()>& fn) const;
  // "ip netns exec <name> " for commands.
  std::string Exec() const { return "ip netns exec " + name_ + " "; }

 private:
  std::string name_;
  bool ok_ = false;
};

}  // namespace ostrevane::platform::awg::testing
