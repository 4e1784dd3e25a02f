// The demo (scripts/run): brings the namespace lab up in this process (or, inside
// tests/service/with_service.sh, uses that world), and runs the user's journey through the real
// program by itself, printing each step as it happens; the lab goes down when it ends.
//
//   ostrevane-journey --program PATH --driver PATH --home DIR [--screenshots DIR] [--watch]
//
// With --watch a person drives the window (scripts/run with a display): the activation code to
// enter is printed, and each step is printed as the person takes it, until the window is closed.
// Ctrl-C (SIGINT, SIGTERM, SIGHUP) closes the program as an installer would, so that its worker
// takes the tunnel down before the world goes away.
// Exit code 0 when the whole journey went through, 1 when a step failed, 2 on a usage error, 130
// when interrupted.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "tests/journey/journey.h"
#include "tests/journey/lab_world.h"
#include "tests/journey/service_world.h"

namespace {

using namespace ostrevane::testing;

const std::map<std::string, std::string> kSaid = {
    {"activated", "activated"},
    {"locations", "locations"},
    {"connected", "connected"},
    {"tunnel", "a web host saw the request come from"},
    {"site routing", "site routing on, reconnected"},
    {"network", "network changed (second uplink)"},
    {"disconnected", "disconnected"},
    {"closed", "closed, nothing left behind"},
};

void Print(const JourneyStep& step) {
  std::string said = kSaid.contains(step.name) ? kSaid.at(step.name) : step.name;
  std::string detail = step.detail;
  for (char& c : detail) c = c == '\n' ? ' ' : c;
  std::printf("  %-36s %s%s(%.1f s)\n", said.c_str(), detail.c_str(), detail.empty() ? "" : "  ",
              step.took.count() / 1000.0);
  std::fflush(stdout);
}

std::atomic<bool> interrupted = false;

int signalPipe[2] = {-1, -1};

void OnSignal(int) {
  const char byte = 1;
  [[maybe_unused]] auto written = ::write(signalPipe[1], &byte, 1);
}

// Hands the stop signals to a thread of their own. A handler, not a blocked mask: the mask would
// be inherited by the lab's and the program's processes, which must still end on SIGTERM.
void CloseOnSignals(const std::filesystem::path& home, const std::string& program) {
  if (::pipe2(signalPipe, O_CLOEXEC) != 0) return;
  std::thread([home, program] {
    char byte;
    while (::read(signalPipe[0], &byte, 1) != 1) {
    }
    interrupted = true;
    std::printf("interrupted: closing the program\n");
    std::fflush(stdout);
    AskProgramToClose(home, program);
    // The journey notices the program's end; should it hang, end anyway.
    std::this_thread::sleep_for(std::chrono::seconds(45));
    ::_exit(130);
  }).detach();
  struct sigaction action = {};
  action.sa_handler = OnSignal;
  action.sa_flags = SA_RESTART;
  for (int s : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(s, &action, nullptr);
}

// The lab of this run; empty in the service's world.
std::unique_ptr<Lab> lab;

std::unique_ptr<JourneyWorld> World() {
  if (std::getenv("OSTREVANE_SERVICE_DIR") != nullptr) return std::make_unique<ServiceWorld>();
  std::printf("bringing the lab up...\n");
  std::fflush(stdout);
  auto up = Lab::Up(LabOptions::Full());
  if (!up) {
    std::fprintf(stderr, "ostrevane-journey: the lab did not come up: %s\n", up.error().c_str());
    return nullptr;
  }
  lab = std::move(*up);
  std::printf("lab up: the user's machine is the namespace %s; service %s; tunnel server %s; web host %s\n",
              lab->client().name().c_str(), lab->serviceUrl().c_str(), lab->endpoint().c_str(), Lab::kWebName);
  return std::make_unique<LabWorld>(*lab);
}

}  // namespace

int main(int argc, char** argv) {
  std::map<std::string, std::string> args;
  bool watch = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--watch") == 0) {
      watch = true;
    } else if (std::strncmp(argv[i], "--", 2) == 0 && i + 1 < argc) {
      args[argv[i] + 2] = argv[i + 1];
      ++i;
    } else {
      args.clear();
      break;
    }
  }
  if (!args.contains("program") || !args.contains("driver") || !args.contains("home")) {
    std::fprintf(stderr, "usage: %s --program PATH --driver PATH --home DIR [--screenshots DIR] [--watch]\n", argv[0]);
    return 2;
  }
  // From before the lab comes up: an interrupted bring-up still takes the lab down.
  CloseOnSignals(args["home"], args["program"]);
  std::unique_ptr<JourneyWorld> world = World();
  if (interrupted) return 130;
  if (world == nullptr) return 1;
  JourneyOptions options{.program = args["program"],
                         .driver = args["driver"],
                         .home = args["home"],
                         .environment = {},
                         .screenshots = args.contains("screenshots") ? args["screenshots"] : "",
                         .onStep = Print};
  // The display, from the environment this runs in (Xvfb's, or the person's).
  for (const char* name : {"DISPLAY", "QT_QPA_PLATFORM", "LANG"}) {
    if (const char* value = std::getenv(name)) options.environment.push_back(std::string(name) + "=" + value);
  }
  // The program's /run is its own: a display cookie kept there (/run/user/...) goes with it.
  if (const char* cookie = std::getenv("XAUTHORITY")) {
    std::error_code failed;
    std::filesystem::create_directories(options.home, failed);
    std::filesystem::copy_file(cookie, options.home / "Xauthority", std::filesystem::copy_options::overwrite_existing, failed);
    if (!failed) options.environment.push_back("XAUTHORITY=" + (options.home / "Xauthority").string());
  }
  if (!options.screenshots.empty()) std::filesystem::create_directories(options.screenshots);
  if (watch) {
    std::printf("Enter this activation code in the window (Ctrl-C ends):\n\n    %s\n\n", world->ActivationCode().c_str());
    std::fflush(stdout);
  }
  JourneyResult result = watch ? WatchUser(*world, options) : RunJourney(*world, options);
  if (interrupted) return 130;
  if (!result.ok()) {
    std::printf("journey failed after %.1f s: %s\n", result.took.count() / 1000.0, result.failure->c_str());
    return 1;
  }
  std::printf("journey done in %.1f s\n", result.took.count() / 1000.0);
  return 0;
}
