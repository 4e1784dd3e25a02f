#pragma once

// Activation codes of the service and the links that carry them: the bare code, the
// "ostrevane://connect" scheme link and the HTTPS link on the activation-link host (a setting
// of the build), each with the code in the query parameter "code".

#include <optional>
#include <string>
#include <string_view>

namespace ostrevane::shell {

// The code test: exactly 49 bytes, the build's 6-byte prefix (letter case counts), then 43 bytes
// of ASCII letters, digits, "-" and "_". Nothing may precede or follow it.
bool IsActivationCode(std::string_view bytes);

// The code carried by a bare code or an accepted link, or nothing. A text over 2,048 UTF-8 bytes,
// a link with two code parameters, a bad percent-escape or a value that is not a code yields
// nothing. The result always passes IsActivationCode.
std::optional<std::string> ParseActivationLink(std::u16string_view text);

// The same for text that is already UTF-8 (a command-line argument); ill-formed UTF-8 yields
// nothing, as an unpaired surrogate does in the UTF-16 form.
std::optional<std::string> ParseActivationLinkUtf8(std::string_view text);

}  // namespace ostrevane::shell
