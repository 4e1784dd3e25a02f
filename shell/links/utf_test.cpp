#include "shell/links/utf.h"

#include <gtest/gtest.h>

namespace ostrevane::shell {
namespace {

TEST(IsValidUtf8Test, Table) {
  struct Case {
    std::string bytes;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"plain ascii", true},
      {std::string("a\0b", 3), true},  // zero bytes are the caller's concern
      {"\xD0\x9F\xD1\x80\xD0\xB8", true},
      {"\xE2\x82\xAC", true},
      {"\xEF\xBF\xBF", true},          // U+FFFF is a valid scalar value
      {"\xF4\x8F\xBF\xBF", true},      // U+10FFFF
      {"\xC0\xAF", false},             // overlong
      {"\xE0\x80\xAF", false},         // overlong
      {"\xF0\x80\x80\xAF", false},     // overlong
      {"\xED\xA0\x80", false},         // surrogate
      {"\xED\xA0\x80\xED\xB0\x80", false},  // surrogate pair written as two sequences
      {"\xE2\x82", false},             // truncated
      {"\xF4\x90\x80\x80", false},     // above U+10FFFF
      {"\x80", false},                 // lone continuation
      {"\xFF", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsValidUtf8(c.bytes), c.valid) << testing::PrintToString(c.bytes);
}

TEST(Utf16ToUtf8Test, Table) {
  struct Case {
    std::u16string text;
    std::string utf8;
  };
  const Case cases[] = {
      {u"", ""},
      {u"abc", "abc"},
      {u"Привет", "Привет"},
      {u"\U0001F600", "\xF0\x9F\x98\x80"},
      {u"a\xD83D", ""},        // lone high surrogate at the end
      {u"\xDE00z", ""},        // lone low surrogate
      {u"\xD83Dz\xDE00", ""},  // high surrogate not followed by its low half
  };
  for (const auto& c : cases) EXPECT_EQ(Utf16ToUtf8(c.text), c.utf8);
}

}  // namespace
}  // namespace ostrevane::shell
