#pragma once

// Text helpers shared by the app services. Every text is UTF-8; "characters" in length limits are
// UTF-16 code units, the unit in which the screens and the service count them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrevane::app {

// True for the Unicode White_Space characters and U+FEFF (the byte-order mark).
bool isTrimmedSpace(char32_t c);

// The text without leading and trailing white space and byte-order marks.
std::string_view trimText(std::string_view text);

// The text split at runs of white space, without empty pieces.
std::vector<std::string_view> splitAtWhitespace(std::string_view text);

// Length of the text in UTF-16 code units (an ill-formed byte counts as one unit).
std::size_t utf16Length(std::string_view text);

// A decimal integer with an optional sign, surrounding white space allowed; none on anything else
// or outside the 64-bit range.
std::optional<std::int64_t> parseInteger(std::string_view text);

// ASCII letters lowered; every other byte kept.
std::string asciiLower(std::string_view text);

// Decodes one code point at text[pos], advancing pos; an ill-formed byte gives U+FFFD and one byte.
char32_t decodeUtf8(std::string_view text, std::size_t& pos);

}  // namespace ostrevane::app
