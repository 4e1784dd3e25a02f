/*
 * Tests the rtnetlink readers against real kernel state. Running as root, the process enters one
 * new network namespace, builds veth, tun, address and route setups with the ip tool, and checks
 * what ReadLinks, ReadAddresses and ReadDefaultRoutes report. ClassifyLink is checked on its own
 * against a fake sysfs tree, and ReadDnsServers against resolv.conf files in a temp directory. The
 * namespace is entered once per process, so links made by earlier tests remain in later ones, and
 * each test uses distinct interface names.
 */
#include <gtest/gtest.h>
#include <sched.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "platform/netconfig/linux/read_links.h"
#include "platform/netconfig/read.h"

namespace ostrevane::platform::netconfig {
namespace {

namespace fs = std::filesystem;

// Each test runs in a fresh network namespace of this process; it vanishes with the process.
class ReadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    // Unshare happens only on the first SetUp: the namespace belongs to the process, so every
    // later test already runs inside it.
    static bool entered = false;
    if (!entered) {
      ASSERT_EQ(unshare(CLONE_NEWNET), 0);
      entered = true;
    }
    // A new network namespace starts with lo down.
    Sh("ip link set lo up");
  }
  // std::system runs the command through the shell, so && chains work. A nonzero status fails the
  // test, but the ASSERT only returns from this helper, not from the test body.
  static void Sh(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }
  // Points into `links`, valid only while that vector lives; null when no link has the name.
  static const LinkInfo* Find(const std::vector<LinkInfo>& links, const std::string& name) {
    auto it = std::find_if(links.begin(), links.end(), [&](const LinkInfo& l) { return l.name == name; });
    return it == links.end() ? nullptr : &*it;
  }
};

TEST_F(ReadTest, LinksWithStateKindAndType) {
  Sh("ip link add rdup type veth peer name rdupp && ip link set rdup alias 'Uplink One'");
  // The peer is raised first because a veth end is operationally up only while its peer is up too.
  Sh("ip link set rdupp up && ip link set rdup up");
  // Neither end is ever raised, which gives the down case.
  Sh("ip link add rddown type veth peer name rddownp");
  Sh("ip tuntap add dev rdtun mode tun && ip link set rdtun up");
  auto links = ReadLinks();
  ASSERT_TRUE(links.has_value()) << links.error().Message();
  const LinkInfo* up = Find(*links, "rdup");
  ASSERT_NE(up, nullptr);
  EXPECT_TRUE(up->up);
  EXPECT_FALSE(up->tunnel);
  EXPECT_EQ(up->alias, "Uplink One");
  EXPECT_EQ(up->kind, "veth");
  EXPECT_EQ(up->type, InterfaceType::kEthernet);
  EXPECT_EQ(up->hardware_address.size(), 6u);
  ASSERT_NE(Find(*links, "rddown"), nullptr);
  EXPECT_FALSE(Find(*links, "rddown")->up);
  const LinkInfo* tun = Find(*links, "rdtun");
  ASSERT_NE(tun, nullptr);
  EXPECT_TRUE(tun->tunnel);
  // A tun device has no Ethernet framing, so it is typed kOther while still flagged as a tunnel.
  EXPECT_EQ(tun->type, InterfaceType::kOther);
  const LinkInfo* lo = Find(*links, "lo");
  ASSERT_NE(lo, nullptr);
  EXPECT_EQ(lo->type, InterfaceType::kOther);
}

// A sysfs of the test's own: class/net/<name> with a uevent and, for Wi-Fi, a wireless folder.
class FakeSysfs {
 public:
  FakeSysfs() {
    char tmpl[] = "/tmp/ostrevane-sysfs-XXXXXX";
    // mkdtemp fills in the XXXXXX in place. On failure root_ stays empty, which the test checks
    // first.
    if (::mkdtemp(tmpl) != nullptr) root_ = tmpl;
  }
  ~FakeSysfs() { fs::remove_all(root_); }
  void Add(const std::string& name, const std::string& devtype, bool wireless = false) {
    fs::path dir = root_ / "class" / "net" / name;
    fs::create_directories(dir);
    // An empty devtype writes a uevent without a DEVTYPE line. That differs from a null devtype in
    // the table, where Add is never called and the directory is missing entirely.
    std::ofstream(dir / "uevent") << (devtype.empty() ? "" : "DEVTYPE=" + devtype + "\n") << "INTERFACE=" << name << "\n";
    if (wireless) fs::create_directories(dir / "wireless");
  }
  const fs::path& root() const { return root_; }

 private:
  fs::path root_;
};

TEST(ClassifyLinkTest, ModemsAreMobileAndTunnelsStayTunnels) {
  FakeSysfs sysfs;
  ASSERT_FALSE(sysfs.root().empty());
  // The rows fix the rules. A wwan device type gives kMobile whatever the kind or ARP type, and a
  // tun or wireguard kind always sets the tunnel flag. A non-Ethernet ARP type sets it only
  // without a wwan device type, as wwan0 against raw0 shows.
  struct Row {
    const char* name;
    const char* devtype;
    bool wireless;
    const char* kind;
    unsigned arp_type;
    bool tunnel;
    InterfaceType type;
  } rows[] = {
      {"wwan0", "wwan", false, "", ARPHRD_NONE, false, InterfaceType::kMobile},  // qmi_wwan in raw-IP mode
      {"wwan1", "wwan", false, "wwan", ARPHRD_NONE, false, InterfaceType::kMobile},  // MHI, iosm
      {"wwan2", "wwan", false, "", ARPHRD_ETHER, false, InterfaceType::kMobile},  // a modem framing Ethernet
      {"tunw", "wwan", false, "tun", ARPHRD_NONE, true, InterfaceType::kMobile},
      {"wgw", "wwan", false, "wireguard", ARPHRD_NONE, true, InterfaceType::kMobile},
      {"raw0", "", false, "", ARPHRD_NONE, true, InterfaceType::kOther},
      {"gre1", "", false, "gre", ARPHRD_IPGRE, true, InterfaceType::kOther},
      {"wlan0", "wlan", true, "", ARPHRD_ETHER, false, InterfaceType::kWifi},
      {"eth0", "", false, "", ARPHRD_ETHER, false, InterfaceType::kEthernet},
      {"absent", nullptr, false, "", ARPHRD_ETHER, false, InterfaceType::kEthernet},
  };
  for (const Row& row : rows) {
    // Every row writes into the same fake sysfs. Names are distinct, so no row reads another's
    // files.
    if (row.devtype != nullptr) sysfs.Add(row.name, row.devtype, row.wireless);
    detail::LinkClass got = detail::ClassifyLink(row.name, row.kind, row.arp_type, sysfs.root());
    EXPECT_EQ(got.tunnel, row.tunnel) << row.name;
    EXPECT_EQ(got.type, row.type) << row.name;
  }
}

TEST_F(ReadTest, LinksAreTypedFromTheGivenSysfs) {
  Sh("ip link add rdsys type veth peer name rdsysp");
  Sh("ip tuntap add dev rdsystun mode tun");
  FakeSysfs sysfs;
  // A wireless folder with no devtype makes the veth kWifi, and a wwan devtype makes the tun
  // kMobile.
  sysfs.Add("rdsys", "", true);
  sysfs.Add("rdsystun", "wwan");
  auto links = ReadLinks(sysfs.root());
  ASSERT_TRUE(links.has_value()) << links.error().Message();
  const LinkInfo* wifi = Find(*links, "rdsys");
  ASSERT_NE(wifi, nullptr);
  EXPECT_EQ(wifi->type, InterfaceType::kWifi);
  EXPECT_FALSE(wifi->tunnel);
  const LinkInfo* tun = Find(*links, "rdsystun");
  ASSERT_NE(tun, nullptr);
  EXPECT_EQ(tun->kind, "tun");
  EXPECT_TRUE(tun->tunnel);  // by its kind, whatever its device type says
  EXPECT_EQ(tun->type, InterfaceType::kMobile);
}

TEST_F(ReadTest, AddressesAndDefaultRoutesOfBothFamilies) {
  Sh("ip link add rdr type veth peer name rdrp && ip link set rdrp up && ip link set rdr up");
  // Both addresses share a /24, so the second becomes secondary and the expected order puts the
  // primary first.
  Sh("ip addr add 192.0.2.5/24 dev rdr && ip addr add 192.0.2.6/24 dev rdr");
  // nodad skips duplicate address detection for the new address.
  Sh("ip addr add 2001:db8::5/64 dev rdr nodad");
  Sh("ip route add default via 192.0.2.1 dev rdr metric 50");
  // Neither this route nor the table-100 default may be returned. Only prefix-length-0 routes of
  // the main table count, which leaves exactly two.
  Sh("ip route add 10.0.0.0/8 via 192.0.2.1 dev rdr");
  Sh("ip route add default via 192.0.2.1 dev rdr table 100");
  Sh("ip -6 route add default via 2001:db8::1 dev rdr metric 7");
  unsigned index = if_nametoindex("rdr");

  auto addresses = ReadAddresses();
  ASSERT_TRUE(addresses.has_value());
  std::vector<std::string> mine;
  for (const auto& a : *addresses) {
    // Link-local addresses are skipped because the kernel adds an fe80:: address to the veth by
    // itself.
    if (a.index == index && !a.address.IsLinkLocalUnicast()) mine.push_back(a.address.ToString());
  }
  EXPECT_EQ(mine, (std::vector<std::string>{"192.0.2.5", "192.0.2.6", "2001:db8::5"}));

  auto routes = ReadDefaultRoutes();
  ASSERT_TRUE(routes.has_value());
  ASSERT_EQ(routes->size(), 2u);
  for (const RouteInfo& route : *routes) {
    EXPECT_EQ(route.index, index);
    EXPECT_EQ(route.gateway.ToString(), route.ipv6 ? "2001:db8::1" : "192.0.2.1");
    EXPECT_EQ(route.metric, route.ipv6 ? 7u : 50u);
  }
}

TEST_F(ReadTest, ResolvConfServesEveryLinkAndTheSavedOriginalWins) {
  fs::path dir = fs::temp_directory_path() / ("ostrevane-read-" + std::to_string(getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "resolv.conf") << "# ours\nsearch lan\nnameserver 192.0.2.53\nnameserver fe80::1%2\n";
  // Both D-Bus sources are off, so resolv.conf gives the same list to every link. The zoned
  // fe80::1%2 is kept because servers come back as configured.
  DnsSources sources{.resolved = false, .network_manager = false, .resolv_conf = dir / "resolv.conf",
                     .saved_resolv_conf = dir / "saved"};
  std::vector<LinkInfo> links(2);
  links[0].index = 3;
  links[1].index = 4;
  auto servers = ReadDnsServers(links, sources);
  ASSERT_EQ(servers.size(), 2u);
  std::vector<std::string> texts;
  for (const auto& a : servers[4]) texts.push_back(a.ToString());
  EXPECT_EQ(texts, (std::vector<std::string>{"192.0.2.53", "fe80::1%2"}));

  // Once the saved original exists, it is read in place of resolv.conf.
  std::ofstream(dir / "saved") << "nameserver 198.51.100.9\n";
  servers = ReadDnsServers(links, sources);
  ASSERT_EQ(servers[3].size(), 1u);
  EXPECT_EQ(servers[3][0].ToString(), "198.51.100.9");

  fs::remove(dir / "saved");
  // A resolv.conf without nameserver lines leaves every link out, so the map is empty.
  std::ofstream(dir / "resolv.conf", std::ios::trunc) << "options edns0\n";
  EXPECT_TRUE(ReadDnsServers(links, sources).empty());
  fs::remove_all(dir);
}

}  // namespace
}  // namespace ostrevane::platform::netconfig
