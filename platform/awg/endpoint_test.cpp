/*
 * Checks that Endpoint parses and prints both families and refuses malformed text, and that
 * endpoints survive round trips through sockaddr_storage and netaddr::AddrPort, including an
 * IPv4-mapped IPv6 address and the empty endpoint.
 */
#include "platform/awg/endpoint.h"

#include <gtest/gtest.h>

namespace ostrevane::platform::awg {
namespace {

TEST(EndpointTest, ParsesAndPrintsBothFamilies) {
  struct Case {
    const char* text;
    const char* printed;  // nullptr: must be refused
  } cases[] = {
      {"192.0.2.1:51820", "192.0.2.1:51820"},
      {"[2001:db8::1]:443", "[2001:db8::1]:443"},
      {"[::ffff:1.2.3.4]:1", "[::ffff:1.2.3.4]:1"},
      {"192.0.2.1", nullptr},
      {"192.0.2.1:0", nullptr},
      {"192.0.2.1:65536", nullptr},
      {"192.0.2.1:80x", nullptr},
      {"2001:db8::1:443", nullptr},
      {"[2001:db8::1]443", nullptr},
      {"[fe80::1%eth0]:1", nullptr},
      {"example.com:80", nullptr},
      {":80", nullptr},
      {"", nullptr},
  };
  // Each accepted case must print back exactly as written, which pins down the text form that
  // Parse reads.
  for (const auto& c : cases) {
    auto parsed = Endpoint::Parse(c.text);
    if (!c.printed) {
      EXPECT_FALSE(parsed.has_value()) << c.text;
      continue;
    }
    ASSERT_TRUE(parsed.has_value()) << c.text;
    EXPECT_EQ(parsed->ToString(), c.printed);
  }
}

TEST(EndpointTest, SockaddrRoundTrip) {
  for (const char* text : {"10.1.2.3:9", "[fd00::7]:65535"}) {
    auto e = Endpoint::Parse(text).value();
    sockaddr_storage ss;
    socklen_t len = e.ToSockaddr(&ss);
    // The length that ToSockaddr returns is the one FromSockaddr needs to accept its family.
    EXPECT_EQ(Endpoint::FromSockaddr(reinterpret_cast<sockaddr*>(&ss), len), e);
  }
  sockaddr_storage ss;
  // An empty endpoint writes no address and reports length 0.
  EXPECT_EQ(Endpoint().ToSockaddr(&ss), 0u);
}

TEST(EndpointTest, ConvertsToAndFromAddrPort) {
  for (const char* text : {"10.1.2.3:9", "[fd00::7]:65535", "[::ffff:1.2.3.4]:5"}) {
    auto e = Endpoint::Parse(text).value();
    auto ap = e.ToAddrPort();
    // The IPv4-mapped case keeps its IPv6 text form in both types.
    EXPECT_EQ(ap.ToString(), text);
    EXPECT_EQ(Endpoint::FromAddrPort(ap), e);
  }
  // An invalid AddrPort gives an empty endpoint.
  EXPECT_FALSE(Endpoint::FromAddrPort({}).valid());
}

}  // namespace
}  // namespace ostrevane::platform::awg
