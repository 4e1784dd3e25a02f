/*
 * Walks the edges of both synthetic ranges, the forms that must stay outside, and the prefixes'
 * printed forms.
 */
#include "site-routing/policy/synthetic.h"

#include <gtest/gtest.h>

namespace ostrevane::siterouting {
namespace {

TEST(IsFakeTest, RangeEdges) {
  struct Case {
    std::string_view addr;
    bool fake;
  } cases[] = {
      {"198.18.0.0", true},
      {"198.18.0.1", true},
      {"198.19.255.255", true},
      {"198.17.255.255", false},
      {"198.20.0.0", false},
      {"fd7a:115c:a1e0::", true},
      {"fd7a:115c:a1e0::ffff:ffff", true},
      {"fd7a:115c:a1df:ffff:ffff:ffff:ffff:ffff", false},
      {"fd7a:115c:a1e0:0:0:1::", false},
      {"fd7a:115c:a1e1::", false},
      {"::ffff:198.18.0.1", false},        // mapped form is not inside
      {"fd7a:115c:a1e0::1%eth0", false},   // nor a zoned address
      {"10.0.0.1", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsFake(netaddr::Addr::Parse(c.addr).value()), c.fake) << c.addr;
  }
  // A default-constructed address belongs to no range.
  EXPECT_FALSE(IsFake(netaddr::Addr()));
  EXPECT_EQ(SyntheticPrefix4().ToString(), "198.18.0.0/15");
  EXPECT_EQ(SyntheticPrefix6().ToString(), "fd7a:115c:a1e0::/96");
}

}  // namespace
}  // namespace ostrevane::siterouting
