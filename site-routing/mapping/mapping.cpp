/*
 * Keeps the in-memory table of names behind the synthetic addresses, together with the journal
 * that persists it. OpenMapping reads and decodes the journal, or creates it, and builds a
 * Mapping. Allocate writes each new name's record through AppendLocked before adding it to
 * domains_ and indexes_. Domain turns an address back into a name through IndexOf. The shared
 * mutex guards the table and the failure latch.
 */
#include "site-routing/mapping/mapping.h"

#include <cerrno>
#include <mutex>

#include "site-routing/mapping/journal_file.h"
#include "site-routing/mapping/journal_format.h"
#include "site-routing/policy/domain.h"
#include "site-routing/policy/synthetic.h"

namespace ostrevane::siterouting {

SyntheticAddresses AddressesOf(uint32_t index) {
  auto v6 = SyntheticPrefix6().addr().As16();
  // Only the last two bytes carry the index. For 256 they become 01 00, giving
  // fd7a:115c:a1e0::100, while the IPv4 sum gives 198.18.1.0.
  v6[14] = static_cast<uint8_t>(index >> 8);
  v6[15] = static_cast<uint8_t>(index);
  return {index, netaddr::Addr::V4FromUint32(SyntheticPrefix4().addr().AsUint32() + index), netaddr::Addr::V6(v6)};
}

std::optional<uint32_t> IndexOf(const netaddr::Addr& addr) {
  if (SyntheticPrefix4().Contains(addr)) {
    const auto b = addr.As4();
    return (uint32_t{b[1]} - 18) * 65'536 + uint32_t{b[2]} * 256 + b[3];
  }
  if (SyntheticPrefix6().Contains(addr)) {
    const auto b = addr.As16();
    return (uint32_t{b[12]} << 24) | (uint32_t{b[13]} << 16) | (uint32_t{b[14]} << 8) | b[15];
  }
  return std::nullopt;
}

Mapping::Mapping(std::string path, std::vector<std::string> domains)
    : path_(std::move(path)), domains_(std::move(domains)) {
  indexes_.reserve(domains_.size());
  // Position i gets index i + 1. DecodeJournal has already made the names unique, so no emplace is
  // dropped.
  for (size_t i = 0; i < domains_.size(); ++i) indexes_.emplace(domains_[i], static_cast<uint32_t>(i + 1));
}

Result<std::unique_ptr<Mapping>> OpenMapping(std::string path) {
  // Empty and relative paths are refused before any file is touched.
  if (path.empty() || path.front() != '/') return Fail("absolute mapping path required");
  auto text = journal::ReadJournal(path);
  if (!text) return std::unexpected(std::move(text.error()));
  std::vector<std::string> domains;
  // A missing journal is created with only its header, and the table starts empty.
  if (!text->has_value()) {
    if (auto created = journal::CreateJournal(path); !created) return std::unexpected(std::move(created.error()));
  } else {
    auto decoded = journal::DecodeJournal(**text);
    if (!decoded) return std::unexpected(std::move(decoded.error()));
    domains = std::move(*decoded);
  }
  return std::unique_ptr<Mapping>(new Mapping(std::move(path), std::move(domains)));
}

Result<SyntheticAddresses> Mapping::Allocate(std::string_view text) {
  // Normalising happens before the lock, so a refused name never waits for the lock or writes.
  auto name = NormalizeDomain(text);
  if (!name) return std::unexpected(std::move(name.error()));

  std::unique_lock lock(mu_);
  if (auto known = indexes_.find(*name); known != indexes_.end()) return AddressesOf(known->second);
  // With 65,534 names the next index would be 65,535, one past the range.
  if (domains_.size() >= kMaxMappingIndex) return Fail("mapping capacity reached");
  const auto index = static_cast<uint32_t>(domains_.size() + 1);
  // The record is on disk before the table changes; when the append fails, the table stays exactly
  // as it was and the index is not taken.
  if (auto appended = AppendLocked(index, *name); !appended) {
    return std::unexpected(appended.error().Wrap("persist mapping"));
  }
  domains_.push_back(*name);
  indexes_.emplace(std::move(*name), index);
  return AddressesOf(index);
}

Status Mapping::AppendLocked(uint32_t index, std::string_view name) {
  // The latch is checked before any file access, so once set, this Mapping never opens the journal
  // for writing again.
  if (failed_) return Fail("mapping persistence previously failed");
  auto appended = journal::AppendRecord(path_, journal::EncodeRecord(index, name));
  if (!appended) failed_ = true;
  return appended;
}

std::optional<std::string> Mapping::Domain(const netaddr::Addr& addr) const {
  // IndexOf is pure arithmetic, so it runs before the lock is taken.
  const auto index = IndexOf(addr);
  if (!index) return std::nullopt;
  std::shared_lock lock(mu_);
  if (*index == 0 || *index > domains_.size()) return std::nullopt;
  return domains_[*index - 1];
}

size_t Mapping::size() const {
  std::shared_lock lock(mu_);
  return domains_.size();
}

Status CreateMappingJournal(const std::string& path) {
  auto created = journal::CreateJournal(path);
  // Relies on the error carrying the errno from the O_EXCL open; any other failure is returned as
  // it is.
  if (!created && created.error().errnum() == EEXIST) return Ok();
  return created;
}

Status WriteMappingMarker(const std::string& path) { return journal::WriteMarker(path); }

}  // namespace ostrevane::siterouting
