#pragma once

// Test support: a small internet in throwaway network namespaces, for the engine's, the
// manager's and the end-to-end tests, and behind scripts/lab (tests/lab/README.md). Root only.
// Every name carries the prefix, the pid and a counter; everything is removed by the destructor.
//
//   client ── c0 10.200.0.2 ═══ i0 10.200.0.1 ── isp ── i1 10.201.0.1 ═══ n0 10.201.0.2 ── internet
//                                  dnsmasq :53                            lo: 1.1.1.1, 9.9.9.9,
//                                  web 10.200.1.10:80                     203.0.113.53 (dnsmasq),
//                                  tunnel peer :51820 (10.77.0.1)         203.0.113.80 (web)
//
// The ISP namespace runs our own tunnel device as the peer (no AmneziaWG keys: plain WireGuard)
// and masquerades what comes out of it towards the internet namespace. Web hosts answer every
// connection with the caller's address as they see it and close, so a test can tell which path
// a flow took: 10.200.0.2 came directly from the client, 10.201.0.1 through the tunnel.
//
// LabOptions::Full() adds what the end-to-end lab needs (the figures are the same every time):
//
//   client ── c1 10.210.0.2 ═══ i2 10.210.0.1 ── isp   (a second uplink; the default stays on c0)
//   internet ── n1 10.202.0.1 ═══ s0 10.202.0.2 ── server: the tunnel server on :51820 with
//       AmneziaWG 2.0 settings (or Debian's wireguard-go, plain WireGuard), masquerading towards
//       the internet, so a web host sees 10.202.0.2 for tunnelled flows and 10.201.0.1 for direct ones
//   internet lo: 192.0.2.80:443 the service fixture (a CA of the run), 203.0.113.81:80 a second web host
//   both DNS servers answer the service host and the lab's names (kWebName, kDirectName)

#include <sys/types.h>

#include <expected>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/awg/device.h"
#include "platform/awg/netns_util.h"
#include "platform/process/testing/spawn_program.h"

namespace ostrevane::testing {

struct LabOptions {
  // Names the ISP's DNS answers with 10.200.1.10, and the internet's DNS with 203.0.113.80.
  std::vector<std::string> ispNames = {"excluded.example"};
  std::vector<std::string> internetNames = {"tunnel.example", "excluded.example"};
  // Listeners of the internet namespace besides the web host on port 80.
  std::vector<std::string> internetListeners = {"9.9.9.9:443"};
  // Listeners of the internet namespace that accept and hold each connection, sending nothing,
  // until the caller closes it.
  std::vector<std::string> holdListeners = {"203.0.113.80:7"};
  // What the client's settings route into the tunnel.
  std::string clientAllowedIP = "0.0.0.0/0";

  // Namespace names: prefix, pid, counter (scripts/lab finds its namespaces by it after a crash).
  std::string prefix = "awgns";
  // The tunnel server in a namespace of its own behind the internet instead of in the ISP.
  bool serverNamespace = false;
  // AmneziaWG device lines ("jc=3\n...") the server and the client share; empty: plain WireGuard.
  std::string awgSettings;
  // The server is Debian's wireguard-go (plain WireGuard; needs serverNamespace, no awgSettings).
  bool wireguardGo = false;
  // A second client link to the ISP the default route can move to.
  bool secondUplink = false;
  // The service fixture at 192.0.2.80:443; its profiles point at this lab's server.
  bool service = false;
  // Names both DNS servers answer, with their addresses.
  std::vector<std::pair<std::string, std::string>> dnsAnswers;

  // Everything above turned on, with AmneziaWG 2.0 settings: the lab of scripts/lab.
  static LabOptions Full(bool wireguardGo = false);
};

// The AmneziaWG 2.0 settings of the full lab: junk, padding, header ranges and an I-packet.
inline constexpr const char* kLabAwgSettings =
    "jc=3\njmin=10\njmax=50\ns1=15\ns2=20\ns3=10\ns4=8\nh1=100000-100100\nh2=200000-200100\n"
    "h3=300000-300100\nh4=400000-400100\ni1=<b 0xdeadbeef><r 8><t><rc 4><rd 3>\n";

class Lab {
 public:
  explicit Lab(LabOptions options = {});
  // The same as a value that says why it failed.
  static std::expected<std::unique_ptr<Lab>, std::string> Up(LabOptions options);
  ~Lab();
  Lab(const Lab&) = delete;
  Lab& operator=(const Lab&) = delete;

  // False when a step of the set-up failed (the test should fail, not skip).
  bool ok() const { return ok_; }
  const std::string& error() const { return error_; }

  platform::awg::testing::Netns& client() { return client_; }
  platform::awg::testing::Netns& isp() { return isp_; }
  platform::awg::testing::Netns& internet() { return internet_; }

  platform::awg::testing::Netns& server() { return server_; }

  // The client's tunnel device keys (hex) and the settings text that reaches the peer.
  std::string clientSettings() const;
  // The server's address and port as the client's settings name it.
  std::string endpoint() const;
  static constexpr const char* kClientTunnelAddress = "10.77.0.2/32";
  static constexpr const char* kPhysicalDNS = "10.200.0.1";
  static constexpr const char* kTunnelDNS = "203.0.113.53";
  static constexpr const char* kPhysicalInterface = "c0";
  // The full lab's figures.
  static constexpr const char* kSecondInterface = "c1";
  static constexpr const char* kSecondGateway = "10.210.0.1";
  static constexpr const char* kServerAddress = "10.202.0.2";
  static constexpr const char* kServiceAddress = "192.0.2.80";
  static constexpr const char* kWebName = "web.lab.example";        // 203.0.113.80
  static constexpr const char* kDirectName = "direct.lab.example";  // 203.0.113.81, for site routing
  static constexpr const char* kDirectAddress = "203.0.113.81";
  // Whom a web host sees of a request that left by the ISP (the ISP's NAT).
  static constexpr const char* kIspAddress = "10.201.0.1";
  // The ISP-side ends of the client's links (c0, c1), where a capture sees what the client sent.
  static constexpr const char* kIspInterfaces[] = {"i0", "i2"};

  // The service: its URL, a code it activates, and the folder of its files (ca.pem,
  // certs/, control.json, presence.jsonl, update.json, downloads/). Empty without the service.
  std::string serviceUrl() const;
  const std::string& activationCode() const { return activationCode_; }
  const std::string& serviceDir() const { return serviceDir_; }
  // The lab's own folder (resolv.conf of the client world, the service's files under service/).
  const std::string& dir() const { return dir_; }

  // A command line that runs argv in the client's world: its network namespace and a private
  // mount namespace with tmpfs over /run and /var/lib (the tunnel's lock, socket and state stay
  // there), the lab's resolv.conf (the ISP's DNS) over /etc/resolv.conf, and with the service
  // only the run's CA in /etc/ssl/certs. The environment passes through.
  std::vector<std::string> ClientCommand(const std::vector<std::string>& argv) const;
  // Moves the client's default route to uplink 0 (c0) or 1 (c1).
  bool UseUplink(int index);
  // What the lab made, as JSON text (namespaces, addresses, names, the service's URL and code).
  std::string Describe() const;

 private:
  bool step(bool done, const std::string& what);
  bool sh(const platform::awg::testing::Netns& ns, const std::string& command);
  void startPeer();
  void startDNS();
  void startWeb(platform::awg::testing::Netns& ns, const std::string& address, bool hold = false);
  void addServerNamespace();
  void addSecondUplink();
  void startWireguardGo(const std::string& peerKeyB64, const std::string& clientPublicB64);
  void startService();
  void makeDir();

  LabOptions options_;
  platform::awg::testing::Netns client_;
  platform::awg::testing::Netns isp_;
  platform::awg::testing::Netns internet_;
  platform::awg::testing::Netns server_;
  bool ok_ = true;
  std::string error_;
  std::string peerPublic_;  // hex
  std::string clientKey_;   // hex
  std::string allowedIPs_;
  std::string peerTun_;
  std::string clientPublicB64_, peerPublicB64_, clientKeyB64_;
  std::unique_ptr<platform::awg::Device> peer_;
  std::vector<std::string> pidFiles_;
  std::vector<pid_t> children_;
  std::string dir_, serviceDir_;
  std::string activationCode_;
  std::vector<int> listeners_;
  std::vector<std::jthread> servers_;
};

// What Lab::ClientCommand returns, for a lab another process made (scripts/lab exec);
// `serviceDir` empty: no service CA.
std::vector<std::string> ClientWorldCommand(const std::string& clientNamespace, const std::string& labDir,
                                            const std::string& serviceDir, const std::vector<std::string>& argv);

// Inside a namespace thread: a TCP connection to address:port, all the peer sends until it
// closes (empty on failure); `error` (optional) gets errno of a failed connect.
std::string FetchFrom(const std::string& address, int port, int* error = nullptr);

// An argv that asks the web host `name` on port 80 and prints all it answers (at most 10 s), the
// name resolved as the programs of the world it runs in resolve it (put ClientCommand or another
// world's entry before it).
std::vector<std::string> FetchByNameCommand(const std::string& name);

// What a shell command line printed on its standard output (empty when it could not run).
using platform::process::testing::CommandOutput;

}  // namespace ostrevane::testing
