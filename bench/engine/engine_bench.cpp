// The engine's cost on the lab internet, in rounds whose order rotates; medians are printed with
// the machine's load. Needs root: build/<preset>/bench/engine/engine_bench.
//   throughput  iperf3 TCP from the client namespace to the internet through (a) a bare pair of
//               our tunnel devices and (b) the same pair with the engine in front (termination
//               in the inbound stack, re-dial through the outbound stack);
//   lookups     answered lookups a second through the DNS proxy, each from a new socket (a new
//               source port, as the system's resolvers do).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/awg/linux/std_bind.h"
#include "platform/awg/linux/tun_device.h"
#include "platform/dns/message.h"
#include "site-routing/engine/engine_lab.h"

namespace {

using namespace ostrevane;

bool lookup(const char* name, std::uint16_t id) {
  auto query = platform::dns::BuildQuery(id, name, 1);
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  timeval limit{2, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(53);
  ::inet_pton(AF_INET, "198.18.0.1", &to.sin_addr);
  std::uint8_t buf[4096];
  bool ok = ::sendto(fd, query->data(), query->size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) > 0 &&
            ::recv(fd, buf, sizeof buf, 0) > 0;
  ::close(fd);
  return ok;
}

// Answered lookups a second over `window`, one after the other.
double lookupsPerSecond(siterouting::testing::EngineLab& rig, const char* name, std::chrono::seconds window) {
  return rig.InClient([&] {
    auto end = std::chrono::steady_clock::now() + window;
    int answered = 0;
    std::uint16_t id = 1;
    while (std::chrono::steady_clock::now() < end) answered += lookup(name, id++) ? 1 : 0;
    return answered / static_cast<double>(window.count());
  });
}

std::string output(const std::string& command) { return ostrevane::testing::CommandOutput(command); }

// Gbit/s of one 5 s iperf3 TCP run from the client to 203.0.113.80; 0 on failure.
double iperf(ostrevane::testing::Lab& lab) {
  using platform::awg::testing::Sh;
  std::string pid = "/tmp/" + platform::awg::testing::UniqueName("iperf") + ".pid";
  if (!Sh(lab.internet().Exec() + "iperf3 -s -1 -D -B 203.0.113.80 -I " + pid)) return 0;
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::string json = output(lab.client().Exec() + "iperf3 -c 203.0.113.80 -t 5 -J 2>/dev/null");
  Sh("test -f " + pid + " && kill $(cat " + pid + "); rm -f " + pid);
  auto doc = nlohmann::json::parse(json, nullptr, false);
  if (doc.is_discarded()) return 0;
  auto bits = doc["end"]["sum_received"]["bits_per_second"];
  return bits.is_number() ? bits.get<double>() / 1e9 : 0;
}

// (a): the client's own tunnel device on a TUN, no engine.
double bareRun() {
  ostrevane::testing::Lab lab;
  if (!lab.ok()) {
    std::fprintf(stderr, "lab: %s\n", lab.error().c_str());
    return 0;
  }
  std::string name = platform::awg::testing::UniqueName("bare");
  std::unique_ptr<platform::awg::Device> device;
  lab.client().Run([&] {
    auto tun = platform::awg::TunDevice::Create(name, 1420);
    if (!tun) return void(std::fprintf(stderr, "tun: %s\n", tun.error().Message().c_str()));
    device = platform::awg::Device::Create(*tun, std::make_shared<platform::awg::StdUdpBind>());
    auto set = device->IpcSet(lab.clientSettings());
    auto up = set ? device->Up() : set;
    if (!up) {
      std::fprintf(stderr, "device: %s\n", up.error().Message().c_str());
      device.reset();
    }
  });
  if (!device) return 0;
  for (std::string cmd : {"ip addr add 10.77.0.2/32 dev ", "ip link set mtu 1420 up dev ",
                          "ip route add 203.0.113.0/24 dev "}) {
    platform::awg::testing::Sh(lab.client().Exec() + cmd + name);
  }
  double rate = iperf(lab);
  device->Close();
  return rate;
}

// (b): the engine in front of the same pair.
double engineRun() {
  siterouting::testing::EngineLab rig;
  if (!rig.engine) return 0;
  return iperf(*rig.lab);
}

std::string load() {
  std::ifstream in("/proc/loadavg");
  std::string text;
  std::getline(in, text);
  return text;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void throughput() {
  std::vector<double> bare, engine;
  for (int round = 0; round < 5; ++round) {
    // Rotate the order so neither kind always runs on a warmer machine.
    if (round % 2 == 0) {
      bare.push_back(bareRun());
      engine.push_back(engineRun());
    } else {
      engine.push_back(engineRun());
      bare.push_back(bareRun());
    }
  }
  double a = median(bare), b = median(engine);
  std::printf("iperf3 TCP, 5 s runs, median of 5: bare pair %.2f Gbit/s, with the engine %.2f Gbit/s, (b)/(a) %.2f\n",
              a, b, a > 0 ? b / a : 0.0);
}

void lookups() {
  siterouting::testing::EngineLab rig;
  if (!rig.engine) {
    std::fprintf(stderr, "engine: %s\n", rig.error.c_str());
    return;
  }
  std::vector<double> direct, tunnelled;
  for (int round = 0; round < 3; ++round) {
    bool directFirst = round % 2 == 0;
    for (int k = 0; k < 2; ++k) {
      bool isDirect = (k == 0) == directFirst;
      double rate = lookupsPerSecond(rig, isDirect ? "excluded.example" : "tunnel.example", std::chrono::seconds(30));
      (isDirect ? direct : tunnelled).push_back(rate);
      // Let the flows of this run end before the next one starts.
      std::this_thread::sleep_for(std::chrono::seconds(16));
    }
  }
  std::printf("lookups/s through the proxy, new source port each, 30 s windows, median of 3:\n");
  std::printf("  direct name (synthetic answer): %.1f\n", median(direct));
  std::printf("  tunnelled name (forwarded):     %.1f\n", median(tunnelled));
}

}  // namespace

// Both parts, or only "throughput" or "lookups" when named.
int main(int argc, char** argv) {
  if (::geteuid() != 0) {
    std::fprintf(stderr, "needs root\n");
    return 1;
  }
  std::string only = argc > 1 ? argv[1] : "";
  std::string before = load();
  if (only != "lookups") throughput();
  if (only != "throughput") lookups();
  std::printf("load before: %s\nload after:  %s\n", before.c_str(), load().c_str());
  std::fflush(stdout);
  return 0;
}
