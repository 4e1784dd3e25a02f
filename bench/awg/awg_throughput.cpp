// TCP throughput through a pair of our tunnel devices and, in the same run and on the same veth
// topology, through a pair of wireguard-go devices; prints both and their ratio.
//
// Topology: namespaces L and R joined by one veth pair (192.168.90.1/.2). Our devices run in this
// process on TUNs (10.91.0.1/.2, UDP 51900/51901); wireguard-go runs on its own interfaces
// (10.92.0.1/.2, UDP 51910/51911). iperf3 measures each tunnel for the same time.
//
// Usage (root): awg_throughput [seconds]

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "platform/awg/device.h"
#include "platform/awg/linux/std_bind.h"
#include "platform/awg/linux/tun_device.h"
#include "platform/base/hex.h"

extern char** environ;

namespace awg = ostrevane::platform::awg;

namespace {

std::string tag = std::to_string(getpid() % 100000);

bool sh(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; }

std::string capture(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof(buf), p)) > 0;) out.append(buf, n);
  pclose(p);
  return out;
}

void inNetns(const std::string& ns, const std::function<void()>& fn) {
  std::thread([&] {
    int fd = open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0 && setns(fd, CLONE_NEWNET) == 0) fn();
    if (fd >= 0) close(fd);
  }).join();
}

pid_t spawn(const std::string& cmd) {
  std::string full = "exec " + cmd + " >/dev/null 2>&1";
  const char* argv[] = {"sh", "-c", full.c_str(), nullptr};
  pid_t pid = 0;
  posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ);
  return pid;
}

void stop(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  int status;
  waitpid(pid, &status, 0);
}

std::string hex(const awg::Key& k) { return ostrevane::HexLower(k); }

std::string b64(const awg::Key& key) {
  static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t k = 0; k < 33; k += 3) {
    uint32_t v = key[k] << 16 | (k + 1 < 32 ? key[k + 1] << 8 : 0) | (k + 2 < 32 ? key[k + 2] : 0);
    out += {a[(v >> 18) & 63], a[(v >> 12) & 63], k + 1 < 32 ? a[(v >> 6) & 63] : '=', k + 2 < 32 ? a[v & 63] : '='};
  }
  return out;
}

// iperf3 from L to `addr` in R for `seconds`; bits per second received, 0 on failure.
double iperf(const std::string& l, const std::string& r, const std::string& addr, int seconds) {
  pid_t server = spawn("ip netns exec " + r + " iperf3 -s -1 -B " + addr);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  std::string json = capture("ip netns exec " + l + " iperf3 -J -c " + addr + " -t " + std::to_string(seconds) + " 2>/dev/null");
  stop(server);
  auto at = json.find("\"sum_received\"");
  if (at == std::string::npos) return 0;
  at = json.find("\"bits_per_second\"", at);
  if (at == std::string::npos) return 0;
  return std::atof(json.c_str() + json.find(':', at) + 1);
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
  if (geteuid() != 0) {
    std::fprintf(stderr, "awg_throughput needs root (namespaces, TUN)\n");
    return 2;
  }
  std::string l = "awgbl" + tag, r = "awgbr" + tag;
  std::string wl = "wgbl" + tag, wr = "wgbr" + tag, tl = "awbl" + tag, tr = "awbr" + tag;
  auto cleanup = [&] { sh("ip netns del " + l), sh("ip netns del " + r); };
  if (!sh("ip netns add " + l) || !sh("ip netns add " + r)) return cleanup(), 1;
  sh("ip -n " + l + " link set lo up"), sh("ip -n " + r + " link set lo up");
  sh("ip -n " + l + " link add v0 type veth peer name v1 netns " + r);
  sh("ip -n " + l + " addr add 192.168.90.1/24 dev v0"), sh("ip -n " + l + " link set v0 up");
  sh("ip -n " + r + " addr add 192.168.90.2/24 dev v1"), sh("ip -n " + r + " link set v1 up");

  awg::Key kl = awg::GeneratePrivateKey(), kr = awg::GeneratePrivateKey();
  std::unique_ptr<awg::Device> dl, dr;
  auto makeOurs = [&](const std::string& ns, const std::string& ifname, const awg::Key& own, const awg::Key& peer,
                      int port, int peer_port, const std::string& peer_ip, const std::string& addr,
                      const std::string& peer_addr, std::unique_ptr<awg::Device>& out) {
    inNetns(ns, [&] {
      auto tun = awg::TunDevice::Create(ifname, 1420);
      if (!tun) return;
      out = awg::Device::Create(*tun, std::make_shared<awg::StdUdpBind>());
      (void)out->IpcSet("private_key=" + hex(own) + "\nlisten_port=" + std::to_string(port) + "\npublic_key=" +
                        hex(awg::PublicKey(peer)) + "\nendpoint=" + peer_ip + ":" + std::to_string(peer_port) +
                        "\nallowed_ip=" + peer_addr + "/32\n");
      (void)out->Up();
    });
    sh("ip -n " + ns + " addr add " + addr + "/24 dev " + ifname);
    sh("ip -n " + ns + " link set " + ifname + " mtu 1420 up");
  };
  makeOurs(l, tl, kl, kr, 51900, 51901, "192.168.90.2", "10.91.0.1", "10.91.0.2", dl);
  makeOurs(r, tr, kr, kl, 51901, 51900, "192.168.90.1", "10.91.0.2", "10.91.0.1", dr);

  std::string keyfile_l = "/tmp/awgbench-" + tag + "-l", keyfile_r = "/tmp/awgbench-" + tag + "-r";
  std::ofstream(keyfile_l) << b64(kl) << "\n";
  std::ofstream(keyfile_r) << b64(kr) << "\n";
  pid_t gl = spawn("ip netns exec " + l + " wireguard-go -f " + wl);
  pid_t gr = spawn("ip netns exec " + r + " wireguard-go -f " + wr);
  for (int k = 0; k < 100 && !(sh("test -S /var/run/wireguard/" + wl + ".sock") && sh("test -S /var/run/wireguard/" + wr + ".sock")); ++k)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  sh("ip netns exec " + l + " wg set " + wl + " private-key " + keyfile_l + " listen-port 51910 peer " + b64(awg::PublicKey(kr)) +
     " allowed-ips 10.92.0.2/32 endpoint 192.168.90.2:51911");
  sh("ip netns exec " + r + " wg set " + wr + " private-key " + keyfile_r + " listen-port 51911 peer " + b64(awg::PublicKey(kl)) +
     " allowed-ips 10.92.0.1/32 endpoint 192.168.90.1:51910");
  sh("ip -n " + l + " addr add 10.92.0.1/24 dev " + wl), sh("ip -n " + l + " link set " + wl + " mtu 1420 up");
  sh("ip -n " + r + " addr add 10.92.0.2/24 dev " + wr), sh("ip -n " + r + " link set " + wr + " mtu 1420 up");
  bool ours_up = sh("ip netns exec " + l + " ping -c 2 -W 2 10.91.0.2");
  bool theirs_up = sh("ip netns exec " + l + " ping -c 2 -W 2 10.92.0.2");
  std::fprintf(stderr, "tunnels up: ours %d, wireguard-go %d\n", ours_up, theirs_up);

  double ours = iperf(l, r, "10.91.0.2", seconds);
  double theirs = iperf(l, r, "10.92.0.2", seconds);
  std::printf("ours:         %8.0f Mbit/s\nwireguard-go: %8.0f Mbit/s\nratio:        %8.2f\n", ours / 1e6, theirs / 1e6,
              theirs > 0 ? ours / theirs : 0.0);
  std::fflush(stdout);

  stop(gl), stop(gr);
  if (dl) dl->Close();
  if (dr) dr->Close();
  sh("rm -f " + keyfile_l + " " + keyfile_r);
  cleanup();
  return ours > 0 && theirs > 0 ? 0 : 1;
}
