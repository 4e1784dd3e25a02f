/*
 * Turns stored profiles into home-screen locations, then orders and groups them. fetchLocations
 * copies the library's profiles and reuses each fingerprint cached under an unchanged
 * configuration identity. The rest are queued through fingerprintFor, which keeps at most
 * kMaxFingerprintCalls native calls running from the shared State. collect then waits for the
 * answers in profile order and builds each location with locationFromProfile. Ranking, grouping
 * and byte formatting work on plain values and never touch the gateway.
 */
#include "app/main/gateways/locations.h"

#include <QRegularExpression>
#include <QString>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <set>

#include "app/main/gateways/vpn_controller.h"
#include "app/support/text.h"

namespace ostrevane::app {

namespace {

struct Country {
  const char* code;
  const char* name;
};

// Looked up by exact code when a profile carries one; an unknown code keeps its code and uses the
// profile name as the country.
constexpr Country kCountries[] = {
    {"RU", "Россия"},    {"FI", "Финляндия"}, {"CZ", "Чехия"},    {"KZ", "Казахстан"}, {"BG", "Болгария"},
    {"DE", "Германия"},  {"SE", "Швеция"},    {"NL", "Нидерланды"}, {"EE", "Эстония"},  {"US", "США"},
    {"NO", "Норвегия"},  {"DK", "Дания"},     {"PL", "Польша"},   {"UA", "Украина"},   {"AT", "Австрия"},
    {"ES", "Испания"},   {"FR", "Франция"},   {"IT", "Италия"},   {"BE", "Бельгия"},   {"RO", "Румыния"},
    {"IE", "Ирландия"},  {"LT", "Литва"},     {"LV", "Латвия"},   {"CH", "Швейцария"}, {"JP", "Япония"},
    {"GB", "Великобритания"},
};

// Entries in contains match anywhere in the lowercased name; entries in equals match only the
// whole name, so "de" hits a name that is exactly "de" but not "denmark".
struct KeywordRow {
  std::vector<const char*> contains;
  std::vector<const char*> equals;
  const char* code;
  const char* name;
};

// In order; the first row that matches wins. The Swiss row stands before the Swedish one, whose
// "шве" would otherwise claim "Швейцария".
const std::vector<KeywordRow>& keywordRows() {
  static const std::vector<KeywordRow> rows = {
      {{"рос", "russia"}, {"ru"}, "RU", "Россия"},
      {{"фин", "finland"}, {}, "FI", "Финляндия"},
      {{"чех", "czech"}, {"che"}, "CZ", "Чехия"},
      {{"каз", "kazakh"}, {}, "KZ", "Казахстан"},
      {{"болгар", "bulgar"}, {}, "BG", "Болгария"},
      {{"герман", "german"}, {"de"}, "DE", "Германия"},
      {{"швейц", "switz", "swiss"}, {}, "CH", "Швейцария"},
      {{"шве", "swed"}, {"se"}, "SE", "Швеция"},
      {{"нидер", "nether"}, {}, "NL", "Нидерланды"},
      {{"эстон", "eston"}, {}, "EE", "Эстония"},
      {{"сша", "usa"}, {"us"}, "US", "США"},
  };
  return rows;
}

std::string cityFromName(const std::string& trimmedName) {
  // Splits on |, ·, em dash or hyphen with any spaces around them; empty pieces are kept, so
  // "Russia-" yields an empty city and "usa-east-1" yields "1".
  static const QRegularExpression separators(QStringLiteral("\\s*[|·—-]\\s*"));
  QStringList parts = QString::fromStdString(trimmedName).split(separators);
  if (parts.size() < 2) return "сервер";
  return std::string(trimText(parts.last().toStdString()));
}

std::string nameOr(const std::string& trimmedName) { return trimmedName.empty() ? "VPN-сервер" : trimmedName; }

bool isFresh(const LocationModel& l, Instant now) {
  // Only an available, reachable location probed in the current context with a positive ping can
  // count.
  if (!l.isAvailable || !l.isProbeContextCurrent || l.probeState != PingProbeState::reachable) return false;
  if (!l.pingMs || *l.pingMs <= 0 || !l.probedAt) return false;
  auto age = now - *l.probedAt;
  // The probe must be between zero and 900 seconds old, both ends included; a probe time in the
  // future fails.
  return age >= std::chrono::microseconds(0) && age <= std::chrono::microseconds(900'000'000);
}

std::optional<double> loadOf(const LocationModel& l, Instant now) {
  // Load is known only from fresh telemetry with a user count and a positive capacity.
  if (!l.telemetry || !l.telemetry->isFresh(now) || !l.telemetry->onlineUserCount || l.telemetry->capacity <= 0) {
    return std::nullopt;
  }
  // Percent of capacity, clamped: 80 online of 100 gives 80, and 150 of 100 gives 100.
  double load = double(*l.telemetry->onlineUserCount) / double(l.telemetry->capacity) * 100.0;
  return std::clamp(load, 0.0, 100.0);
}

int rankOf(const LocationModel& l, bool fresh) {
  // Sort bands: fresh first, then available locations not known to be unreachable, then
  // unreachable ones, then unavailable ones.
  if (fresh) return 0;
  if (!l.isAvailable) return 3;
  return l.probeState == PingProbeState::unreachable ? 2 : 1;
}

}  // namespace

std::string configurationIdentity(const AwgClientProfile& profile) {
  return compactJson(Json::array({profile.protocol, profile.endpoint, profile.settingsPayload}));
}

Endpoint splitEndpoint(const std::string& endpoint) {
  // The last colon splits, so a bracketed IPv6 address keeps its inner colons:
  // "[2001:db8::1]:51820" gives host 2001:db8::1 and port 51820.
  std::string text(trimText(endpoint));
  auto colon = text.rfind(':');
  // With no colon, or only one at the start, the whole trimmed text becomes the host with port 0,
  // as with ":51820".
  if (colon == std::string::npos || colon < 1) return {text, 0};
  std::string host = text.substr(0, colon);
  if (!host.empty() && host.front() == '[') host.erase(0, 1);
  if (!host.empty() && host.back() == ']') host.pop_back();
  std::string portText = text.substr(colon + 1);
  int port = 0;
  auto [end, err] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
  // A port text that does not parse completely as an int becomes 0 while the host is kept, so
  // "host:abc" gives host and 0.
  if (err != std::errc() || end != portText.data() + portText.size()) port = 0;
  return {host, port};
}

CountryAndCity countryAndCity(const std::optional<std::string>& countryCode, const std::string& profileName) {
  std::string name(trimText(profileName));
  if (countryCode) {
    for (const auto& c : kCountries) {
      if (*countryCode == c.code) return {c.code, c.name, cityFromName(name)};
    }
    return {*countryCode, nameOr(name), cityFromName(name)};
  }
  // Lowercased through QString so that Cyrillic letters fold as well, which the Cyrillic keywords
  // need.
  std::string lowered = QString::fromStdString(name).toLower().toStdString();
  for (const auto& row : keywordRows()) {
    bool hit = std::any_of(row.contains.begin(), row.contains.end(), [&](const char* k) { return lowered.find(k) != std::string::npos; }) ||
               std::any_of(row.equals.begin(), row.equals.end(), [&](const char* k) { return lowered == k; });
    if (hit) return {row.code, row.name, cityFromName(name)};
  }
  // An unmatched name never gets a city, even when it has separators.
  return {"UN", nameOr(name), "сервер"};
}

LocationModel locationFromProfile(const AwgClientProfile& profile, std::optional<std::string> fingerprint) {
  auto [code, country, city] = countryAndCity(profile.countryCode, profile.name);
  Endpoint endpoint = splitEndpoint(profile.endpoint);
  LocationModel l;
  l.countryCode = code;
  l.profileId = profile.id;
  l.profileName = profile.name;
  l.countryName = country;
  // An empty city part, as from "Russia-", shows the endpoint host instead.
  l.city = city.empty() ? endpoint.host : city;
  l.telemetry = profile.telemetry;
  l.host = endpoint.host;
  l.port = endpoint.port;
  l.protocol = profile.protocol;
  l.configurationIdentity = configurationIdentity(profile);
  l.configFingerprint = std::move(fingerprint);
  return l;
}

struct LocalVpnServersGateway::State {
  // The hash cached for a profile, together with the configuration identity it was computed from;
  // a changed identity makes the entry stale.
  struct CachedHash {
    std::optional<std::string> hash;
    std::string identity;
  };

  NativeChannels& channels;
  AppClock& clock;
  const ClientRuntimeRegistry& registry;
  std::map<std::string, CachedHash> configurationHashes;
  int inFlight = 0;
  // Calls waiting for a free slot, started first in, first out.
  std::deque<std::function<void()>> queued;

  void startQueued() {
    // Runs from fingerprintFor and after each answer, so a slot freed by one answer starts the
    // next queued call.
    while (inFlight < kMaxFingerprintCalls && !queued.empty()) {
      auto start = std::move(queued.front());
      queued.pop_front();
      start();
    }
  }
};

LocalVpnServersGateway::LocalVpnServersGateway(NativeChannels& channels, AppClock& clock,
                                               const ClientRuntimeRegistry& registry)
    : state_(std::make_shared<State>(State{.channels = channels, .clock = clock, .registry = registry})) {}

Task<std::vector<LocationModel>> LocalVpnServersGateway::fetchLocations() {
  // A copy, so the set and order of the returned locations are those at call time.
  std::vector<AwgClientProfile> profiles = state_->registry.library().profiles;
  std::set<std::string> ids;
  for (const auto& p : profiles) ids.insert(p.id);
  auto& hashesById = state_->configurationHashes;
  // Drops the cached hashes of profiles that are no longer in the library.
  std::erase_if(hashesById, [&](const auto& entry) { return !ids.contains(entry.first); });
  std::vector<Task<std::optional<std::string>>> hashes;
  for (const auto& p : profiles) {
    std::string identity = configurationIdentity(p);
    auto cached = hashesById.find(p.id);
    // A cached answer counts only for the same identity; an edited profile is asked again.
    if (cached != hashesById.end() && cached->second.identity == identity) {
      hashes.push_back(Task<std::optional<std::string>>::Ready(cached->second.hash));
    } else {
      // Every uncached call is queued here before collect waits on any of them, so they run side
      // by side up to the limit.
      hashes.push_back(fingerprintFor(p.id, identity));
    }
  }
  return collect(std::move(profiles), std::move(hashes));
}

Task<std::vector<LocationModel>> LocalVpnServersGateway::collect(std::vector<AwgClientProfile> profiles,
                                                                 std::vector<Task<std::optional<std::string>>> hashes) {
  std::vector<LocationModel> locations;
  for (std::size_t i = 0; i < profiles.size(); ++i) {
    // Waiting in order does not serialize calls that are already queued; it only returns the list
    // in profile order.
    std::optional<std::string> hash = co_await hashes[i];
    locations.push_back(locationFromProfile(profiles[i], std::move(hash)));
  }
  co_return locations;
}

Task<std::optional<std::string>> LocalVpnServersGateway::fingerprintFor(std::string profileId, std::string identity) {
  // The caller's task; it completes even if the gateway is destroyed before the answer comes.
  Pending<std::optional<std::string>> pending;
  std::weak_ptr<State> weak = state_;
  // The queue belongs to the state and runs only from it, so its entries may use it directly.
  State* queueOwner = state_.get();
  state_->queued.push_back([queueOwner, weak, pending, profileId, identity] {
    ++queueOwner->inFlight;
    // A new controller for each call, made from the references the state holds.
    NativeVpnController(queueOwner->channels, queueOwner->clock, queueOwner->registry)
        .configFingerprintOutcome(identity)
        .Then([weak, pending, profileId, identity](const NativeVpnController::FingerprintOutcome& outcome) {
          // Completed before the state is checked, so the caller gets the answer even after the
          // gateway is gone.
          pending.Complete(outcome.fingerprint);
          const auto state = weak.lock();
          if (!state) return;
          --state->inFlight;
          // A fingerprint, or an absence the native side calls definitive, is cached with its
          // identity; other failures are not cached, so the next fetch asks again.
          if (outcome.fingerprint || outcome.definitive) state->configurationHashes[profileId] = {outcome.fingerprint, identity};
          state->startQueued();
        });
  });
  state_->startQueued();
  return pending.task();
}

std::vector<LocationModel> rankLocationsByPingAndLoad(const std::vector<LocationModel>& locations, Instant now) {
  struct Entry {
    LocationModel location;
    std::size_t position;
    bool fresh;
    std::optional<double> load;
  };
  std::map<std::string, std::size_t> positions;
  // Original position by profile id; when ids repeat, the last index wins for all of them.
  for (std::size_t i = 0; i < locations.size(); ++i) positions[locations[i].profileId] = i;
  std::vector<Entry> entries;
  bool anyBelowFull = false;
  for (const auto& l : locations) {
    bool fresh = isFresh(l, now);
    auto load = fresh ? loadOf(l, now) : std::nullopt;
    // Set when some fresh location has a known load under 100; only then are full locations pushed
    // behind the rest.
    if (load && *load < 100.0) anyBelowFull = true;
    entries.push_back({l, positions[l.profileId], fresh, load});
  }
  // Lower is better: ping plus twice the load, counting an unknown load as 50. Ping 40 at load 80
  // scores 200; ping 100 at load 10 scores 120.
  auto score = [](const Entry& e) { return double(*e.location.pingMs) + 2.0 * e.load.value_or(50.0); };
  auto freshBefore = [&](const Entry& a, const Entry& b) {
    if (anyBelowFull) {
      // An unknown load compares unequal to 100, so it does not count as full.
      bool fullA = a.load == 100.0, fullB = b.load == 100.0;
      if (fullA != fullB) return fullB;
    }
    if (score(a) != score(b)) return score(a) < score(b);
    return a.position < b.position;
  };
  std::optional<std::string> recommendedId;
  const Entry* best = nullptr;
  for (const auto& e : entries) {
    // Picks the best fresh entry by the same order the fresh band is sorted with; ties keep the
    // earlier position. There is none when nothing is fresh.
    if (e.fresh && (best == nullptr || freshBefore(e, *best))) best = &e;
  }
  if (best) recommendedId = best->location.profileId;
  // At most one location, the best fresh one, is marked recommended; the flag is cleared on all
  // the others.
  for (auto& e : entries) e.location.recommended = recommendedId && e.location.profileId == *recommendedId;
  std::stable_sort(entries.begin(), entries.end(), [&](const Entry& a, const Entry& b) {
    int ra = rankOf(a.location, a.fresh), rb = rankOf(b.location, b.fresh);
    if (ra != rb) return ra < rb;
    if (a.fresh) return freshBefore(a, b);
    // Non-fresh locations in the same band keep their input order.
    return a.position < b.position;
  });
  std::vector<LocationModel> out;
  for (auto& e : entries) out.push_back(std::move(e.location));
  return out;
}

std::vector<LocationSubscriptionGroup> groupLocationsBySubscription(const ClientLibrary& library,
                                                                    const std::vector<LocationModel>& locations) {
  std::vector<LocationSubscriptionGroup> groups;
  std::set<std::string> subscriptionIds, libraryIds;
  for (const auto& p : library.profiles) {
    libraryIds.insert(p.id);
    if (p.source == AwgProfileSource::subscription) subscriptionIds.insert(p.id);
  }
  auto locationsWhere = [&](auto predicate) {
    std::vector<LocationModel> out;
    for (const auto& l : locations) {
      if (predicate(l)) out.push_back(l);
    }
    return out;
  };
  // There is one subscription card when a session or any subscription profile exists; without a
  // session its id is awg2:orphan.
  if (library.awg2Session || !subscriptionIds.empty()) {
    groups.push_back({library.awg2Session ? "awg2:" + library.awg2Session->subscriptionId : "awg2:orphan", "Ostrevane",
                      locationsWhere([&](const LocationModel& l) { return subscriptionIds.contains(l.profileId); }),
                      library.awg2Session, true, true});
  }
  // Then one card for each non-subscription profile, in library order, even when it has no
  // location.
  for (const auto& p : library.profiles) {
    if (p.source == AwgProfileSource::subscription) continue;
    groups.push_back({"manual:" + p.id, p.name, locationsWhere([&](const LocationModel& l) { return l.profileId == p.id; }),
                      std::nullopt, false, true});
  }
  auto orphans = locationsWhere([&](const LocationModel& l) { return !libraryIds.contains(l.profileId); });
  // Locations whose profile is not in the library go into a last card that cannot be removed.
  if (!orphans.empty()) groups.push_back({"locations", "Локации", std::move(orphans), std::nullopt, false, false});
  return groups;
}

std::string formatTrafficBytes(std::int64_t bytes) {
  // Zero and negative counts both read as zero bytes.
  if (bytes < 1) return "0 Б";
  static const char* kUnits[] = {"Б", "КБ", "МБ", "ГБ", "ТБ"};
  double value = double(bytes);
  int index = 0;
  // Divides by 1024 until the value is under 1024 or the unit is terabytes, so 1024 TB stays "1024
  // ТБ".
  while (value >= 1024 && index < 4) {
    value /= 1024;
    ++index;
  }
  std::string number;
  // Plain bytes and values of 10 or more are shown as whole numbers; smaller values get one
  // decimal after a comma: 1280 bytes is 1.25 KB, rounded to 13 tenths, "1,3 КБ".
  if (index == 0 || value >= 10) {
    number = std::to_string(static_cast<long long>(std::round(value)));
  } else {
    long long tenths = static_cast<long long>(std::round(value * 10));
    number = std::to_string(tenths / 10) + "," + std::to_string(tenths % 10);
  }
  return number + " " + kUnits[index];
}

}  // namespace ostrevane::app
