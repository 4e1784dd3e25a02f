// The journey's steps, in the order the user takes them:
//   activated     the import screen takes the code; the client frame opens
//   locations     every location shows its latency
//   connected     the connect control is tapped; the hero says the tunnel is up
//   tunnel        a request of the machine reaches the web host with the tunnel's address
//   site routing  the settings' site-routing page excludes a name and reconnects; a request for
//                 that name leaves by the machine's own network, the rest still by the tunnel
//   network       the default route moves to the second uplink; the tunnel comes back
//   disconnected  the connect control is tapped again; the tunnel is gone from the machine
//   closed        the program ends; its worker, lock, cgroup leaf and DNS change are gone
// A world without a tunnel server ends the journey after the locations, and so does a window
// whose home tab still holds the placeholder (it shows the locations without latency).
// Watching a person instead, the same steps are told when the window shows them.
#include "tests/journey/journey.h"

#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

#include "tests/journey/leftovers.h"
#include "tests/netlab/netlab.h"

namespace ostrevane::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::string JourneyWorld::ResolvConf() {
  std::ifstream in("/etc/resolv.conf");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

namespace {

// The connect control's stages, as the home screen numbers them.
constexpr int kStageDisconnected = 0;
constexpr int kStageConnected = 5;
constexpr int kStageError = 7;

using Outcome = std::optional<std::string>;  // what was seen, or nothing on failure

class Journey {
 public:
  Journey(JourneyWorld& world, const JourneyOptions& options)
      : world_(world), options_(options), program_(ProgramSessionOptions()) {}

  JourneyResult Run() {
    const auto start = Clock::now();
    if (!Start()) {
      // told by Start
    } else if (Step("activated", [&] { return Activate(); }) && Step("locations", [&] { return Locations(); }) &&
               GoesOn()) {
      Step("connected", [&] { return Connect(); }) && Step("tunnel", [&] { return ThroughTunnel(); }, false) &&
          (world_.SiteRoutedName().empty() || Step("site routing", [&] { return RouteSite(); }, false)) &&
          Step("network", [&] { return NetworkChange(); }, false) &&
          Step("disconnected", [&] { return Disconnect(); });
    }
    if (result_.ok() || program_.Running()) Step("closed", [&] { return Close(); });
    result_.took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    return std::move(result_);
  }

  JourneyResult Watch() {
    const auto start = Clock::now();
    if (Start()) {
      while (program_.Running()) {
        WatchOnce();
        std::this_thread::sleep_for(100ms);
      }
      if (stage_ == kStageConnected) Step("disconnected", [&] { return Disconnected(); });
      Step("closed", [&] { return Closed(); });
    }
    result_.took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    return std::move(result_);
  }

 private:
  bool Start() {
    Machine().Prepare(world_.ResolvConf());
    if (!program_.Start()) result_.failure = "the program could not be started";
    return result_.ok();
  }

  // One look at the window: the steps it shows that were not told yet.
  void WatchOnce() {
    if (!activated_ && Saw("screen:client")) {
      activated_ = true;
      Step("activated", [] { return ""; });
    }
    if (!listed_ && activated_ && Latencies().size() >= 1) {
      listed_ = true;
      Step("locations", [&] { return Listed(); });
    }
    const int stage = Stage().value_or(kStageDisconnected);
    if (stage == stage_) return;
    if (stage == kStageConnected) {
      Step("connected", [&] { return Connected(); });
      if (world_.HasTunnel()) Step("tunnel", [&] { return ThroughTunnel(); }, false);
    }
    if (stage == kStageDisconnected && stage_ == kStageConnected) Step("disconnected", [&] { return Disconnected(); });
    stage_ = stage;
    // A failed check is told and the watch goes on.
    if (result_.failure && options_.onStep) options_.onStep({"failed", *result_.failure, {}});
    result_.failure.reset();
  }

  MachineFolders Machine() const { return MachineFolders(options_.home / "machine"); }

  // The argv prefix that runs a program on the user's machine as the journey makes it up: in its
  // network, with its run and state folders and its resolv.conf. Those are folders of the
  // journey, private to what runs there: they show what the program leaves.
  std::vector<std::string> OnMachine() const {
    std::vector<std::string> entry = world_.NetworkEntry();
    std::string mounts = Machine().MountScript(world_.Certificates());
    for (std::string part : {"unshare", "--mount", "--propagation", "private", "/bin/sh", "-c"}) entry.push_back(part);
    entry.push_back(mounts + " && exec \"$@\"");
    entry.push_back("sh");
    return entry;
  }

  ProgramOptions ProgramSessionOptions() const {
    return {.program = options_.program,
            .driver = options_.driver,
            .home = options_.home,
            .launcher = OnMachine(),
            .environment = options_.environment};
  }

  // What the web host said to a request for `name` on port 80 from the user's machine, the name
  // resolved as the machine's programs resolve it (through the resolv.conf the worker rewrites).
  std::string FetchName(const std::string& name) const {
    std::vector<std::string> argv = OnMachine();
    for (std::string& part : FetchByNameCommand(name)) argv.push_back(std::move(part));
    return Output(argv);
  }

  // `shoot`: the step shows a screen of its own, saved as a screenshot.
  bool Step(const std::string& name, const std::function<Outcome()>& step, bool shoot = true) {
    if (!result_.ok()) return false;
    const auto start = Clock::now();
    failure_.clear();
    Outcome seen = step();
    if (!seen) {
      result_.failure = name + ": " + failure_ + "\n--- what the window showed:\n" + program_.Log();
      return false;
    }
    JourneyStep done{name, *seen, std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start)};
    if (shoot) Shot(name);
    result_.steps.push_back(done);
    if (options_.onStep) options_.onStep(done);
    return true;
  }

  Outcome Fail(const std::string& why) {
    failure_ = why;
    return std::nullopt;
  }

  void Shot(const std::string& name) {
    if (options_.screenshots.empty() || !program_.Running()) return;
    char prefix[16];
    std::snprintf(prefix, sizeof prefix, "%02d-", ++shots_);
    const std::string path = (options_.screenshots / (prefix + name + ".png")).string();
    program_.Send("shot " + path);
    program_.Next("done:shot " + path, 10s);
  }

  // The latest value of `kind` ("text", "stage") of the shown item whose objectName is `name`.
  std::optional<std::string> Value(const std::string& kind, const std::string& name) const {
    std::optional<std::string> value;
    for (const std::string& line : program_.Lines()) {
      if (!line.starts_with(kind + ":")) continue;
      const std::size_t equals = line.find('=');
      if (equals == std::string::npos) continue;
      std::string path = line.substr(kind.size() + 1, equals - kind.size() - 1);
      if (path == name || path.ends_with("/" + name)) value = line.substr(equals + 1);
    }
    return value;
  }

  std::optional<int> Stage() const {
    auto stage = Value("stage", "powerRing");
    if (!stage) return std::nullopt;
    return std::atoi(stage->c_str());
  }

  bool Shown(const std::string& name) const { return Saw("shown:" + name); }
  bool Saw(const std::string& line) const {
    for (const std::string& seen : program_.Lines()) {
      if (seen == line) return true;
    }
    return false;
  }

  // Waits for `done`; an error line of the import screen ends the wait early as a failure.
  bool Until(const std::function<bool()>& done) {
    return WaitUntil([&] { return done() || !program_.Running(); }, options_.stepLimit) && program_.Running();
  }

  Outcome Activate() {
    if (!Until([&] { return Saw("screen:import"); })) return Fail("the import screen did not open");
    Shot("import");
    program_.Send("type import-link-field " + world_.ActivationCode());
    // A whole code is submitted by the field itself; Return only when it was not.
    program_.Next("done:type import-link-field", options_.stepLimit);
    if (!WaitUntil([&] { return Shown("import-progress-line") || Saw("screen:client"); }, 2s)) {
      program_.Send("key import-link-field Return");
    }
    std::string error;
    if (!Until([&] {
          auto line = Value("text", "import-error-line");
          if (line && !line->empty()) error = *line;
          return Saw("screen:client") || !error.empty();
        })) {
      return Fail("the client frame did not open");
    }
    if (!error.empty()) return Fail("the import screen said: " + error);
    return "";
  }

  // Each location card with the latency it shows; an empty map while a card has none yet.
  std::map<std::string, std::string> Latencies() const {
    static const std::regex kCard(R"(^text:subscription-location:([^/=]+)/latency-value=(.*)$)");
    static const std::regex kMeasured(R"(^\d+ мс$)");
    std::map<std::string, std::string> latest;
    std::smatch match;
    for (const std::string& line : program_.Lines()) {
      if (std::regex_match(line, match, kCard)) latest[match[1]] = match[2];
    }
    for (const auto& [card, value] : latest) {
      if (!std::regex_match(value, kMeasured)) return {};
    }
    return latest;
  }

  Outcome Locations() {
    // The latency batch runs when asked ("Пинг"), as a person would ask once the list is there.
    if (WaitUntil([&] { return Shown("ping-button") || Shown("home-location-1"); }, options_.stepLimit) &&
        !WaitUntil([&] { return Latencies().size() >= 2; }, 2s)) {
      program_.Send("click ping-button");
    }
    if (!Until([&] { return Latencies().size() >= 2 || Shown("home-location-1"); })) {
      return Fail("the locations were not listed with their latency");
    }
    if (Shown("home-placeholder")) {
      placeholder_ = true;
      return "listed without latency (the home tab holds its placeholder)";
    }
    return Listed();
  }

  Outcome Listed() const {
    std::string seen;
    for (const auto& [card, latency] : Latencies()) {
      std::string title = Value("text", "subscription-location:" + card + "/location-title").value_or(card);
      seen += (seen.empty() ? "" : ", ") + title + " " + latency;
    }
    return seen;
  }

  bool GoesOn() const { return world_.HasTunnel() && !placeholder_; }

  Outcome Connect() {
    program_.Send("click powerRing");
    if (!Until([&] { return Stage() == kStageConnected || Stage() == kStageError; }) || Stage() != kStageConnected) {
      return Fail("not connected: " + Value("text", "connection-detail").value_or("no detail"));
    }
    return Connected();
  }

  Outcome Connected() {
    // The native host and its worker: none of them may outlive the program.
    workers_ = Descendants(program_.pid());
    return Value("text", "connection-title").value_or("");
  }

  Outcome ThroughTunnel() {
    std::string seen;
    WaitUntil([&] { return (seen = world_.Fetch()) == world_.TunnelAddress(); }, 10s);
    if (seen != world_.TunnelAddress()) return Fail("the web host saw \"" + seen + "\", not " + world_.TunnelAddress());
    return seen;
  }

  // Clicks `name` until `line` follows in the window's log: a page still sliding in takes no
  // press, as a user would simply press again.
  bool PressUntil(const std::string& name, const std::string& line) {
    for (int attempt = 0; attempt < 10 && program_.Running(); ++attempt) {
      program_.Send("click " + name);
      if (program_.Next(line, 3s)) return true;
    }
    return false;
  }

  // Clicks the switch `name` until it reads `checked`. Each click is followed by a question, and
  // the window answers in order: a switch is never pressed twice.
  bool Switch(const std::string& name, const std::string& checked) {
    const std::string answer = "prop:" + name + ":checked=";
    for (int attempt = 0; attempt < 10 && program_.Running(); ++attempt) {
      program_.Send("click " + name);
      program_.Send("prop " + name + " checked");
      auto line = program_.Next(answer, options_.stepLimit);
      if (!line) return false;
      if (line->substr(answer.size()) == checked) return true;
    }
    return false;
  }

  // Site routing on for one name, through the settings, while connected: the page saves and
  // reconnects; the home screen shows the tunnel up again, the name leaves directly and the
  // rest still goes through the tunnel.
  Outcome RouteSite() {
    const std::string name = world_.SiteRoutedName();
    if (!PressUntil("nav-profile", "shown:profile-settings") ||
        !PressUntil("profile-settings", "shown:profile-settings-screen") ||
        !PressUntil("site-routing-entry", "shown:site-routing-screen")) {
      return Fail("the site-routing page did not open");
    }
    if (!Switch("site-routing-enabled", "true")) return Fail("site routing could not be switched on");
    program_.Send("type site-routing-domain-input " + name);
    program_.Next("done:type site-routing-domain-input", options_.stepLimit);
    Shot("site-routing");
    program_.Send("click site-routing-save");
    const std::string saved = "Настройки сайтов сохранены. Переподключаем VPN.";
    std::string said;
    if (!Until([&] { return (said = Value("text", "app-notification-text").value_or("")) == saved; })) {
      return Fail("the page did not save: \"" + said + "\", " + Value("text", "site-routing-error").value_or(""));
    }
    // Back from the settings to the home tab, where the connect control shows the tunnel again.
    if (!PressUntil("back-button", "hidden:page-stack") || !PressUntil("nav-home", "shown:powerRing")) {
      return Fail("the home tab did not come back");
    }
    std::string direct, tunnel;
    if (!Until([&] {
          return Stage() == kStageConnected && (direct = FetchName(name)) == world_.DirectAddress() &&
                 (tunnel = world_.Fetch()) == world_.TunnelAddress();
        })) {
      return Fail("stage " + std::to_string(Stage().value_or(-1)) + ", the web host saw \"" + direct + "\" for " +
                  name + " and \"" + tunnel + "\" for the rest");
    }
    return name + " left directly (" + direct + "), the rest through the tunnel (" + tunnel + ")";
  }

  Outcome NetworkChange() {
    if (!world_.MoveUplink()) return Fail("the default route could not be moved");
    // The tunnel may be rebuilt faster than the window is looked at: only its return is required.
    WaitUntil([&] { return Stage() != kStageConnected; }, 5s);
    std::string seen;
    if (!Until([&] { return Stage() == kStageConnected && (seen = world_.Fetch()) == world_.TunnelAddress(); })) {
      return Fail("not back: stage " + std::to_string(Stage().value_or(-1)) + ", the web host saw \"" + seen + "\"");
    }
    // The routed site now leaves by the new uplink.
    const std::string name = world_.SiteRoutedName();
    std::string direct;
    if (!name.empty() && !WaitUntil([&] { return (direct = FetchName(name)) == world_.DirectAddress(); }, 10s)) {
      return Fail("the web host saw \"" + direct + "\" for " + name + " after the change");
    }
    return "connected again, the web host saw " + seen + (name.empty() ? "" : ", " + direct + " for " + name);
  }

  Outcome Disconnect() {
    program_.Send("click powerRing");
    if (!Until([&] { return Stage() == kStageDisconnected; })) return Fail("not disconnected");
    return Disconnected();
  }

  Outcome Disconnected() {
    std::string left;
    WaitUntil([&] { return (left = NetworkLeftovers(world_.NetworkEntry())).empty(); }, 10s);
    if (!left.empty()) return Fail("left behind:\n" + left);
    return Value("text", "connection-title").value_or("");
  }

  Outcome Close() {
    const int code = program_.Close();
    if (code != 0) return Fail("the program ended with " + std::to_string(code));
    return Closed();
  }

  Outcome Closed() {
    std::string left;
    WaitUntil([&] { return (left = Machine().Leftovers(world_.ResolvConf(), workers_)).empty(); }, 10s);
    if (!left.empty()) return Fail("left behind:\n" + left);
    return "";
  }

  JourneyWorld& world_;
  const JourneyOptions& options_;
  ProgramSession program_;
  JourneyResult result_;
  std::string failure_;
  std::vector<pid_t> workers_;
  bool placeholder_ = false;
  // What a watch has told.
  bool activated_ = false;
  bool listed_ = false;
  int stage_ = kStageDisconnected;
  int shots_ = 0;
};

}  // namespace

JourneyResult RunJourney(JourneyWorld& world, const JourneyOptions& options) { return Journey(world, options).Run(); }

JourneyResult WatchUser(JourneyWorld& world, const JourneyOptions& options) { return Journey(world, options).Watch(); }

}  // namespace ostrevane::testing
