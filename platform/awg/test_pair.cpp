/*
 * Builds the two-device harness used by the device tests. Each Side gets a fresh key pair, a fake
 * packet device, a bind on the shared fake network and a Device. The constructor then gives each
 * device a configuration that names the other side as its peer, and brings both up. Tests push
 * packets in with Inject and read them out with WaitWritten, while WaitFor and Settle poll with
 * one-millisecond sleeps instead of waiting on events.
 */
#include "platform/awg/test_pair.h"

#include <sstream>
#include <thread>

#include "platform/base/hex.h"

namespace ostrevane::platform::awg::testing {

std::string Hex(const Key& key) { return HexLower(key); }

// Fills a 20-byte IPv4 header with no options (0x45), TTL 64 and protocol 17 (UDP), with the total
// length big-endian in bytes 2–3; the checksum and the other unset header bytes keep `fill`. For
// example, a payload of 100 gives a total of 120, so bytes 2 and 3 are 0x00 and 0x78.
std::vector<std::uint8_t> Ipv4Packet(std::uint8_t from, std::uint8_t to, std::size_t payload, std::uint8_t fill) {
  std::vector<std::uint8_t> p(20 + payload, fill);
  std::size_t total = p.size();
  p[0] = 0x45;
  p[1] = 0;
  p[2] = static_cast<std::uint8_t>(total >> 8);
  p[3] = static_cast<std::uint8_t>(total);
  p[8] = 64;
  p[9] = 17;
  const std::uint8_t src[4] = {10, 9, 0, from}, dst[4] = {10, 9, 0, to};
  std::copy(src, src + 4, p.begin() + 12);
  std::copy(dst, dst + 4, p.begin() + 16);
  return p;
}

// Up to 5000 sleeps of one millisecond, then one last check, so a condition that became true
// during the final sleep still counts.
bool WaitFor(const std::function<bool()>& done) {
  for (int k = 0; k < 5000; ++k) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return done();
}

namespace {

void makeSide(Side& s, FakeUdpNetwork& net, std::uint8_t host, Clock* clock) {
  s.private_key = GeneratePrivateKey();
  s.public_key = PublicKey(s.private_key);
  s.tun = std::make_shared<FakePacketDevice>(1420, 1024, 64);  // bursts move as batches
  s.bind = std::shared_ptr<FakeUdpBind>(net.NewBind(host).release());
  Device::Options options;
  options.clock = clock;
  options.crypto_workers = 2;
  s.device = Device::Create(s.tun, s.bind, options);
}

}  // namespace

// Only A is given an endpoint, so B must learn A's address from A's traffic. The awg_a and awg_b
// lines sit after listen_port and before public_key, so they are parsed as device keys. The
// results of IpcSet and Up are discarded.
Pair::Pair(const std::string& awg_a, const std::string& awg_b, Clock* clock) {
  makeSide(a, *net, 1, clock);
  makeSide(b, *net, 2, clock);
  std::ostringstream ca, cb;
  ca << "private_key=" << Hex(a.private_key) << "\nlisten_port=51001\n" << awg_a << "public_key=" << Hex(b.public_key)
     << "\nendpoint=10.0.0.2:51002\nallowed_ip=10.9.0.2/32\n";
  cb << "private_key=" << Hex(b.private_key) << "\nlisten_port=51002\n" << awg_b << "public_key=" << Hex(a.public_key)
     << "\nallowed_ip=10.9.0.1/32\n";
  (void)a.device->IpcSet(ca.str());
  (void)b.device->IpcSet(cb.str());
  (void)a.device->Up();
  (void)b.device->Up();
}

Pair::~Pair() {
  a.device->Close();
  b.device->Close();
}

bool Pair::AToB(std::size_t payload) {
  auto sent = Ipv4Packet(1, 2, payload);
  a.tun->Inject(sent);
  auto got = b.tun->WaitWritten(std::chrono::seconds(5));
  return got && *got == sent;
}

bool Pair::BToA(std::size_t payload) {
  auto sent = Ipv4Packet(2, 1, payload);
  b.tun->Inject(sent);
  auto got = a.tun->WaitWritten(std::chrono::seconds(5));
  return got && *got == sent;
}

// Stops after five consecutive idle polls, so one empty moment between packets does not end the
// wait; it gives up after 2000 polls.
void Pair::Settle() {
  int quiet = 0;
  for (int k = 0; k < 2000 && quiet < 5; ++k) {
    bool idle = net->Pending() == 0 && a.device->QueuedPackets() == 0 && b.device->QueuedPackets() == 0;
    quiet = idle ? quiet + 1 : 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Returns the value from the first peer block (any line after the first public_key= line), or an
// empty string if no such key appears.
std::string Pair::PeerValue(Side& side, const std::string& key) {
  std::istringstream in(side.device->IpcGet());
  std::string line;
  bool in_peer = false;
  while (std::getline(in, line)) {
    if (line.starts_with("public_key=")) in_peer = true;
    if (in_peer && line.starts_with(key + "=")) return line.substr(key.size() + 1);
  }
  return {};
}

}  // namespace ostrevane::platform::awg::testing
