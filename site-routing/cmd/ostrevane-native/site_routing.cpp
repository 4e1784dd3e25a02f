/*
 * Serves the ostrevane/site_routing methods: reading the stored settings together with the
 * tunnel's stage, saving validated settings into the secure store, and normalising one domain for
 * display. A save validates its arguments, reads the worker's stage, refuses in busy stages and
 * writes the store. When the stage is up and connect arguments are remembered, it rewrites those
 * arguments under broker_.mu, raises the broker's generation and queues a background Reconnect.
 * Reconnect calls connect only if the generation has not moved since then. Afterwards it runs the
 * refresh callback.
 */
#include "site-routing/cmd/ostrevane-native/site_routing.h"

#include <sys/stat.h>

#include <algorithm>

#include "site-routing/cmd/ostrevane-native/dispatch.h"
#include "site-routing/cmd/ostrevane-native/dispatch_args.h"
#include "site-routing/cmd/ostrevane-native/site_domain.h"

namespace ostrevane::native {

namespace {

using nlohmann::json;

constexpr const char* kSiteRouting = "ostrevane/site_routing";
// Reconnect gives its connect call a context derived from broker_.ctx that expires after 75
// seconds.
constexpr auto kReconnectTimeout = std::chrono::seconds(75);

// Up stages are the ones with a running tunnel that a change can be applied to. "connecting" is
// neither up nor busy, so a save in that stage is stored but does not reconnect.
bool IsUp(const std::string& stage) { return stage == "connected" || stage == "ready"; }
// In these stages SaveSettings refuses with vpn_busy before touching the store, so the stored
// settings stay unchanged.
bool IsBusy(const std::string& stage) {
  return stage == "preparing" || stage == "bootstrap" || stage == "routing" || stage == "disconnecting";
}

// Builds the reply shared by getSettings and saveSettings: the three stored values plus
// isSupported, vpnActive and lockdownEnabled, which is always false here. It writes into a copy,
// so `sites` itself is left unchanged.
json SettingsObject(const json& sites, bool supported, bool vpn_active) {
  json out = sites;
  out["isSupported"] = supported;
  out["lockdownEnabled"] = false;
  out["vpnActive"] = vpn_active;
  return out;
}

// The three stored values from the arguments, normalised, without duplicates, sorted by bytes.
Result<SiteSettings> ReadSettings(const json& args, const ServiceDependencies& deps) {
  // Both flags must be present and boolean; either one failing gives the same refusal.
  auto enabled = args.find("enabled");
  auto bypass = args.find("bypassRussianDomains");
  if (enabled == args.end() || !enabled->is_boolean() || bypass == args.end() || !bypass->is_boolean()) {
    return Refuse("site_routing_invalid", "Неверные настройки сайтов");
  }
  auto domains = args.find("excludedDomains");
  // A missing key, a non-array or more than kMaxExcludedDomains entries all share one refusal.
  // With the limit at 256, a list of 257 is refused and a list of 256 passes.
  if (domains == args.end() || !domains->is_array() || domains->size() > kMaxExcludedDomains) {
    return Refuse("site_routing_invalid", "Слишком большой список сайтов");
  }
  SiteSettings settings{.enabled = enabled->get<bool>(), .bypassRussianDomains = bypass->get<bool>()};
  // Only enabling needs the capability. A save with enabled false is stored even without it.
  if (settings.enabled && !deps.siteCapability()) {
    return Refuse("unsupported", platformText("Сетевой модуль ", " недоступен"));
  }
  // The first bad entry refuses the whole save. For example, {"a.com", 5} gives "invalid" and
  // {"a.com", "localhost"} gives "domain_invalid". Nothing is stored in either case.
  for (const json& entry : *domains) {
    if (!entry.is_string()) return Refuse("site_routing_invalid", "Неверный домен");
    auto domain = normalizeDomain(entry.get<std::string>());
    if (!domain) return Refuse("site_routing_domain_invalid", "Проверьте домены в списке");
    // Duplicates are compared by ASCII form, so "пример.рф" and "xn--e1afmkfd.xn--p1ai" collapse
    // into one entry, and only the first occurrence is kept.
    if (std::ranges::find(settings.excludedDomains, domain->ascii) == settings.excludedDomains.end()) {
      settings.excludedDomains.push_back(std::move(domain->ascii));
    }
  }
  // Sorting by bytes makes the stored list independent of input order. For example,
  // {"zeta.example", "a.example"} is stored as {"a.example", "zeta.example"}.
  std::ranges::sort(settings.excludedDomains);
  return settings;
}

// The key names match the ones ReadSettings accepts, so this object can be sent back to
// saveSettings unchanged.
json SitesJson(const SiteSettings& sites) {
  return {{"enabled", sites.enabled},
          {"bypassRussianDomains", sites.bypassRussianDomains},
          {"excludedDomains", sites.excludedDomains}};
}

// enable_shared_from_this lets SaveSettings give its queued task a strong reference, so the
// service lives until Reconnect has run. This needs the service to be owned by a shared_ptr, as
// RegisterSiteRoutingHandlers does.
class SiteRoutingService : public std::enable_shared_from_this<SiteRoutingService> {
 public:
  SiteRoutingService(Broker& broker, ServiceDependencies deps, std::function<void()> refresh)
      : broker_(broker), deps_(std::move(deps)), refresh_(std::move(refresh)) {}

  // A failed store read is returned as is. vpnActive reflects the stage at the moment of the call.
  Result<json> GetSettings(const ContextPtr& ctx) {
    auto sites = StoredSiteRouting(*broker_.store);
    if (!sites) return sites;
    std::string stage = stringField(statusMap(Snapshot(broker_, *deps_.worker, ctx)), "stage");
    return SettingsObject(*sites, deps_.siteCapability(), IsUp(stage));
  }

  // The order matters. Arguments are validated first, so an invalid request is refused as invalid
  // even in a busy stage. The stage is read once, before the store is written, and that one
  // reading decides both the busy refusal and the reconnect.
  Result<json> SaveSettings(const ContextPtr& ctx, const json& raw) {
    auto args = argsMap(raw);
    if (!args) return args;
    auto settings = ReadSettings(*args, deps_);
    // The error is re-wrapped because Result<SiteSettings> and Result<json> are different types.
    if (!settings) return std::unexpected(settings.error());
    std::string stage = stringField(statusMap(Snapshot(broker_, *deps_.worker, ctx)), "stage");
    if (IsBusy(stage)) return Refuse("vpn_busy", "Дождитесь завершения подключения");
    auto stored = broker_.store->Change([&](UserState& state) {
      state.sites = *settings;
      return Ok();
    });
    // Any store error, including a latched unreadable state, becomes this single refusal.
    if (!stored) return Refuse("site_routing_storage", "Не удалось сохранить настройки сайтов");

    json sites = SitesJson(*settings);
    std::optional<json> reconnect_args;
    std::uint64_t generation = 0;
    {
      // The generation is raised in the same section that replaces the remembered arguments, so a
      // connect that lands meanwhile either is the one reconnected or cancels the reconnect.
      std::lock_guard lock(broker_.mu);
      // Without an up stage or remembered arguments the change is only stored; the tests show the
      // next connect carrying it.
      if (IsUp(stage) && broker_.lastArgs) {
        // The edited copy becomes both the remembered arguments and the task's arguments, so
        // lastArgs carries the new settings too, as the live-change test checks.
        json copy = cloneArgs(*broker_.lastArgs);
        copy["siteRouting"] = sites;
        broker_.lastArgs = cloneArgs(copy);
        // fetch_add returns the old value, so adding 1 gives the new one. For example, from 4 the
        // counter becomes 5 and the task waits on 5. Any later raise makes the task skip.
        generation = broker_.generation.fetch_add(1) + 1;
        reconnect_args = std::move(copy);
      }
    }
    bool reconnecting = reconnect_args.has_value();
    if (reconnecting) {
      // The task captures the generation and its own arguments by value, so it never reads
      // broker_.lastArgs again.
      deps_.background([self = shared_from_this(), keep = broker_.weak_from_this().lock(), generation,
                        args = std::move(*reconnect_args)] {
        self->Reconnect(generation, args);
      });
    }
    // vpnActive here equals `reconnecting`, not the stage alone. A "connected" stage with no
    // remembered arguments reports false.
    return json{{"settings", SettingsObject(sites, deps_.siteCapability(), reconnecting)}, {"reconnecting", reconnecting}};
  }

 private:
  void Reconnect(std::uint64_t generation, const json& args) {
    // A mismatch means a connect, a disconnect or another save came after this task was queued.
    // The task then does nothing, and the refresh callback does not run either.
    if (broker_.generation.load() != generation) return;
    auto [ctx, cancel] = Context::WithTimeout(broker_.ctx, kReconnectTimeout);
    (void)deps_.worker->Call(ctx, "ostrevane/vpn", "connect", args);
    cancel();
    if (refresh_) refresh_();
  }

  Broker& broker_;
  ServiceDependencies deps_;
  std::function<void()> refresh_;
};

}  // namespace

// Any read error, including the latched unreadable state, maps to site_routing_storage.
Result<json> StoredSiteRouting(SecureStore& store) {
  auto sites = store.Read([](const UserState& state) { return state.sites; });
  if (!sites) return Refuse("site_routing_storage", "Не удалось прочитать сохранённые настройки");
  return SitesJson(*sites);
}

// stat follows links, so a link to a character device also counts.
bool TunDeviceAvailable() {
  struct stat info {};
  return ::stat("/dev/net/tun", &info) == 0 && S_ISCHR(info.st_mode);
}

// One service instance backs both stateful handlers. The normalizeDomain handler needs no state.
void RegisterSiteRoutingHandlers(Broker& broker, const ServiceDependencies& deps, std::function<void()> refreshPresence) {
  auto service = std::make_shared<SiteRoutingService>(broker, deps, std::move(refreshPresence));
  Dispatcher& table = broker.dispatcher;
  table.Register(kSiteRouting, "getSettings", [service](const ContextPtr& ctx, const json&) { return service->GetSettings(ctx); });
  table.Register(kSiteRouting, "saveSettings",
                 [service](const ContextPtr& ctx, const json& args) { return service->SaveSettings(ctx, args); });
  table.Register(kSiteRouting, "normalizeDomain", [](const ContextPtr&, const json& raw) -> Result<json> {
    auto args = argsMap(raw);
    if (!args) return args;
    // Every normalisation error becomes one refusal; the normaliser's own error text is not passed
    // on.
    auto domain = normalizeDomain(stringField(*args, "input"));
    if (!domain) return Refuse("site_routing_domain_invalid", "Введите домен или ссылку на сайт");
    return json{{"ascii", domain->ascii}, {"display", domain->display}};
  });
}

}  // namespace ostrevane::native
