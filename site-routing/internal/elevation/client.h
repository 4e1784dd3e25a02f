#pragma once

// The broker's side of the elevated worker: on the first connect it starts the worker (directly
// when the broker is root, else through pkexec, which asks the user), hands it a fresh nonce on
// its standard input, dials its socket, proves itself with the nonce, and then relays the tunnel
// methods to it as request frames with ids of its own, matching each answer to its caller.
//
// Threads: Call from any number of threads; one reader task per worker connection. Locks:
// launchMu_ (one start at a time) before mu_ (bookkeeping only, never across I/O); each
// connection's write lock around each frame.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/base/context.h"
#include "platform/base/error.h"
#include "platform/base/sync.h"
#include "platform/process/spawn.h"

namespace ostrevane::elevation {

// Starts the worker program with the given arguments and the nonce on its standard input.
class Launcher {
 public:
  virtual ~Launcher() = default;
  [[nodiscard]] virtual Result<platform::process::Child> Launch(const std::string& executable,
                                                                const std::vector<std::string>& args,
                                                                const std::string& nonce) = 0;
  // The child is still asking the user (its time does not count against the dial limit), and
  // what its exit code means: true when the user declined.
  virtual bool Asking(pid_t) const { return false; }
  virtual bool Declined(int) const { return false; }
};

// Root: the program itself; anyone else: pkexec with the program's absolute path.
std::shared_ptr<Launcher> SystemLauncher();

struct ClientOptions {
  std::string executable;  // empty: our own
  std::string runFolder = "/run/ostrevane";
  std::chrono::milliseconds dialLimit{35'000};
  std::chrono::milliseconds helloLimit{5'000};
  std::shared_ptr<Launcher> launcher;  // empty: SystemLauncher()
};

class Client {
 public:
  explicit Client(ClientOptions options = {});
  ~Client();

  // status, connect, disconnect and disconnectProfiles of ostrevane/vpn. Without a worker every
  // method but connect answers the disconnected status and starts nothing.
  [[nodiscard]] Result<nlohmann::json> Call(const ContextPtr& ctx, const std::string& channel,
                                            const std::string& method, const nlohmann::json& args);
  // Asks the worker to disconnect (6 s), then ends the client for good.
  void Close();

  struct Connection;
  struct Pending;

 private:
  Status ensureStarted(const ContextPtr& ctx);
  Result<std::shared_ptr<Connection>> startWorker(const ContextPtr& ctx);
  void readResponses(std::shared_ptr<Connection> conn);
  void drop(const std::shared_ptr<Connection>& conn);

  ClientOptions options_;
  std::mutex launchMu_;
  std::mutex mu_;
  std::shared_ptr<Connection> conn_;                         // guarded by mu_
  std::map<std::uint64_t, std::shared_ptr<Pending>> pending_;  // guarded by mu_
  bool closed_ = false;                                      // guarded by mu_
  std::atomic<std::uint64_t> sequence_{0};
  WaitGroup readers_;
};

}  // namespace ostrevane::elevation
