// TCP throughput, in one run on one veth topology: bare veth, a pair of our devices with plain
// WireGuard settings, a pair with AmneziaWG 2.0 settings, and a pair of wireguard-go devices.
// The order rotates each round; the medians print with the CPU each tunnel used per Gbit/s
// (its own processes' user + system time; for bare veth only the kernel's, not counted).
//
// Topology: namespaces L and R joined by one veth pair (192.168.90.1/.2). Our devices run in this
// process on TUNs (plain 10.91.0.1/.2 on UDP 51900/51901, AmneziaWG 2.0 10.93.0.1/.2 on UDP
// 51920/51921); wireguard-go runs on its own interfaces (10.92.0.1/.2, UDP 51910/51911).
//
// Usage (root): awg_throughput [seconds per test] [rounds] [parallel TCP streams]

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>
#include <algorithm>

#include "platform/awg/device.h"
#include "platform/awg/linux/std_bind.h"
#include "platform/awg/linux/tun_device.h"
#include "platform/base/hex.h"

// The environment passed on to each child spawned by posix_spawn.
extern char** environ;

namespace awg = ostrevane::platform::awg;

namespace {

// The pid, kept to five digits, keeps this run's names apart from other runs. It also keeps
// interface names such as "awgbl" plus the tag within Linux's 15-character limit.
std::string tag = std::to_string(getpid() % 100000);

// True only when the shell exits with status 0; the command's output is discarded.
bool sh(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; }

// Returns everything the command wrote to stdout, or an empty string when popen fails.
std::string capture(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof(buf), p)) > 0;) out.append(buf, n);
  pclose(p);
  return out;
}

// setns changes the namespace of the calling thread only, so a fresh thread runs `fn` and the main
// thread stays in its own namespace. TUNs and sockets created inside `fn` belong to `ns`. If the
// namespace cannot be entered, `fn` is silently skipped.
void inNetns(const std::string& ns, const std::function<void()>& fn) {
  std::thread([&] {
    int fd = open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0 && setns(fd, CLONE_NEWNET) == 0) fn();
    if (fd >= 0) close(fd);
  }).join();
}

pid_t spawn(const std::string& cmd) {
  // exec replaces the shell, so the returned pid belongs to the command itself, and stop() signals
  // that command rather than a waiting shell.
  std::string full = "exec " + cmd + " >/dev/null 2>&1";
  const char* argv[] = {"sh", "-c", full.c_str(), nullptr};
  pid_t pid = 0;
  posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ);
  return pid;
}

// Sends SIGTERM and then reaps the child with waitpid, so no zombie is left behind.
void stop(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  int status;
  waitpid(pid, &status, 0);
}

std::string hex(const awg::Key& k) { return ostrevane::HexLower(k); }

// Standard base64 with padding, the key form the wg tool expects. The loop runs 11 times over 32
// bytes, giving 44 characters; the last group has only two bytes, so it ends in one '='.
std::string b64(const awg::Key& key) {
  static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t k = 0; k < 33; k += 3) {
    uint32_t v = key[k] << 16 | (k + 1 < 32 ? key[k + 1] << 8 : 0) | (k + 2 < 32 ? key[k + 2] : 0);
    out += {a[(v >> 18) & 63], a[(v >> 12) & 63], k + 1 < 32 ? a[(v >> 6) & 63] : '=', k + 2 < 32 ? a[v & 63] : '='};
  }
  return out;
}

struct Transfer {
  double bps = 0;          // received, 0 on failure
  double retransmits = 0;  // TCP retransmits of the sender
};

// Finds `key` after the first occurrence of `section` and parses the number after the following
// colon. It gives 0 when either the section or the key is missing.
double jsonNumber(const std::string& json, const std::string& section, const std::string& key) {
  auto at = json.find("\"" + section + "\"");
  if (at == std::string::npos) return 0;
  at = json.find("\"" + key + "\"", at);
  if (at == std::string::npos) return 0;
  return std::atof(json.c_str() + json.find(':', at) + 1);
}

// iperf3 from L to `addr` in R for `seconds`.
Transfer iperf(const std::string& l, const std::string& r, const std::string& addr, int seconds, int streams) {
  // `-1` makes the server exit after serving one client. The 500 ms pause gives it time to bind
  // before the client connects.
  pid_t server = spawn("ip netns exec " + r + " iperf3 -s -1 -B " + addr);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  std::string json = capture("ip netns exec " + l + " iperf3 -J -c " + addr + " -t " + std::to_string(seconds) + " -P " + std::to_string(streams) + " 2>/dev/null");
  stop(server);
  // Throughput is what the receiver counted, and retransmits come from the sender's summary. A
  // failed run gives 0 for both.
  return {jsonNumber(json, "sum_received", "bits_per_second"), jsonNumber(json, "sum_sent", "retransmits")};
}

// CPU seconds (user + system) of this process, or of another one by pid.
double cpuSelf() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// Fields 14 and 15 of /proc/<pid>/stat are utime and stime in clock ticks. Parsing starts after
// the last ')' because the command name may contain spaces. The first token after it is field 3,
// which is why k starts at 3.
double cpuOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(stat.substr(close + 2));
  std::string f;
  double ticks = 0;
  for (int k = 3; k <= 15 && fields >> f; ++k)
    if (k >= 14) ticks += std::atof(f.c_str());
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

std::string loadavg() {
  std::ifstream in("/proc/loadavg");
  std::string a, b, c;
  in >> a >> b >> c;
  return a + " " + b + " " + c;
}

// One tunnel under test. Its samples from every round are collected here, and medians are printed
// at the end.
struct Test {
  std::string name;
  std::string addr;
  std::function<double()> cpu;  // null: not attributable
  std::vector<double> gbps, cores_per_gbps, retransmits;
};

// Takes the vector by value so sorting leaves the caller's samples alone. For an even count it
// averages the two middle values: {1,2,3,4} gives 2.5. An empty vector gives 0.
double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  // The seconds argument is not clamped, unlike the round and stream counts, which are kept at 1
  // or more.
  int seconds = argc > 1 ? std::atoi(argv[1]) : 5;
  int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  int streams = argc > 3 ? std::max(1, std::atoi(argv[3])) : 1;
  if (geteuid() != 0) {
    std::fprintf(stderr, "awg_throughput needs root (namespaces, TUN)\n");
    return 2;
  }
  std::string l = "awgbl" + tag, r = "awgbr" + tag;
  std::string wl = "wgbl" + tag, wr = "wgbr" + tag, tl = "awbl" + tag, tr = "awbr" + tag;
  auto cleanup = [&] { sh("ip netns del " + l), sh("ip netns del " + r); };
  // The comma expression cleans up whatever namespace was created and then exits with 1.
  if (!sh("ip netns add " + l) || !sh("ip netns add " + r)) return cleanup(), 1;
  sh("ip -n " + l + " link set lo up"), sh("ip -n " + r + " link set lo up");
  // The veth is created in L and its peer end is moved straight into R.
  sh("ip -n " + l + " link add v0 type veth peer name v1 netns " + r);
  sh("ip -n " + l + " addr add 192.168.90.1/24 dev v0"), sh("ip -n " + l + " link set v0 up");
  sh("ip -n " + r + " addr add 192.168.90.2/24 dev v1"), sh("ip -n " + r + " link set v1 up");

  // The same two keys serve all three tunnels: each side uses its own private key and the other
  // side's public key.
  awg::Key kl = awg::GeneratePrivateKey(), kr = awg::GeneratePrivateKey();
  std::unique_ptr<awg::Device> dl, dr, al, ar;
  // The AmneziaWG 2.0 parameter set of the device tests: junk, prefixes, header ranges, I-packets.
  const std::string awg2 =
      "jc=3\njmin=40\njmax=70\ns1=15\ns2=20\ns3=10\ns4=8\nh1=100000-100100\nh2=200000-200100\nh3=300000-300100\n"
      "h4=400000-400100\ni1=<b 0xdeadbeef><r 8><t><rc 4><rd 3>\ni3=<b 0xcafe>\n";
  // The TUN and its UDP bind are created inside the namespace thread, so the device's socket
  // listens in `ns`. The `extra` settings are placed before public_key, because in the WireGuard
  // text protocol the lines after public_key belong to that peer.
  auto makeOurs = [&](const std::string& ns, const std::string& ifname, const awg::Key& own, const awg::Key& peer,
                      int port, int peer_port, const std::string& peer_ip, const std::string& addr,
                      const std::string& peer_addr, std::unique_ptr<awg::Device>& out, const std::string& extra) {
    inNetns(ns, [&] {
      auto tun = awg::TunDevice::Create(ifname, 1420);
      if (!tun) return;
      out = awg::Device::Create(*tun, std::make_shared<awg::StdUdpBind>());
      (void)out->IpcSet("private_key=" + hex(own) + "\nlisten_port=" + std::to_string(port) + "\n" + extra + "public_key=" +
                        hex(awg::PublicKey(peer)) + "\nendpoint=" + peer_ip + ":" + std::to_string(peer_port) +
                        "\nallowed_ip=" + peer_addr + "/32\n");
      (void)out->Up();
    });
    // Addressing and MTU are set from outside with `ip -n`, which needs no thread inside the
    // namespace.
    sh("ip -n " + ns + " addr add " + addr + "/24 dev " + ifname);
    sh("ip -n " + ns + " link set " + ifname + " mtu 1420 up");
  };
  makeOurs(l, tl, kl, kr, 51900, 51901, "192.168.90.2", "10.91.0.1", "10.91.0.2", dl, "");
  makeOurs(r, tr, kr, kl, 51901, 51900, "192.168.90.1", "10.91.0.2", "10.91.0.1", dr, "");
  std::string xl = "awxl" + tag, xr = "awxr" + tag;
  makeOurs(l, xl, kl, kr, 51920, 51921, "192.168.90.2", "10.93.0.1", "10.93.0.2", al, awg2);
  makeOurs(r, xr, kr, kl, 51921, 51920, "192.168.90.1", "10.93.0.2", "10.93.0.1", ar, awg2);

  // wg set reads the private key from a file in base64, so each key is written out and removed at
  // the end.
  std::string keyfile_l = "/tmp/awgbench-" + tag + "-l", keyfile_r = "/tmp/awgbench-" + tag + "-r";
  std::ofstream(keyfile_l) << b64(kl) << "\n";
  std::ofstream(keyfile_r) << b64(kr) << "\n";
  // `-f` keeps wireguard-go in the foreground, so its pid stays valid for CPU accounting and
  // stopping.
  pid_t gl = spawn("ip netns exec " + l + " wireguard-go -f " + wl);
  pid_t gr = spawn("ip netns exec " + r + " wireguard-go -f " + wr);
  // Polls every 50 ms, for up to 5 s in total, until both control sockets exist; the wg commands
  // below need them.
  for (int k = 0; k < 100 && !(sh("test -S /var/run/wireguard/" + wl + ".sock") && sh("test -S /var/run/wireguard/" + wr + ".sock")); ++k)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  sh("ip netns exec " + l + " wg set " + wl + " private-key " + keyfile_l + " listen-port 51910 peer " + b64(awg::PublicKey(kr)) +
     " allowed-ips 10.92.0.2/32 endpoint 192.168.90.2:51911");
  sh("ip netns exec " + r + " wg set " + wr + " private-key " + keyfile_r + " listen-port 51911 peer " + b64(awg::PublicKey(kl)) +
     " allowed-ips 10.92.0.1/32 endpoint 192.168.90.1:51910");
  sh("ip -n " + l + " addr add 10.92.0.1/24 dev " + wl), sh("ip -n " + l + " link set " + wl + " mtu 1420 up");
  sh("ip -n " + r + " addr add 10.92.0.2/24 dev " + wr), sh("ip -n " + r + " link set " + wr + " mtu 1420 up");
  // The pings only report whether each tunnel is up; every test runs either way.
  bool ours_up = sh("ip netns exec " + l + " ping -c 2 -W 2 10.91.0.2");
  bool awg2_up = sh("ip netns exec " + l + " ping -c 2 -W 2 10.93.0.2");
  bool theirs_up = sh("ip netns exec " + l + " ping -c 2 -W 2 10.92.0.2");
  std::fprintf(stderr, "tunnels up: ours %d, ours AmneziaWG 2.0 %d, wireguard-go %d\n", ours_up, awg2_up, theirs_up);

  // Our devices run in this process, so their CPU is this process's own time, both sides included.
  // wireguard-go's CPU is the sum of its two processes. Bare veth has no CPU function, so it is
  // not attributed.
  std::vector<Test> tests = {
      {"bare veth", "192.168.90.2", nullptr, {}, {}},
      {"ours", "10.91.0.2", cpuSelf, {}, {}},
      {"ours AmneziaWG 2.0", "10.93.0.2", cpuSelf, {}, {}},
      {"wireguard-go", "10.92.0.2", [&] { return cpuOf(gl) + cpuOf(gr); }, {}, {}},
  };
  std::string load_before = loadavg();
  for (int round = 0; round < rounds; ++round) {
    for (std::size_t k = 0; k < tests.size(); ++k) {
      // Each round starts one test later: round 1 runs ours, AmneziaWG 2.0, wireguard-go and then
      // bare veth.
      Test& t = tests[(k + static_cast<std::size_t>(round)) % tests.size()];
      double cpu0 = t.cpu ? t.cpu() : 0;
      auto t0 = std::chrono::steady_clock::now();
      Transfer got = iperf(l, r, t.addr, seconds, streams);
      double gbps = got.bps / 1e9;
      t.retransmits.push_back(got.retransmits);
      double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      t.gbps.push_back(gbps);
      // CPU seconds spent divided by wall seconds gives the cores used, and dividing again by
      // Gbit/s normalises it. For example, 4 s of CPU over 5 s at 2 Gbit/s gives 0.4. Failed
      // transfers are skipped so the division never uses zero.
      if (t.cpu && gbps > 0) t.cores_per_gbps.push_back((t.cpu() - cpu0) / wall / gbps);
      std::fprintf(stderr, "round %d %-20s %6.2f Gbit/s\n", round + 1, t.name.c_str(), gbps);
    }
  }
  std::printf("load average before: %s, after: %s (%ld CPUs)\n", load_before.c_str(), loadavg().c_str(),
              sysconf(_SC_NPROCESSORS_ONLN));
  std::printf("%-20s %8s %14s %16s %10s %12s\n", "medians of", "Gbit/s", "min-max", "CPU cores/Gbit/s", "vs veth",
              "retransmits");
  // tests[0] is bare veth, which serves as the baseline for the "vs veth" column.
  double veth = median(tests[0].gbps);
  bool ok = true;
  for (auto& t : tests) {
    double m = median(t.gbps);
    // Any test whose median is zero makes the program exit with 1.
    ok = ok && m > 0;
    auto [lo, hi] = std::minmax_element(t.gbps.begin(), t.gbps.end());
    // Tests with no CPU samples print "-".
    char cpu[32] = "-";
    if (!t.cores_per_gbps.empty()) std::snprintf(cpu, sizeof(cpu), "%.2f", median(t.cores_per_gbps));
    std::printf("%-20s %8.2f %6.2f-%-7.2f %16s %10.3f %12.0f\n", t.name.c_str(), m, *lo, *hi, cpu, veth > 0 ? m / veth : 0.0,
                median(t.retransmits));
  }
  std::fflush(stdout);

  // The wireguard-go processes are stopped and our devices closed before the key files are removed
  // and the namespaces deleted.
  stop(gl), stop(gr);
  for (auto* d : {&dl, &dr, &al, &ar})
    if (*d) (*d)->Close();
  sh("rm -f " + keyfile_l + " " + keyfile_r);
  cleanup();
  return ok ? 0 : 1;
}
