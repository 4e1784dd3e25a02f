#pragma once

// Strict conversions between the shell's two text encodings: UTF-16 (the hand-over message) and
// UTF-8 (channels, JSON, file names).

#include <string>
#include <string_view>

namespace ostrevane::shell {

// The UTF-8 form of well-formed UTF-16; empty for empty input and for an unpaired surrogate, so
// callers treat an empty result as nothing usable.
std::string Utf16ToUtf8(std::u16string_view text);

// True for empty input and well-formed UTF-8; false for overlong forms, surrogates, truncated
// sequences and values above U+10FFFF. Zero bytes are valid here; callers that must refuse them
// test separately.
bool IsValidUtf8(std::string_view bytes);

}  // namespace ostrevane::shell
