/*
 * Checks the crypto primitives, the replay filter and a full Noise handshake. BLAKE2s and
 * HChaCha20 are compared with fixed expected outputs. AEAD, X25519 and the handshake run end to
 * end with fresh random keys, so each check pairs an operation with its inverse or with the other
 * side's result.
 */
#include "platform/awg/crypto.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/awg/noise.h"
#include "platform/awg/replay.h"
#include "platform/base/hex.h"

namespace ostrevane::platform::awg {
namespace {

std::string hex(Bytes b) { return HexLower(b); }

// Views a C string without its terminator as bytes.
Bytes text(const char* s) { return {reinterpret_cast<const std::uint8_t*>(s), std::strlen(s)}; }

TEST(CryptoTest, KnownVectors) {
  EXPECT_EQ(hex(Blake2s({text("Noise_IKpsk2_25519_ChaChaPoly_BLAKE2s")})),
            "60e26daef327efc02ec335e2a025d2d016eb4206f87277f52d38d1988b78cd36");
  // Two parts hash like their concatenation.
  EXPECT_EQ(Blake2s({text("ab"), text("c")}), Blake2s({text("abc")}));
  Key key;
  for (int k = 0; k < 32; ++k) key[k] = static_cast<std::uint8_t>(k);
  const std::uint8_t nonce[16] = {0, 0, 0, 9, 0, 0, 0, 0x4a, 0, 0, 0, 0, 0x31, 0x41, 0x59, 0x27};
  EXPECT_EQ(hex(HChaCha20(key, nonce)), "82413b4227b27bfed30e42508a877d73a0f9e4d58a74a853c12ec41326d3ecdc");
}

TEST(CryptoTest, AeadRoundTripsAndRejectsTampering) {
  Key key;
  RandomBytes(key);
  Aead aead;
  // 116 bytes is the 100-byte plaintext plus the 16-byte tag.
  std::vector<std::uint8_t> plain(100, 7), sealed(116), opened(100);
  ASSERT_TRUE(aead.Seal(key, 42, plain, text("ad"), sealed.data()));
  ASSERT_TRUE(aead.Open(key, 42, sealed, text("ad"), opened.data()));
  EXPECT_EQ(opened, plain);
  // A different counter changes the nonce, so the tag no longer verifies.
  EXPECT_FALSE(aead.Open(key, 43, sealed, text("ad"), opened.data()));
  sealed[3] ^= 1;
  EXPECT_FALSE(aead.Open(key, 42, sealed, text("ad"), opened.data()));

  std::array<std::uint8_t, 24> xnonce{};
  RandomBytes(xnonce);
  // A 16-byte plaintext seals to 32 bytes, the plaintext plus its tag.
  std::vector<std::uint8_t> xs(32), xo(16);
  ASSERT_TRUE(XSeal(key, xnonce, Bytes(plain.data(), 16), text("m"), xs.data()));
  ASSERT_TRUE(XOpen(key, xnonce, xs, text("m"), xo.data()));
  EXPECT_FALSE(XOpen(key, xnonce, xs, text("n"), xo.data()));
}

TEST(CryptoTest, X25519AgreesAndRefusesLowOrderPoints) {
  Key a = GeneratePrivateKey(), b = GeneratePrivateKey(), s1, s2;
  ASSERT_TRUE(SharedSecret(a, PublicKey(b), s1));
  ASSERT_TRUE(SharedSecret(b, PublicKey(a), s2));
  EXPECT_EQ(s1, s2);
  Key zero{};
  // An all-zero public key yields an all-zero shared secret, which SharedSecret refuses.
  EXPECT_FALSE(SharedSecret(a, zero, s1));
}

TEST(ReplayFilterTest, WindowAndDuplicates) {
  ReplayFilter f;
  EXPECT_TRUE(f.Accept(0));
  EXPECT_FALSE(f.Accept(0));
  // 5 moves the top forward, and 3, being below it, is accepted once.
  EXPECT_TRUE(f.Accept(5));
  EXPECT_TRUE(f.Accept(3));  // late but inside the window
  EXPECT_FALSE(f.Accept(3));
  EXPECT_TRUE(f.Accept(10000));
  // With 10000 as the top, one step beyond the window's reach is refused.
  EXPECT_FALSE(f.Accept(10000 - ReplayFilter::kWindow - 1));  // behind the window
  EXPECT_TRUE(f.Accept(10000 - ReplayFilter::kWindow + 64));
  // The counter limit is refused even though it is ahead of the window.
  EXPECT_FALSE(f.Accept(kRejectAfterMessages));
  EXPECT_TRUE(f.Accept(1u << 20));  // a jump clears the old bits
  EXPECT_TRUE(f.Accept((1u << 20) - 1));
}

TEST(NoiseTest, HandshakeDerivesMatchingKeys) {
  Identity i, r;
  i.private_key = GeneratePrivateKey();
  i.public_key = PublicKey(i.private_key);
  i.set = true;
  r.private_key = GeneratePrivateKey();
  r.public_key = PublicKey(r.private_key);
  r.set = true;
  Handshake hi, hr;
  PrepareHandshake(i, r.public_key, hi);
  PrepareHandshake(r, i.public_key, hr);
  // Both sides need the same preshared key, so one random key is copied across.
  RandomBytes(hi.preshared);
  hr.preshared = hi.preshared;
  std::array<std::uint8_t, kInitiationSize> init{};
  // 7 is the initiator's index and is carried to the responder as its remote index.
  ASSERT_TRUE(CreateInitiation(i, hi, 7, Tai64n(std::chrono::system_clock::now()), init.data()));
  InitiationInProgress in;
  ASSERT_TRUE(ConsumeInitiationStart(r, init.data(), in));
  EXPECT_EQ(in.remote_static, i.public_key);
  Timestamp ts;
  ASSERT_TRUE(ConsumeInitiationFinish(init.data(), in, hr, ts));
  InitiationInProgress again;
  ASSERT_TRUE(ConsumeInitiationStart(r, init.data(), again));
  // A second Start succeeds, but Finish refuses because the timestamp is not newer than the one
  // already accepted.
  EXPECT_FALSE(ConsumeInitiationFinish(init.data(), again, hr, ts));  // the same timestamp is a replay
  std::array<std::uint8_t, kResponseSize> resp{};
  ASSERT_TRUE(CreateResponse(hr, 9, resp.data()));
  ASSERT_TRUE(ConsumeResponse(i, hi, resp.data()));
  // Both sides derive keys only after the response, and each side's send key must equal the
  // other's receive key.
  auto ki = DeriveSessionKeys(hi), kr = DeriveSessionKeys(hr);
  ASSERT_TRUE(ki && kr);
  EXPECT_EQ(ki->send, kr->receive);
  EXPECT_EQ(ki->receive, kr->send);
  EXPECT_TRUE(ki->initiator);
  EXPECT_EQ(ki->remote_index, 9u);
  EXPECT_EQ(kr->remote_index, 7u);
  // Deriving session keys leaves the initiator's handshake in the zeroed state.
  EXPECT_EQ(hi.state, HandshakeState::kZeroed);
}

}  // namespace
}  // namespace ostrevane::platform::awg
