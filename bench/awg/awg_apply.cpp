// Time to apply a configuration text with 65,536 allowed IPs for one peer (the device's limit),
// on in-memory devices: a new peer, the same text again (every prefix already present), and a
// replacement of the whole list. The cases rotate over the rounds; medians are printed with the
// machine's load. Goal: each under 100 ms.
//
// Usage: awg_apply [rounds, default 9]

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "platform/awg/device.h"
#include "platform/awg/fake_packet_device.h"
#include "platform/awg/fake_udp_bind.h"
#include "platform/base/hex.h"

namespace awg = ostrevane::platform::awg;

namespace {

using Millis = std::chrono::duration<double, std::milli>;

std::unique_ptr<awg::Device> NewDevice(const std::shared_ptr<awg::FakeUdpNetwork>& net) {
  return awg::Device::Create(std::make_shared<awg::FakePacketDevice>(),
                             std::shared_ptr<awg::FakeUdpBind>(net->NewBind(1).release()));
}

std::string Text(const awg::Key& peer, bool replace) {
  std::string text = "public_key=" + ostrevane::HexLower(peer) + "\n";
  if (replace) text += "replace_allowed_ips=true\n";
  for (int k = 0; k < 65536; ++k)
    text += "allowed_ip=10." + std::to_string(k >> 8) + "." + std::to_string(k & 255) + ".0/24\n";
  return text;
}

Millis Time(const std::function<void()>& fn) {
  auto start = std::chrono::steady_clock::now();
  fn();
  return std::chrono::steady_clock::now() - start;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
  auto net = awg::FakeUdpNetwork::Create();
  const awg::Key peer = awg::PublicKey(awg::GeneratePrivateKey());
  const std::string add = Text(peer, false), replace = Text(peer, true);
  auto fail = [](const char* what) {
    std::fprintf(stderr, "awg_apply: %s refused\n", what);
    std::exit(1);
  };
  struct Case {
    const char* name;
    std::function<Millis()> run;
    std::vector<double> ms;
  };
  std::vector<Case> cases = {
      {"new peer, 65,536 allowed IPs", [&] {
         auto device = NewDevice(net);
         return Time([&] { if (!device->IpcSet(add)) fail("new peer"); });
       }},
      {"same text again", [&] {
         auto device = NewDevice(net);
         if (!device->IpcSet(add)) fail("first text");
         return Time([&] { if (!device->IpcSet(add)) fail("same text"); });
       }},
      {"replace the whole list", [&] {
         auto device = NewDevice(net);
         if (!device->IpcSet(add)) fail("first text");
         return Time([&] { if (!device->IpcSet(replace)) fail("replacement"); });
       }},
  };
  for (int round = 0; round < rounds; ++round) {
    for (std::size_t k = 0; k < cases.size(); ++k) {
      Case& c = cases[(k + round) % cases.size()];
      c.ms.push_back(c.run().count());
    }
  }
  double load[3] = {};
  getloadavg(load, 3);
  std::printf("apply of 65,536 allowed IPs, median of %d rounds (load %.1f %.1f %.1f)\n", rounds, load[0], load[1], load[2]);
  for (auto& c : cases) {
    std::nth_element(c.ms.begin(), c.ms.begin() + c.ms.size() / 2, c.ms.end());
    std::printf("  %-30s %8.1f ms\n", c.name, c.ms[c.ms.size() / 2]);
  }
  return 0;
}
