#pragma once

// The journey's world inside tests/service/with_service.sh: this process already runs on the
// user's machine (the client namespace, with the service's CA and resolv.conf mounted), and the
// service activates any well-formed code. It has no tunnel server, so the journey ends once the
// locations are listed with their latency (the profiles point at the service's own address).

#include <random>
#include <string>
#include <vector>

#include "tests/journey/journey.h"

namespace ostrevane::testing {

class ServiceWorld : public JourneyWorld {
 public:
  std::string ActivationCode() override {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-";
    std::random_device random;
    std::string code = "OSTRA_";
    for (int i = 0; i < 43; ++i) code += kAlphabet[random() % (sizeof kAlphabet - 1)];
    return code;
  }
  std::vector<std::string> NetworkEntry() override { return {}; }
  bool HasTunnel() override { return false; }
  std::string Fetch() override { return {}; }
  std::string TunnelAddress() override { return {}; }
  bool MoveUplink() override { return false; }
};

}  // namespace ostrevane::testing
