#pragma once

// The service's answer to a presence report, as the native host reads it. Outside input: the
// reply body the relay returned (at most 2 MiB).

#include <cstdint>
#include <optional>
#include <string>

namespace ostrevane::native {

struct PresenceReply {
  bool success = false;
  bool accepted = false;
  std::uint64_t latest = 0;  // `latest_sequence`
};

// A JSON object; a missing key reads as false or 0, a key of another type makes it unreadable
// (nothing).
std::optional<PresenceReply> ReadPresenceReply(const std::string& text);

}  // namespace ostrevane::native
