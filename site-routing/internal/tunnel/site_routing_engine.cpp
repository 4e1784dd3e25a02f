/*
 * Adapts the site-routing engine to the manager's Engine interface. The factory maps the manager's
 * start options onto siterouting::EngineOptions, starts the engine on the session, bind and
 * protector, and wraps the result in a class that forwards each call unchanged.
 */
#include "site-routing/internal/tunnel/site_routing_engine.h"

#include "site-routing/engine/engine.h"

namespace ostrevane::tunnel {

namespace {

// Each override forwards to the owned engine; ReadError maps onto its readError.
class SiteRoutingEngine final : public Engine {
 public:
  explicit SiteRoutingEngine(std::unique_ptr<siterouting::Engine> engine) : engine_(std::move(engine)) {}
  Result<std::string> GetConfig() override { return engine_->GetConfig(); }
  Status ProbeTunnel(const ContextPtr& ctx) override { return engine_->ProbeTunnel(ctx); }
  void Close() override { engine_->Close(); }
  bool ReadError() const override { return engine_->readError(); }

 private:
  std::unique_ptr<siterouting::Engine> engine_;
};

}  // namespace

EngineFactory SiteRoutingEngines() {
  return [](EngineStart start) -> Result<std::unique_ptr<Engine>> {
    // The session is kept in a local so that the failure path can still close it after it has been
    // handed to AdaptDevice.
    std::shared_ptr<PacketSession> session = std::move(start.session);
    const siterouting::EngineOptions options{
        .mode = start.options.mode,
        .MTU = start.options.mtu,
        .tunnelAddresses = std::move(start.options.tunnelAddresses),
        .tunnelDNSServers = std::move(start.options.tunnelDns),
        .physicalDNSServers = std::move(start.options.physicalDns),
        .bypassRussianDomains = start.options.bypassRussianDomains,
        .excludedDomains = std::move(start.options.excludedDomains),
        .mappingJournalPath = std::move(start.options.journalPath),
        .mappingExpected = start.options.mappingExpected,
    };
    auto engine = siterouting::NewEngineWithProtectedBind(start.settings.str(), siterouting::AdaptDevice(session),
                                                          std::move(start.protector), std::move(start.bind), options);
    // A failure before the engine took the session over leaves it to us.
    if (!engine) {
      session->Close();
      return std::unexpected(engine.error());
    }
    // On success the wrapper takes ownership of the engine, and the session is left to the engine.
    return std::make_unique<SiteRoutingEngine>(std::move(*engine));
  };
}

}  // namespace ostrevane::tunnel
