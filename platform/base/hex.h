#pragma once

// Lower-case hexadecimal text of bytes: keys, digests, nonces.

#include <cstdint>
#include <span>
#include <string>

namespace ostrevane {

std::string HexLower(std::span<const std::uint8_t> data);

}  // namespace ostrevane
