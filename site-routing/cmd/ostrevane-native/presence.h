#pragma once

// Presence reports: the service is told whether this device is connected and to which of the
// subscription's servers, through the broker's own relay. Reports go out every 30 s, after every
// connect, disconnect and site-routing reconnect, after new presence data, and once with
// `connected` false when the broker ends. Each attempt takes the next sequence number from the
// state store; a report makes at most two attempts.
//
// Threads: reports run on background tasks and request tasks; the broker's presenceMu keeps them
// from overlapping, and sequence numbers are taken under the store's lock.

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "site-routing/cmd/ostrevane-native/broker.h"
#include "site-routing/cmd/ostrevane-native/services.h"

namespace ostrevane::native {

inline constexpr auto kPresenceInterval = std::chrono::seconds(30);

class PresenceReporter : public std::enable_shared_from_this<PresenceReporter> {
 public:
  PresenceReporter(Broker& broker, ServiceDependencies deps);

  // configureAwg2Presence on ostrevane/vpn.
  [[nodiscard]] Result<nlohmann::json> Configure(const nlohmann::json& raw);
  // presenceLoop: a report every 30 s of the broker context's clock until that context ends.
  void StartLoop();
  // refreshPresence on a background task.
  void RefreshInBackground();
  // refreshPresence: reads the status (6 s) and reports it.
  void Refresh();
  // sendPresence: one report of at most two attempts under `ctx`.
  void Send(const ContextPtr& ctx, bool connected, const std::string& profile_id);
  // The shut-down report: not connected, under 3 s of its own (the broker context has ended).
  void SendFinal();

 private:
  struct Attempt;
  std::optional<Attempt> Begin(std::optional<std::uint64_t> at_least);
  void Forget(const std::string& token);

  Broker& broker_;
  ServiceDependencies deps_;
};

// Registers configureAwg2Presence and returns the reporter (not yet looping).
std::shared_ptr<PresenceReporter> RegisterPresence(Broker& broker, const ServiceDependencies& deps);

}  // namespace ostrevane::native
