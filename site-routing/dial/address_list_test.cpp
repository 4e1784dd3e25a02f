/*
 * Table tests for the two list parsers and for endpoint, comparing results by their text form.
 */
#include "site-routing/dial/address_list.h"

#include <gtest/gtest.h>

namespace ostrevane::siterouting {
namespace {

std::vector<std::string> Texts(const std::vector<netaddr::Addr>& addresses) {
  std::vector<std::string> out;
  for (const auto& a : addresses) out.push_back(a.ToString());
  return out;
}

std::vector<std::string> Many(int n) {
  std::vector<std::string> out;
  for (int i = 1; i <= n; ++i) out.push_back("10.0.0." + std::to_string(i));
  return out;
}

TEST(AddressListTest, Lists) {
  struct Case {
    std::vector<std::string> in;
    bool prefix;
    std::vector<std::string> want;  // empty with `error` set
    std::string error;
  };
  const Case cases[] = {
      {{"10.0.0.2/32", "fd00::2/128"}, true, {"10.0.0.2", "fd00::2"}, ""},
      {{"10.0.0.2/24"}, true, {"10.0.0.2"}, ""},  // the address of the prefix, host bits kept
      {{"10.0.0.2/24"}, false, {}, "invalid address"},
      {{"::ffff:10.0.0.2"}, false, {"10.0.0.2"}, ""},
      {{"fe80::1%12"}, false, {}, "invalid address"},
      {{"0.0.0.0"}, false, {}, "invalid address"},
      {{"::"}, true, {}, "invalid address"},
      {{"224.0.0.1"}, false, {}, "invalid address"},
      {{"198.18.0.5"}, false, {}, "invalid address"},
      {{"fd7a:115c:a1e0::5"}, false, {}, "invalid address"},
      {{"dns.example"}, false, {}, "invalid address"},
      {Many(16), false, Texts([] {
         std::vector<netaddr::Addr> v;
         for (int i = 1; i <= 16; ++i) v.push_back(netaddr::Addr::V4(10, 0, 0, static_cast<uint8_t>(i)));
         return v;
       }()),
       ""},
      {Many(17), false, {}, "too many addresses"},
      {{}, false, {}, ""},
  };
  for (const Case& c : cases) {
    auto got = parseAddressList(c.in, c.prefix);
    if (!c.error.empty()) {
      // Calling front() requires every error case to have at least one input entry.
      ASSERT_FALSE(got) << c.in.front();
      EXPECT_EQ(got.error().text(), c.error);
    } else {
      // The streamed message is evaluated only when the assertion fails, so error() is never
      // reached on success.
      ASSERT_TRUE(got) << got.error().Message();
      EXPECT_EQ(Texts(*got), c.want);
    }
  }
}

TEST(AddressListTest, PhysicalDNS) {
  struct Case {
    std::vector<std::string> in;
    std::vector<std::string> want;
    std::string error;
  };
  const Case cases[] = {
      {{"192.168.1.1", "fe80::1%12"}, {"192.168.1.1", "fe80::1%12"}, ""},
      {{"2001:db8::53%eth0"}, {"2001:db8::53"}, ""},  // a zone means something only on the link
      {{"::ffff:192.168.1.1"}, {"192.168.1.1"}, ""},
      {{"127.0.0.53"}, {"127.0.0.53"}, ""},
      {{"0.0.0.0"}, {}, "invalid physical DNS"},
      {{"ff02::1"}, {}, "invalid physical DNS"},
      {{"198.18.0.1"}, {}, "invalid physical DNS"},
      {{"10.0.0.1/32"}, {}, "invalid physical DNS"},
      {Many(17), {}, "too many DNS servers"},
  };
  for (const Case& c : cases) {
    auto got = parsePhysicalDNS(c.in);
    if (!c.error.empty()) {
      ASSERT_FALSE(got) << c.in.front();
      EXPECT_EQ(got.error().text(), c.error);
    } else {
      ASSERT_TRUE(got) << got.error().Message();
      EXPECT_EQ(Texts(*got), c.want);
    }
  }
}

TEST(AddressListTest, Endpoint) {
  EXPECT_EQ(endpoint("10.1.2.3", 443)->ToString(), "10.1.2.3:443");
  EXPECT_EQ(endpoint("2001:db8::1", 53)->ToString(), "[2001:db8::1]:53");
  // The empty text and the already bracketed one both produce text that AddrPort cannot parse.
  EXPECT_FALSE(endpoint("", 80));
  EXPECT_FALSE(endpoint("[::1]", 80));
}

}  // namespace
}  // namespace ostrevane::siterouting
