#pragma once

// Test support: a small internet in throwaway network namespaces, for the engine's and the
// manager's tests. Root only. Every name carries the pid and a counter; everything is removed by
// the destructor.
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

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/awg/device.h"
#include "platform/awg/netns_util.h"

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
};

class Lab {
 public:
  explicit Lab(LabOptions options = {});
  ~Lab();
  Lab(const Lab&) = delete;
  Lab& operator=(const Lab&) = delete;

  // False when a step of the set-up failed (the test should fail, not skip).
  bool ok() const { return ok_; }
  const std::string& error() const { return error_; }

  platform::awg::testing::Netns& client() { return client_; }
  platform::awg::testing::Netns& isp() { return isp_; }
  platform::awg::testing::Netns& internet() { return internet_; }

  // The client's tunnel device keys (hex) and the settings text that reaches the peer.
  std::string clientSettings() const;
  static constexpr const char* kClientTunnelAddress = "10.77.0.2/32";
  static constexpr const char* kPhysicalDNS = "10.200.0.1";
  static constexpr const char* kTunnelDNS = "203.0.113.53";
  static constexpr const char* kPhysicalInterface = "c0";

 private:
  bool step(bool done, const std::string& what);
  bool sh(const platform::awg::testing::Netns& ns, const std::string& command);
  void startPeer();
  void startDNS();
  void startWeb(platform::awg::testing::Netns& ns, const std::string& address, bool hold = false);

  platform::awg::testing::Netns client_;
  platform::awg::testing::Netns isp_;
  platform::awg::testing::Netns internet_;
  LabOptions options_;
  bool ok_ = true;
  std::string error_;
  std::string peerPublic_;  // hex
  std::string clientKey_;   // hex
  std::string allowedIPs_;
  std::string peerTun_;
  std::unique_ptr<platform::awg::Device> peer_;
  std::vector<std::string> pidFiles_;
  std::vector<int> listeners_;
  std::vector<std::jthread> servers_;
};

// Inside a namespace thread: a TCP connection to address:port, all the peer sends until it
// closes (empty on failure); `error` (optional) gets errno of a failed connect.
std::string FetchFrom(const std::string& address, int port, int* error = nullptr);

}  // namespace ostrevane::testing
