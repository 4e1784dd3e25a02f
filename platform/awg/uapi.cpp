// The configuration text: "set" is parsed whole into a ConfigChange, checked, and only then
// applied, so hostile or broken text changes nothing; "get" prints the state from short locks.

#include <charconv>
#include <map>
#include <tuple>
#include <cstring>
#include <optional>
#include <unordered_set>

#include "platform/awg/device.h"
#include "platform/base/hex.h"

namespace ostrevane::platform::awg {

namespace {

// Limits checked during Parse, before anything is applied: 4 MiB for the whole text, 256 KiB per
// line, a peer count per text, and a count of allowed_ip lines across all peers of one text.
constexpr std::size_t kMaxTextSize = 4 << 20;
constexpr std::size_t kMaxLineSize = 256 << 10;
constexpr std::size_t kMaxPeers = 4096;
constexpr std::size_t kMaxAllowedIps = 65536;

// One public_key block of a set text. An optional field stays empty when its key was absent, and
// applyLocked then keeps the peer's current value.
struct PeerChange {
  Key public_key{};
  bool remove = false;
  bool update_only = false;
  std::optional<Key> preshared;
  std::optional<Endpoint> endpoint;
  std::optional<std::chrono::seconds> keepalive;
  bool replace_allowed_ips = false;
  std::vector<IpPrefix> allowed_add;
  std::vector<IpPrefix> allowed_remove;
};

// Exactly 64 hex digits, two per byte, each pair fully consumed by from_chars in base 16; a sign
// or a non-hex character fails, and "0aff…" gives key[0] = 10 and key[1] = 255.
std::optional<Key> parseKey(std::string_view hex) {
  if (hex.size() != 64) return std::nullopt;
  Key key;
  for (std::size_t k = 0; k < 32; ++k) {
    unsigned v = 0;
    auto [end, ec] = std::from_chars(hex.data() + 2 * k, hex.data() + 2 * k + 2, v, 16);
    if (ec != std::errc() || end != hex.data() + 2 * k + 2) return std::nullopt;
    key[k] = static_cast<std::uint8_t>(v);
  }
  return key;
}

// Decimal only; the whole text must be consumed and the value must not exceed max. An empty text,
// a sign, trailing characters or a value beyond uint32 fail, and 65536 parses but fails a max of
// 65535.
std::optional<std::uint32_t> parseNumber(std::string_view text, std::uint32_t max) {
  std::uint32_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || v > max) return std::nullopt;
  return v;
}

// Only the exact lowercase words are accepted; "1" or "True" is an error.
std::optional<bool> parseTrue(std::string_view v) {
  if (v == "true") return true;
  if (v == "false") return false;
  return std::nullopt;
}

// Combines the hash of the address bytes with the prefix length and the v6 flag, so one address
// with different lengths hashes differently.
struct PrefixHash {
  std::size_t operator()(const IpPrefix& p) const {
    std::string_view bytes(reinterpret_cast<const char*>(p.addr.data()), p.addr.size());
    return std::hash<std::string_view>{}(bytes) ^ (std::size_t{p.bits} << 1 | std::size_t{p.v6});
  }
};
using PrefixSet = std::unordered_set<IpPrefix, PrefixHash>;

// Removals first, then additions not already present, each in one pass: profiles carry
// thousands of routes, and this runs under the configuration lock.
void applyAllowedIps(std::vector<IpPrefix>& ips, const PeerChange& pc) {
  // Clearing first means that, within one block, the additions that follow become the whole list.
  if (pc.replace_allowed_ips) ips.clear();
  if (!pc.allowed_remove.empty()) {
    const PrefixSet gone(pc.allowed_remove.begin(), pc.allowed_remove.end());
    std::erase_if(ips, [&](const IpPrefix& p) { return gone.contains(p); });
  }
  if (pc.allowed_add.empty()) return;
  // present starts from the surviving list, so a prefix already held, or repeated in allowed_add,
  // is pushed only once, and prefixes keep the order of their first appearance.
  PrefixSet present(ips.begin(), ips.end());
  for (const auto& p : pc.allowed_add)
    if (present.insert(p).second) ips.push_back(p);
}

}  // namespace

// The whole parsed set text. Each i slot nests two optionals: an empty outer optional means the
// key was absent, and an engaged outer optional holding an empty inner one means the key was given
// empty, which clears that slot.
struct Device::ConfigChange {
  std::optional<Key> private_key;
  std::optional<std::uint16_t> listen_port;
  bool replace_peers = false;
  std::optional<std::uint32_t> jc, jmin, jmax;
  std::array<std::optional<std::uint32_t>, 4> s;
  std::array<std::optional<HeaderRange>, 4> h;
  std::array<std::optional<std::optional<SignaturePacket>>, 5> i;
  std::vector<PeerChange> peers;
  std::size_t allowed_ips = 0;

  Status ParseDeviceKey(std::string_view key, std::string_view value);
  Status ParsePeerKey(PeerChange& peer, std::string_view key, std::string_view value);
  Status Parse(std::string_view text);
};

Status Device::ConfigChange::ParseDeviceKey(std::string_view key, std::string_view value) {
  if (key == "private_key") {
    private_key = parseKey(value);
    return private_key ? Ok() : Fail("invalid private key");
  }
  if (key == "listen_port") {
    auto port = parseNumber(value, 65535);
    if (!port) return Fail("invalid listen port");
    listen_port = static_cast<std::uint16_t>(*port);
    return Ok();
  }
  // The fwmark value is validated but not stored anywhere.
  if (key == "fwmark") return parseNumber(value, UINT32_MAX) ? Ok() : Fail("invalid fwmark");
  if (key == "replace_peers") {
    auto v = parseTrue(value);
    if (!v) return Fail("invalid replace_peers");
    // The flag is OR'ed, so once it is true within a text, a later false does not undo it.
    replace_peers = replace_peers || *v;
    return Ok();
  }
  // A repeated key overwrites the earlier value, and the error names the key, for example "invalid
  // jc".
  auto number = [&](std::optional<std::uint32_t>& slot, std::uint32_t max) -> Status {
    slot = parseNumber(value, max);
    return slot ? Ok() : Fail("invalid " + std::string(key));
  };
  if (key == "jc") return number(jc, kMaxJunkCount);
  if (key == "jmin") return number(jmin, kMaxDatagram);
  if (key == "jmax") return number(jmax, kMaxDatagram);
  // s1–s4 and h1–h4 map to indices 0–3; the s values are plain numbers capped at kMaxDatagram, and
  // the h values go through ParseHeaderRange.
  if (key.size() == 2 && key[1] >= '1' && key[1] <= '4' && (key[0] == 's' || key[0] == 'h')) {
    int k = key[1] - '1';
    if (key[0] == 's') return number(s[k], kMaxDatagram);
    auto range = ParseHeaderRange(value);
    if (!range) return Fail(range.error().Wrap(std::string(key)));
    h[k] = *range;
    return Ok();
  }
  // i1–i5 map to indices 0–4.
  if (key.size() == 2 && key[0] == 'i' && key[1] >= '1' && key[1] <= '5') {
    int k = key[1] - '1';
    if (value.empty()) {
      i[k] = std::optional<SignaturePacket>();
      return Ok();
    }
    auto packet = ParseSignaturePacket(value);
    if (!packet) return Fail(packet.error().Wrap(std::string(key)));
    i[k] = std::move(*packet);
    return Ok();
  }
  if (key == "j1" || key == "j2" || key == "j3" || key == "itime") return Ok();  // 1.5-era keys, no effect
  // The unknown key is quoted truncated to 32 bytes, so a long line cannot make the error message
  // large.
  return Fail("invalid device key " + std::string(key.substr(0, 32)));
}

Status Device::ConfigChange::ParsePeerKey(PeerChange& peer, std::string_view key, std::string_view value) {
  if (key == "remove" || key == "update_only" || key == "replace_allowed_ips") {
    auto v = parseTrue(value);
    if (!v) return Fail("invalid " + std::string(key));
    (key == "remove" ? peer.remove : key == "update_only" ? peer.update_only : peer.replace_allowed_ips) |= *v;
    return Ok();
  }
  if (key == "preshared_key") {
    peer.preshared = parseKey(value);
    return peer.preshared ? Ok() : Fail("invalid preshared key");
  }
  if (key == "endpoint") {
    auto ep = Endpoint::Parse(value);
    if (!ep) return Fail("invalid endpoint");
    peer.endpoint = *ep;
    return Ok();
  }
  if (key == "persistent_keepalive_interval") {
    auto v = parseNumber(value, 65535);
    if (!v) return Fail("invalid persistent keepalive interval");
    peer.keepalive = std::chrono::seconds(*v);
    return Ok();
  }
  if (key == "allowed_ip") {
    bool remove = value.starts_with('-');
    auto prefix = IpPrefix::Parse(remove ? value.substr(1) : value);
    if (!prefix) return Fail("invalid allowed ip");
    // The counter covers every allowed_ip line of the whole text, including removals, and is
    // checked before the prefix is stored.
    if (++allowed_ips > kMaxAllowedIps) return Fail("too many allowed ips");
    (remove ? peer.allowed_remove : peer.allowed_add).push_back(*prefix);
    return Ok();
  }
  if (key == "protocol_version") return value == "1" ? Ok() : Fail("invalid protocol version");
  return Fail("invalid peer key " + std::string(key.substr(0, 32)));
}

Status Device::ConfigChange::Parse(std::string_view text) {
  if (text.size() > kMaxTextSize) return Fail("configuration too long");
  PeerChange* peer = nullptr;
  while (!text.empty()) {
    // Splits on '\n'; a final line without a newline is still parsed, because npos leaves the rest
    // empty.
    auto nl = text.find('\n');
    auto line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    // One trailing '\r' is dropped so CRLF text parses, and blank lines are skipped before the
    // length check.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    if (line.size() > kMaxLineSize) return Fail("configuration line too long");
    auto eq = line.find('=');
    if (eq == std::string_view::npos) return Fail("invalid configuration line");
    auto key = line.substr(0, eq), value = line.substr(eq + 1);
    // Lines keyed set or get are skipped whatever their value.
    if (key == "set" || key == "get") continue;
    // Each public_key starts a new block that receives all following keys; once a block exists,
    // device keys such as jc are rejected as unknown peer keys. A repeated public key makes a
    // second block that applyLocked applies to the same peer.
    if (key == "public_key") {
      auto pub = parseKey(value);
      if (!pub) return Fail("invalid public key");
      if (peers.size() >= kMaxPeers) return Fail("too many peers");
      peer = &peers.emplace_back();
      peer->public_key = *pub;
      continue;
    }
    auto status = peer ? ParsePeerKey(*peer, key, value) : ParseDeviceKey(key, value);
    if (!status) return status;
  }
  return Ok();
}

// The text is parsed before config_mu_ is taken, so a malformed text returns without locking or
// touching any state.
Status Device::IpcSet(std::string_view text) {
  ConfigChange change;
  if (auto status = change.Parse(text); !status) return status;
  std::lock_guard lock(config_mu_);
  if (closed_.load()) return Fail(Error::OfKind(ErrorKind::kClosed));
  return applyLocked(change);
}

// Works on a modified copy of the current settings and validates it first. The port change is the
// only later step that can fail, so everything after it runs to completion. The copy is published
// and the allowed-IP table rebuilt only at the end.
Status Device::applyLocked(ConfigChange& change) {
  auto obf = std::make_shared<Obfuscation>(*obfuscation());
  if (change.jc) obf->jc = *change.jc;
  if (change.jmin) obf->jmin = *change.jmin;
  if (change.jmax) obf->jmax = *change.jmax;
  for (int k = 0; k < 4; ++k) {
    if (change.s[k]) obf->s[k] = *change.s[k];
    if (change.h[k]) obf->h[k] = *change.h[k];
  }
  for (int k = 0; k < 5; ++k)
    if (change.i[k]) obf->i[k] = std::move(*change.i[k]);
  if (auto status = obf->Validate(); !status) return Fail(status.error().Wrap("invalid obfuscation"));
  // The one step the system can refuse comes first, so a port that cannot be bound changes nothing.
  if (change.listen_port && *change.listen_port != listen_port_) {
    // While the device is down, only listen_port_ is recorded.
    if (up_) {
      if (auto status = reopenBindLocked(*change.listen_port); !status) return status;
    }
    listen_port_ = *change.listen_port;
  }

  if (change.private_key) {
    Identity id;
    // An all-zero key leaves id unset, which clears the identity instead of setting one.
    if (!IsZero(*change.private_key)) {
      id.private_key = *change.private_key;
      // The usual X25519 clamp: clears the low three bits of byte 0, clears the top bit of byte 31
      // and sets its next bit.
      id.private_key[0] &= 248;
      id.private_key[31] = (id.private_key[31] & 127) | 64;
      id.public_key = PublicKey(id.private_key);
      id.set = true;
    }
    {
      std::unique_lock ilock(identity_mu_);
      identity_ = id;
    }
    cookie_checker_.SetLocalKey(id.public_key);
    // A configured peer whose key equals the new own public key is removed.
    if (auto self = findPeerLocked(id.public_key); self && id.set) removePeerLocked(self);
    // Every remaining peer's handshake state is prepared again for the new identity.
    for (auto& peer : peers_) {
      std::lock_guard hlock(peer->handshake_mu);
      PrepareHandshake(id, peer->public_key, peer->handshake);
    }
    Wipe(id);
  }
  // Runs before the text's own peers are applied, so those peers become the complete set.
  if (change.replace_peers)
    while (!peers_.empty()) removePeerLocked(peers_.back());
  for (auto& pc : change.peers) {
    auto peer = findPeerLocked(pc.public_key);
    if (pc.remove) {
      if (peer) removePeerLocked(peer);
      continue;
    }
    if (!peer) {
      if (pc.update_only) continue;
      {
        std::shared_lock ilock(identity_mu_);
        if (identity_.set && pc.public_key == identity_.public_key) continue;  // never a peer of ourselves
      }
      // A new peer gets its handshake prepared from the current identity, and is entered in both
      // peers_by_key_ and peers_.
      peer = std::make_shared<Peer>(clock_, pc.public_key);
      {
        std::shared_lock ilock(identity_mu_);
        PrepareHandshake(identity_, pc.public_key, peer->handshake);
        peers_by_key_[std::string(pc.public_key.begin(), pc.public_key.end())] = peer;
      }
      peers_.push_back(peer);
    }
    if (pc.preshared) {
      std::lock_guard hlock(peer->handshake_mu);
      peer->handshake.preshared = *pc.preshared;
    }
    bool keepalive_turned_on = false;
    {
      std::lock_guard plock(peer->config_mu);
      if (pc.endpoint) {
        peer->endpoint = *pc.endpoint;
        peer->endpoint_configured = true;
      }
      if (pc.keepalive) {
        // Only a change from zero to non-zero sends a keepalive at once, and only while up;
        // changing 25 to 30 sends nothing extra.
        keepalive_turned_on = peer->persistent_keepalive.count() == 0 && pc.keepalive->count() > 0;
        peer->persistent_keepalive = *pc.keepalive;
      }
      applyAllowedIps(peer->allowed_ips, pc);
    }
    if (keepalive_turned_on && up_) sendKeepalive(peer);
  }
  // Published after all peers are applied, so readers holding a Snapshot Cache move to the new
  // values on their next read.
  obfuscation_.Store(std::move(obf));
  rebuildAllowedIpsLocked();
  return Ok();
}

std::shared_ptr<Peer> Device::findPeerLocked(const Key& key) const {
  std::shared_lock ilock(identity_mu_);
  auto it = peers_by_key_.find(std::string(key.begin(), key.end()));
  return it == peers_by_key_.end() ? nullptr : it->second;
}

// removed is set first, so a timer that is already running sees it in runTimers and returns. The
// peer then leaves both lookups, and its timers, keys and staged packets are cleared.
void Device::removePeerLocked(const std::shared_ptr<Peer>& peer) {
  peer->removed.store(true);
  std::erase(peers_, peer);
  {
    std::unique_lock ilock(identity_mu_);
    peers_by_key_.erase(std::string(peer->public_key.begin(), peer->public_key.end()));
  }
  stopTimers(*peer);
  zeroKeyMaterial(*peer);
  flushStaged(peer);
}

void Device::rebuildAllowedIpsLocked() {
  // A prefix belongs to the last peer that claimed it.
  std::map<std::tuple<std::array<std::uint8_t, 16>, std::uint8_t, bool>, std::shared_ptr<Peer>> owners;
  for (auto& peer : peers_) {
    std::lock_guard plock(peer->config_mu);
    for (auto& prefix : peer->allowed_ips) owners[{prefix.addr, prefix.bits, prefix.v6}] = peer;
  }
  std::vector<AllowedIps::Entry> entries;
  // The entries come out in the map's key order, not in peer order.
  for (auto& [key, peer] : owners) {
    IpPrefix prefix;
    std::tie(prefix.addr, prefix.bits, prefix.v6) = key;
    entries.push_back({prefix, peer});
  }
  auto table = std::make_shared<AllowedIps>(std::move(entries));
  allowed_ips_.Store(std::move(table));
}

std::string Device::IpcGet() { return getText(true); }

std::string Device::IpcGetWithoutKeys() { return getText(false); }

std::string Device::getText(bool keys) {
  std::string out;
  auto line = [&](std::string_view key, const std::string& value) {
    out.append(key).append("=").append(value).append("\n");
  };
  std::lock_guard lock(config_mu_);
  {
    std::shared_lock ilock(identity_mu_);
    if (keys && identity_.set) line("private_key", HexLower(identity_.private_key));
  }
  // While up, this reports bound_port_, the port actually bound, rather than the configured one.
  line("listen_port", std::to_string(up_ ? bound_port_ : listen_port_));
  auto obf = obfuscation();
  // These settings are printed only when Enabled holds, and then all four h ranges are always
  // printed, while zero numbers and empty i slots are skipped.
  if (obf->Enabled()) {
    if (obf->jc) line("jc", std::to_string(obf->jc));
    if (obf->jmin) line("jmin", std::to_string(obf->jmin));
    if (obf->jmax) line("jmax", std::to_string(obf->jmax));
    for (int k = 0; k < 4; ++k)
      if (obf->s[k]) line("s" + std::to_string(k + 1), std::to_string(obf->s[k]));
    for (int k = 0; k < 4; ++k) line("h" + std::to_string(k + 1), obf->h[k].ToString());
    for (int k = 0; k < 5; ++k)
      if (obf->i[k]) line("i" + std::to_string(k + 1), obf->i[k]->text);
  }
  for (auto& peer : peers_) {
    line("public_key", HexLower(peer->public_key));
    if (keys) {
      std::lock_guard hlock(peer->handshake_mu);
      // The preshared key is printed for every peer when keys are requested, whatever its value.
      line("preshared_key", HexLower(peer->handshake.preshared));
    }
    line("protocol_version", "1");
    std::lock_guard plock(peer->config_mu);
    if (peer->endpoint.valid()) line("endpoint", peer->endpoint.ToString());
    std::int64_t ns = peer->last_handshake_ns.load();
    // Splits the stored nanoseconds, so 1500000000 prints sec 1 and nsec 500000000.
    line("last_handshake_time_sec", std::to_string(ns / 1000000000));
    line("last_handshake_time_nsec", std::to_string(ns % 1000000000));
    line("tx_bytes", std::to_string(peer->tx_bytes.load()));
    line("rx_bytes", std::to_string(peer->rx_bytes.load()));
    line("persistent_keepalive_interval", std::to_string(peer->persistent_keepalive.count()));
    for (auto& p : peer->allowed_ips) line("allowed_ip", p.ToString());
  }
  return out;
}

}  // namespace ostrevane::platform::awg
