/*
 * Tests IniDocument parsing and splitLines on small literal texts.
 */
#include "app/client_core/ini_document.h"

#include <gtest/gtest.h>

namespace ostrevane::app {
namespace {

// Address is given twice with different letter case; both values stay in file order, and lookups
// ignore case.
TEST(IniDocument, KeepsEveryValueOfARepeatedKey) {
  const auto document = IniDocument::parse(
      "[Interface]\nAddress = 10.0.0.2/32\naddress=fd00::2/128\nPrivateKey = abc==\n"
      "[Peer]\nAllowedIPs = 0.0.0.0/0\n[Peer]\nEndpoint = h:1\n");
  ASSERT_TRUE(document);
  ASSERT_TRUE(document->interface);
  EXPECT_EQ(document->interface->values("ADDRESS"), (std::vector<std::string>{"10.0.0.2/32", "fd00::2/128"}));
  EXPECT_EQ(document->interface->first("privatekey"), "abc==");
  EXPECT_EQ(document->interface->first("dns"), std::nullopt);
  EXPECT_TRUE(document->interface->values("dns").empty());
  ASSERT_EQ(document->peers.size(), 2u);
  EXPECT_EQ(document->peers[1].first("endpoint"), "h:1");
  EXPECT_EQ(document->name, std::nullopt);
}

TEST(IniDocument, TakesTheFirstNameComment) {
  struct Case {
    const char* text;
    std::optional<std::string> name;
  } cases[] = {
      {"# Name: Офис\n# name: Дом\n", "Офис"},
      {";название=  Дача  \n", "Дача"},
      {"#НАЗВАНИЕ : Дача\n", "Дача"},
      {"# comment\n#name:\n# NAME = second\n", "second"},
      {"# name\n", std::nullopt},
      {"  #\tName\t=\tx y\n", "x y"},
      {"# the name: x\n", std::nullopt},
  };
  // Each case expects the first matching name comment: "#name:" has nothing after its separator
  // and "# name" has no separator, so neither yields a name.
  for (const auto& c : cases) EXPECT_EQ(IniDocument::parse(c.text)->name, c.name) << c.text;
}

// The second header has spaces and lower case but still counts as Interface.
TEST(IniDocument, SecondInterfaceFailsEvenWhenEmpty) {
  EXPECT_EQ(IniDocument::parse("[Interface]\nPrivateKey=a\n[ interface ]\n").error().message,
            "Раздел [Interface] указан дважды");
}

TEST(SplitLines, HandlesEveryLineBreak) {
  EXPECT_EQ(splitLines("a\r\nb\rc\nd"), (std::vector<std::string_view>{"a", "b", "c", "d"}));
  // A trailing line feed leaves one empty last line.
  EXPECT_EQ(splitLines("a\n\nb\n"), (std::vector<std::string_view>{"a", "", "b", ""}));
}

}  // namespace
}  // namespace ostrevane::app
