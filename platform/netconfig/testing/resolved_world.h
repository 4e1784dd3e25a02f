#pragma once

// Test support: a systemd-resolved of the test's own, in a network namespace the test made and a
// private mount namespace with a system bus of its own. The program is Debian's, unpacked (not
// installed) by scripts/setup into .cache/systemd-resolved. Inside the mount namespace:
//   /run                   a tmpfs: the bus socket /run/dbus/system_bus_socket, resolved's
//                          /run/systemd/resolve and its configuration drop-in live there
//   /etc/passwd, /etc/group copies with a `systemd-resolve` user (resolved drops to it)
//   /etc/resolv.conf       the stub's address, as on a desktop with resolved, so resolved never
//                          learns the machine's own servers and ordinary programs ask the stub
// The machine's files, users and name resolution are never touched. Root only.

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace ostrevane::platform::netconfig::testing {

// What resolved holds for one link, as it reports it on the bus.
struct ResolvedLink {
  std::vector<std::string> dns;                             // servers, in text form
  std::vector<std::pair<std::string, bool>> domains;        // (domain, routing only)
  bool default_route = false;
  bool operator==(const ResolvedLink&) const = default;
};
// For test failure messages.
void PrintTo(const ResolvedLink& link, std::ostream* out);

class ResolvedWorld {
 public:
  // Starts the bus and resolved in the network namespace at `netns_path` and waits until
  // resolved owns its bus name. An error says why (a missing program says to run scripts/setup).
  static std::expected<std::unique_ptr<ResolvedWorld>, std::string> Start(const std::string& netns_path);
  ~ResolvedWorld();
  ResolvedWorld(const ResolvedWorld&) = delete;
  ResolvedWorld& operator=(const ResolvedWorld&) = delete;

  // Runs fn on a thread of its own inside the world's network and mount namespaces, and waits
  // (a test failure when the thread cannot enter them).
  void Within(const std::function<void()>& fn) const;
  // A command line prefix that runs a program inside the world ("nsenter ... ").
  std::string Exec() const;
  // argv prefixed so that it runs inside the world.
  std::vector<std::string> Command(const std::vector<std::string>& argv) const;
  // The program's own version line ("systemd 252 (252.39-1~deb12u2)").
  std::string Version() const;

  // The link's settings; all empty when resolved holds nothing for it (or forgot it).
  ResolvedLink Link(int ifindex) const;
  // Waits until resolved holds no servers and no domains for the link (it forgets a link that
  // vanished on its own); false when it still holds some after half a minute.
  bool WaitForgotten(int ifindex) const;
  // The link's DNS servers set as NetworkManager sets a physical link's.
  bool SetLinkDns(int ifindex, const std::vector<std::string>& servers) const;
  // resolvectl of the same package, run inside the world; its standard output.
  std::string Resolvectl(const std::string& arguments) const;
  // The address of the A record of `name` as an ordinary program asks the stub at 127.0.0.53
  // (one query); empty without an answer within `limit`.
  std::string LookupThroughStub(const std::string& name,
                                std::chrono::milliseconds limit = std::chrono::seconds(30)) const;
  // The same, asked again until an answer comes (a server of the test may still be starting);
  // empty when none came within a few minutes.
  std::string WaitForAnswer(const std::string& name) const;
  // True while resolved's process is alive.
  bool Running() const;

  // From now on, every call of resolved's Manager interface that links are set with is noted
  // as its method and link ("SetLinkDNS 7", "RevertLink 7"), in the order the bus delivered them.
  // Returns once the bus monitors for us.
  bool WatchLinkCalls();
  std::vector<std::string> LinkCalls() const;

 private:
  ResolvedWorld() = default;
  std::string folder_;
  std::string root_;  // the unpacked package
  pid_t bus_ = -1;
  pid_t resolved_ = -1;
  mutable std::mutex calls_mu_;
  std::vector<std::string> calls_;
  std::jthread watcher_;
};

}  // namespace ostrevane::platform::netconfig::testing
