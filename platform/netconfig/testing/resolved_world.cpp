/*
 * Builds and drives a private systemd-resolved for tests. Start writes user, bus and resolver
 * files to a temporary folder. It then launches dbus-daemon through nsenter and unshare, behind
 * bind mounts and a tmpfs /run. A helper thread that joins the bus's namespaces starts resolved
 * and waits until resolved owns its bus name. Every later call (Within, Link, SetLinkDns,
 * LookupThroughStub, WatchLinkCalls) enters those namespaces through the bus process's /proc
 * entries, so bus_ must stay alive for as long as the world is used.
 */
#include "platform/netconfig/testing/resolved_world.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <sstream>
#include <thread>

#include "platform/base/unique_fd.h"
#include "platform/dns/message.h"
#include "platform/netaddr/netaddr.h"
#include "platform/netconfig/linux/sd_bus.h"
#include "platform/process/testing/spawn_program.h"

// Copied entry by entry into each child's environment by Spawn.
extern char** environ;

namespace ostrevane::platform::netconfig::testing {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// resolved's bus name, object path and manager interface; WatchLinkCalls also builds its match
// rule from kManager.
constexpr const char* kService = "org.freedesktop.resolve1";
constexpr const char* kPath = "/org/freedesktop/resolve1";
constexpr const char* kManager = "org.freedesktop.resolve1.Manager";
// A guard against a world that never comes up, not a speed assumption.
constexpr auto kStartLimit = 60s;

// The bus allows root everything, resolved's user its name, and everyone to talk to resolved.
constexpr const char* kBusConfig =
    "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
    "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
    "<busconfig><type>system</type><listen>unix:path=/run/dbus/system_bus_socket</listen>"
    "<auth>EXTERNAL</auth>"
    "<policy context=\"default\"><allow user=\"*\"/><allow send_destination=\"*\"/>"
    "<allow receive_sender=\"*\"/></policy>"
    "<policy user=\"root\"><allow own=\"*\"/></policy>"
    "<policy user=\"systemd-resolve\"><allow own=\"org.freedesktop.resolve1\"/></policy>"
    "</busconfig>\n";

// No multicast protocols (they would send on the test's links by themselves), no fallback
// servers compiled in, and no cache: every lookup reaches a server, so a test sees where it went.
constexpr const char* kResolvedConfig =
    "[Resolve]\nLLMNR=no\nMulticastDNS=no\nFallbackDNS=\nCache=no\nDNSSEC=no\nDNSStubListener=yes\n";

// The whole file's bytes; empty when the file cannot be opened.
std::string Slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Single-quotes text for /bin/sh: each ' becomes '\'' (close, escaped quote, reopen), so a folder
// a'b becomes 'a'\''b'.
std::string Quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Starts argv with our environment, its output appended to `log`.
pid_t Spawn(const std::vector<std::string>& argv, const std::string& log) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  // One append-mode descriptor serves as both the child's standard output and its standard error,
  // so both land in the same log.
  UniqueFd out(::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
  return process::testing::Spawn(argv, env, -1, out.get(), out.get());
}

// True while the child runs; reaps it once it ended.
bool Alive(pid_t pid) { return pid > 0 && ::waitpid(pid, nullptr, WNOHANG) == 0; }

// pid is -1 afterwards either way, and Alive rejects pids of zero or less, so a second Stop does
// nothing.
void Stop(pid_t& pid) {
  // A child that ended (and was reaped) is not signalled: its pid may be another's by now.
  if (Alive(pid)) {
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
  }
  pid = -1;
}

// An id neither the machine's users nor its groups use, for the world's `systemd-resolve`.
unsigned FreeSystemId() {
  // Collects the third field of every line of both files: the uid in passwd and the gid in group.
  std::set<unsigned> used;
  for (const char* file : {"/etc/passwd", "/etc/group"}) {
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
      std::istringstream fields(line);
      std::string name, password, id;
      if (std::getline(fields, name, ':') && std::getline(fields, password, ':') && std::getline(fields, id, ':')) {
        used.insert(static_cast<unsigned>(std::strtoul(id.c_str(), nullptr, 10)));
      }
    }
  }
  // Searches downward from 990 and stops at 100; for example, with 990 and 989 in use it returns
  // 988.
  unsigned id = 990;
  while (used.contains(id) && id > 100) --id;
  return id;
}

// The copies of /etc/passwd and /etc/group, with `systemd-resolve` added unless already there.
void WriteUsers(const fs::path& folder) {
  // A source file that cannot be read comes out empty, and then its copy holds only the added
  // entry.
  std::string passwd = Slurp("/etc/passwd"), group = Slurp("/etc/group");
  // Matches the name only at the start of a line, so a user such as xsystemd-resolve does not
  // count.
  auto has = [](const std::string& file) { return file.starts_with("systemd-resolve:") || file.find("\nsystemd-resolve:") != std::string::npos; };
  unsigned id = FreeSystemId();
  // Adds a final newline where one is missing, so the appended entry starts a line of its own.
  if (!passwd.empty() && passwd.back() != '\n') passwd += '\n';
  if (!group.empty() && group.back() != '\n') group += '\n';
  // The same free id serves as uid and gid; the home is / and the shell is nologin.
  if (!has(passwd)) passwd += "systemd-resolve:x:" + std::to_string(id) + ":" + std::to_string(id) + "::/:/usr/sbin/nologin\n";
  if (!has(group)) group += "systemd-resolve:x:" + std::to_string(id) + ":\n";
  std::ofstream(folder / "passwd") << passwd;
  std::ofstream(folder / "group") << group;
}

// Moves the calling thread into the namespaces of `pid`: its network and its mounts.
bool Join(pid_t pid) {
  // Both descriptors are opened before any setns, so both paths are looked up in the caller's own
  // namespaces.
  UniqueFd net(::open(("/proc/" + std::to_string(pid) + "/ns/net").c_str(), O_RDONLY | O_CLOEXEC));
  UniqueFd mnt(::open(("/proc/" + std::to_string(pid) + "/ns/mnt").c_str(), O_RDONLY | O_CLOEXEC));
  // Only the calling thread moves, which is why every caller runs Join on a thread made for it.
  if (!net || !mnt) return false;
  // A thread shares its root and working folder with the process until it unshares them.
  return ::unshare(CLONE_FS) == 0 && ::setns(net.get(), CLONE_NEWNET) == 0 && ::setns(mnt.get(), CLONE_NEWNS) == 0;
}

// Asks the bus daemon whether anyone owns resolved's name; a failed call or an unreadable reply
// counts as not owned.
bool NameOwned(sd_bus* bus) {
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  int rc = sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                              "NameHasOwner", &error, &reply, "s", kService);
  sd_bus_error_free(&error);
  int owned = 0;
  if (rc >= 0) rc = sd_bus_message_read(reply, "b", &owned);
  sd_bus_message_unref(reply);
  return rc >= 0 && owned;
}

// Any pair other than 4-byte IPv4 or 16-byte IPv6 yields an empty string, because text starts
// zeroed.
std::string AddressText(int family, const void* data, std::size_t size) {
  char text[INET6_ADDRSTRLEN] = {};
  if ((family == AF_INET && size == 4) || (family == AF_INET6 && size == 16)) {
    ::inet_ntop(family, data, text, sizeof text);
  }
  return text;
}

// Gives an empty Message when the property cannot be read, which every caller tests before reading
// from it.
Message LinkProperty(sd_bus* bus, const std::string& path, const char* name, const char* type) {
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  int rc = sd_bus_get_property(bus, kService, path.c_str(), "org.freedesktop.resolve1.Link", name, &error, &reply, type);
  sd_bus_error_free(&error);
  return rc < 0 ? nullptr : Message(reply);
}

// Finds the link's object path through GetLink, then reads its DNS, Domains and DefaultRoute
// properties. Each failure leaves its field at the default, so a link resolved does not know gives
// an all-empty ResolvedLink.
ResolvedLink ReadLink(sd_bus* bus, int ifindex) {
  ResolvedLink out;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* raw = nullptr;
  int rc = sd_bus_call_method(bus, kService, kPath, kManager, "GetLink", &error, &raw, "i", ifindex);
  sd_bus_error_free(&error);
  if (rc < 0) return out;
  Message reply(raw);
  const char* path = nullptr;
  if (sd_bus_message_read(reply.get(), "o", &path) < 0 || path == nullptr) return out;
  std::string link = path;
  if (Message dns = LinkProperty(bus, link, "DNS", "a(iay)");
      dns && sd_bus_message_enter_container(dns.get(), 'a', "(iay)") >= 0) {
    // Each entry is a (family, bytes) struct; a failed read ends the list and keeps the servers
    // already read.
    while (sd_bus_message_enter_container(dns.get(), 'r', "iay") > 0) {
      int family = 0;
      const void* data = nullptr;
      std::size_t size = 0;
      if (sd_bus_message_read(dns.get(), "i", &family) < 0 || sd_bus_message_read_array(dns.get(), 'y', &data, &size) < 0) break;
      sd_bus_message_exit_container(dns.get());
      out.dns.push_back(AddressText(family, data, size));
    }
  }
  if (Message domains = LinkProperty(bus, link, "Domains", "a(sb)");
      domains && sd_bus_message_enter_container(domains.get(), 'a', "(sb)") >= 0) {
    const char* domain = nullptr;
    // The (sb) pairs are read whole without entering each struct; a true flag marks a routing-only
    // domain.
    int route_only = 0;
    while (sd_bus_message_read(domains.get(), "(sb)", &domain, &route_only) > 0) out.domains.emplace_back(domain, route_only != 0);
  }
  // default_route stays false when the property cannot be read.
  if (Message route = LinkProperty(bus, link, "DefaultRoute", "b")) {
    int on = 0;
    if (sd_bus_message_read(route.get(), "b", &on) >= 0) out.default_route = on != 0;
  }
  return out;
}

}  // namespace

void PrintTo(const ResolvedLink& link, std::ostream* out) {
  *out << "dns [";
  for (const auto& server : link.dns) *out << " " << server;
  *out << " ] domains [";
  for (const auto& [domain, route_only] : link.domains) *out << " " << (route_only ? "~" : "") << domain;
  *out << " ] default route " << (link.default_route ? "on" : "off");
}

std::expected<std::unique_ptr<ResolvedWorld>, std::string> ResolvedWorld::Start(const std::string& netns_path) {
  // The constructor is private, so the object is made with new rather than make_unique.
  std::unique_ptr<ResolvedWorld> world(new ResolvedWorld());
  world->root_ = OSTREVANE_RESOLVED_ROOT;
  std::string program = world->root_ + "/lib/systemd/systemd-resolved";
  // The binary is looked for under lib first, then under usr/lib; Version repeats the same search.
  if (!fs::exists(program)) program = world->root_ + "/usr/lib/systemd/systemd-resolved";
  if (!fs::exists(program)) return std::unexpected("no unpacked systemd-resolved in " + world->root_ + ": run scripts/setup");

  // mkdtemp replaces the trailing XXXXXX in place, so templ afterwards names the folder it made;
  // the pid in the name keeps concurrent test processes apart.
  std::string templ = (fs::temp_directory_path() / ("ostrevane-resolved-" + std::to_string(::getpid()) + "-XXXXXX")).string();
  if (::mkdtemp(templ.data()) == nullptr) return std::unexpected("no folder for the world");
  world->folder_ = templ;
  fs::path folder = world->folder_;
  WriteUsers(folder);
  std::ofstream(folder / "bus.conf") << kBusConfig;
  std::ofstream(folder / "resolved.conf") << kResolvedConfig;
  // resolved reads it as a foreign file: a "search ." line, as its own stub file has, would
  // become a global routing domain here.
  std::ofstream(folder / "resolv.conf") << "nameserver 127.0.0.53\noptions edns0 trust-ad\n";

  // The bind mounts come before the tmpfs over /run: /etc/resolv.conf may point into /run.
  std::string f = Quote(world->folder_);
  // Each step runs only if the one before it succeeded. Because exec is the last step, dbus-daemon
  // takes over the shell's pid, so bus_ becomes the daemon itself, as the comm check below
  // expects.
  std::string script = "mount --bind " + f + "/passwd /etc/passwd && mount --bind " + f + "/group /etc/group" +
                       " && mount --bind " + f + "/resolv.conf /etc/resolv.conf && mount -t tmpfs tmpfs /run" +
                       " && mkdir -p /run/dbus /run/systemd/resolved.conf.d" + " && cp " + f +
                       "/resolved.conf /run/systemd/resolved.conf.d/test.conf" +
                       " && exec dbus-daemon --nofork --nopidfile --config-file=" + f + "/bus.conf";
  // nsenter enters the test's network namespace, and unshare -m with private propagation gives the
  // shell a mount namespace of its own, so the bind mounts and the tmpfs stay out of the
  // machine's.
  world->bus_ = Spawn({"nsenter", "--net=" + netns_path, "unshare", "-m", "--propagation", "private", "/bin/sh", "-c", script},
                      (folder / "bus.log").string());
  if (world->bus_ <= 0) return std::unexpected("dbus-daemon did not start");

  // The bus is up when its socket answers; then resolved, and its name on the bus.
  auto deadline = std::chrono::steady_clock::now() + kStartLimit;
  bool owned = false;
  std::string failure;
  // The waits run on a separate thread because Join moves its caller into the world's namespaces,
  // which the test thread must not do. Results come back through owned and failure after the join.
  std::thread([&] {
    // The thread joins the world only once the bus runs there (before, the mounts may not be made).
    while (std::chrono::steady_clock::now() < deadline && Alive(world->bus_)) {
      // Until exec the child's comm is nsenter, unshare or sh; once it reads dbus-daemon, the
      // script's mounts are done.
      if (Slurp("/proc/" + std::to_string(world->bus_) + "/comm").starts_with("dbus-daemon")) break;
      std::this_thread::sleep_for(20ms);
    }
    if (!Join(world->bus_)) {
      failure = "cannot enter the world: " + Slurp(folder / "bus.log");
      return;
    }
    Bus bus;
    // Retried every 20 ms until the socket answers, the deadline passes or the daemon exits;
    // inside the world, the system bus is the world's own.
    while (!bus && std::chrono::steady_clock::now() < deadline && Alive(world->bus_)) {
      if (!(bus = OpenSystemBus())) std::this_thread::sleep_for(20ms);
    }
    if (!bus) {
      failure = "the world's bus did not come up: " + Slurp(folder / "bus.log");
      return;
    }
    // Started by the bus's pid in its mount and network namespaces, so resolved sees the same
    // /run, /etc and links.
    world->resolved_ = Spawn({"nsenter", "-t", std::to_string(world->bus_), "-m", "-n", program},
                             (folder / "resolved.log").string());
    // owned is reassigned on every pass, so after the loop it holds the last answer.
    while (!(owned = NameOwned(bus.get())) && std::chrono::steady_clock::now() < deadline && Alive(world->resolved_)) {
      std::this_thread::sleep_for(20ms);
    }
    if (!owned) failure = "resolved did not take its bus name: " + Slurp(folder / "resolved.log");
  }).join();
  // On failure the world is destroyed here, and its destructor stops whatever was started and
  // removes the folder.
  if (!owned) return std::unexpected(failure);
  return world;
}

ResolvedWorld::~ResolvedWorld() {
  // Assigning an empty jthread requests stop and joins the monitor before the bus it listens on
  // goes away.
  watcher_ = {};
  Stop(resolved_);
  Stop(bus_);
  // folder_ stays empty when Start failed before mkdtemp succeeded.
  if (!folder_.empty()) {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
}

// The call joins before returning, so references fn captured stay valid. When the namespaces
// cannot be entered, fn is skipped and a non-fatal test failure is recorded.
void ResolvedWorld::Within(const std::function<void()>& fn) const {
  std::thread([&] {
    if (Join(bus_)) {
      fn();
    } else {
      ADD_FAILURE() << "cannot enter the resolved world";
    }
  }).join();
}

// Ends with a space so that a program path can follow directly, as in Resolvectl.
std::string ResolvedWorld::Exec() const { return "nsenter -t " + std::to_string(bus_) + " -m -n "; }

std::vector<std::string> ResolvedWorld::Command(const std::vector<std::string>& argv) const {
  std::vector<std::string> out = {"nsenter", "-t", std::to_string(bus_), "-m", "-n"};
  out.insert(out.end(), argv.begin(), argv.end());
  return out;
}

// Runs the binary outside the world and keeps its first output line, or the whole output when
// there is no newline.
std::string ResolvedWorld::Version() const {
  std::string program = root_ + "/lib/systemd/systemd-resolved";
  if (!fs::exists(program)) program = root_ + "/usr/lib/systemd/systemd-resolved";
  std::string out = process::testing::CommandOutput(Quote(program) + " --version 2>/dev/null");
  return out.substr(0, out.find('\n'));
}

// The bus is opened inside the world; when it cannot be opened, out stays all empty.
ResolvedLink ResolvedWorld::Link(int ifindex) const {
  ResolvedLink out;
  Within([&] {
    if (Bus bus = OpenSystemBus()) out = ReadLink(bus.get(), ifindex);
  });
  return out;
}

// 300 tries 100 ms apart: about 30 seconds, plus the time each Link call takes.
bool ResolvedWorld::WaitForgotten(int ifindex) const {
  for (int i = 0; i < 300; ++i) {
    ResolvedLink link = Link(ifindex);
    if (link.dns.empty() && link.domains.empty()) return true;
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

// Builds SetLinkDNS by hand: the link index, then an array holding one (family, address bytes)
// struct per server.
bool ResolvedWorld::SetLinkDns(int ifindex, const std::vector<std::string>& servers) const {
  bool done = false;
  Within([&] {
    Bus bus = OpenSystemBus();
    sd_bus_message* raw = nullptr;
    if (!bus || sd_bus_message_new_method_call(bus.get(), &raw, kService, kPath, kManager, "SetLinkDNS") < 0) return;
    Message m(raw);
    int rc = sd_bus_message_append(m.get(), "i", ifindex);
    if (rc >= 0) rc = sd_bus_message_open_container(m.get(), 'a', "(iay)");
    for (const std::string& server : servers) {
      auto addr = netaddr::Addr::Parse(server);
      // An unparsable server abandons the call, leaving done false.
      if (!addr) return;
      auto bytes = addr->As16();
      bool v4 = addr->Is4();
      // IPv4 addresses are sent as their 4 bytes, all others in the 16-byte form.
      auto four = v4 ? addr->As4() : std::array<std::uint8_t, 4>{};
      // rc chains the steps: after the first failure, every later step is skipped and done ends
      // false.
      if (rc >= 0) rc = sd_bus_message_open_container(m.get(), 'r', "iay");
      if (rc >= 0) rc = sd_bus_message_append(m.get(), "i", v4 ? AF_INET : AF_INET6);
      if (rc >= 0) rc = sd_bus_message_append_array(m.get(), 'y', v4 ? static_cast<const void*>(four.data()) : bytes.data(), v4 ? 4 : 16);
      if (rc >= 0) rc = sd_bus_message_close_container(m.get());
    }
    if (rc >= 0) rc = sd_bus_message_close_container(m.get());
    sd_bus_error error = SD_BUS_ERROR_NULL;
    // A timeout of 0 uses sd-bus's default; the reply itself is not kept.
    if (rc >= 0) rc = sd_bus_call(bus.get(), m.get(), 0, &error, nullptr);
    sd_bus_error_free(&error);
    done = rc >= 0;
  });
  return done;
}

std::string ResolvedWorld::Resolvectl(const std::string& arguments) const {
  // Runs through the shell inside the world, with standard error merged into the captured output.
  return process::testing::CommandOutput(Exec() + Quote(root_ + "/usr/bin/resolvectl") + " " + arguments + " 2>&1");
}

std::string ResolvedWorld::LookupThroughStub(const std::string& name, std::chrono::milliseconds limit) const {
  std::string found;
  Within([&] {
    // The reply must carry this same id, or it is ignored.
    auto query = dns::BuildQuery(0x5a5a, name, dns::kTypeA);
    if (!query) return;
    UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    // The designated initializer zeroes every other field; the port is stored in network byte
    // order.
    sockaddr_in stub{.sin_family = AF_INET, .sin_port = htons(53)};
    ::inet_pton(AF_INET, "127.0.0.53", &stub.sin_addr);
    if (!fd || ::sendto(fd.get(), query->data(), query->size(), 0, reinterpret_cast<sockaddr*>(&stub), sizeof stub) < 0) {
      return;
    }
    pollfd p{.fd = fd.get(), .events = POLLIN};
    // Only one datagram is awaited: a timeout, a poll error, a failed receive or a reply that does
    // not parse leaves found empty.
    if (::poll(&p, 1, static_cast<int>(limit.count())) != 1) return;
    std::vector<std::uint8_t> buf(4096);
    ssize_t n = ::recv(fd.get(), buf.data(), buf.size(), 0);
    if (n <= 0) return;
    auto reply = dns::ParseMessage(std::span(buf.data(), static_cast<std::size_t>(n)));
    if (!reply || reply->id != 0x5a5a) return;
    // The first A record with 4 bytes of data wins; any other records before it are passed over.
    for (const dns::Record& record : reply->answers) {
      if (record.type == dns::kTypeA && record.data.size() == 4) {
        found = AddressText(AF_INET, record.data.data(), 4);
        return;
      }
    }
  });
  return found;
}

std::string ResolvedWorld::WaitForAnswer(const std::string& name) const {
  std::string answer;
  // At most 100 tries of up to 2 s each plus a 100 ms pause: about 3.5 minutes at worst.
  for (int i = 0; i < 100 && answer.empty(); ++i) {
    answer = LookupThroughStub(name, std::chrono::seconds(2));
    if (answer.empty()) std::this_thread::sleep_for(100ms);
  }
  return answer;
}

// Alive reaps resolved once it has ended, so from then on this returns false.
bool ResolvedWorld::Running() const { return Alive(resolved_); }

// The watcher thread joins the world and opens a raw monitor connection to the world's bus socket.
// This call blocks until the thread reports whether BecomeMonitor succeeded.
bool ResolvedWorld::WatchLinkCalls() {
  std::promise<bool> ready;
  auto watching = ready.get_future();
  watcher_ = std::jthread([this, ready = std::move(ready)](std::stop_token stop) mutable {
    sd_bus* raw = nullptr;
    // Every path through the thread sets ready exactly once before it returns or loops, so
    // watching.get() always gets an answer.
    if (!Join(bus_) || sd_bus_new(&raw) < 0) return ready.set_value(false);
    Bus bus(raw);
    // A monitor only listens: sd-bus must not answer the calls it sees.
    int rc = sd_bus_set_address(bus.get(), "unix:path=/run/dbus/system_bus_socket");
    if (rc >= 0) rc = sd_bus_set_monitor(bus.get(), 1);
    if (rc >= 0) rc = sd_bus_set_bus_client(bus.get(), 1);
    if (rc >= 0) rc = sd_bus_start(bus.get());
    sd_bus_message* call = nullptr;
    if (rc >= 0) {
      rc = sd_bus_message_new_method_call(bus.get(), &call, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                          "org.freedesktop.DBus.Monitoring", "BecomeMonitor");
    }
    Message become(call);
    // Only method calls to the Manager interface reach the monitor.
    std::string rule = std::string("type='method_call',interface='") + kManager + "'";
    // The arguments are an array holding the single rule, then flags 0.
    if (rc >= 0) rc = sd_bus_message_append(become.get(), "asu", 1, rule.c_str(), 0u);
    sd_bus_error error = SD_BUS_ERROR_NULL;
    if (rc >= 0) rc = sd_bus_call(bus.get(), become.get(), 0, &error, nullptr);
    sd_bus_error_free(&error);
    ready.set_value(rc >= 0);
    if (rc < 0) return;
    while (!stop.stop_requested()) {
      sd_bus_message* m = nullptr;
      // Hands back one monitored message at a time. rc 0 with no message means nothing is pending,
      // so the loop waits up to 100 ms (100000 µs) and then checks the stop token again.
      rc = sd_bus_process(bus.get(), &m);
      if (rc < 0) return;
      if (m != nullptr) {
        Message seen(m);
        std::string_view member = sd_bus_message_get_member(m) ? sd_bus_message_get_member(m) : "";
        int link = 0;
        // Every SetLink method and RevertLink takes the link index as its first argument; when it
        // cannot be read, 0 is recorded.
        if (member.starts_with("SetLink") || member == "RevertLink") {
          (void)sd_bus_message_read(m, "i", &link);
          std::lock_guard lock(calls_mu_);
          calls_.push_back(std::string(member) + " " + std::to_string(link));
        }
        continue;
      }
      if (rc == 0) sd_bus_wait(bus.get(), 100000);
    }
  });
  return watching.get();
}

// Returns a copy under the lock, since the watcher thread appends to calls_ concurrently.
std::vector<std::string> ResolvedWorld::LinkCalls() const {
  std::lock_guard lock(calls_mu_);
  return calls_;
}

}  // namespace ostrevane::platform::netconfig::testing
