#pragma once

// The text of the mapping journal `site-map-v2.jsonl`: the 14-byte header {"version":2} and a
// line feed, then one line per name, {"i":<index>,"domain":"<canonical name>","crc":<crc>} and a
// line feed, the n-th record carrying i = n. `crc` is the CRC-32 (IEEE 802.3) of the index as
// four bytes, most significant first, followed by the bytes of the name.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"

namespace ostrevane::siterouting::journal {

inline constexpr std::string_view kHeader = "{\"version\":2}\n";
inline constexpr size_t kMaxFileBytes = 25'165'824;  // 24 MiB
inline constexpr size_t kMaxLineBytes = 512;         // without the line feed
inline constexpr uint32_t kMaxRecords = 65'534;

uint32_t RecordCrc(uint32_t index, std::string_view domain);

// The record line with its line feed. `domain` must be canonical (it is written unescaped).
std::string EncodeRecord(uint32_t index, std::string_view domain);

// The names of a whole journal text in index order, every check of the format applied: the
// header, the final line feed, the record count, each line's size, shape, index and checksum,
// and each name being canonical and unique. Fails with "invalid mapping file", "mapping capacity
// exceeded", "invalid mapping journal" or "invalid mapping entry".
[[nodiscard]] Result<std::vector<std::string>> DecodeJournal(std::string_view text);

}  // namespace ostrevane::siterouting::journal
