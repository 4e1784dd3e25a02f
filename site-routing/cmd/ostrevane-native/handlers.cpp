/*
 * Builds the native host's whole handler table, wiring every channel to one shared set of service
 * dependencies. Presence is registered first so the refresh callback it provides can be handed to
 * dispatch and site routing before they register. The presence loop starts only once the table is
 * complete. Shutdown sends one final report through the same reporter.
 */
#include "site-routing/cmd/ostrevane-native/handlers.h"

#include "site-routing/cmd/ostrevane-native/dispatch.h"
#include "site-routing/cmd/ostrevane-native/dispatch_args.h"
#include "site-routing/cmd/ostrevane-native/latency_probe.h"
#include "site-routing/cmd/ostrevane-native/presence.h"
#include "site-routing/cmd/ostrevane-native/service_relay.h"
#include "site-routing/cmd/ostrevane-native/site_routing.h"
#include "site-routing/cmd/ostrevane-native/update.h"

namespace ostrevane::native {

namespace {

// One broker per process.
std::shared_ptr<PresenceReporter> presence;

}  // namespace

void RegisterHandlers(Broker& broker) {
  // Each channel's handlers register here; everything else is answered "unsupported".
  DispatchDependencies dispatch = DefaultDispatchDependencies();
  ServiceDependencies services = DefaultServiceDependencies(dispatch.worker);
  // The reporter must exist before the refresh callback below captures it.
  presence = RegisterPresence(broker, services);
  // The callback holds its own shared reference, so it stays valid whatever happens to the
  // file-level pointer.
  dispatch.refreshPresence = [reporter = presence] { reporter->RefreshInBackground(); };
  RegisterDispatch(broker, dispatch);
  RegisterSiteRoutingHandlers(broker, services, dispatch.refreshPresence);
  RegisterLatencyProbes(broker, services);
  RegisterUpdateHandlers(broker, services);
  // The handler captures only the HTTP clients. Non-object arguments are refused by argsMap before
  // requestControl runs.
  broker.dispatcher.Register("ostrevane/awg2-http", "request",
                             [clients = services.httpClients](const ContextPtr& ctx, const Json& raw) -> Result<Json> {
                               auto args = argsMap(raw);
                               if (!args) return args;
                               return requestControl(ctx, *args, clients);
                             });
  // Started last, after every channel is registered.
  presence->StartLoop();
}

void ShutdownHandlers(Broker&) {
  // The check covers a shutdown that comes before RegisterHandlers has run.
  if (presence) presence->SendFinal();
}

}  // namespace ostrevane::native
