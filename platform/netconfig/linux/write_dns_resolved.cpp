// systemd-resolved over the system bus: the link's servers (SetLinkDNS), the root as its routing
// domain ("~." in resolvectl) so every name goes to it (SetLinkDomains), the default route
// (SetLinkDefaultRoute), and RevertLink to drop all of it. Picked only when resolved owns its bus name.

#include <sys/socket.h>
#include <systemd/sd-bus.h>

#include <cerrno>
#include <memory>

#include "platform/netconfig/linux/sd_bus.h"
#include "platform/netconfig/write_dns.h"

namespace ostrevane::platform::netconfig {

namespace {

// Bus name, object path and interface of resolved's manager, used for every call this file makes
// to it.
constexpr const char* kService = "org.freedesktop.resolve1";
constexpr const char* kPath = "/org/freedesktop/resolve1";
constexpr const char* kManager = "org.freedesktop.resolve1.Manager";

// sd-bus returns minus an errno on failure, so the sign is flipped to name the cause; zero and
// positive returns count as success.
Status Check(int rc, const char* what) {
  if (rc < 0) return FailErrno(std::string("resolved: cannot ") + what, -rc);
  return Ok();
}

// A timeout of 0 means sd-bus's default. The reply and any bus error are freed before the check,
// so a failure carries only the errno and `what`, not resolved's own error name or message.
Status Call(sd_bus* bus, sd_bus_message* m, const char* what) {
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  int rc = sd_bus_call(bus, m, 0, &error, &reply);
  sd_bus_message_unref(reply);
  sd_bus_error_free(&error);
  return Check(rc, what);
}

// On failure the method name doubles as the description of what could not be done.
Result<Message> NewCall(sd_bus* bus, const char* method) {
  sd_bus_message* m = nullptr;
  if (auto ok = Check(sd_bus_message_new_method_call(bus, &m, kService, kPath, kManager, method), method); !ok) {
    return std::unexpected(ok.error());
  }
  return Message(m);
}

Status AppendServers(sd_bus_message* m, std::span<const netaddr::Addr> servers) {
  if (auto ok = Check(sd_bus_message_open_container(m, 'a', "(iay)"), "build request"); !ok) return ok;
  for (const auto& server : servers) {
    netaddr::Addr addr = server.Unmap();
    int family = addr.Is4() ? AF_INET : AF_INET6;
    // Both arrays live until the end of the iteration, so `bytes` still points into live storage
    // when it is appended. As4 is called only for IPv4 addresses.
    auto v4 = addr.Is4() ? addr.As4() : std::array<std::uint8_t, 4>{};
    auto v6 = addr.As16();
    const void* bytes = addr.Is4() ? static_cast<const void*>(v4.data()) : v6.data();
    std::size_t size = addr.Is4() ? 4 : 16;
    // Once one step fails, rc skips the remaining steps of this struct and reaches a single Check.
    int rc = sd_bus_message_open_container(m, 'r', "iay");
    if (rc >= 0) rc = sd_bus_message_append(m, "i", family);
    if (rc >= 0) rc = sd_bus_message_append_array(m, 'y', bytes, size);
    if (rc >= 0) rc = sd_bus_message_close_container(m);
    if (auto ok = Check(rc, "build request"); !ok) return ok;
  }
  return Check(sd_bus_message_close_container(m), "build request");
}

class ResolvedDns final : public InterfaceDns {
 public:
  explicit ResolvedDns(Bus bus) : bus_(std::move(bus)) {}

  // An empty list reverts the link. Otherwise three calls follow in order: servers, routing
  // domain, default route. A failure stops the sequence and leaves the earlier settings in place.
  Status SetDnsServers(std::uint32_t ifindex, std::span<const netaddr::Addr> servers) override {
    int link = static_cast<int>(ifindex);
    if (servers.empty()) {
      auto m = NewCall(bus_.get(), "RevertLink");
      if (!m) return std::unexpected(m.error());
      if (auto ok = Check(sd_bus_message_append(m->get(), "i", link), "build request"); !ok) return ok;
      return Call(bus_.get(), m->get(), "revert link");
    }
    auto dns = NewCall(bus_.get(), "SetLinkDNS");
    if (!dns) return std::unexpected(dns.error());
    if (auto ok = Check(sd_bus_message_append(dns->get(), "i", link), "build request"); !ok) return ok;
    if (auto ok = AppendServers(dns->get(), servers); !ok) return ok;
    if (auto ok = Call(bus_.get(), dns->get(), "set link DNS"); !ok) return ok;
    // The one error struct is reused for both calls below. Freeing it after each call resets it,
    // so the second call starts from a cleared error.
    sd_bus_error error = SD_BUS_ERROR_NULL;
    // The root domain as a routing-only domain: what resolvectl shows as "~.". The "~" is only
    // resolvectl's notation for the flag; sent in the name it routes the name "~" instead.
    int rc = sd_bus_call_method(bus_.get(), kService, kPath, kManager, "SetLinkDomains", &error, nullptr, "ia(sb)",
                                link, 1, ".", 1);
    sd_bus_error_free(&error);
    if (auto ok = Check(rc, "set link domains"); !ok) return ok;
    // The "b" argument is sent as 1, turning the default route on for this link.
    rc = sd_bus_call_method(bus_.get(), kService, kPath, kManager, "SetLinkDefaultRoute", &error, nullptr, "ib", link, 1);
    sd_bus_error_free(&error);
    return Check(rc, "set default route");
  }

 private:
  Bus bus_;
};

// The system bus when resolved owns its name there.
Bus ResolvedBus() {
  sd_bus* raw = nullptr;
  // If the system bus cannot be opened, the result is a null Bus, and NewInterfaceDns falls back
  // to writing resolv.conf.
  if (sd_bus_open_system(&raw) < 0) return nullptr;
  Bus bus(raw);
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  // Asks the bus daemon whether anyone owns resolved's name. Either a failed call or a failed read
  // of the boolean leaves rc negative, and that counts as not owned.
  int rc = sd_bus_call_method(bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                              "NameHasOwner", &error, &reply, "s", kService);
  sd_bus_error_free(&error);
  int owned = 0;
  if (rc >= 0) rc = sd_bus_message_read(reply, "b", &owned);
  sd_bus_message_unref(reply);
  return rc >= 0 && owned ? std::move(bus) : nullptr;
}

}  // namespace

// resolved is used only when the options ask for it and its name has an owner at this moment; in
// every other case resolv.conf is written.
std::unique_ptr<InterfaceDns> NewInterfaceDns(const DnsOptions& options) {
  if (options.try_resolved) {
    if (Bus bus = ResolvedBus()) return std::make_unique<ResolvedDns>(std::move(bus));
  }
  return NewResolvConfDns(options);
}

}  // namespace ostrevane::platform::netconfig
