#include "platform/text/idna.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace ostrevane::platform::text {
namespace {

TEST(IdnaTest, ConvertsToAsciiUnderTheLookupRules) {
  struct Case {
    std::string in;
    std::string out;  // empty: refused
  } cases[] = {
      {"пример.рф", "xn--e1afmkfd.xn--p1ai"},
      {"ПРИМЕР.РФ", "xn--e1afmkfd.xn--p1ai"},
      {"Example.COM", "example.com"},
      {"xn--e1afmkfd.xn--p1ai", "xn--e1afmkfd.xn--p1ai"},
      {"faß.de", "xn--fa-hia.de"},     // non-transitional: ß is kept
      {"ｅｘａｍｐｌｅ.com", "example.com"},  // full-width letters are mapped
      {"a\xE2\x80\x8D" "b.com", ""},     // ZWJ outside a joining context
      {"under_score.com", ""},           // STD3 refuses "_"
      {"-lead.com", ""},
      {"trail-.com", ""},
      {"ab--cd.com", ""},                // hyphens in the third and fourth place
      {"xn--zz.com", ""},                // not valid punycode
      {"\xD7\x90" "1.com", "xn--1-zhc.com"},  // an RTL label may end in a digit
      {"\xD7\x90" "a.com", ""},          // Bidi rule: no left-to-right letter in an RTL label
      {"\xFF\xFE.com", ""},              // not UTF-8
      {std::string(70, 'a') + ".com", std::string(70, 'a') + ".com"},  // no length check here
  };
  for (const auto& c : cases) {
    auto ascii = IdnaToAscii(c.in);
    if (c.out.empty()) {
      EXPECT_FALSE(ascii.has_value()) << c.in << " gave " << ascii.value_or("");
      if (!ascii) {
        EXPECT_EQ(ascii.error().text(), "invalid international domain name");
      }
    } else {
      ASSERT_TRUE(ascii.has_value()) << c.in;
      EXPECT_EQ(*ascii, c.out) << c.in;
    }
  }
}

TEST(IdnaTest, ConvertsBackToUnicodeForDisplay) {
  EXPECT_EQ(IdnaToUnicode("xn--e1afmkfd.xn--p1ai").value_or(""), "пример.рф");
  EXPECT_EQ(IdnaToUnicode("example.com").value_or(""), "example.com");
  EXPECT_FALSE(IdnaToUnicode("xn--zz.com").has_value());
}

TEST(IdnaTest, LongNamesGrowTheBuffer) {
  // No length limit applies here, so a long label converts and converts back whole.
  std::string name;
  for (int i = 0; i < 200; ++i) name += "я";
  name += ".рф";
  auto ascii = IdnaToAscii(name);
  ASSERT_TRUE(ascii.has_value());
  EXPECT_EQ(IdnaToUnicode(*ascii).value_or(""), name);
}

TEST(IdnaTest, ConvertsFromManyThreads) {
  std::vector<std::jthread> threads;
  std::atomic<int> failures = 0;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&failures] {
      for (int i = 0; i < 200; ++i) {
        if (IdnaToAscii("пример.рф").value_or("") != "xn--e1afmkfd.xn--p1ai") ++failures;
      }
    });
  }
  threads.clear();
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace
}  // namespace ostrevane::platform::text
