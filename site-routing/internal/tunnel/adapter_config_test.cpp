/*
 * Checks routeSet against expected lists: each case's extras are added to the four fixed prefixes,
 * sorted, and compared as text with the function's output. It also pins the two adapter constants.
 */
#include "site-routing/internal/tunnel/adapter_config.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ostrevane::tunnel {
namespace {

std::vector<std::string> Texts(const std::vector<netaddr::Prefix>& prefixes) {
  std::vector<std::string> out;
  for (const auto& p : prefixes) out.push_back(p.ToString());
  return out;
}

TEST(RouteSetTest, FixedPrefixesHalvesMaskingAndDuplicates) {
  const std::vector<std::string> kFixed{"198.18.0.0/15", "::/1", "8000::/1", "fd7a:115c:a1e0::/96"};
  struct Case {
    std::vector<const char*> given;
    std::vector<std::string> extra;  // besides the fixed four, in order
  } cases[] = {
      {{}, {}},
      {{"10.1.2.3/8"}, {"10.0.0.0/8"}},
      {{"0.0.0.0/0"}, {"0.0.0.0/1", "128.0.0.0/1"}},
      {{"::/0"}, {}},
      {{"10.1.2.3/8", "10.200.0.0/8", "10.0.0.0/8"}, {"10.0.0.0/8"}},
      {{"0.0.0.0/0", "0.0.0.0/1", "198.18.5.5/15", "fd7a:115c:a1e0::1/96"}, {"0.0.0.0/1", "128.0.0.0/1"}},
      {{"2001:db8::1/32", "192.0.2.7/32"}, {"192.0.2.7/32", "2001:db8::/32"}},
  };
  for (const Case& c : cases) {
    std::vector<netaddr::Prefix> given;
    for (const char* text : c.given) given.push_back(*netaddr::Prefix::Parse(text));
    std::vector<netaddr::Prefix> want;
    for (const auto& text : kFixed) want.push_back(*netaddr::Prefix::Parse(text));
    for (const auto& text : c.extra) want.push_back(*netaddr::Prefix::Parse(text));
    // Sorted to match the order of the std::set inside routeSet.
    std::sort(want.begin(), want.end());
    // Failures are labelled by the first given prefix, or "none".
    EXPECT_EQ(Texts(routeSet(given)), Texts(want)) << (c.given.empty() ? "none" : c.given[0]);
  }
}

TEST(AdapterConstantsTest, DnsServerAndExtraAddress) {
  EXPECT_EQ(AdapterDnsServer().ToString(), "198.18.0.1");
  EXPECT_EQ(ExtraIpv6Address().ToString(), "fd7a:115c:a1e0:ffff::1/128");
}

}  // namespace
}  // namespace ostrevane::tunnel
