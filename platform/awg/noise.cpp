/*
 * Computes each handshake message and folds it into per-peer state. An initiator calls
 * PrepareHandshake, CreateInitiation and later ConsumeResponse; a responder calls
 * PrepareHandshake, ConsumeInitiationStart, ConsumeInitiationFinish and CreateResponse; both
 * finish with DeriveSessionKeys. Each step feeds public values into the running hash with mixHash,
 * and Diffie-Hellman and preshared secrets into the chain key through Kdf. Both values live in the
 * Handshake record, whose state field decides which later step is accepted. Intermediate keys are
 * wiped after use on the success paths, and DeriveSessionKeys clears the transient secrets at the
 * end.
 */
#include "platform/awg/noise.h"

#include <cstring>
#include <string_view>

namespace ostrevane::platform::awg {

namespace {

constexpr std::string_view kConstruction = "Noise_IKpsk2_25519_ChaChaPoly_BLAKE2s";
constexpr std::string_view kIdentifier = "WireGuard v1 zx2c4 Jason@zx2c4.com";

Bytes text(std::string_view s) { return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}; }

// Both starting values are computed once on first use and shared by every handshake; initialHash
// depends on initialChainKey.
const Hash& initialChainKey() {
  static const Hash c0 = Blake2s({text(kConstruction)});
  return c0;
}

const Hash& initialHash() {
  static const Hash h0 = Blake2s({initialChainKey(), text(kIdentifier)});
  return h0;
}

void mixHash(Hash& h, Bytes data) { h = Blake2s({h, data}); }

// Kdf fills as many outputs as the array holds; here only the new chain key is kept and the
// scratch array is wiped.
void mixKey(Hash& c, Bytes input) {
  Hash out[1];
  Kdf(c, input, out);
  c = out[0];
  Wipe(out);
}

// (C, k) = KDF2(C, input)
Key mixKeyWithOutput(Hash& c, Bytes input) {
  Hash out[2];
  Kdf(c, input, out);
  c = out[0];
  Key k;
  std::memcpy(k.data(), out[1].data(), k.size());
  Wipe(out);
  return k;
}

// When key_out is null the DH result only advances the chain key; otherwise it also yields the key
// for the next seal or open. A failed SharedSecret returns false and leaves c unchanged.
bool mixDh(Hash& c, const Key& priv, const Key& pub, Key* key_out) {
  Key shared;
  if (!SharedSecret(priv, pub, shared)) return false;
  if (key_out) *key_out = mixKeyWithOutput(c, shared);
  else mixKey(c, shared);
  Wipe(shared);
  return true;
}

// (C, τ, k) = KDF3(C, Q); H = HASH(H ‖ τ)
Key mixPsk(Hash& c, Hash& h, const Key& psk) {
  Hash out[3];
  Kdf(c, psk, out);
  c = out[0];
  mixHash(h, out[1]);
  Key k;
  std::memcpy(k.data(), out[2].data(), k.size());
  Wipe(out);
  return k;
}

}  // namespace

std::uint32_t LoadU32(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;  // little-endian hosts only, as the wire format
}
void StoreU32(std::uint8_t* p, std::uint32_t v) { std::memcpy(p, &v, 4); }
std::uint64_t LoadU64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}
void StoreU64(std::uint8_t* p, std::uint64_t v) { std::memcpy(p, &v, 8); }

// Unix seconds plus 2^62 + 10 go big-endian into bytes 0..7 and nanoseconds big-endian into 8..11,
// so byte order equals time order for memcmp.
Timestamp Tai64n(std::chrono::system_clock::time_point wall) {
  auto since = wall.time_since_epoch();
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(since);
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs).count();
  std::uint64_t s = (std::uint64_t(1) << 62) + 10 + static_cast<std::uint64_t>(secs.count());
  // Clearing the low 24 bits rounds nanoseconds down to multiples of 16,777,216 ns, so two stamps
  // taken within about 16.8 ms can be equal.
  std::uint32_t n = static_cast<std::uint32_t>(nanos) & ~std::uint32_t(0xffffff);
  Timestamp ts;
  for (int i = 0; i < 8; ++i) ts[i] = static_cast<std::uint8_t>(s >> (56 - 8 * i));
  for (int i = 0; i < 4; ++i) ts[8 + i] = static_cast<std::uint8_t>(n >> (24 - 8 * i));
  return ts;
}

// remote_static, static_static, preshared and last_timestamp survive, so the next handshake with
// this peer can start and older timestamps stay refused.
void Handshake::Clear() {
  Wipe(hash);
  Wipe(chain_key);
  Wipe(local_ephemeral);
  Wipe(remote_ephemeral);
  local_index = 0;
  remote_index = 0;
  state = HandshakeState::kZeroed;
}

InitiationInProgress::~InitiationInProgress() {
  Wipe(hash);
  Wipe(chain_key);
}

void PrepareHandshake(const Identity& local, const Key& remote_static, Handshake& hs) {
  hs.remote_static = remote_static;
  hs.static_static_ok = local.set && SharedSecret(local.private_key, remote_static, hs.static_static);
}

// Writes [4,8) sender index, [8,40) ephemeral public key, [40,88) the sealed static key (32 bytes
// plus a 16-byte tag) and [88,116) the sealed timestamp (12 plus 16); the type and the MACs from
// 116 are left to the caller.
bool CreateInitiation(const Identity& local, Handshake& hs, std::uint32_t local_index, const Timestamp& now,
                      std::uint8_t* msg) {
  if (!local.set || !hs.static_static_ok) return false;
  hs.chain_key = initialChainKey();
  hs.hash = initialHash();
  mixHash(hs.hash, hs.remote_static);
  hs.local_ephemeral = GeneratePrivateKey();
  Key eph_pub = PublicKey(hs.local_ephemeral);
  StoreU32(msg + 4, local_index);
  std::memcpy(msg + 8, eph_pub.data(), 32);
  mixKey(hs.chain_key, eph_pub);
  mixHash(hs.hash, eph_pub);
  Key k;
  // The seal below uses k from this ephemeral-to-remote-static DH, with the hash so far as
  // associated data.
  if (!mixDh(hs.chain_key, hs.local_ephemeral, hs.remote_static, &k)) return false;  // es
  Aead aead;
  aead.Seal(k, 0, local.public_key, hs.hash, msg + 40);
  mixHash(hs.hash, Bytes(msg + 40, 48));
  // The precomputed static-static secret gives the timestamp key without a fresh DH.
  k = mixKeyWithOutput(hs.chain_key, hs.static_static);  // ss
  aead.Seal(k, 0, now, hs.hash, msg + 88);
  mixHash(hs.hash, Bytes(msg + 88, 28));
  Wipe(k);
  hs.local_index = local_index;
  hs.state = HandshakeState::kInitiationCreated;
  return true;
}

// Mirrors CreateInitiation with the roles swapped: our public key enters the hash and the DH uses
// our private key with their ephemeral. On failure out may already hold partial values.
bool ConsumeInitiationStart(const Identity& local, const std::uint8_t* msg, InitiationInProgress& out) {
  if (!local.set) return false;
  out.chain_key = initialChainKey();
  out.hash = initialHash();
  mixHash(out.hash, local.public_key);
  std::memcpy(out.remote_ephemeral.data(), msg + 8, 32);
  mixHash(out.hash, out.remote_ephemeral);
  mixKey(out.chain_key, out.remote_ephemeral);
  Key k;
  if (!mixDh(out.chain_key, local.private_key, out.remote_ephemeral, &k)) return false;  // es
  Aead aead;
  // The decrypted static key is how the caller finds the peer; the sender index is read only after
  // this open succeeds.
  bool ok = aead.Open(k, 0, Bytes(msg + 40, 48), out.hash, out.remote_static.data());
  Wipe(k);
  if (!ok) return false;
  mixHash(out.hash, Bytes(msg + 40, 48));
  out.sender_index = LoadU32(msg + 4);
  return true;
}

bool ConsumeInitiationFinish(const std::uint8_t* msg, InitiationInProgress& in, Handshake& hs, Timestamp& ts) {
  if (!hs.static_static_ok) return false;
  // Works on a copy of the chain key, so when the timestamp fails to open or is not strictly
  // newer, neither hs nor in changes; equal timestamps are refused as replays.
  Hash c = in.chain_key;
  Key k = mixKeyWithOutput(c, hs.static_static);  // ss
  Aead aead;
  bool ok = aead.Open(k, 0, Bytes(msg + 88, 28), in.hash, ts.data());
  Wipe(k);
  if (!ok || std::memcmp(ts.data(), hs.last_timestamp.data(), ts.size()) <= 0) {
    Wipe(c);
    return false;
  }
  mixHash(in.hash, Bytes(msg + 88, 28));
  hs.hash = in.hash;
  hs.chain_key = c;
  Wipe(c);
  hs.remote_ephemeral = in.remote_ephemeral;
  hs.remote_index = in.sender_index;
  hs.last_timestamp = ts;
  hs.state = HandshakeState::kInitiationConsumed;
  return true;
}

// Writes [4,8) our index, [8,12) the initiator's index echoed, [12,44) the ephemeral public key
// and [44,60) the tag of sealing an empty plaintext.
bool CreateResponse(Handshake& hs, std::uint32_t local_index, std::uint8_t* msg) {
  if (hs.state != HandshakeState::kInitiationConsumed) return false;
  StoreU32(msg + 4, local_index);
  StoreU32(msg + 8, hs.remote_index);
  hs.local_ephemeral = GeneratePrivateKey();
  Key eph_pub = PublicKey(hs.local_ephemeral);
  std::memcpy(msg + 12, eph_pub.data(), 32);
  mixHash(hs.hash, eph_pub);
  mixKey(hs.chain_key, eph_pub);
  // The ee then se order must match ConsumeResponse, which computes the same two secrets from its
  // own side.
  if (!mixDh(hs.chain_key, hs.local_ephemeral, hs.remote_ephemeral, nullptr)) return false;  // ee
  if (!mixDh(hs.chain_key, hs.local_ephemeral, hs.remote_static, nullptr)) return false;     // se
  Key k = mixPsk(hs.chain_key, hs.hash, hs.preshared);
  Aead aead;
  aead.Seal(k, 0, {}, hs.hash, msg + 44);
  mixHash(hs.hash, Bytes(msg + 44, 16));
  Wipe(k);
  hs.local_index = local_index;
  hs.state = HandshakeState::kResponseCreated;
  return true;
}

bool ConsumeResponse(const Identity& local, Handshake& hs, const std::uint8_t* msg) {
  // Works on copies h and c, so a response that fails to open leaves hs in kInitiationCreated and
  // a later genuine response can still be consumed.
  if (hs.state != HandshakeState::kInitiationCreated || LoadU32(msg + 8) != hs.local_index) return false;
  Hash h = hs.hash;
  Hash c = hs.chain_key;
  Key eph;
  std::memcpy(eph.data(), msg + 12, 32);
  mixHash(h, eph);
  mixKey(c, eph);
  bool ok = mixDh(c, hs.local_ephemeral, eph, nullptr) && mixDh(c, local.private_key, eph, nullptr);  // ee, se
  if (ok) {
    Key k = mixPsk(c, h, hs.preshared);
    Aead aead;
    std::uint8_t empty[1];
    ok = aead.Open(k, 0, Bytes(msg + 44, 16), h, empty);
    Wipe(k);
  }
  if (ok) {
    mixHash(h, Bytes(msg + 44, 16));
    hs.hash = h;
    hs.chain_key = c;
    hs.remote_ephemeral = eph;
    hs.remote_index = LoadU32(msg + 4);
    hs.state = HandshakeState::kResponseConsumed;
  }
  Wipe(h);
  Wipe(c);
  return ok;
}

// Kdf of the final chain key with empty input gives two keys; the first is the initiator's send
// key and the responder's receive key, the second the reverse. Any other state returns nullopt and
// leaves hs untouched.
std::optional<SessionKeys> DeriveSessionKeys(Handshake& hs) {
  bool initiator;
  if (hs.state == HandshakeState::kResponseConsumed) initiator = true;
  else if (hs.state == HandshakeState::kResponseCreated) initiator = false;
  else return std::nullopt;
  Hash out[2];
  Kdf(hs.chain_key, {}, out);
  SessionKeys keys;
  std::memcpy(keys.send.data(), out[initiator ? 0 : 1].data(), 32);
  std::memcpy(keys.receive.data(), out[initiator ? 1 : 0].data(), 32);
  keys.initiator = initiator;
  keys.local_index = hs.local_index;
  keys.remote_index = hs.remote_index;
  Wipe(out);
  hs.Clear();
  return keys;
}

}  // namespace ostrevane::platform::awg
