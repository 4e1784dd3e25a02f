/*
 * Turns the remembered latency results into one versioned JSON text bound to a network identity,
 * and reads such a text back as a reading that says keep, clear or replace. Decoding checks size,
 * nesting and syntax, then version, method and identity, and only then walks kinds and entries.
 * Applying merges the reading kind by kind, so a kind that yields no surviving entry keeps what
 * was remembered.
 */
#include "app/main/home/probe_cache.h"

#include "app/support/json_values.h"
#include "app/support/text.h"
#include "platform/frame/frame.h"

namespace ostrevane::app {

namespace {

// Any other stored version reads as keep, so an older text is ignored rather than cleared.
constexpr int kVersion = 4;
// version object → results → kind → entry: anything deeper is no cache of ours.
constexpr int kMaxNesting = 4;

constexpr NetworkTransportKind kKinds[] = {NetworkTransportKind::unknown, NetworkTransportKind::wifi,
                                           NetworkTransportKind::mobile, NetworkTransportKind::ethernet,
                                           NetworkTransportKind::other};

// The stored name is trimmed and lower-cased first, so " WiFi " matches wifi. An unmatched name
// falls back to unknown, and several such names overwrite one another's entries under that kind.
NetworkTransportKind kindNamed(std::string_view name) {
  const std::string lowered = asciiLower(trimText(name));
  for (auto kind : kKinds) {
    if (lowered == transportName(kind)) return kind;
  }
  return NetworkTransportKind::unknown;
}

bool isText(const Json& object, std::string_view key, std::string_view expected) {
  const Json* value = member(object, key);
  return value != nullptr && value->is_string() && value->get_ref<const std::string&>() == expected;
}

}  // namespace

std::string encodeProbeCache(const ProbeCache& cache, std::string_view networkIdentity) {
  Json results = Json::object();
  for (const auto& [kind, byProfile] : cache) {
    Json entries = Json::object();
    for (const auto& [profileId, result] : byProfile) {
      // A result without a fingerprint is left out, since the merge never applies a stored result
      // that lacks one.
      if (result.configFingerprint) entries[profileId] = result.toJson();
    }
    results[std::string(transportName(kind))] = std::move(entries);
  }
  return compactJson(Json{{"version", kVersion},
                          {"method", "icmp"},
                          {"networkIdentity", std::string(networkIdentity)},
                          {"results", std::move(results)}});
}

ProbeCacheReading decodeProbeCache(std::string_view text, std::string_view networkIdentity) {
  using Action = ProbeCacheReading::Action;
  if (networkIdentity.empty() || trimText(text).empty()) return {};
  // Size and depth are checked before parsing, so an oversized or deeply nested text is never
  // parsed; both count as damage and clear everything.
  if (text.size() > kMaxProbeCacheBytes || platform::frame::NestsDeeperThan(text, kMaxNesting)) return {Action::clear, {}};
  Json document = Json::parse(text, nullptr, false);
  if (document.is_discarded()) return {Action::clear, {}};
  // A text for another version, method or network is not damage, so the result is keep.
  const Json* version = member(document, "version");
  if (version == nullptr || !version->is_number_integer() || version->get<std::int64_t>() != kVersion ||
      !isText(document, "method", "icmp") || !isText(document, "networkIdentity", networkIdentity)) {
    return {};
  }
  const Json* results = member(document, "results");
  if (results == nullptr || !results->is_object()) return {};
  // Starts as replace with no kinds, so a valid document without usable entries replaces nothing.
  ProbeCacheReading reading{Action::replace, {}};
  for (const auto& [name, entries] : results->items()) {
    if (!entries.is_object()) continue;
    const NetworkTransportKind kind = kindNamed(name);
    std::map<std::string, PingProbeResult> survivors;
    for (const auto& [profileId, entry] : entries.items()) {
      if (!entry.is_object()) continue;
      auto result = PingProbeResult::fromJson(entry, kind);
      // An empty outer value is a malformed entry and clears everything. An empty inner value is
      // an unusable entry and is only skipped, as are entries still checking.
      if (!result) return {Action::clear, {}};
      if (*result && (*result)->state != PingProbeState::checking) survivors[profileId] = **result;
    }
    if (!survivors.empty()) reading.kinds[kind] = std::move(survivors);
  }
  return reading;
}

void applyProbeCacheReading(ProbeCache& cache, ProbeCacheReading reading) {
  switch (reading.action) {
    case ProbeCacheReading::Action::keep: return;
    case ProbeCacheReading::Action::clear: cache.clear(); return;
    case ProbeCacheReading::Action::replace:
      for (auto& [kind, results] : reading.kinds) cache[kind] = std::move(results);
      return;
  }
}

}  // namespace ostrevane::app
