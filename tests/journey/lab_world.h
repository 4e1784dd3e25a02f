#pragma once

// The journey's world on the full namespace lab (tests/lab/README.md): the user's machine is the
// lab's client namespace, the service activates the lab's code, the locations lead to the lab's
// tunnel server, and a web host on the internet says whom it saw.

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/journey/journey.h"
#include "tests/netlab/netlab.h"

namespace ostrevane::testing {

class LabWorld : public JourneyWorld {
 public:
  explicit LabWorld(Lab& lab) : lab_(lab) {}

  std::string ActivationCode() override { return lab_.activationCode(); }
  std::vector<std::string> NetworkEntry() override { return {"nsenter", "--net=/run/netns/" + lab_.client().name()}; }
  std::string ResolvConf() override {
    std::ifstream in(lab_.dir() + "/resolv.conf");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  std::string Certificates() override { return lab_.serviceDir() + "/certs"; }
  bool HasTunnel() override { return true; }
  std::string Fetch() override {
    std::string seen;
    lab_.client().Run([&] { seen = FetchFrom(kWebAddress, 80); });
    return seen;
  }
  std::string TunnelAddress() override { return Lab::kServerAddress; }
  bool MoveUplink() override { return lab_.UseUplink(1); }
  std::string SiteRoutedName() override { return Lab::kDirectName; }
  std::string DirectAddress() override { return Lab::kIspAddress; }

  static constexpr const char* kWebAddress = "203.0.113.80";

 private:
  Lab& lab_;
};

}  // namespace ostrevane::testing
