/*
 * Checks the probe cache text in several ways: its exact compact form, a round trip, a table of
 * texts with the reading each gives, how a reading merges into remembered results, and random
 * damage. The location merge helpers are tested after that. Reachable and Location build the
 * shared fixtures: a Wi-Fi result with a fixed time, and a location with id, identity and optional
 * fingerprint.
 */
#include "app/main/home/probe_cache.h"

#include <gtest/gtest.h>

#include "app/main/home/location_probes.h"

namespace ostrevane::app {
namespace {

using namespace std::chrono_literals;

// Two distinct 64-character fingerprints; the reading table stores kFpA in upper case and expects
// it back as kFpA.
const std::string kFpA(64, 'a');
const std::string kFpB(64, 'b');

// Neither the microsecond time nor the configuration identity survives the text. The text keeps
// milliseconds, so 1'780'000'000'123'456 µs becomes 1780000000123 ms, and it keeps no identity.
PingProbeResult Reachable(std::int64_t ping, std::optional<std::string> fp) {
  return {.state = PingProbeState::reachable,
          .network = NetworkTransportKind::wifi,
          .pingMs = ping,
          .checkedAt = Instant(std::chrono::microseconds(1'780'000'000'123'456)),
          .configFingerprint = std::move(fp),
          .configurationIdentity = "identity"};
}

TEST(ProbeCacheTest, WritesTheDocumentCompactlyInOrder) {
  ProbeCache cache;
  cache[NetworkTransportKind::wifi]["a"] = Reachable(42, kFpA);
  cache[NetworkTransportKind::wifi]["nofp"] = Reachable(7, std::nullopt);
  cache[NetworkTransportKind::mobile]["nofp"] = Reachable(7, std::nullopt);
  // Entries without a fingerprint vanish; mobile, whose only entry had none, still appears as an
  // empty object.
  EXPECT_EQ(encodeProbeCache(cache, "net-1"),
            R"({"version":4,"method":"icmp","networkIdentity":"net-1","results":{"wifi":{"a":{"state":"reachable",)"
            R"("pingMs":42,"checkedAt":1780000000123,"configFingerprint":")" + kFpA + R"("}},"mobile":{}}})");
}

TEST(ProbeCacheTest, ReadsBackWhatItWrote) {
  ProbeCache cache;
  cache[NetworkTransportKind::wifi]["a"] = Reachable(42, kFpA);
  auto reading = decodeProbeCache(encodeProbeCache(cache, "net-1"), "net-1");
  ASSERT_EQ(reading.action, ProbeCacheReading::Action::replace);
  const PingProbeResult& a = reading.kinds.at(NetworkTransportKind::wifi).at("a");
  EXPECT_EQ(a.pingMs, 42);
  EXPECT_EQ(a.configFingerprint, kFpA);
  EXPECT_EQ(a.configurationIdentity, std::nullopt);  // matched by fingerprint alone
  EXPECT_EQ(a.checkedAt, Instant(std::chrono::milliseconds(1'780'000'000'123)));
}

TEST(ProbeCacheTest, ReadingTable) {
  using Action = ProbeCacheReading::Action;
  // Reused by several cases and by the checks after the loop.
  const std::string entry = R"({"state":"reachable","pingMs":"42","checkedAt":1780000000000,"configFingerprint":")" +
                            std::string(64, 'A') + R"("})";
  auto doc = [&](std::string head, std::string results) {
    return "{" + head + R"(,"results":)" + results + "}";
  };
  const std::string ok = R"("version":4,"method":"icmp","networkIdentity":"net-1")";
  struct Case {
    const char* name;
    std::string text;
    std::string identity;
    Action action;
    std::size_t kinds;
  };
  // "good" spells the kind " WiFi " to exercise trimming and lower-casing. Texts for another
  // version, method or network give keep, and entries that are only skipped give replace with no
  // kinds. In "too deep" the array under state sits six levels down, past the limit of four. "too
  // long" ends in {} so it is not blank and reaches the size check.
  const Case cases[] = {
      {"blank", "   ", "net-1", Action::keep, 0},
      {"no identity known", doc(ok, R"({"wifi":{"a":)" + entry + "}}"), "", Action::keep, 0},
      {"good", doc(ok, R"({" WiFi ":{"a":)" + entry + "}}"), "net-1", Action::replace, 1},
      {"version 3", doc(R"("version":3,"method":"icmp","networkIdentity":"net-1")", "{}"), "net-1", Action::keep, 0},
      {"other method", doc(R"("version":4,"method":"tcp","networkIdentity":"net-1")", "{}"), "net-1", Action::keep, 0},
      {"other network", doc(ok, R"({"wifi":{"a":)" + entry + "}}"), "net-2", Action::keep, 0},
      {"results no object", doc(ok, "[]"), "net-1", Action::keep, 0},
      {"checking skipped", doc(ok, R"({"wifi":{"a":{"state":"checking"}}})"), "net-1", Action::replace, 0},
      {"unknown state skipped", doc(ok, R"({"wifi":{"a":{"state":"fine"}},"other":5})"), "net-1", Action::replace, 0},
      {"malformed", "{\"version\":4,", "net-1", Action::clear, 0},
      {"time out of range", doc(ok, R"({"wifi":{"a":{"state":"unknown","checkedAt":9223372036854775807}}})"), "net-1",
       Action::clear, 0},
      {"too deep", doc(ok, R"({"wifi":{"a":{"state":{"x":[1]}}}})"), "net-1", Action::clear, 0},
      {"too long", std::string(kMaxProbeCacheBytes + 1, ' ') + "{}", "net-1", Action::clear, 0},
  };
  // kinds counts the transport kinds that kept at least one entry, not the entries themselves.
  for (const auto& c : cases) {
    auto reading = decodeProbeCache(c.text, c.identity);
    EXPECT_EQ(reading.action, c.action) << c.name;
    EXPECT_EQ(reading.kinds.size(), c.kinds) << c.name;
  }
  auto good = decodeProbeCache(doc(ok, R"({"wifi":{"a":)" + entry + "}}"), "net-1");
  const auto& a = good.kinds.at(NetworkTransportKind::wifi).at("a");
  EXPECT_EQ(a.pingMs, 42);                        // parsed from its text form
  EXPECT_EQ(a.configFingerprint, kFpA);            // lower-cased
}

// wifi's only entry is still checking, so wifi is absent from the reading and keeps "old". mobile
// yields "y" and is replaced whole, losing "old". A text that does not parse then clears
// everything.
TEST(ProbeCacheTest, AKindWhoseEntriesAllFailKeepsItsResults) {
  ProbeCache cache;
  cache[NetworkTransportKind::wifi]["old"] = Reachable(5, kFpA);
  cache[NetworkTransportKind::mobile]["old"] = Reachable(5, kFpA);
  applyProbeCacheReading(cache, decodeProbeCache(
      R"({"version":4,"method":"icmp","networkIdentity":"n","results":{"wifi":{"x":{"state":"checking"}},)"
      R"("mobile":{"y":{"state":"unreachable","configFingerprint":")" + kFpB + R"("}}}})", "n"));
  EXPECT_TRUE(cache[NetworkTransportKind::wifi].contains("old"));
  EXPECT_FALSE(cache[NetworkTransportKind::mobile].contains("old"));
  EXPECT_TRUE(cache[NetworkTransportKind::mobile].contains("y"));
  applyProbeCacheReading(cache, decodeProbeCache("not json", "n"));
  EXPECT_TRUE(cache.empty());
}

// Random damage to a valid document never crashes the reader and never yields an entry in the
// checking state.
TEST(ProbeCacheTest, DamagedDocumentsAreReadSafely) {
  ProbeCache cache;
  cache[NetworkTransportKind::wifi]["a"] = Reachable(42, kFpA);
  cache[NetworkTransportKind::ethernet]["b"] = Reachable(7, kFpB);
  const std::string valid = encodeProbeCache(cache, "net-1");
  // Characters of JSON syntax, so the edits mostly produce near-JSON rather than plain noise.
  const char alphabet[] = "{}[]\",:0123456789-eE.tfnul\\ ";
  std::uint32_t seed = 12345;
  // A fixed seed makes every run apply the same edits, so a failing text reproduces.
  auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
  for (int round = 0; round < 3000; ++round) {
    std::string text = valid;
    const int edits = 1 + static_cast<int>(next() % 6);
    for (int e = 0; e < edits; ++e) {
      const std::size_t at = next() % text.size();
      // Each edit replaces one character, erases one to eight, or inserts a run of one to four
      // copies of one character; an erase past the end only shortens the text.
      switch (next() % 3) {
        case 0: text[at] = alphabet[next() % (sizeof alphabet - 1)]; break;
        case 1: text.erase(at, 1 + next() % 8); break;
        default: text.insert(at, std::string(1 + next() % 4, alphabet[next() % (sizeof alphabet - 1)])); break;
      }
      // Keeps the text non-empty, so the next position taken modulo its size never divides by
      // zero.
      if (text.empty()) text = "{";
    }
    const auto reading = decodeProbeCache(text, "net-1");
    for (const auto& [kind, results] : reading.kinds) {
      for (const auto& [id, result] : results) EXPECT_NE(result.state, PingProbeState::checking) << text;
    }
  }
}

LocationModel Location(const std::string& id, const std::string& identity, std::optional<std::string> fp) {
  return LocationModel{.profileId = id, .configurationIdentity = identity, .configFingerprint = std::move(fp)};
}

// a is unchanged and keeps the shown 42 ms. b's identity changed, so it gets no measurement, and
// its remembered result is removed even though the fingerprint still matches.
TEST(LocationProbesTest, MergeKeepsUnchangedAndDropsChanged) {
  LocationModel shownA = locationWithProbe(Location("a", "ida", kFpA), Reachable(42, kFpA), true);
  LocationModel shownB = locationWithProbe(Location("b", "idb", kFpB), Reachable(50, kFpB), true);
  ProbeCache cache;
  cache[NetworkTransportKind::wifi]["b"] = Reachable(50, kFpB);
  auto merged = mergeKnownProbes({shownA, shownB}, {Location("a", "ida", kFpA), Location("b", "idb-changed", kFpB)},
                                 cache, NetworkTransportKind::wifi, true);
  EXPECT_EQ(merged[0].pingMs, 42);
  EXPECT_EQ(merged[0].probeState, PingProbeState::reachable);
  EXPECT_EQ(merged[1].pingMs, std::nullopt);
  EXPECT_EQ(merged[1].probeState, PingProbeState::unknown);
  EXPECT_FALSE(cache[NetworkTransportKind::wifi].contains("b"));
}

TEST(LocationProbesTest, StoredEntriesMatchByBothFingerprints) {
  PingProbeResult stored = Reachable(33, kFpA);
  // Decoding never restores the identity, so the stored result carries only its fingerprint.
  stored.configurationIdentity.reset();
  struct Case {
    const char* name;
    LocationModel location;
    bool applies;
  };
  const Case cases[] = {
      {"same fingerprint", Location("a", "x", kFpA), true},
      {"other fingerprint", Location("a", "x", kFpB), false},
      {"location without one", Location("a", "x", std::nullopt), false},
  };
  for (const auto& c : cases) {
    ProbeCache cache;
    cache[NetworkTransportKind::wifi]["a"] = stored;
    // Nothing is shown, so only the remembered result can supply a measurement.
    auto merged = mergeKnownProbes({}, {c.location}, cache, NetworkTransportKind::wifi, true);
    EXPECT_EQ(merged[0].pingMs == 33, c.applies) << c.name;
  }
  // A stored result without a fingerprint applies to no location, not even one that also lacks a
  // fingerprint.
  ProbeCache noFp;
  PingProbeResult bare = stored;
  bare.configFingerprint.reset();
  noFp[NetworkTransportKind::wifi]["a"] = bare;
  EXPECT_EQ(mergeKnownProbes({}, {Location("a", "x", std::nullopt)}, noFp, NetworkTransportKind::wifi, true)[0].pingMs,
            std::nullopt);
}

// The measurements and the recommendation go; quality and the probe's network stay as they were.
TEST(LocationProbesTest, WithoutProbesClearsMeasurements) {
  LocationModel l = locationWithProbe(Location("a", "x", kFpA), Reachable(42, kFpA), true);
  l.recommended = true;
  LocationModel cleared = withoutProbes({l})[0];
  EXPECT_EQ(cleared.pingMs, std::nullopt);
  EXPECT_EQ(cleared.probedAt, std::nullopt);
  EXPECT_EQ(cleared.probeState, PingProbeState::unknown);
  EXPECT_FALSE(cleared.recommended);
  EXPECT_EQ(cleared.quality, l.quality);
  EXPECT_EQ(cleared.probeNetwork, l.probeNetwork);
}

}  // namespace
}  // namespace ostrevane::app
