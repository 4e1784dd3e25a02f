#pragma once

// The table of names and the synthetic addresses that stand for them. It only grows: index i
// (1 to 65,534) is given to one name for ever and stands for 198.18.0.0 + i and
// fd7a:115c:a1e0:: + i. Every new entry is appended durably to the journal `site-map-v2.jsonl`
// before its address is handed out, so addresses that programs cached stay valid across engine
// restarts and reconnections.
//
// Threads: `Allocate` and `Domain` may be called from any number of threads at once. `Allocate`
// holds the lock exclusively for the whole allocation including the journal write, so indexes
// follow journal order without gaps; `Domain` takes it shared.
//
// Ownership: the engine opens one Mapping per start and keeps it for its life; nothing else
// writes the journal while it is open.

#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/base/error.h"
#include "platform/netaddr/netaddr.h"

namespace ostrevane::siterouting {

inline constexpr std::string_view kMappingJournalName = "site-map-v2.jsonl";
inline constexpr std::string_view kMappingMarkerName = "site-map-created";
inline constexpr uint32_t kMaxMappingIndex = 65'534;

struct SyntheticAddresses {
  uint32_t index = 0;
  netaddr::Addr ipv4;  // 198.18.(index / 256).(index % 256)
  netaddr::Addr ipv6;  // fd7a:115c:a1e0::<index>
};

// The two addresses of an index from 1 to 65,534.
SyntheticAddresses AddressesOf(uint32_t index);
// The index an address stands for: inside 198.18.0.0/15 (second byte − 18) × 65,536 + third
// byte × 256 + fourth byte, inside fd7a:115c:a1e0::/96 its last 32 bits; nullopt for any other
// address (also an IPv4-mapped or zoned one). The index is not checked against any table.
std::optional<uint32_t> IndexOf(const netaddr::Addr& addr);

class Mapping {
 public:
  Mapping(const Mapping&) = delete;
  Mapping& operator=(const Mapping&) = delete;

  // The name's index with its addresses. The name is normalised first (its error is returned);
  // a known name keeps its index, a new one gets the next index once its record is on disk.
  // Fails with "mapping capacity reached" when the table is full and with "persist mapping: …"
  // when the journal write fails; after one failed write every new name fails with
  // "persist mapping: mapping persistence previously failed" while known names still resolve.
  [[nodiscard]] Result<SyntheticAddresses> Allocate(std::string_view name);

  // The name a synthetic address stands for, or nullopt for any other address or an index that
  // was never given.
  std::optional<std::string> Domain(const netaddr::Addr& addr) const;

  size_t size() const;
  const std::string& path() const { return path_; }

 private:
  friend Result<std::unique_ptr<Mapping>> OpenMapping(std::string path);
  Mapping(std::string path, std::vector<std::string> domains);

  Status AppendLocked(uint32_t index, std::string_view name);

  mutable std::shared_mutex mu_;
  const std::string path_;
  std::vector<std::string> domains_;                   // guarded by mu_; index i at i − 1
  std::unordered_map<std::string, uint32_t> indexes_;  // guarded by mu_
  bool failed_ = false;                                // guarded by mu_; set once, never cleared
};

// Opens the journal at the absolute `path` and checks every record; a missing journal is
// created with only its header. A journal that fails a check is left as it is and refused
// ("absolute mapping path required", "mapping file too large", "invalid mapping file",
// "mapping capacity exceeded", "invalid mapping journal", "invalid mapping entry").
[[nodiscard]] Result<std::unique_ptr<Mapping>> OpenMapping(std::string path);

// Creates the journal with only its header when it does not exist yet (the worker's set-up); an
// existing journal is left untouched and counts as success.
[[nodiscard]] Status CreateMappingJournal(const std::string& path);

// Writes the marker "1\n" (owner read and write) that records that a journal is in use, creating
// or replacing it, and flushes it to disk.
[[nodiscard]] Status WriteMappingMarker(const std::string& path);

}  // namespace ostrevane::siterouting
