#pragma once

// Big-endian fields of IP, TCP and UDP headers, for the codec's own files.

#include <cstddef>
#include <cstdint>
#include <span>

namespace ostrevane::platform::offload::detail {

inline std::uint16_t Get16(std::span<const std::uint8_t> p, std::size_t at) {
  return static_cast<std::uint16_t>(p[at] << 8 | p[at + 1]);
}

inline std::uint32_t Get32(std::span<const std::uint8_t> p, std::size_t at) {
  return std::uint32_t{Get16(p, at)} << 16 | Get16(p, at + 2);
}

inline void Put16(std::span<std::uint8_t> p, std::size_t at, std::uint16_t v) {
  p[at] = static_cast<std::uint8_t>(v >> 8);
  p[at + 1] = static_cast<std::uint8_t>(v);
}

inline void Put32(std::span<std::uint8_t> p, std::size_t at, std::uint32_t v) {
  Put16(p, at, static_cast<std::uint16_t>(v >> 16));
  Put16(p, at + 2, static_cast<std::uint16_t>(v));
}

inline constexpr std::uint8_t kProtoTCP = 6;
inline constexpr std::uint8_t kProtoUDP = 17;
inline constexpr std::size_t kIPv4Header = 20;
inline constexpr std::size_t kIPv6Header = 40;
inline constexpr std::size_t kTCPHeader = 20;
inline constexpr std::size_t kUDPHeader = 8;
inline constexpr std::size_t kTCPChecksumOffset = 16;
inline constexpr std::size_t kUDPChecksumOffset = 6;

inline constexpr std::uint8_t kTCPFin = 0x01;
inline constexpr std::uint8_t kTCPSyn = 0x02;
inline constexpr std::uint8_t kTCPRst = 0x04;
inline constexpr std::uint8_t kTCPPsh = 0x08;
inline constexpr std::uint8_t kTCPUrg = 0x20;
inline constexpr std::uint8_t kTCPCwr = 0x80;

// The IPv4 header checksum over `header` with its checksum field taken as zero, stored in place.
void SetIPv4Checksum(std::span<std::uint8_t> header);

}  // namespace ostrevane::platform::offload::detail
