// Per-link DNS servers, from the first source that answers:
//   1. systemd-resolved: the Manager's DNS property lists every link's servers at once;
//   2. NetworkManager: the device's IPv4 and IPv6 configurations;
//   3. resolv.conf (or its saved original while ours replaces it), global, so every link gets it.

#include <arpa/inet.h>
#include <systemd/sd-bus.h>

#include <fstream>
#include <sstream>

#include "platform/netconfig/linux/sd_bus.h"
#include "platform/netconfig/read.h"

namespace ostrevane::platform::netconfig {

namespace {

using ServerMap = std::map<uint32_t, std::vector<netaddr::Addr>>;

// Returns an invalid Addr when family and size disagree, such as AF_INET with 16 bytes.
netaddr::Addr FromBytes(int family, const void* data, size_t size) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  if (family == AF_INET && size == 4) return netaddr::Addr::V4(bytes[0], bytes[1], bytes[2], bytes[3]);
  if (family == AF_INET6 && size == 16) {
    std::array<uint8_t, 16> v6;
    std::copy(bytes, bytes + 16, v6.begin());
    return netaddr::Addr::V6(v6);
  }
  return {};
}

// Null on any failure, with the bus error detail dropped; otherwise the Message owns the reply.
Message GetProperty(sd_bus* bus, const char* service, const char* path, const char* interface,
                       const char* name, const char* type) {
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  int r = sd_bus_get_property(bus, service, path, interface, name, &error, &reply, type);
  sd_bus_error_free(&error);
  return r < 0 ? nullptr : Message(reply);
}

// resolved: DNS is a(iiay) of (ifindex, family, address); ifindex 0 holds the global servers,
// which serve every link that has none of its own.
std::optional<ServerMap> FromResolved(sd_bus* bus) {
  Message reply = GetProperty(bus, "org.freedesktop.resolve1", "/org/freedesktop/resolve1",
                                 "org.freedesktop.resolve1.Manager", "DNS", "a(iiay)");
  // Returning nullopt, rather than an empty map, lets ReadDnsServers fall back to the next source.
  if (!reply || sd_bus_message_enter_container(reply.get(), 'a', "(iiay)") < 0) return std::nullopt;
  ServerMap out;
  // Enters one struct per entry; this returns 0 once the array is exhausted.
  while (sd_bus_message_enter_container(reply.get(), 'r', "iiay") > 0) {
    int32_t index = 0, family = 0;
    const void* data = nullptr;
    size_t size = 0;
    // A read failure discards the whole map rather than returning part of it.
    if (sd_bus_message_read(reply.get(), "ii", &index, &family) < 0 ||
        sd_bus_message_read_array(reply.get(), 'y', &data, &size) < 0) {
      return std::nullopt;
    }
    // The struct must be exited before the next one can be entered.
    sd_bus_message_exit_container(reply.get());
    netaddr::Addr address = FromBytes(family, data, size);
    // Negative indexes and unreadable addresses are dropped; index 0 is kept for the global
    // servers.
    if (address.IsValid() && index >= 0) out[static_cast<uint32_t>(index)].push_back(address);
  }
  return out;
}

// Looks up NetworkManager's device object for an interface name. Returns nullopt when the service
// does not answer or has no such device.
std::optional<std::string> DevicePath(sd_bus* bus, const std::string& name) {
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* raw = nullptr;
  int r = sd_bus_call_method(bus, "org.freedesktop.NetworkManager", "/org/freedesktop/NetworkManager",
                             "org.freedesktop.NetworkManager", "GetDeviceByIpIface", &error, &raw, "s", name.c_str());
  sd_bus_error_free(&error);
  if (r < 0) return std::nullopt;
  // Owning the reply frees it on every return; `path` points into it, so it is copied before
  // returning.
  Message reply(raw);
  const char* path = nullptr;
  if (sd_bus_message_read(reply.get(), "o", &path) < 0 || path == nullptr) return std::nullopt;
  return std::string(path);
}

std::optional<std::string> ObjectProperty(sd_bus* bus, const std::string& path, const char* interface,
                                          const char* name) {
  Message reply = GetProperty(bus, "org.freedesktop.NetworkManager", path.c_str(), interface, name, "o");
  const char* value = nullptr;
  if (!reply || sd_bus_message_read(reply.get(), "o", &value) < 0 || value == nullptr) return std::nullopt;
  // A path of "/" is treated as no object, such as a device with no IPv4 configuration.
  if (std::string_view(value) == "/") return std::nullopt;
  return std::string(value);
}

// IP4Config.Nameservers is au (addresses in network order), IP6Config.Nameservers is aay.
void AppendNmServers(sd_bus* bus, const std::string& device, std::vector<netaddr::Addr>& out) {
  if (auto ip4 = ObjectProperty(bus, device, "org.freedesktop.NetworkManager.Device", "Ip4Config")) {
    Message reply = GetProperty(bus, "org.freedesktop.NetworkManager", ip4->c_str(),
                                   "org.freedesktop.NetworkManager.IP4Config", "Nameservers", "au");
    const void* data = nullptr;
    size_t size = 0;
    // read_array yields the raw bytes of the au. Each uint32 is already in network order, so its
    // four bytes in memory are the address bytes in dotted order.
    if (reply && sd_bus_message_read_array(reply.get(), 'u', &data, &size) >= 0) {
      // Fewer than 4 trailing bytes are ignored.
      for (size_t i = 0; i + 4 <= size; i += 4) out.push_back(FromBytes(AF_INET, static_cast<const uint8_t*>(data) + i, 4));
    }
  }
  if (auto ip6 = ObjectProperty(bus, device, "org.freedesktop.NetworkManager.Device", "Ip6Config")) {
    Message reply = GetProperty(bus, "org.freedesktop.NetworkManager", ip6->c_str(),
                                   "org.freedesktop.NetworkManager.IP6Config", "Nameservers", "aay");
    if (reply && sd_bus_message_enter_container(reply.get(), 'a', "ay") >= 0) {
      const void* data = nullptr;
      size_t size = 0;
      // Each inner ay is read in turn; a return of 0 means the outer array is exhausted.
      while (sd_bus_message_read_array(reply.get(), 'y', &data, &size) > 0) {
        netaddr::Addr address = FromBytes(AF_INET6, data, size);
        if (address.IsValid()) out.push_back(address);
      }
    }
  }
}

// Returns nullopt only when no link maps to a NetworkManager device, so the caller can still fall
// back to resolv.conf. Links that have a device but no servers get no entry.
std::optional<ServerMap> FromNetworkManager(sd_bus* bus, const std::vector<LinkInfo>& links) {
  ServerMap out;
  bool reachable = false;
  for (const LinkInfo& link : links) {
    auto device = DevicePath(bus, link.name);
    if (!device) continue;
    reachable = true;
    std::vector<netaddr::Addr> servers;
    AppendNmServers(bus, *device, servers);
    if (!servers.empty()) out[link.index] = std::move(servers);
  }
  if (!reachable) return std::nullopt;
  return out;
}

std::vector<netaddr::Addr> FromResolvConf(const DnsSources& sources) {
  std::error_code ec;
  // The saved original wins whenever it exists. An error from exists goes into `ec` and counts as
  // absent.
  const auto& path = std::filesystem::exists(sources.saved_resolv_conf, ec) ? sources.saved_resolv_conf
                                                                              : sources.resolv_conf;
  std::ifstream file(path);
  std::vector<netaddr::Addr> out;
  std::string line;
  // A missing file yields an empty list.
  while (std::getline(file, line)) {
    std::istringstream words(line);
    std::string keyword, value;
    // Lines with fewer than two words, or another keyword, are skipped; values that do not parse
    // are dropped.
    if (!(words >> keyword >> value) || keyword != "nameserver") continue;
    if (auto address = netaddr::Addr::Parse(value)) out.push_back(*address);
  }
  return out;
}

}  // namespace

ServerMap ReadDnsServers(const std::vector<LinkInfo>& links, const DnsSources& sources) {
  // The bus is opened only when a bus-based source is enabled, and a failed open skips both.
  Bus bus = sources.resolved || sources.network_manager ? OpenSystemBus() : nullptr;
  std::optional<ServerMap> found;
  if (bus && sources.resolved) {
    // Links without servers of their own inherit the global list, then index 0 is removed. For
    // example, {0:[A], 3:[B]} with links 2 and 3 becomes {2:[A], 3:[B]}.
    if ((found = FromResolved(bus.get()))) {
      auto global = found->find(0);
      for (const LinkInfo& link : links) {
        if (!found->contains(link.index) && global != found->end()) (*found)[link.index] = global->second;
      }
      found->erase(0);
    }
  }
  // NetworkManager is asked only when resolved is disabled or did not answer.
  if (!found && bus && sources.network_manager) found = FromNetworkManager(bus.get(), links);
  // A map from an answering source is returned even when empty, without falling back to
  // resolv.conf.
  if (found) return *found;
  ServerMap out;
  std::vector<netaddr::Addr> global = FromResolvConf(sources);
  if (global.empty()) return out;
  // resolv.conf is global, so every listed link gets the same servers.
  for (const LinkInfo& link : links) out[link.index] = global;
  return out;
}

// Follows the chain device, then ActiveConnection, then Uuid; any missing step, or an empty uuid,
// gives nullopt.
std::optional<std::string> ReadConnectionUuid(const LinkInfo& link) {
  Bus bus = OpenSystemBus();
  if (!bus) return std::nullopt;
  auto device = DevicePath(bus.get(), link.name);
  if (!device) return std::nullopt;
  auto active = ObjectProperty(bus.get(), *device, "org.freedesktop.NetworkManager.Device", "ActiveConnection");
  if (!active) return std::nullopt;
  Message reply = GetProperty(bus.get(), "org.freedesktop.NetworkManager", active->c_str(),
                                 "org.freedesktop.NetworkManager.Connection.Active", "Uuid", "s");
  const char* uuid = nullptr;
  if (!reply || sd_bus_message_read(reply.get(), "s", &uuid) < 0 || uuid == nullptr || *uuid == '\0') {
    return std::nullopt;
  }
  return std::string(uuid);
}

}  // namespace ostrevane::platform::netconfig
