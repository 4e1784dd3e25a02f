#pragma once

// What the tunnel manager needs of the site-routing engine: one engine per connection, started on
// the adapter's packet session with the prepared settings, asked for the tunnel device's
// configuration text (counters and handshake), probed through the tunnel, and closed. The
// manager sees the engine only through this seam, so the engine itself plugs in as an
// EngineFactory and tests drive the manager with a fake.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/awg/udp_bind.h"
#include "platform/base/context.h"
#include "platform/base/error.h"
#include "platform/base/wipe.h"
#include "site-routing/internal/tunnel/packet_session.h"

namespace ostrevane::tunnel {

// The engine's start options, filled by the manager from the connection's payload, its
// site-routing settings and the physical network.
struct EngineOptions {
  int mode = 1;
  int mtu = 0;
  std::vector<std::string> tunnelAddresses;  // the payload's addresses, unchanged
  std::vector<std::string> tunnelDns;
  std::vector<std::string> physicalDns;
  bool bypassRussianDomains = false;
  std::vector<std::string> excludedDomains;
  std::string journalPath;
  bool mappingExpected = false;  // the marker file existed before this start
};

// Threads: GetConfig and ReadError from any thread (the manager reads them under its state
// lock); ProbeTunnel and Close under the manager's operation lock, Close after every probe.
class Engine {
 public:
  virtual ~Engine() = default;
  // The tunnel device's "get" text, without its keys.
  [[nodiscard]] virtual Result<std::string> GetConfig() = 0;
  // Ends early with the context's error when it is done.
  [[nodiscard]] virtual Status ProbeTunnel(const ContextPtr& ctx) = 0;
  // Stops everything the engine runs and closes its packet session; acts once.
  virtual void Close() = 0;
  // The adapter could no longer be read or written while the engine was not closing.
  virtual bool ReadError() const = 0;
};

struct EngineStart {
  WipedString settings;  // prepared by resolveSettings: literal endpoints only
  std::unique_ptr<PacketSession> session;
  std::function<bool(int fd)> protector;  // pins a new socket to the physical network
  std::unique_ptr<platform::awg::UdpBind> bind;
  EngineOptions options;
};

// Starts an engine; on failure everything handed over (the session included) is closed.
using EngineFactory = std::function<Result<std::unique_ptr<Engine>>(EngineStart start)>;

}  // namespace ostrevane::tunnel
