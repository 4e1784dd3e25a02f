// The parts of the lab that run programs: the service fixture, Debian's wireguard-go, the client's
// world for programs under test, and the description scripts/lab prints.

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include <nlohmann/json.hpp>

#include "ostrevane/build_settings.h"
#include "tests/netlab/netlab.h"

// Declared here so posix_spawnp below can hand each child the test process's whole environment.
extern char** environ;

namespace ostrevane::testing {
namespace {

using namespace std::chrono_literals;
using platform::awg::testing::Sh;

// Starts argv in the namespace (in place: nsenter leaves no process of its own behind), its
// output appended to `log`; the pid, or -1.
pid_t spawnIn(const platform::awg::testing::Netns& ns, std::vector<std::string> argv, const std::string& log) {
  // Only the network namespace is entered, so the mount namespace stays the caller's and the log
  // path, key file and sockets resolve exactly as they do in the test process.
  argv.insert(argv.begin(), {"nsenter", "--net=/run/netns/" + ns.name()});
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard input comes from /dev/null so a child never reads the test's terminal, and the log is
  // opened for appending with owner-only permissions.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  // File actions run in the order they were added, so this duplicate must follow the open:
  // standard error then shares the same log descriptor as standard output.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  std::vector<char*> args;
  // data() gives the writable char* that posix_spawnp wants; the strings belong to the by-value
  // argv, which outlives the call.
  for (auto& arg : argv) args.push_back(arg.data());
  args.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawnp searches PATH for nsenter and returns an error number on failure, when pid need
  // not be meaningful, so it is reset to -1.
  if (posix_spawnp(&pid, "nsenter", &actions, nullptr, args.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Polls up to 400 times with 50 ms between tries, about 20 s in all, and returns true as soon as
// done() holds.
bool waitUntil(const std::function<bool()>& done) {
  for (int i = 0; i < 400; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

// "jc=3" → "Jc=3": the configuration file's spelling of a device line.
std::vector<std::string> fileLines(const std::string& deviceLines) {
  std::vector<std::string> out;
  std::istringstream in(deviceLines);
  for (std::string line; std::getline(in, line);) {
    // Blank lines are dropped, and empty settings yield no lines, so plain WireGuard passes no
    // --awg arguments to the fixture.
    if (line.empty()) continue;
    // Only the first character changes, so "h1=100000-100100" becomes "H1=100000-100100"; the
    // unsigned char cast keeps toupper defined for bytes above 127.
    line[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(line[0])));
    out.push_back(line);
  }
  return out;
}

std::string randomCode() {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device random;
  std::string code(build::kActivationPrefix);
  // The alphabet holds 62 characters (sizeof counts the terminating NUL, hence the -1), and 43 of
  // them are appended after the build's activation prefix.
  for (int i = 0; i < 43; ++i) code += kAlphabet[random() % (sizeof kAlphabet - 1)];
  return code;
}

}  // namespace

void Lab::makeDir() {
  // mkdtemp rewrites the trailing XXXXXX in place, so templ holds the created path after success;
  // the folder shares the client namespace's prefix-pid-counter name.
  std::string templ = "/tmp/" + client_.name() + "-XXXXXX";
  // On failure step records the error and dir_ stays empty.
  if (!step(::mkdtemp(templ.data()) != nullptr, "lab folder")) return;
  dir_ = templ;
  // ClientWorldCommand binds this file over /etc/resolv.conf, so the client's programs ask the
  // ISP's DNS.
  std::ofstream(dir_ + "/resolv.conf") << "nameserver " << kPhysicalDNS << "\n";
}

void Lab::startWireguardGo(const std::string& peerKeyB64, const std::string& clientPublicB64) {
  std::string keyFile = dir_ + "/server.key";
  {
    // The inner scope closes the stream, so the key is flushed to disk before wg set reads the
    // file.
    std::ofstream out(keyFile);
    out << peerKeyB64 << "\n";
  }
  ::chmod(keyFile.c_str(), 0600);
  // -f keeps wireguard-go in the foreground, so the spawned pid stays the daemon's own and can be
  // stopped through children_.
  pid_t pid = spawnIn(server_, {"wireguard-go", "-f", peerTun_}, dir_ + "/wireguard-go.log");
  if (!step(pid > 0, "wireguard-go")) return;
  children_.push_back(pid);
  // The socket is checked from the test's own mount namespace, which the daemon shares; wg set
  // below needs that socket, so it must exist first.
  bool up = waitUntil([&] { return Sh("test -S /var/run/wireguard/" + peerTun_ + ".sock"); });
  if (!step(up, "wireguard-go socket")) return;
  sh(server_, "wg set " + peerTun_ + " private-key " + keyFile + " listen-port 51820 peer " + clientPublicB64 +
                  " allowed-ips 10.77.0.2/32,10.66.0.0/16");
}

void Lab::startService() {
  serviceDir_ = dir_ + "/service";
  std::error_code ignored;
  std::filesystem::create_directories(serviceDir_ + "/downloads", ignored);
  // The fixture starts with an empty control object and an empty presence record.
  std::ofstream(serviceDir_ + "/control.json") << "{}";
  std::ofstream(serviceDir_ + "/presence.jsonl");
  // The CA tool runs inside the ISP namespace but writes into serviceDir_, since only the network
  // namespace differs; on failure the fixture is never started.
  if (!sh(isp_, std::string(OSTREVANE_MAKE_CA " ") + serviceDir_ + " " + std::string(build::kServiceHost))) return;
  std::vector<std::string> argv = {
      "python3", OSTREVANE_SERVICE_FIXTURE, "--bind", kServiceAddress, "--port", "443",
      "--cert", serviceDir_ + "/server.pem", "--key", serviceDir_ + "/server.key",
      "--record", serviceDir_ + "/presence.jsonl", "--control", serviceDir_ + "/control.json",
      "--downloads", serviceDir_ + "/downloads", "--update-manifest", serviceDir_ + "/update.json",
      "--endpoint", endpoint(), "--endpoint", endpoint(), "--client-private-key", clientKeyB64_,
      "--peer-public-key", peerPublicB64_, "--dns", kTunnelDNS};
  // Each settings line becomes its own --awg pair in the file spelling, for example "--awg Jc=3".
  for (const std::string& line : fileLines(options_.awgSettings)) argv.insert(argv.end(), {"--awg", line});
  pid_t pid = spawnIn(internet_, argv, serviceDir_ + "/service.log");
  if (!step(pid > 0, "service fixture")) return;
  children_.push_back(pid);
  bool listening = waitUntil([&] { return Sh(internet_.Exec() + "bash -c 'exec 3<>/dev/tcp/" + kServiceAddress + "/443'"); });
  if (!step(listening, "service fixture listening")) return;
  // The activation code is made only once the fixture listens, so it stays empty whenever an
  // earlier step failed.
  activationCode_ = randomCode();
}

std::string Lab::serviceUrl() const {
  // The URL names the build's service host rather than the address, so clients reach it through
  // the lab's DNS answers.
  return options_.service ? "https://" + std::string(build::kServiceHost) : "";
}

std::vector<std::string> ClientWorldCommand(const std::string& clientNamespace, const std::string& labDir,
                                            const std::string& serviceDir, const std::vector<std::string>& argv) {
  // The bind mounts come before the tmpfs over /run: /etc/resolv.conf may point into /run.
  std::string script = "mount --bind " + labDir + "/resolv.conf /etc/resolv.conf";
  // With a service folder, its certs directory replaces the system CA store, so only the run's CA
  // is trusted.
  if (!serviceDir.empty()) script += " && mount --bind " + serviceDir + "/certs /etc/ssl/certs";
  // exec replaces the shell with the program; the "sh" element after the script becomes $0, so
  // argv's first element arrives as $1 and "$@" holds all of argv.
  script += " && mount -t tmpfs tmpfs /run && mount -t tmpfs tmpfs /var/lib && exec \"$@\"";
  // unshare -m with private propagation keeps these bind and tmpfs mounts out of the host's mount
  // namespace.
  std::vector<std::string> out = {"nsenter", "--net=/run/netns/" + clientNamespace, "unshare", "-m", "--propagation",
                                  "private", "/bin/sh", "-c", script, "sh"};
  out.insert(out.end(), argv.begin(), argv.end());
  return out;
}

std::vector<std::string> Lab::ClientCommand(const std::vector<std::string>& argv) const {
  return ClientWorldCommand(client_.name(), dir_, serviceDir_, argv);
}

std::string Lab::Describe() const {
  using nlohmann::json;
  // c0 is listed in every lab; c1 only when the second uplink was made.
  json uplinks = json::array({{{"interface", kPhysicalInterface}, {"address", "10.200.0.2"}, {"gateway", "10.200.0.1"}}});
  if (options_.secondUplink) {
    uplinks.push_back({{"interface", kSecondInterface}, {"address", "10.210.0.2"}, {"gateway", kSecondGateway}});
  }
  json web = json::array({{{"name", ""}, {"address", "10.200.1.10"}, {"where", "isp"}},
                          {{"name", ""}, {"address", "203.0.113.80"}, {"where", "internet"}},
                          {{"name", ""}, {"address", kDirectAddress}, {"where", "internet"}}});
  // Web-host names come only from dnsAnswers: a host whose address no answer names keeps "", and
  // when two answers share an address the later one wins.
  for (const auto& [name, address] : options_.dnsAnswers) {
    for (auto& host : web) {
      if (host["address"] == address) host["name"] = name;
    }
  }
  json out = {
      {"namespaces", {{"client", client_.name()}, {"isp", isp_.name()}, {"internet", internet_.name()},
                      {"server", server_.name()}}},
      {"dir", dir_},
      {"resolvConf", dir_ + "/resolv.conf"},
      {"uplinks", uplinks},
      {"physicalDns", kPhysicalDNS},
      {"tunnelDns", kTunnelDNS},
      {"server", {{"endpoint", endpoint()},
                  {"protocol", options_.wireguardGo ? "WireGuard (wireguard-go)"
                                                    : options_.awgSettings.empty() ? "WireGuard" : "AmneziaWG 2.0"},
                  {"seenAs", options_.serverNamespace ? kServerAddress : kIspAddress}}},
      {"directSeenAs", kIspAddress},
      {"webHosts", web},
  };
  // The service key appears only when the lab was asked for the service.
  if (options_.service) {
    out["service"] = {{"url", serviceUrl()}, {"address", kServiceAddress}, {"activationCode", activationCode_},
                      {"dir", serviceDir_}, {"ca", serviceDir_ + "/ca.pem"}};
  }
  // Indented by two spaces for people reading scripts/lab's output.
  return out.dump(2);
}

}  // namespace ostrevane::testing
