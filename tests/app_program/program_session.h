#pragma once

// The real Ostrevane program under the preloaded test driver (program_driver.cpp): started with
// its state in a folder of its own, given driver commands, watched through the driver's log, and
// closed as an installer closes it. For tests and the demo only.
//
// Threads: one object is used from one thread.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrevane::testing {

struct ProgramOptions {
  std::string program;                 // the Ostrevane executable
  std::string driver;                  // the driver library, preloaded
  std::filesystem::path home;          // HOME and the XDG folders (run/, data/, config/) go here
  std::vector<std::string> launcher;   // argv put before the program (namespaces, mounts); may be empty
  std::vector<std::string> arguments;  // the program's own (an activation link)
  std::vector<std::string> environment;  // more NAME=value, after the defaults (the platform)
  std::string paste;                   // a file the driver pastes on the import screen
  std::string expect;                  // a text the driver reports once listed
};

class ProgramSession {
 public:
  explicit ProgramSession(ProgramOptions options);
  ~ProgramSession();  // kills what still runs
  ProgramSession(const ProgramSession&) = delete;
  ProgramSession& operator=(const ProgramSession&) = delete;

  // Starts the program afresh (the log is emptied). False when it could not be started.
  bool Start();
  // Queues a driver command (see program_driver.cpp).
  void Send(const std::string& command);

  // The driver's log as lines, its texts unescaped.
  std::vector<std::string> Lines() const;
  std::string Log() const;
  // Waits for a line after the last line a wait returned and returns it; the cursor moves past it.
  std::optional<std::string> Next(const std::function<bool(std::string_view)>& match,
                                  std::chrono::milliseconds limit = std::chrono::seconds(60));
  std::optional<std::string> Next(std::string_view prefix, std::chrono::milliseconds limit = std::chrono::seconds(60));
  // Waits for any line, old or new, equal to `line`.
  bool Saw(const std::string& line, std::chrono::milliseconds limit = std::chrono::seconds(60));
  // The latest value logged for a key ("text:connection-title"), if any.
  std::optional<std::string> Latest(std::string_view key) const;
  // Waits until the latest value of `key` satisfies `match`; returns it.
  std::optional<std::string> WaitValue(std::string_view key, const std::function<bool(std::string_view)>& match,
                                       std::chrono::milliseconds limit = std::chrono::seconds(60));

  // Asks the running program to close as an installer would and waits for it: its exit code,
  // 128 + signal, or -1 when it did not end in time.
  int Close();
  // Whether the program still runs.
  bool Running();
  pid_t pid() const { return pid_; }
  const std::filesystem::path& home() const { return options_.home; }

 private:
  std::filesystem::path LogPath() const { return options_.home / "driver.log"; }
  std::filesystem::path CommandPath() const { return options_.home / "driver.commands"; }
  void Kill();

  ProgramOptions options_;
  pid_t pid_ = -1;
  std::size_t cursor_ = 0;
};

// Asks the program started with `home` to close as an installer would, without waiting (safe
// from any thread: a Ctrl-C handler's).
void AskProgramToClose(const std::filesystem::path& home, const std::string& program);

// Polls `done` every 50 ms until it holds or `limit` passes.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(60));

}  // namespace ostrevane::testing
