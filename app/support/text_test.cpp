/*
 * Checks the text helpers against fixed inputs with GoogleTest. It covers trimming at both ends,
 * splitting with empty pieces dropped, length in UTF-16 code units, and strict decimal parsing,
 * where a single stray character rejects the whole text.
 */
#include "app/support/text.h"

#include <gtest/gtest.h>

namespace ostrevane::app {
namespace {

TEST(TrimText, RemovesUnicodeSpaceAndByteOrderMarksAtBothEnds) {
  EXPECT_EQ(trimText("\xEF\xBB\xBF \t key \xE2\x80\x83\r\n"), "key");
  EXPECT_EQ(trimText("\xC2\xA0\xEF\xBB\xBF"), "");
  EXPECT_EQ(trimText("a \xEF\xBB\xBF b"), "a \xEF\xBB\xBF b");
  EXPECT_EQ(trimText("\xD0\xB8\xD0\xBC\xD1\x8F"), "\xD0\xB8\xD0\xBC\xD1\x8F");
  EXPECT_EQ(trimText("x\xFF"), "x\xFF");
}

TEST(SplitAtWhitespace, DropsEmptyPieces) {
  const auto pieces = splitAtWhitespace("  Подписка \xC2\xA0 Ostrevane\t");
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_EQ(pieces[0], "Подписка");
  EXPECT_EQ(pieces[1], "Ostrevane");
  EXPECT_TRUE(splitAtWhitespace(" \t ").empty());
}

TEST(Utf16Length, CountsSurrogatePairsAsTwo) {
  EXPECT_EQ(utf16Length("abc"), 3u);
  EXPECT_EQ(utf16Length("я"), 1u);
  EXPECT_EQ(utf16Length("\xF0\x9F\x98\x80"), 2u);
}

TEST(ParseInteger, AcceptsOnlyDecimalIntegers) {
  // Each case pairs an input with its expected result, and none stands for a rejection. The table
  // covers signs, surrounding space, fractions, hex, inner space, an empty text and both 64-bit
  // limits.
  struct Case {
    const char* text;
    std::optional<std::int64_t> value;
  } cases[] = {
      {"1400", 1400}, {" -3 ", -3}, {"+7", 7}, {"1280.0", std::nullopt}, {"", std::nullopt},
      {"-", std::nullopt}, {"1 2", std::nullopt}, {"0x10", std::nullopt}, {"9223372036854775807", INT64_MAX},
      {"9223372036854775808", std::nullopt}, {"-9223372036854775808", INT64_MIN}, {"+-1", std::nullopt},
  };
  // Streaming the input text into the failure message shows which case failed.
  for (const auto& c : cases) EXPECT_EQ(parseInteger(c.text), c.value) << c.text;
}

}  // namespace
}  // namespace ostrevane::app
