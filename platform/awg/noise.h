#pragma once

// The Noise_IKpsk2 handshake: building and consuming initiations and responses, and deriving the
// transport keys. Pure computation on a Handshake record; the caller holds the peer's handshake
// lock, chooses indexes, writes the message type and adds the MACs (mac1/mac2 cover the type,
// which AmneziaWG draws per message).

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>

#include "platform/awg/crypto.h"

namespace ostrevane::platform::awg {

constexpr std::size_t kInitiationSize = 148;
constexpr std::size_t kResponseSize = 92;
constexpr std::size_t kCookieReplySize = 64;
constexpr std::size_t kTransportHeaderSize = 16;
constexpr std::size_t kKeepaliveSize = kTransportHeaderSize + kTagSize;
constexpr std::size_t kInitiationMac1Offset = 116;
constexpr std::size_t kResponseMac1Offset = 60;

constexpr std::uint32_t kTypeInitiation = 1;
constexpr std::uint32_t kTypeResponse = 2;
constexpr std::uint32_t kTypeCookieReply = 3;
constexpr std::uint32_t kTypeTransport = 4;

using Timestamp = std::array<std::uint8_t, 12>;

// TAI64N of a wall-clock time, with the low 24 bits of the nanoseconds cleared.
Timestamp Tai64n(std::chrono::system_clock::time_point wall);

struct Identity {
  Key private_key{};
  Key public_key{};
  bool set = false;
};

enum class HandshakeState {
  kZeroed,              // nothing in progress
  kInitiationCreated,   // we initiated and wait for the response
  kInitiationConsumed,  // we received an initiation and have not answered yet
  kResponseCreated,     // we answered; the keys are derived
  kResponseConsumed,    // we initiated and got the answer; the keys are derived
};

// The per-peer handshake record. Guarded by the peer's handshake lock.
struct Handshake {
  HandshakeState state = HandshakeState::kZeroed;
  Hash hash{};
  Hash chain_key{};
  Key local_ephemeral{};
  Key remote_ephemeral{};
  std::uint32_t local_index = 0;
  std::uint32_t remote_index = 0;
  Key remote_static{};
  Key static_static{};  // DH(our static, their static), precomputed
  bool static_static_ok = false;
  Key preshared{};
  Timestamp last_timestamp{};

  void Clear();  // wipes the transient secrets and goes to kZeroed
};

// Sets the remote key and precomputes the static-static secret.
void PrepareHandshake(const Identity& local, const Key& remote_static, Handshake& hs);

// Writes bytes [4, 116) of an initiation (sender index and the encrypted fields). False when the
// static-static secret is unusable.
bool CreateInitiation(const Identity& local, Handshake& hs, std::uint32_t local_index, const Timestamp& now,
                      std::uint8_t* msg);

// First half of consuming an initiation: decrypts the initiator's static key. The result is
// handed to ConsumeInitiationFinish once the peer with that key is found.
struct InitiationInProgress {
  Hash hash{};
  Hash chain_key{};
  Key remote_ephemeral{};
  Key remote_static{};
  std::uint32_t sender_index = 0;
  ~InitiationInProgress();
};
bool ConsumeInitiationStart(const Identity& local, const std::uint8_t* msg, InitiationInProgress& out);
// Second half, under the peer's lock: opens the timestamp and checks it is newer than the last.
bool ConsumeInitiationFinish(const std::uint8_t* msg, InitiationInProgress& in, Handshake& hs, Timestamp& ts);

// Writes bytes [4, 60) of a response to a consumed initiation.
bool CreateResponse(Handshake& hs, std::uint32_t local_index, std::uint8_t* msg);
// Consumes a response; the handshake must be in kInitiationCreated with a matching index.
bool ConsumeResponse(const Identity& local, Handshake& hs, const std::uint8_t* msg);

struct SessionKeys {
  Key send{};
  Key receive{};
  bool initiator = false;
  std::uint32_t local_index = 0;
  std::uint32_t remote_index = 0;
};
// Derives the transport keys of a finished handshake and wipes its transient secrets.
std::optional<SessionKeys> DeriveSessionKeys(Handshake& hs);

std::uint32_t LoadU32(const std::uint8_t* p);
void StoreU32(std::uint8_t* p, std::uint32_t v);
std::uint64_t LoadU64(const std::uint8_t* p);
void StoreU64(std::uint8_t* p, std::uint64_t v);

}  // namespace ostrevane::platform::awg
