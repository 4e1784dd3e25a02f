#pragma once

// How the import screen tells what a text is before it parses it.

#include <string_view>

namespace ostrevane::app {

// The trimmed text, lower-cased, begins with the activation-code prefix (lower-cased as well:
// the prefix is a setting of the build and may hold capitals), or contains the activation-link
// host followed by "/connect", or begins with "ostrevane://connect".
bool looksLikeActivation(std::string_view text);

// The trimmed text is an http or https address with a host.
bool looksLikeUrl(std::string_view text);

// The file name without a trailing ".conf" in any case.
std::string_view withoutConfSuffix(std::string_view name);

}  // namespace ostrevane::app
