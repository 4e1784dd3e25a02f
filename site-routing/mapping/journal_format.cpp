/*
 * Encodes and checks the mapping journal's text without touching files. EncodeRecord builds each
 * line, with its RecordCrc, for AppendRecord. DecodeJournal splits a whole file into lines and
 * parses each with ParseRecord. It checks each record's index, checksum and name, and returns the
 * names in index order for the Mapping constructor.
 */
#include "site-routing/mapping/journal_format.h"

#include <nlohmann/json.hpp>

#include <array>
#include <unordered_set>

#include "platform/crypto/crypto.h"
#include "site-routing/policy/domain.h"

namespace ostrevane::siterouting::journal {
namespace {

// Index and checksum are read as 64-bit, so a value too large for 32 bits still parses and then
// fails the comparisons in DecodeJournal.
struct Record {
  uint64_t index = 0;
  std::string domain;
  uint64_t crc = 0;
};

// One record line as JSON: an object whose `i` and `crc` are unsigned integers and whose
// `domain` is a text. Anything else is not a record.
std::optional<Record> ParseRecord(std::string_view line) {
  // Parses without exceptions: bad JSON comes back as a discarded value. Keys other than the three
  // are not looked at.
  const auto json = nlohmann::json::parse(line, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return std::nullopt;
  const auto i = json.find("i");
  const auto domain = json.find("domain");
  const auto crc = json.find("crc");
  if (i == json.end() || domain == json.end() || crc == json.end()) return std::nullopt;
  if (!i->is_number_unsigned() || !domain->is_string() || !crc->is_number_unsigned()) return std::nullopt;
  return Record{i->get<uint64_t>(), domain->get<std::string>(), crc->get<uint64_t>()};
}

}  // namespace

uint32_t RecordCrc(uint32_t index, std::string_view domain) {
  const std::array<uint8_t, 4> prefix = {static_cast<uint8_t>(index >> 24), static_cast<uint8_t>(index >> 16),
                                         static_cast<uint8_t>(index >> 8), static_cast<uint8_t>(index)};
  // The CRC of the four big-endian index bytes seeds the CRC over the name, so one checksum covers
  // both. For index 1 and "abc" the test pins 4021625035.
  return platform::crypto::Crc32(domain, platform::crypto::Crc32(prefix));
}

std::string EncodeRecord(uint32_t index, std::string_view domain) {
  std::string line = "{\"i\":" + std::to_string(index) + ",\"domain\":\"";
  line += domain;
  line += "\",\"crc\":" + std::to_string(RecordCrc(index, domain)) + "}\n";
  return line;
}

Result<std::vector<std::string>> DecodeJournal(std::string_view text) {
  // The header and the final line feed are checked first, so every find below hits a line feed and
  // `end` is never npos. A text holding only the header yields no lines.
  if (!text.starts_with(kHeader) || !text.ends_with('\n')) return Fail("invalid mapping file");
  text.remove_prefix(kHeader.size());

  std::vector<std::string_view> lines;
  for (size_t start = 0; start < text.size();) {
    const size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    // The count is checked while splitting, so an overlong text fails before any record is parsed.
    if (lines.size() > kMaxRecords) return Fail("mapping capacity exceeded");
    start = end + 1;
  }

  std::vector<std::string> domains;
  std::unordered_set<std::string_view> seen;
  // The reserve keeps `domains` from reallocating, which keeps the string_views in `seen` pointing
  // at live strings.
  domains.reserve(lines.size());
  for (size_t n = 1; n <= lines.size(); ++n) {
    const std::string_view line = lines[n - 1];
    auto record = line.size() <= kMaxLineBytes ? ParseRecord(line) : std::nullopt;
    // n starts at 1, so a first record with i 0, or any gap, fails. The CRC is recomputed from n,
    // not from the stored i.
    if (!record || record->index != n || record->crc != RecordCrc(static_cast<uint32_t>(n), record->domain)) {
      return Fail("invalid mapping journal");
    }
    auto canonical = NormalizeDomain(record->domain);
    // The stored name must already be canonical, so "B.example" fails even though it would
    // normalise.
    if (!canonical || *canonical != record->domain || seen.contains(record->domain)) {
      return Fail("invalid mapping entry");
    }
    domains.push_back(std::move(record->domain));
    // Inserted from the element in `domains`, because record->domain has been moved from.
    seen.insert(domains.back());
  }
  return domains;
}

}  // namespace ostrevane::siterouting::journal
