/*
 * Checks how the policy normalises excluded domains and decides whether a name goes direct. It
 * covers the Russian-suffix switch, label-boundary matching against excluded names, the domain
 * limit, and which normalisation error is reported first.
 */
#include "site-routing/policy/policy.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ostrevane::siterouting {
namespace {

TEST(PolicyTest, DirectNames) {
  const std::vector<std::string> excluded = {"Example.COM", "corp.test."};
  // The first argument switches on the Russian suffixes; the cases for .ru, .рф in both script and
  // punycode form, and .su go direct only because of it.
  const Policy policy = NewPolicy(true, excluded).value();
  EXPECT_EQ(policy.domains, (std::vector<std::string>{"example.com", "corp.test"}));
  struct Case {
    std::string_view name;
    bool direct;
  } cases[] = {
      {"yandex.ru", true},
      {"mail.yandex.ru.", true},
      {"пример.рф", true},
      {"xn--e1afmkfd.xn--p1ai", true},
      {"site.su", true},
      {"site.xru", false},      // ends in the letters r and u, not the label
      {"site.rus", false},
      {"example.com", true},
      {"www.EXAMPLE.com", true},
      {"notexample.com", false},  // no dot before the excluded name
      {"example.com.evil.net", false},
      {"a.b.corp.test", true},
      {"corp.testing", false},
      {"ru", false},            // a bare suffix does not normalise
      {"not a name", false},
      {"", false},
  };
  // Streaming the name into the failure message shows which case failed.
  for (const auto& c : cases) EXPECT_EQ(policy.Direct(c.name), c.direct) << c.name;

  const Policy without_russian = NewPolicy(false, excluded).value();
  EXPECT_FALSE(without_russian.Direct("yandex.ru"));
  EXPECT_TRUE(without_russian.Direct("example.com"));
  // The free function treats a missing policy as "nothing goes direct", even for a name the policy
  // would route directly.
  EXPECT_FALSE(Direct(nullptr, "example.com"));
  EXPECT_TRUE(Direct(&policy, "example.com"));
}

// 256 copies of one name (the last replaced) are accepted and collapse to two entries; one more
// raw entry is refused although only two distinct names remain.
TEST(PolicyTest, LimitIsCountedBeforeDuplicatesAreRemoved) {
  std::vector<std::string> many(256, "dup.example");
  many[255] = "other.example";
  auto policy = NewPolicy(false, many);
  ASSERT_TRUE(policy.has_value());
  EXPECT_EQ(policy->domains, (std::vector<std::string>{"dup.example", "other.example"}));

  many.push_back("dup.example");
  auto refused = NewPolicy(false, many);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text(), "too many domains");
}

TEST(PolicyTest, FirstNormalisationErrorIsReturned) {
  const std::vector<std::string> domains = {"ok.example", "localhost", "1.2.3.4"};
  auto policy = NewPolicy(false, domains);
  ASSERT_FALSE(policy.has_value());
  EXPECT_EQ(policy.error().text(), "domain requires a public suffix");
  // Enabling the Russian suffixes adds nothing to the stored domain list.
  EXPECT_TRUE(NewPolicy(true, {}).value().domains.empty());
}

}  // namespace
}  // namespace ostrevane::siterouting
