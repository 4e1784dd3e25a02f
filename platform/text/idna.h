#pragma once

// International domain names: the UTS #46 "lookup" conversion shared by every domain normaliser
// of the product, so that the engine, its DNS proxy and the broker agree on one ASCII form.
//
// Both directions use non-transitional processing (ß and ς stay themselves), the STD3 ASCII
// rules (only letters, digits and "-" after mapping), the hyphen checks (no "-" at either end of
// a label, none in the third and fourth place unless the label is "xn--"), the joiner (CONTEXTJ)
// checks and the Bidi rule. Labels already in "xn--" form are decoded and checked the same way.
// No DNS length check is made (labels over 63 bytes, names over 253 bytes, empty labels): the
// callers apply their own length rules to the result.
//
// Thread safety: every function may be called from any number of threads at once.

#include <string>
#include <string_view>

#include "platform/base/error.h"

namespace ostrevane::platform::text {

// UTF-8 name → its ASCII form ("Пример.РФ" → "xn--e1afmkfd.xn--p1ai"). Fails with
// "invalid international domain name" for a name the rules refuse (also for text that is not
// valid UTF-8).
[[nodiscard]] Result<std::string> IdnaToAscii(std::string_view name);

// ASCII or UTF-8 name → its Unicode form in UTF-8 ("xn--e1afmkfd.xn--p1ai" → "пример.рф"), for
// display. Fails as IdnaToAscii does.
[[nodiscard]] Result<std::string> IdnaToUnicode(std::string_view name);

}  // namespace ostrevane::platform::text
