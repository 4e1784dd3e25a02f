#pragma once

// Text forms of bare addresses, used by the address types: strict parsers and canonical
// printers. Internal to platform/netaddr.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ostrevane::netaddr::detail {

// Four decimal parts of 0 to 255, no leading zeros, nothing else.
std::optional<std::array<uint8_t, 4>> ParseV4(std::string_view text);
// RFC 4291 text without a zone: at most one "::", groups of 1 to 4 hex digits, an optional
// dotted IPv4 tail standing for the last two groups.
std::optional<std::array<uint8_t, 16>> ParseV6(std::string_view text);

std::string FormatV4(const std::array<uint8_t, 4>& bytes);
// RFC 5952; an IPv4-mapped address as "::ffff:a.b.c.d".
std::string FormatV6(const std::array<uint8_t, 16>& bytes);

}  // namespace ostrevane::netaddr::detail
