#pragma once

// One DNS round trip: the query over UDP, again over TCP when the answer is truncated. Only an
// answer to our query counts: the response flag, our id and exactly our question.

#include <cstdint>
#include <span>

#include "platform/dns/message.h"
#include "site-routing/dns/transport.h"

namespace ostrevane::siterouting::detail {

[[nodiscard]] Result<platform::dns::Message> Exchange(const ServerDialFunc& dial, const ContextPtr& ctx,
                                                      std::span<const uint8_t> query, uint16_t id,
                                                      const platform::dns::Question& question);

}  // namespace ostrevane::siterouting::detail
