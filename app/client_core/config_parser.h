#pragma once

// Turns a tunnel profile text into an AwgClientProfile. Two forms are accepted: the INI
// configuration of WireGuard and AmneziaWG, and a JSON form that already carries the settings
// text. Both yield the runtime configuration payload the tunnel engine reads:
//   {"settings": text, "addresses": [...], "routes": [...], "dnsServers": [...], "mtu": n}
// From the INI form the settings text is written here, as key=value lines in a fixed order:
//   private_key, the AmneziaWG keys (jc ... i5), replace_peers=true, then per peer public_key,
//   preshared_key, allowed_ip..., endpoint, persistent_keepalive_interval.
// Every failure is a format error whose message is the Russian sentence shown to the user; no
// part of a failed text survives.

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "app/client_core/profile.h"
#include "app/support/format_error.h"
#include "app/support/iso8601.h"

namespace ostrevane::app {

class AwgConfigParser {
 public:
  // The AmneziaWG keys in the order the settings text carries them.
  static constexpr std::array<std::string_view, 16> kAwgKeys = {
      "jc", "jmin", "jmax", "s1", "s2", "s3", "s4", "h1", "h2", "h3", "h4", "i1", "i2", "i3", "i4", "i5"};

  // `preferredName` wins over the name in the text when not blank. `now` gives the profile's id
  // ("profile-" and the microseconds since the epoch) and its creation time.
  static Parsed<AwgClientProfile> parse(std::string_view text, std::string_view preferredName,
                                        Instant now = currentInstant());

  // 64 lower-case hex digits of a Base64 key of 32 bytes; otherwise
  // label + " должен быть ключом Base64 длиной 32 байта".
  static Parsed<std::string> keyToHex(std::string_view key, std::string_view label);

  // "address/prefix" with an address by isIpAddress and a prefix up to 32 (128 for IPv6).
  static Parsed<void> validateCidr(std::string_view entry, std::string_view label);

  // A rough shape test: hex digits and colons when the text has a colon, else four dotted numbers
  // from 0 to 255. The tunnel engine checks addresses fully.
  static bool isIpAddress(std::string_view text);

  // Every value split at ",", each piece trimmed, empty pieces dropped, in order.
  static std::vector<std::string> splitValues(const std::vector<std::string>& values);
};

}  // namespace ostrevane::app
