/*
 * Builds a network lab of namespaces (client, ISP, internet and an optional server) joined by veth
 * links with addresses, routes and masquerading, then starts a tunnel peer, dnsmasq instances and
 * small TCP servers in them. Every setup command goes through sh and step, which keep only the
 * first failure in ok_ and error_; later commands still run, and Up turns a failure into an error.
 * The destructor tears things down in a set order: child processes, listener shutdown so the
 * server threads return, their join, closing listeners, dnsmasq, the peer and the directory.
 */
#include "tests/netlab/netlab.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>

#include "ostrevane/build_settings.h"
#include "platform/awg/crypto.h"
#include "platform/awg/linux/std_bind.h"
#include "platform/awg/linux/tun_device.h"
#include "platform/awg/test_pair.h"

namespace ostrevane::testing {
namespace {

using platform::awg::testing::Sh;
using platform::awg::testing::UniqueName;

// Answers every connection with the caller's address and closes it; ends when the listener is
// shut down.
void serveCallerAddress(int listener) {
  while (true) {
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    // Fails once the listener is shut down, which ends the loop through the return below.
    int conn = ::accept4(listener, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
    if (conn < 0) {
      // These errors are transient, so accepting resumes; any other ends the server.
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    // Stays empty for non-IPv4 callers, so they get no text.
    char text[INET6_ADDRSTRLEN] = {};
    if (peer.ss_family == AF_INET) {
      ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&peer)->sin_addr, text, sizeof text);
    }
    (void)!::send(conn, text, std::strlen(text), MSG_NOSIGNAL);
    ::shutdown(conn, SHUT_WR);
    // After sending EOF, reading until the caller closes avoids closing with unread input, which
    // would make the kernel send a reset.
    char drain[256];
    while (::recv(conn, drain, sizeof drain, 0) > 0) {
    }
    ::close(conn);
  }
}

// Holds every connection open, sending nothing, until the caller closes it or the listener is
// shut down (a caller whose tunnel went away never closes).
void serveHold(int listener) {
  std::mutex mu;
  // Lets the shutdown path find every connection still held so it can wake its thread.
  std::set<int> open;  // guarded by mu
  std::vector<std::jthread> held;
  while (true) {
    int conn = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      break;
    }
    {
      std::lock_guard lock(mu);
      open.insert(conn);
    }
    // Each connection gets a thread blocked in recv; mu and open are captured by reference, which
    // holds because held is joined before this function returns.
    held.emplace_back([conn, &mu, &open] {
      char drain[256];
      while (::recv(conn, drain, sizeof drain, 0) > 0) {
      }
      std::lock_guard lock(mu);
      // Erasing and closing under one lock keeps the shutdown loop from touching a descriptor
      // already closed and maybe reused.
      open.erase(conn);
      ::close(conn);
    });
  }
  {
    std::lock_guard lock(mu);
    // Shutting a held connection makes its blocked recv return 0, so its thread finishes.
    for (int conn : open) ::shutdown(conn, SHUT_RDWR);
  }
  held.clear();  // joins
}

int listenOn(const std::string& address, int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, address.c_str(), &at.sin_addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || ::listen(fd, 512) != 0) {
    ::close(fd);
    // Callers treat -1 as a failed listen.
    return -1;
  }
  return fd;
}

}  // namespace

std::vector<std::string> FetchByNameCommand(const std::string& name) {
  // The name goes in as an argument, never into the script.
  return {"timeout", "10", "bash", "-c", "exec 3<>\"/dev/tcp/$0/80\" && cat <&3", name};
}

std::string FetchFrom(const std::string& address, int port, int* error) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, address.c_str(), &to.sin_addr);
  // Twenty seconds bounds the connect and each receive, so a dead tunnel ends the fetch instead of
  // hanging.
  timeval limit{20, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  std::string out;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    // *error is set only on a failed connect; the result is then empty.
    if (error) *error = errno;
    ::close(fd);
    return out;
  }
  char buf[4096];
  ssize_t n;
  while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) out.append(buf, static_cast<size_t>(n));
  ::close(fd);
  return out;
}

bool Lab::step(bool done, const std::string& what) {
  // Only the first failure is kept; done is returned so callers can test each step.
  if (!done && ok_) {
    ok_ = false;
    error_ = what;
  }
  return done;
}

bool Lab::sh(const platform::awg::testing::Netns& ns, const std::string& command) {
  // The command text itself becomes the error message.
  return step(Sh(ns.Exec() + command), command);
}

LabOptions LabOptions::Full(bool wireguardGo) {
  LabOptions options;
  options.prefix = "olab";
  options.serverNamespace = true;
  // With wireguard-go the lab uses no extra settings.
  options.awgSettings = wireguardGo ? "" : kLabAwgSettings;
  options.wireguardGo = wireguardGo;
  options.secondUplink = true;
  options.service = true;
  options.dnsAnswers = {{Lab::kWebName, "203.0.113.80"}, {Lab::kDirectName, Lab::kDirectAddress}};
  return options;
}

std::expected<std::unique_ptr<Lab>, std::string> Lab::Up(LabOptions options) {
  auto lab = std::make_unique<Lab>(std::move(options));
  // error() holds the first failed step of construction.
  if (!lab->ok()) return std::unexpected(lab->error());
  return lab;
}

Lab::Lab(LabOptions options)
    : options_(std::move(options)),
      client_(options_.prefix),
      isp_(options_.prefix),
      internet_(options_.prefix),
      server_(options_.prefix) {
  // Without all four namespaces nothing else is set up.
  if (!step(client_.ok() && isp_.ok() && internet_.ok() && server_.ok(), "namespaces")) return;
  makeDir();
  sh(client_, "ip link add c0 type veth peer name i0 netns " + isp_.name());
  sh(isp_, "ip link add i1 type veth peer name n0 netns " + internet_.name());
  sh(client_, "ip addr add 10.200.0.2/24 dev c0");
  sh(client_, "ip link set c0 up");
  sh(client_, "ip route add default via 10.200.0.1 dev c0");
  sh(isp_, "ip addr add 10.200.0.1/24 dev i0");
  sh(isp_, "ip addr add 10.201.0.1/24 dev i1");
  // A local address on the ISP for its own web server, which the ISP's DNS hands out.
  sh(isp_, "ip addr add 10.200.1.10/32 dev lo");
  sh(isp_, "ip link set i0 up");
  sh(isp_, "ip link set i1 up");
  // The ISP routes between the client link and the internet link.
  sh(isp_, "sysctl -qw net.ipv4.ip_forward=1");
  // Only these prefixes are routed on to the internet; other destinations have no route there.
  for (const char* route : {"1.1.1.1/32", "9.9.9.9/32", "203.0.113.0/24", "192.0.2.0/24"}) {
    sh(isp_, std::string("ip route add ") + route + " via 10.201.0.2 dev i1");
  }
  sh(internet_, "ip addr add 10.201.0.2/24 dev n0");
  sh(internet_, "ip link set n0 up");
  for (const char* address : {"1.1.1.1/32", "9.9.9.9/32", "203.0.113.53/32", "203.0.113.80/32", "203.0.113.81/32",
                              "192.0.2.80/32"}) {
    sh(internet_, std::string("ip addr add ") + address + " dev lo");
  }
  sh(internet_, "ip route add default via 10.201.0.1 dev n0");
  sh(isp_, "nft 'add table ip labnat; add chain ip labnat post { type nat hook postrouting priority 100 ; }; "
           "add rule ip labnat post oifname \"i1\" masquerade'");
  if (options_.serverNamespace) addServerNamespace();
  if (options_.secondUplink) addSecondUplink();
  // Nothing is started if the network setup failed.
  if (!ok_) return;
  startPeer();
  startDNS();
  startWeb(isp_, "10.200.1.10:80");
  startWeb(internet_, "203.0.113.80:80");
  startWeb(internet_, std::string(kDirectAddress) + ":80");
  for (const std::string& listener : options_.internetListeners) startWeb(internet_, listener);
  for (const std::string& listener : options_.holdListeners) startWeb(internet_, listener, true);
  // The service starts last, only if everything before it succeeded.
  if (options_.service && ok_) startService();
}

// The server sits behind the internet and masquerades what leaves its tunnel, so web hosts see
// its own address for tunnelled flows.
void Lab::addServerNamespace() {
  sh(internet_, "ip link add n1 type veth peer name s0 netns " + server_.name());
  sh(internet_, "ip addr add 10.202.0.1/24 dev n1");
  sh(internet_, "ip link set n1 up");
  sh(internet_, "sysctl -qw net.ipv4.ip_forward=1");
  sh(server_, std::string("ip addr add ") + kServerAddress + "/24 dev s0");
  sh(server_, "ip link set s0 up");
  sh(server_, "ip route add default via 10.202.0.1 dev s0");
  sh(server_, "sysctl -qw net.ipv4.ip_forward=1");
  sh(server_, "nft 'add table ip labnat; add chain ip labnat post { type nat hook postrouting priority 100 ; }; "
              "add rule ip labnat post oifname \"s0\" masquerade'");
  // Lets the client reach the server subnet through the internet namespace.
  sh(isp_, "ip route add 10.202.0.0/24 via 10.201.0.2 dev i1");
}

void Lab::addSecondUplink() {
  sh(client_, std::string("ip link add ") + kSecondInterface + " type veth peer name i2 netns " + isp_.name());
  // The second link gets an address but no route; UseUplink moves the default route onto it.
  sh(client_, std::string("ip addr add 10.210.0.2/24 dev ") + kSecondInterface);
  sh(client_, std::string("ip link set ") + kSecondInterface + " up");
  sh(isp_, std::string("ip addr add ") + kSecondGateway + "/24 dev i2");
  sh(isp_, "ip link set i2 up");
}

bool Lab::UseUplink(int index) {
  // Index 0 picks the first link; any other index picks the second.
  std::string via = index == 0 ? std::string("10.200.0.1 dev ") + kPhysicalInterface
                               : std::string(kSecondGateway) + " dev " + kSecondInterface;
  // Runs through Sh directly, so a failure here is returned but does not touch ok_ or error_.
  return Sh(client_.Exec() + "ip route replace default via " + via);
}

void Lab::startPeer() {
  auto peerKey = platform::awg::GeneratePrivateKey();
  auto clientKey = platform::awg::GeneratePrivateKey();
  // Hex forms feed the IPC configuration text, Base64 forms the other consumers.
  peerPublic_ = platform::awg::testing::Hex(platform::awg::PublicKey(peerKey));
  clientKey_ = platform::awg::testing::Hex(clientKey);
  peerPublicB64_ = platform::awg::testing::Base64(platform::awg::PublicKey(peerKey));
  clientKeyB64_ = platform::awg::testing::Base64(clientKey);
  clientPublicB64_ = platform::awg::testing::Base64(platform::awg::PublicKey(clientKey));
  allowedIPs_ = options_.clientAllowedIP;
  // Named after the lab, so scripts/lab finds a crashed wireguard-go's socket again.
  peerTun_ = UniqueName(options_.prefix + "t");
  // The peer lives in the server namespace when there is one, else in the ISP.
  platform::awg::testing::Netns& home = options_.serverNamespace ? server_ : isp_;
  if (options_.wireguardGo) {
    startWireguardGo(platform::awg::testing::Base64(peerKey), clientPublicB64_);
  } else {
    std::shared_ptr<platform::awg::TunDevice> tun;
    auto bind = std::make_shared<platform::awg::StdUdpBind>();
    home.Run([&] {
      // Created inside home so the tunnel interface belongs to that namespace.
      auto made = platform::awg::TunDevice::Create(peerTun_, 1420);
      if (made) tun = *made;
    });
    if (!step(tun != nullptr, "peer tun")) return;
    peer_ = platform::awg::Device::Create(tun, bind);
    // The tunnel addresses of the service's profiles (10.66.x.2) come in besides the lab's own.
    std::string config = "private_key=" + platform::awg::testing::Hex(peerKey) + "\nlisten_port=51820\n" +
                         options_.awgSettings + "public_key=" + platform::awg::testing::Hex(platform::awg::PublicKey(clientKey)) +
                         "\nallowed_ip=10.77.0.2/32\nallowed_ip=10.66.0.0/16\n";
    // listen_port 51820 matches the port endpoint() gives the client.
    if (!step(peer_->IpcSet(config).has_value(), "peer configuration")) return;
    bool up = false;
    // Up runs inside home as well.
    home.Run([&] { up = peer_->Up().has_value(); });
    if (!step(up, "peer up")) return;
  }
  sh(home, "ip addr add 10.77.0.1/24 dev " + peerTun_);
  sh(home, "ip link set " + peerTun_ + " mtu 1420 up");
  sh(home, "ip route add 10.66.0.0/16 dev " + peerTun_);
}

std::string Lab::clientSettings() const {
  // replace_peers=true makes applying these settings drop any peer set before.
  return "private_key=" + clientKey_ + "\n" + options_.awgSettings + "replace_peers=true\npublic_key=" + peerPublic_ +
         "\nendpoint=" + endpoint() + "\nallowed_ip=" + allowedIPs_ + "\n";
}

std::string Lab::endpoint() const {
  return std::string(options_.serverNamespace ? kServerAddress : "10.200.0.1") + ":51820";
}

void Lab::startDNS() {
  auto start = [&](platform::awg::testing::Netns& ns, const std::string& listen, const std::vector<std::string>& names,
                   const std::string& answer, const std::string& extra) {
    // A per-instance pid file under dir_, recorded only if dnsmasq started, so the destructor can
    // kill it.
    std::string pid = dir_ + "/" + UniqueName("dnsm") + ".pid";
    std::string command = "dnsmasq --no-resolv --no-hosts --bind-interfaces --listen-address=" + listen +
                          " --pid-file=" + pid + " --user=root --log-facility=/dev/null";
    for (const std::string& name : names) command += " --address=/" + name + "/" + answer;
    command += extra;
    if (sh(ns, command)) pidFiles_.push_back(pid);
  };
  std::string extra;
  // These answers go to both instances.
  for (const auto& [name, address] : options_.dnsAnswers) extra += " --address=/" + name + "/" + address;
  if (options_.service) extra += " --address=/" + std::string(build::kServiceHost) + "/" + kServiceAddress;
  // With a second uplink the ISP's dnsmasq also listens on that link's gateway.
  std::string physical = std::string(kPhysicalDNS) + (options_.secondUplink ? std::string(",") + kSecondGateway : "");
  start(isp_, physical, options_.ispNames, "10.200.1.10", extra);
  start(internet_, kTunnelDNS, options_.internetNames, "203.0.113.80", extra);
}

void Lab::startWeb(platform::awg::testing::Netns& ns, const std::string& address, bool hold) {
  auto colon = address.rfind(':');
  int fd = -1;
  // The listener is made inside the namespace; the server thread then only uses the descriptor.
  ns.Run([&] { fd = listenOn(address.substr(0, colon), std::stoi(address.substr(colon + 1))); });
  if (!step(fd >= 0, "listen " + address)) return;
  // Kept so the destructor can shut the listener down and close it.
  listeners_.push_back(fd);
  servers_.emplace_back([fd, hold] { hold ? serveHold(fd) : serveCallerAddress(fd); });
}

Lab::~Lab() {
  // Signals all children first, then waits for each.
  for (pid_t child : children_) ::kill(child, SIGTERM);
  for (pid_t child : children_) ::waitpid(child, nullptr, 0);
  // Shutting a listener makes its accept fail, which ends the serve loop for that thread.
  for (int fd : listeners_) ::shutdown(fd, SHUT_RDWR);
  servers_.clear();  // joins
  // Closed only after the join so no thread accepts on a closed or reused descriptor.
  for (int fd : listeners_) ::close(fd);
  for (const std::string& pid : pidFiles_) Sh("kill $(cat " + pid + ") 2>/dev/null; rm -f " + pid);
  if (peer_) peer_->Close();
  // The directory goes only if one was made.
  if (!dir_.empty()) Sh("rm -rf " + dir_);
}

}  // namespace ostrevane::testing
