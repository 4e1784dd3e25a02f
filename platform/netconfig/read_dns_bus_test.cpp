// The D-Bus sources of DNS servers and connection UUIDs, against a private bus: the test runs
// its own dbus-daemon, points the system-bus address at it, and serves fake systemd-resolved and
// NetworkManager objects from a thread.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/netconfig/read.h"

namespace ostrevane::platform::netconfig {
namespace {

namespace fs = std::filesystem;

// Getter for resolve1's DNS property, an array of (ifindex, family, address bytes) records. Index
// 0 marks the global servers, which ReadDnsServers gives to links without records of their own, as
// link 5 in the first test shows.
int ResolvedDns(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
  // Link 3: 192.0.2.53 and 2001:db8::53; global: 198.51.100.53.
  sd_bus_message_open_container(reply, 'a', "(iiay)");
  const uint8_t v4[] = {192, 0, 2, 53};
  const uint8_t v6[] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x53};
  const uint8_t global[] = {198, 51, 100, 53};
  // Each size must match its family, 4 bytes for AF_INET and 16 for AF_INET6, because the ay field
  // carries the raw address.
  struct Entry {
    int index, family;
    const uint8_t* bytes;
    size_t size;
  } entries[] = {{3, AF_INET, v4, 4}, {3, AF_INET6, v6, 16}, {0, AF_INET, global, 4}};
  for (const Entry& e : entries) {
    sd_bus_message_open_container(reply, 'r', "iiay");
    sd_bus_message_append(reply, "ii", e.index, e.family);
    sd_bus_message_append_array(reply, 'y', e.bytes, e.size);
    sd_bus_message_close_container(reply);
  }
  // Closing the outer array gives the getter's result; the earlier append results go unchecked.
  return sd_bus_message_close_container(reply);
}

const sd_bus_vtable kResolved[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("DNS", "a(iiay)", ResolvedDns, 0, 0),
    SD_BUS_VTABLE_END,
};

// Answers GetDeviceByIpIface only for the interface named nmeth. Any other name gets an
// UnknownDevice error, which the reader must treat as an unmanaged link: link 6 ends with no
// servers and no UUID.
int DeviceByName(sd_bus_message* call, void*, sd_bus_error* error) {
  const char* name = nullptr;
  sd_bus_message_read(call, "s", &name);
  if (std::string(name) != "nmeth") return sd_bus_error_set(error, "org.freedesktop.NetworkManager.UnknownDevice", "no");
  return sd_bus_reply_method_return(call, "o", "/nm/Devices/1");
}

// One getter serves three device properties by name. Ip4Config points at the IPv4 config object,
// Ip6Config at the root path so there is no IPv6 config to read, and any other property, here
// ActiveConnection, at the active connection.
int ObjectPath(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply, void*, sd_bus_error*) {
  std::string name = property;
  const char* path = name == "Ip4Config" ? "/nm/IP4/1" : name == "Ip6Config" ? "/" : "/nm/Active/1";
  return sd_bus_message_append(reply, "o", path);
}

int Ip4Servers(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
  // Sent as an array of uint32 built from raw bytes, so each four bytes in network order form one
  // server, two servers in all.
  const uint8_t servers[] = {203, 0, 113, 53, 203, 0, 113, 54};  // network order, as NetworkManager sends
  return sd_bus_message_append_array(reply, 'u', servers, sizeof(servers));
}

int Uuid(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
  return sd_bus_message_append(reply, "s", "5c3f1a2b-0d4e-4f60-8a7b-9c0d1e2f3a4b");
}

// These vtables mirror only the object chain the readers walk: manager to device, then device to
// IPv4 config and active connection.
const sd_bus_vtable kManager[] = {SD_BUS_VTABLE_START(0),
                                  SD_BUS_METHOD("GetDeviceByIpIface", "s", "o", DeviceByName, 0), SD_BUS_VTABLE_END};
const sd_bus_vtable kDevice[] = {SD_BUS_VTABLE_START(0), SD_BUS_PROPERTY("Ip4Config", "o", ObjectPath, 0, 0),
                                 SD_BUS_PROPERTY("Ip6Config", "o", ObjectPath, 0, 0),
                                 SD_BUS_PROPERTY("ActiveConnection", "o", ObjectPath, 0, 0), SD_BUS_VTABLE_END};
const sd_bus_vtable kIp4[] = {SD_BUS_VTABLE_START(0), SD_BUS_PROPERTY("Nameservers", "au", Ip4Servers, 0, 0),
                              SD_BUS_VTABLE_END};
const sd_bus_vtable kActive[] = {SD_BUS_VTABLE_START(0), SD_BUS_PROPERTY("Uuid", "s", Uuid, 0, 0), SD_BUS_VTABLE_END};

class BusTest : public ::testing::Test {
 protected:
  // Starts a private dbus-daemon on a socket in a per-process temp directory and waits up to 400 ×
  // 25 ms = 10 s for the socket to appear. It then points DBUS_SYSTEM_BUS_ADDRESS at that socket,
  // so the code under test opens this bus as the system bus.
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("ostrevane-bus-" + std::to_string(getpid()));
    fs::create_directories(dir_);
    std::string socket = (dir_ / "bus").string();
    std::ofstream(dir_ / "bus.conf")
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
           "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\"><busconfig><type>custom</type>"
           "<listen>unix:path=" << socket << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
           "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/>"
           "<allow user=\"*\"/></policy></busconfig>";
    daemon_ = fork();
    if (daemon_ == 0) {
      execlp("dbus-daemon", "dbus-daemon", "--nofork", "--nopidfile", ("--config-file=" + (dir_ / "bus.conf").string()).c_str(),
             nullptr);
      // Reached only when exec fails; _exit keeps the forked child from running the parent's exit
      // handlers.
      _exit(127);
    }
    address_ = "unix:path=" + socket;
    for (int i = 0; i < 400 && !fs::exists(socket); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    ASSERT_TRUE(fs::exists(socket));
    setenv("DBUS_SYSTEM_BUS_ADDRESS", address_.c_str(), 1);
  }
  // The server thread is stopped and joined before the daemon is killed and the directory removed.
  // The variable is cleared so later tests find no address of a removed socket.
  void TearDown() override {
    stop_ = true;
    if (server_.joinable()) server_.join();
    unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    if (daemon_ > 0) {
      kill(daemon_, SIGTERM);
      waitpid(daemon_, nullptr, 0);
    }
    fs::remove_all(dir_);
  }

  // Serves the named services until the test ends.
  void Serve(bool resolved, bool network_manager) {
    // The lambda holds `ready` by reference, which is valid because Serve spins until the thread
    // sets it.
    std::atomic<bool> ready = false;
    server_ = std::thread([=, this, &ready] {
      sd_bus* bus = nullptr;
      sd_bus_new(&bus);
      sd_bus_set_address(bus, address_.c_str());
      // Makes sd_bus_start perform the bus Hello, without which the names below could not be
      // requested.
      sd_bus_set_bus_client(bus, 1);
      sd_bus_start(bus);
      // Floating slots (no slot pointer): they go with the bus, which then frees itself.
      if (resolved) {
        sd_bus_add_object_vtable(bus, nullptr, "/org/freedesktop/resolve1", "org.freedesktop.resolve1.Manager", kResolved, nullptr);
        sd_bus_request_name(bus, "org.freedesktop.resolve1", 0);
      }
      if (network_manager) {
        sd_bus_add_object_vtable(bus, nullptr, "/org/freedesktop/NetworkManager", "org.freedesktop.NetworkManager", kManager, nullptr);
        sd_bus_add_object_vtable(bus, nullptr, "/nm/Devices/1", "org.freedesktop.NetworkManager.Device", kDevice, nullptr);
        sd_bus_add_object_vtable(bus, nullptr, "/nm/IP4/1", "org.freedesktop.NetworkManager.IP4Config", kIp4, nullptr);
        sd_bus_add_object_vtable(bus, nullptr, "/nm/Active/1", "org.freedesktop.NetworkManager.Connection.Active", kActive, nullptr);
        sd_bus_request_name(bus, "org.freedesktop.NetworkManager", 0);
      }
      // Objects and names are registered before `ready` is set, so any call made after Serve
      // returns finds the services.
      ready = true;
      // Drains pending messages, then blocks for at most 20000 µs (20 ms). That bounds how long
      // TearDown waits for stop_ to be seen.
      while (!stop_) {
        if (sd_bus_process(bus, nullptr) > 0) continue;
        sd_bus_wait(bus, 20000);
      }
      sd_bus_flush_close_unref(bus);
    });
    while (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }

  DnsSources Sources() {
    // saved_resolv_conf names a file that is never created, so resolv.conf in the temp directory
    // is the last fallback.
    return {.resolved = true, .network_manager = true, .resolv_conf = dir_ / "resolv.conf", .saved_resolv_conf = dir_ / "no"};
  }
  static std::vector<std::string> Texts(const std::vector<netaddr::Addr>& addresses) {
    std::vector<std::string> out;
    for (const auto& a : addresses) out.push_back(a.ToString());
    return out;
  }

  fs::path dir_;
  std::string address_;
  pid_t daemon_ = -1;
  std::thread server_;
  std::atomic<bool> stop_ = false;
};

LinkInfo Link(uint32_t index, std::string name) {
  LinkInfo link;
  link.index = index;
  link.name = std::move(name);
  return link;
}

TEST_F(BusTest, ResolvedListsEachLinkAndGivesTheGlobalServersToTheRest) {
  Serve(true, true);
  auto servers = ReadDnsServers({Link(3, "eth0"), Link(5, "wlan0")}, Sources());
  EXPECT_EQ(Texts(servers[3]), (std::vector<std::string>{"192.0.2.53", "2001:db8::53"}));
  EXPECT_EQ(Texts(servers[5]), (std::vector<std::string>{"198.51.100.53"}));
}

// Resolved is absent, so NetworkManager supplies link 4's servers. The test's resolv.conf is still
// not used for link 6, which stays absent from the map.
TEST_F(BusTest, NetworkManagerWhenResolvedIsAbsent) {
  Serve(false, true);
  std::ofstream(dir_ / "resolv.conf") << "nameserver 192.0.2.99\n";
  auto servers = ReadDnsServers({Link(4, "nmeth"), Link(6, "unmanaged")}, Sources());
  EXPECT_EQ(Texts(servers[4]), (std::vector<std::string>{"203.0.113.53", "203.0.113.54"}));
  EXPECT_FALSE(servers.contains(6));
  EXPECT_EQ(ReadConnectionUuid(Link(4, "nmeth")), "5c3f1a2b-0d4e-4f60-8a7b-9c0d1e2f3a4b");
  EXPECT_EQ(ReadConnectionUuid(Link(6, "unmanaged")), std::nullopt);
}

// Serve is never called, so no service name is owned on the private bus. Both D-Bus sources fail,
// and resolv.conf serves every link.
TEST_F(BusTest, ResolvConfWhenNeitherRuns) {
  std::ofstream(dir_ / "resolv.conf") << "nameserver 192.0.2.99\n";
  auto servers = ReadDnsServers({Link(4, "nmeth")}, Sources());
  EXPECT_EQ(Texts(servers[4]), (std::vector<std::string>{"192.0.2.99"}));
  EXPECT_EQ(ReadConnectionUuid(Link(4, "nmeth")), std::nullopt);
}

}  // namespace
}  // namespace ostrevane::platform::netconfig
