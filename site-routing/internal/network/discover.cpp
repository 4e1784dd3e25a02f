/*
 * Finds the physical network by reading a snapshot and selecting from it, and derives a context
 * summary and SHA-256 text fingerprints.
 */
#include "platform/crypto/crypto.h"
#include "site-routing/internal/network/physical.h"
#include "site-routing/internal/network/snapshot.h"

namespace ostrevane::network {

Result<Physical> Discover(uint64_t excluded_luid, const DiscoverOptions& options) {
  auto snapshot = ReadSnapshot(options);
  if (!snapshot) return Fail(std::move(snapshot.error()));
  return Select(*snapshot, excluded_luid, options.fallback_dns);
}

PhysicalContextInfo PhysicalContext(const DiscoverOptions& options) {
  auto physical = Discover(0, options);
  // On failure, identity is empty and transport "unknown", with the error kept.
  if (!physical) return {"", "unknown", std::move(physical.error())};
  return {physical->Identity, physical->Transport, std::nullopt};
}

std::string Fingerprint(std::string_view text) { return platform::crypto::Sha256Hex(text); }

}  // namespace ostrevane::network
