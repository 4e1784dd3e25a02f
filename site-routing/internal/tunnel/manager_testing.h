#pragma once

// Test support: a machine made of fakes for the tunnel manager. FakeWorld records every
// operation in order ("adapter.create", "firewall.close", ...), can make any step fail, tracks
// what is still held, and controls the engines: their probe can block until released, their
// handshake can be stale and their adapter reads can fail.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "site-routing/internal/tunnel/system.h"

namespace ostrevane::tunnel::testing {

struct FakeWorld {
  mutable std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> events;
  // Steps that fail: "discover", "lock", "adapter", "configure", "firewall", "routes",
  // "resolve", "session", "engine", "probe".
  std::set<std::string> failing;
  std::string identity = "windows-000000000000000000000001";
  // Holdings.
  int adapters = 0;
  bool locked = false;
  bool firewall = false;
  int routes = 0;
  int engines = 0;
  // Engines.
  int enginesStarted = 0;
  int probing = 0;          // probes in progress
  bool blockProbe = false;  // probes wait for ReleaseProbes (or their context)
  bool ignoreCancel = false;  // a blocked probe waits for ReleaseProbes even when cancelled
  int probeReleases = 0;
  std::int64_t handshakeAgeMillis = 0;  // how long before now the last handshake was
  bool readError = false;

  void Record(std::string event);
  std::vector<std::string> Events() const;
  bool Fails(const std::string& step) const;
  // Lets every probe waiting now (and later ones, until blockProbe is set again) pass.
  void ReleaseProbes();
  // Waits up to 5 s until `probing` reaches n.
  bool WaitProbing(int n);
  // Nothing of a connection is held any more.
  bool Clean() const;
};

std::unique_ptr<TunnelSystem> NewFakeSystem(std::shared_ptr<FakeWorld> world);

}  // namespace ostrevane::tunnel::testing
