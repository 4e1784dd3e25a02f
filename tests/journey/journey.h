#pragma once

// The user's journey through the real program, driven through its window by objectName: the
// activation code is entered, the locations are listed with their latency, the tunnel is
// connected and carries a request, a site is sent around it, the network changes under it, it
// is disconnected and nothing of it is left. One implementation for the end-to-end test and the demo; the world it runs in
// (the lab, or only the service) is behind JourneyWorld.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/app_program/program_session.h"

namespace ostrevane::testing {

// What the journey needs of the world around the user's machine.
class JourneyWorld {
 public:
  virtual ~JourneyWorld() = default;
  // A code the world's service activates.
  virtual std::string ActivationCode() = 0;
  // The argv prefix that runs a program in the user's machine's network (empty: this one).
  virtual std::vector<std::string> NetworkEntry() = 0;
  // The machine's resolv.conf as the program should find it.
  virtual std::string ResolvConf();
  // A folder to put over /etc/ssl/certs for the program (the service's CA); empty: none.
  virtual std::string Certificates() { return {}; }
  // Whether the locations lead to a tunnel server: without one the journey ends once the
  // locations are listed.
  virtual bool HasTunnel() = 0;
  // The address the web host saw a request from the user's machine come from; empty when the
  // request failed.
  virtual std::string Fetch() = 0;
  // What the web host sees of a request through the tunnel.
  virtual std::string TunnelAddress() = 0;
  // Moves the machine's default route to its second uplink; false when it could not.
  virtual bool MoveUplink() = 0;
  // A name the web host answers under that site routing is to send around the tunnel, and what
  // the web host sees of a request that left directly; no name: the journey does not route sites.
  virtual std::string SiteRoutedName() { return {}; }
  virtual std::string DirectAddress() { return {}; }
};

struct JourneyStep {
  std::string name;         // "activated", "locations", ...
  std::string detail;       // what was seen ("Нидерланды 3 мс", "10.201.0.1")
  std::chrono::milliseconds took{};
};

struct JourneyOptions {
  std::string program;  // the Ostrevane executable
  std::string driver;   // the test driver, preloaded into it
  // The program's HOME and XDG folders, and the machine's /run, /var/lib and /etc/resolv.conf as
  // the program sees them (under machine/): the journey looks there for what was left.
  std::filesystem::path home;
  std::vector<std::string> environment;  // the display: QT_QPA_PLATFORM=offscreen, DISPLAY=...
  // Where a screenshot of each screen passed is saved; empty: none.
  std::filesystem::path screenshots;
  // Told each step as it is done.
  std::function<void(const JourneyStep&)> onStep;
  // How long one step may wait for the window.
  std::chrono::milliseconds stepLimit = std::chrono::seconds(60);
};

struct JourneyResult {
  std::vector<JourneyStep> steps;
  std::optional<std::string> failure;  // the step that failed and why, with the driver's log
  std::chrono::milliseconds took{};
  bool ok() const { return !failure.has_value(); }
};

// Starts the program on the user's machine of `world`, runs the journey, closes the program and
// checks what it left. Runs as root.
JourneyResult RunJourney(JourneyWorld& world, const JourneyOptions& options);

// The same with a person at the window: the program is started, and the steps the person takes
// (activated, locations, connected and the address the web host saw, disconnected) are told as
// they happen, until the program is closed; then what it left is checked.
JourneyResult WatchUser(JourneyWorld& world, const JourneyOptions& options);

}  // namespace ostrevane::testing
