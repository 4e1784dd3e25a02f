/*
 * Starts the program under test in a process group of its own, with the driver preloaded and its
 * home directories set, then follows the driver's log and feeds the driver's commands file. Lines
 * re-reads the whole log on each call and undoes the driver's escaping. Next keeps a cursor, so
 * each matching line is handed out once and later searches start after it; Saw and Latest look at
 * the whole log. Start resets the log, the commands file and the cursor before each run. Close
 * asks the program to close over its handover socket and waits for it, while Kill ends the whole
 * group at once.
 */
#include "tests/app_program/program_session.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "shell/instance/forward.h"
#include "shell/instance/handover_wire.h"
#include "shell/instance/instance_lock.h"
#include "tests/testing/read_text.h"

namespace ostrevane::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The driver writes a line break as "\n" and a backslash as "\\".
std::string Unescaped(std::string_view line) {
  std::string out;
  for (std::size_t i = 0; i < line.size(); ++i) {
    // A backslash at the very end has nothing after it and is kept as it is; any other escaped
    // character stands for itself, so "a\\nb" gives a, a line break, then b.
    if (line[i] == '\\' && i + 1 < line.size()) {
      out += line[i + 1] == 'n' ? '\n' : line[i + 1];
      ++i;
    } else {
      out += line[i];
    }
  }
  return out;
}

}  // namespace

// Calls done at least once, even with a zero limit, then again every 50 ms until it holds or the
// limit has passed.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

ProgramSession::ProgramSession(ProgramOptions options) : options_(std::move(options)) {
  fs::create_directories(options_.home / "run");
  // Leaves only the owner's permissions on the directory that is given to the program as
  // XDG_RUNTIME_DIR below.
  fs::permissions(options_.home / "run", fs::perms::owner_all);
}

ProgramSession::~ProgramSession() { Kill(); }

bool ProgramSession::Start() {
  // Ends any earlier run first, so pid_ never refers to more than one child.
  Kill();
  fs::remove(LogPath());
  // Empties the commands file, so a new driver does not carry out the commands of an earlier run.
  std::ofstream(CommandPath(), std::ios::trunc);
  cursor_ = 0;
  const fs::path& home = options_.home;
  std::vector<std::string> env = {
      "XDG_RUNTIME_DIR=" + (home / "run").string(),
      "XDG_DATA_HOME=" + (home / "data").string(),
      "XDG_CONFIG_HOME=" + (home / "config").string(),
      "HOME=" + home.string(),
      "PATH=/usr/sbin:/usr/bin:/sbin:/bin",
      "QT_QUICK_BACKEND=software",
      "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (home / "no-bus").string(),
      "LD_PRELOAD=" + options_.driver,
      // The driver is preloaded ahead of the sanitizer runtime in sanitizer builds.
      "ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0",
      "OSTREVANE_DRIVER_LOG=" + LogPath().string(),
      "OSTREVANE_DRIVER_COMMANDS=" + CommandPath().string(),
  };
  if (!options_.expect.empty()) env.push_back("OSTREVANE_DRIVER_EXPECT=" + options_.expect);
  if (!options_.paste.empty()) env.push_back("OSTREVANE_DRIVER_PASTE=" + options_.paste);
  env.insert(env.end(), options_.environment.begin(), options_.environment.end());
  // The launcher's words come first, then the program and its arguments, so args[0] is the
  // launcher when one is given.
  std::vector<std::string> argv = options_.launcher;
  argv.push_back(options_.program);
  argv.insert(argv.end(), options_.arguments.begin(), options_.arguments.end());

  pid_ = ::fork();
  if (pid_ < 0) return false;
  if (pid_ == 0) {
    // A group of its own: whatever is left of it can be ended at once.
    ::setpgid(0, 0);
    std::vector<char*> args, envp;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    ::execvpe(args[0], args.data(), envp.data());
    ::_exit(127);
  }
  return true;
}

void ProgramSession::Send(const std::string& command) {
  // The driver carries out only whole lines, so the line break is what releases the command.
  std::ofstream(CommandPath(), std::ios::app) << command << "\n";
}

std::vector<std::string> ProgramSession::Lines() const {
  std::vector<std::string> lines;
  std::istringstream in(ReadTextFile(LogPath()));
  for (std::string line; std::getline(in, line);) lines.push_back(Unescaped(line));
  return lines;
}

std::string ProgramSession::Log() const {
  std::string out;
  for (const std::string& line : Lines()) out += line + "\n";
  return out;
}

std::optional<std::string> ProgramSession::Next(const std::function<bool(std::string_view)>& match,
                                                std::chrono::milliseconds limit) {
  std::optional<std::string> found;
  WaitUntil(
      [&] {
        std::vector<std::string> lines = Lines();
        // Starts at the cursor, so a line matched once is not matched again, even though the whole
        // log is read on each poll.
        for (std::size_t i = cursor_; i < lines.size(); ++i) {
          if (!match(lines[i])) continue;
          cursor_ = i + 1;
          found = lines[i];
          return true;
        }
        return false;
      },
      limit);
  // Empty when nothing new matched in time; the cursor then stays where it was.
  return found;
}

std::optional<std::string> ProgramSession::Next(std::string_view prefix, std::chrono::milliseconds limit) {
  return Next([prefix](std::string_view line) { return line.starts_with(prefix); }, limit);
}

bool ProgramSession::Saw(const std::string& line, std::chrono::milliseconds limit) {
  return WaitUntil(
      [&] {
        for (const std::string& seen : Lines()) {
          if (seen == line) return true;
        }
        return false;
      },
      limit);
}

// The last line for the key wins: "text:card/latency-value=42 ms" followed by "=57 ms" gives 57
// ms.
std::optional<std::string> ProgramSession::Latest(std::string_view key) const {
  std::optional<std::string> value;
  const std::string prefix = std::string(key) + "=";
  for (const std::string& line : Lines()) {
    if (line.starts_with(prefix)) value = line.substr(prefix.size());
  }
  return value;
}

std::optional<std::string> ProgramSession::WaitValue(std::string_view key,
                                                     const std::function<bool(std::string_view)>& match,
                                                     std::chrono::milliseconds limit) {
  std::optional<std::string> value;
  WaitUntil(
      [&] {
        value = Latest(key);
        return value && match(*value);
      },
      limit);
  // Checked again, since the last value read may not match when the limit ran out.
  return value && match(*value) ? value : std::nullopt;
}

void AskProgramToClose(const fs::path& home, const std::string& program) {
  shell::ForwardOptions options;
  options.socketPath = shell::HandoverSocketPath((home / "run" / "ostrevane").string(), ::geteuid());
  std::error_code ignored;
  options.expectedExecutable = fs::canonical(program, ignored).string();
  options.uid = ::geteuid();
  shell::SendHandover(shell::EncodeCloseForUpdate(), options);
}

int ProgramSession::Close() {
  if (pid_ <= 0) return -1;
  AskProgramToClose(options_.home, options_.program);
  int status = 0;
  // Gives up after 30 s and leaves pid_ set, so the destructor's Kill still ends the group.
  if (!WaitUntil([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, 30s)) return -1;
  pid_ = -1;
  // An exit code, or 128 plus the signal number as a shell reports it, so a SIGKILL gives 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool ProgramSession::Running() {
  if (pid_ <= 0) return false;
  int status = 0;
  // Any result other than this child's pid counts as still running; a reaped child clears pid_, so
  // it is not waited for twice.
  if (::waitpid(pid_, &status, WNOHANG) != pid_) return true;
  pid_ = -1;
  return false;
}

void ProgramSession::Kill() {
  // The group id is the child's pid because the child called setpgid(0, 0), so the negative pid
  // signals every process in the group before the child is reaped.
  if (pid_ <= 0) return;
  ::kill(-pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

}  // namespace ostrevane::testing
