/*
 * Parses a presence reply body without exceptions: a parse failure or a non-object yields nothing.
 */
#include "site-routing/cmd/ostrevane-native/presence_reply.h"

#include <utility>

#include <nlohmann/json.hpp>

namespace ostrevane::native {

std::optional<PresenceReply> ReadPresenceReply(const std::string& text) {
  nlohmann::json body = nlohmann::json::parse(text, nullptr, false);
  if (body.is_discarded() || !body.is_object()) return std::nullopt;
  PresenceReply reply;
  for (auto [key, out] : {std::pair{"success", &reply.success}, std::pair{"accepted", &reply.accepted}}) {
    auto it = body.find(key);
    if (it == body.end()) continue;
    if (!it->is_boolean()) return std::nullopt;
    *out = it->get<bool>();
  }
  if (auto it = body.find("latest_sequence"); it != body.end()) {
    // A negative or fractional latest_sequence, such as -1 or 3.5, makes the whole reply
    // unreadable.
    if (!it->is_number_unsigned()) return std::nullopt;
    reply.latest = it->get<std::uint64_t>();
  }
  return reply;
}

}  // namespace ostrevane::native
