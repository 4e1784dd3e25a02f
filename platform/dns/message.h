#pragma once

// DNS messages in wire form: building queries and reading answers. Names are written as lower-case
// absolute texts with the final dot ("example.com."), so they compare as plain strings.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"

namespace ostrevane::platform::dns {

inline constexpr uint16_t kTypeA = 1;
inline constexpr uint16_t kTypeCname = 5;
inline constexpr uint16_t kTypeAaaa = 28;
inline constexpr uint16_t kClassIn = 1;

inline constexpr uint8_t kRcodeNoError = 0;
inline constexpr uint8_t kRcodeServerFailure = 2;
inline constexpr uint8_t kRcodeNameError = 3;

// The UDP payload size we announce with EDNS(0): small enough to avoid fragmentation.
inline constexpr uint16_t kUdpPayloadSize = 1232;

struct Question {
  std::string name;
  uint16_t type = 0;
  uint16_t klass = 0;
  // The name exactly as the message carried it (wire form, letter case kept), for callers that
  // must compare names byte for byte; empty for a question built by hand. Not part of ==.
  std::vector<uint8_t> wire;
  bool operator==(const Question& other) const {
    return name == other.name && type == other.type && klass == other.klass;
  }
};

struct Record {
  std::string name;
  uint16_t type = 0;
  uint16_t klass = 0;
  uint32_t ttl = 0;
  std::vector<uint8_t> data;  // the record data in wire form (names uncompressed)
  std::string target;         // a CNAME record's canonical name, in our text form
};

struct Message {
  uint16_t id = 0;
  bool response = false;
  uint8_t opcode = 0;
  bool truncated = false;
  bool recursion_desired = false;
  bool recursion_available = false;
  uint8_t rcode = 0;
  std::vector<Question> questions;
  std::vector<Record> answers;
};

// The name in our text form; fails for a text that is not a valid domain name.
[[nodiscard]] Result<std::string> CanonicalName(std::string_view name);

// A recursive query for one question of class IN, with EDNS(0).
[[nodiscard]] Result<std::vector<uint8_t>> BuildQuery(uint16_t id, std::string_view name, uint16_t type);

// One answer record of a reply: the owner is the reply's question name as asked.
struct ReplyRecord {
  uint16_t type = 0;
  uint16_t klass = kClassIn;
  uint32_t ttl = 0;
  std::vector<uint8_t> data;
};

// A reply to `query` (as read by ParseMessage): its id, the response flag, its opcode,
// recursion-desired copied, recursion-available set, the other flags clear, `rcode`, its
// question section repeated as asked, `answers`, and nothing else (no EDNS record).
[[nodiscard]] Result<std::vector<uint8_t>> BuildReply(const Message& query, uint8_t rcode,
                                                      std::span<const ReplyRecord> answers);

// Reads a whole message; fails with "malformed dns message" when it does not parse.
[[nodiscard]] Result<Message> ParseMessage(std::span<const uint8_t> wire);

}  // namespace ostrevane::platform::dns
