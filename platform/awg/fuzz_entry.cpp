// What the fuzz targets drive, built with the project's compiler and comparison tracing; each
// target's libFuzzer harness calls one of these two functions.
//   AwgFuzzSetText: configuration text into a device, then "get".
//   AwgFuzzDatagram: a datagram through classification and every handshake and transport check
//   a device runs on what arrives from the network.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/awg/cookie.h"
#include "platform/awg/device.h"
#include "platform/awg/fake_packet_device.h"
#include "platform/awg/fake_udp_bind.h"
#include "platform/awg/noise.h"
#include "platform/awg/obfuscation.h"
#include "platform/awg/replay.h"

using namespace ostrevane::platform::awg;

namespace {

// Built once per process through the static in AwgFuzzSetText, so one device carries its
// configuration across inputs. The bind is moved from unique_ptr into a shared_ptr for
// Device::Create.
struct SetTarget {
  std::shared_ptr<FakeUdpNetwork> net = FakeUdpNetwork::Create();
  std::unique_ptr<Device> device =
      Device::Create(std::make_shared<FakePacketDevice>(), std::shared_ptr<FakeUdpBind>(net->NewBind(1).release()));
};

struct DatagramTarget {
  Identity local;
  Obfuscation obf;
  // clock is declared before checker and generator, so it is constructed before they take it.
  ostrevane::FakeClock clock;
  CookieChecker checker{clock};
  CookieGenerator generator{clock};
  Handshake hs;
  ReplayFilter replay;
  // Keys and a prepared handshake are made once. The replay filter and cookie state also carry
  // over between inputs, because the target is static.
  DatagramTarget() {
    local.private_key = GeneratePrivateKey();
    local.public_key = PublicKey(local.private_key);
    local.set = true;
    checker.SetLocalKey(local.public_key);
    generator.SetRemoteKey(PublicKey(GeneratePrivateKey()));
    PrepareHandshake(local, PublicKey(GeneratePrivateKey()), hs);
    obf.s = {3, 5, 7, 2};
    obf.h = {{{10, 20}, {30, 40}, {50, 60}, {70, 80}}};
  }
};

}  // namespace

extern "C" int AwgFuzzSetText(const std::uint8_t* data, std::size_t size) {
  static SetTarget target;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)target.device->IpcSet(text);
  (void)target.device->IpcGet();
  return 0;
}

extern "C" int AwgFuzzDatagram(const std::uint8_t* data, std::size_t size) {
  static DatagramTarget t;
  std::span<const std::uint8_t> d(data, size);
  const Obfuscation plain;
  // Every input is classified under both the default and the custom set, and each match runs the
  // checks for its message type.
  const Obfuscation* sets[] = {&plain, &t.obf};
  for (const Obfuscation* o : sets) {
    auto kind = Classify(*o, d);
    if (!kind) continue;
    // msg starts after the prefix that Classify reported.
    auto msg = d.subspan(kind->offset);
    auto source = Endpoint::V4({192, 0, 2, 1}, 51820);
    switch (kind->type) {
      case kTypeInitiation: {
        (void)t.checker.CheckMac1(msg, kInitiationMac1Offset);
        (void)t.checker.CheckMac2(msg, kInitiationMac1Offset, source);
        InitiationInProgress in;
        Timestamp ts;
        // The initiation is finished only when its first stage accepts it. Both results are
        // discarded.
        if (ConsumeInitiationStart(t.local, msg.data(), in)) (void)ConsumeInitiationFinish(msg.data(), in, t.hs, ts);
        break;
      }
      case kTypeResponse: {
        (void)t.checker.CheckMac1(msg, kResponseMac1Offset);
        // The prepared handshake is copied so inputs cannot change it. The state and the local
        // index taken from offset 8 of the message are set so that the response is checked against
        // this copy.
        Handshake hs = t.hs;
        hs.state = HandshakeState::kInitiationCreated;
        hs.local_index = LoadU32(msg.data() + 8);
        (void)ConsumeResponse(t.local, hs, msg.data());
        break;
      }
      case kTypeCookieReply: (void)t.generator.ConsumeReply(msg); break;
      case kTypeTransport: {
        Key key{};
        Aead aead;
        std::vector<std::uint8_t> out(msg.size());
        // The length is checked before the 8-byte counter at offset 8 is read. The replay filter
        // sees only counters from messages that open.
        if (msg.size() >= kKeepaliveSize &&
            aead.Open(key, LoadU64(msg.data() + 8), msg.subspan(16), {}, out.data()))
          (void)t.replay.Accept(LoadU64(msg.data() + 8));
        break;
      }
    }
  }
  return 0;
}
