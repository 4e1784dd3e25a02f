// ostrevane-lab: brings the full namespace lab up in a process of its own and takes it down again
// (scripts/lab is the front; tests/lab/README.md says what the lab holds).
//
//   ostrevane-lab up [--wireguard-go]   starts the lab, prints what it made, returns once it is up
//   ostrevane-lab down                  removes the lab, also what a crashed one left behind
//   ostrevane-lab status [--json]       what is up
//   ostrevane-lab exec -- COMMAND...    runs COMMAND in the client's world
//
// One lab per machine. Its state file names the process that holds it; every namespace, folder
// and tunnel socket it makes is named after the prefix "ostlab", so `down` finds them all even
// when the process died before it wrote a word.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/awg/netns_util.h"
#include "tests/netlab/netlab.h"

namespace ostrevane::lab {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

constexpr const char* kPrefix = "ostlab";
const fs::path kStateDir = "/run/ostrevane-lab";
const fs::path kStateFile = kStateDir / "state.json";

std::string Output(const std::string& command) { return ostrevane::testing::CommandOutput(command); }

json ReadState() {
  std::ifstream in(kStateFile);
  if (!in) return nullptr;
  std::stringstream text;
  text << in.rdbuf();
  json state = json::parse(text.str(), nullptr, false);
  return state.is_discarded() ? json(nullptr) : state;
}

void WriteState(const json& state) {
  std::error_code ignored;
  fs::create_directories(kStateDir, ignored);
  fs::path temp = kStateFile.string() + ".tmp";
  std::ofstream(temp) << state.dump(2) << "\n";
  fs::rename(temp, kStateFile, ignored);
}

// A killed process that nobody has reaped yet is not alive.
bool Alive(pid_t pid) {
  if (pid <= 0 || ::kill(pid, 0) != 0) return false;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string ignored, state;
  stat >> ignored >> ignored >> state;
  return state != "Z";
}

pid_t StatePid(const json& state) { return state.is_object() ? state.value("pid", 0) : 0; }

void PrintLab(const json& lab) {
  const json& ns = lab["namespaces"];
  std::cout << "namespaces: client " << ns["client"].get<std::string>() << ", isp " << ns["isp"].get<std::string>()
            << ", internet " << ns["internet"].get<std::string>() << ", server " << ns["server"].get<std::string>() << "\n";
  for (const json& uplink : lab["uplinks"]) {
    std::cout << "client uplink: " << uplink["interface"].get<std::string>() << " " << uplink["address"].get<std::string>()
              << " via " << uplink["gateway"].get<std::string>() << "\n";
  }
  std::cout << "DNS: physical " << lab["physicalDns"].get<std::string>() << ", in the tunnel "
            << lab["tunnelDns"].get<std::string>() << "\n";
  const json& server = lab["server"];
  std::cout << "server: " << server["protocol"].get<std::string>() << " at " << server["endpoint"].get<std::string>()
            << " (web hosts see " << server["seenAs"].get<std::string>() << " through the tunnel, "
            << lab["directSeenAs"].get<std::string>() << " directly)\n";
  if (lab.contains("service")) {
    const json& service = lab["service"];
    std::cout << "service: " << service["url"].get<std::string>() << " (" << service["address"].get<std::string>() << ")\n"
              << "activation code: " << service["activationCode"].get<std::string>() << "\n";
  }
  for (const json& host : lab["webHosts"]) {
    std::string name = host["name"];
    std::cout << "web host: " << (name.empty() ? "" : name + " ") << host["address"].get<std::string>() << ":80 ("
              << host["where"].get<std::string>() << ")\n";
  }
  std::cout << "run a program in the client's world: scripts/lab exec -- PROGRAM ARGS...\n";
}

// Everything named after the prefix: namespaces (their processes first), folders, tunnel sockets.
void RemoveLeftovers() {
  std::istringstream list(Output("ip netns list 2>/dev/null"));
  for (std::string line; std::getline(list, line);) {
    std::string name = line.substr(0, line.find(' '));
    if (!name.starts_with(kPrefix)) continue;
    platform::awg::testing::Sh("ip netns pids " + name + " | xargs -r kill -9");
    platform::awg::testing::Sh("ip netns del " + name);
  }
  std::error_code ignored;
  for (const char* folder : {"/tmp", "/var/run/wireguard"}) {
    for (const auto& entry : fs::directory_iterator(folder, ignored)) {
      if (entry.path().filename().string().starts_with(kPrefix)) fs::remove_all(entry.path(), ignored);
    }
  }
}

int Down() {
  pid_t pid = StatePid(ReadState());
  if (Alive(pid)) {
    ::kill(pid, SIGTERM);
    for (int i = 0; i < 200 && Alive(pid); ++i) std::this_thread::sleep_for(100ms);
    if (Alive(pid)) ::kill(pid, SIGKILL);
  }
  RemoveLeftovers();
  std::error_code ignored;
  fs::remove(kStateFile, ignored);
  std::cout << "the lab is down\n";
  return 0;
}

// The process that holds the lab: reports to `report` (one line: "ok" or the error), then waits
// for a signal to take it down.
[[noreturn]] void HoldLab(int report, bool wireguardGo) {
  ::setsid();
  int null = ::open("/dev/null", O_RDWR);
  ::dup2(null, 0);
  ::dup2(null, 1);
  ::dup2(null, 2);
  sigset_t signals;
  sigemptyset(&signals);
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&signals, signal);
  ::pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  WriteState({{"pid", ::getpid()}, {"starting", true}});
  testing::LabOptions options = testing::LabOptions::Full(wireguardGo);
  options.prefix = kPrefix;
  std::string message = "ok\n";
  {
    testing::Lab lab(options);
    if (lab.ok()) {
      WriteState({{"pid", ::getpid()}, {"lab", json::parse(lab.Describe())}});
      (void)!::write(report, message.data(), message.size());
      ::close(report);
      int got = 0;
      sigwait(&signals, &got);
    } else {
      message = lab.error() + "\n";
    }
  }
  if (message != "ok\n") (void)!::write(report, message.data(), message.size());
  std::error_code ignored;
  fs::remove(kStateFile, ignored);
  ::_exit(message == "ok\n" ? 0 : 1);
}

int Up(bool wireguardGo) {
  json state = ReadState();
  if (Alive(StatePid(state))) {
    std::cerr << "a lab is already up (scripts/lab down first)\n";
    return 1;
  }
  RemoveLeftovers();
  int pipe[2];
  if (::pipe2(pipe, O_CLOEXEC) != 0) return 1;
  pid_t child = ::fork();
  if (child < 0) return 1;
  if (child == 0) {
    ::close(pipe[0]);
    HoldLab(pipe[1], wireguardGo);
  }
  ::close(pipe[1]);
  std::string answer;
  char buf[512];
  ssize_t n;
  while ((n = ::read(pipe[0], buf, sizeof buf)) > 0) answer.append(buf, static_cast<std::size_t>(n));
  ::close(pipe[0]);
  if (answer != "ok\n") {
    std::cerr << "the lab did not come up: " << (answer.empty() ? "its process ended\n" : answer);
    ::waitpid(child, nullptr, 0);
    RemoveLeftovers();
    return 1;
  }
  PrintLab(ReadState()["lab"]);
  return 0;
}

int Status(bool asJson) {
  json state = ReadState();
  if (!Alive(StatePid(state)) || !state.contains("lab")) {
    std::cout << (asJson ? "null\n" : "no lab is up\n");
    return 3;
  }
  if (asJson) std::cout << state["lab"].dump(2) << "\n";
  else PrintLab(state["lab"]);
  return 0;
}

int Exec(std::vector<std::string> argv) {
  json state = ReadState();
  if (!Alive(StatePid(state)) || !state.contains("lab")) {
    std::cerr << "no lab is up (scripts/lab up first)\n";
    return 3;
  }
  const json& lab = state["lab"];
  std::string serviceDir = lab.contains("service") ? lab["service"]["dir"].get<std::string>() : "";
  auto command = testing::ClientWorldCommand(lab["namespaces"]["client"], lab["dir"], serviceDir, argv);
  std::vector<char*> args;
  for (auto& arg : command) args.push_back(arg.data());
  args.push_back(nullptr);
  ::execvp(args[0], args.data());
  std::perror("nsenter");
  return 127;
}

int Usage() {
  std::cerr << "usage: ostrevane-lab up [--wireguard-go] | down | status [--json] | exec -- COMMAND [ARGS...]\n";
  return 2;
}

int Run(const std::vector<std::string>& args) {
  if (args.empty()) return Usage();
  if (::geteuid() != 0) {
    std::cerr << "the lab needs root: it makes network namespaces (run it with sudo)\n";
    return 2;
  }
  const std::string& verb = args[0];
  if (verb == "up" && args.size() <= 2) {
    if (args.size() == 2 && args[1] != "--wireguard-go") return Usage();
    return Up(args.size() == 2);
  }
  if (verb == "down" && args.size() == 1) return Down();
  if (verb == "status" && args.size() <= 2) return Status(args.size() == 2 && args[1] == "--json");
  if (verb == "exec" && args.size() >= 2) {
    std::size_t first = args[1] == "--" ? 2 : 1;
    if (first >= args.size()) return Usage();
    return Exec({args.begin() + static_cast<long>(first), args.end()});
  }
  return Usage();
}

}  // namespace
}  // namespace ostrevane::lab

int main(int argc, char** argv) { return ostrevane::lab::Run({argv + 1, argv + argc}); }
