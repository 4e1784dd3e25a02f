// Lookups a second through the engine's DNS proxy on the lab internet, each from a new socket
// (a new source port, as the system's resolvers do), for a few rounds; the median is printed
// with the machine's load. Needs root: build/<preset>/bench/engine/engine_bench.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <vector>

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

std::string load() {
  std::ifstream in("/proc/loadavg");
  std::string text;
  std::getline(in, text);
  return text;
}

}  // namespace

int main() {
  if (::geteuid() != 0) {
    std::fprintf(stderr, "needs root\n");
    return 1;
  }
  siterouting::testing::EngineLab rig;
  if (!rig.engine) {
    std::fprintf(stderr, "engine: %s\n", rig.error.c_str());
    return 1;
  }
  std::vector<double> direct, tunnelled;
  for (int round = 0; round < 3; ++round) {
    // Rotate the order so neither kind always runs on a warmer machine.
    bool directFirst = round % 2 == 0;
    for (int k = 0; k < 2; ++k) {
      bool isDirect = (k == 0) == directFirst;
      double rate = lookupsPerSecond(rig, isDirect ? "excluded.example" : "tunnel.example", std::chrono::seconds(10));
      (isDirect ? direct : tunnelled).push_back(rate);
      // Let the flows of this run end before the next one starts.
      std::this_thread::sleep_for(std::chrono::seconds(16));
    }
  }
  std::sort(direct.begin(), direct.end());
  std::sort(tunnelled.begin(), tunnelled.end());
  std::printf("lookups/s through the proxy, new source port each, 10 s windows, median of 3:\n");
  std::printf("  direct name (synthetic answer): %.1f\n", direct[1]);
  std::printf("  tunnelled name (forwarded):     %.1f\n", tunnelled[1]);
  std::printf("load: %s\n", load().c_str());
  return 0;
}
