/*
 * Checks the DNS message functions on built and handcrafted wire messages. A query from BuildQuery
 * parses back to its question in lower-case text, and a handcrafted answer with compressed owner
 * names yields its flags and records. Cut short, tiny or invalid inputs are refused.
 */
#include "platform/dns/message.h"

#include <gtest/gtest.h>

namespace ostrevane::platform::dns {
namespace {

// An answer to "Example.com. A" with id 0x1234, flags QR RD RA, and two A records whose owner
// is a compression pointer to the question name.
std::vector<uint8_t> SampleAnswer(uint8_t flags_high = 0x81, uint8_t flags_low = 0x80) {
  std::vector<uint8_t> wire = {0x12, 0x34, flags_high, flags_low, 0, 1, 0, 2, 0, 0, 0, 0,
                               7, 'E', 'x', 'a', 'm', 'p', 'l', 'e', 3, 'c', 'o', 'm', 0, 0, 1, 0, 1};
  for (uint8_t last : {1, 2}) {
    // Only the last byte differs between the two records, so the answers can be told apart.
    std::vector<uint8_t> rr = {0xC0, 12, 0, 1, 0, 1, 0, 0, 0x0E, 0x10, 0, 4, 192, 0, 2, last};
    wire.insert(wire.end(), rr.begin(), rr.end());
  }
  return wire;
}

TEST(DnsMessageTest, QueryRoundTrip) {
  auto wire = BuildQuery(0xBEEF, "WWW.Example.ORG", kTypeAaaa);
  ASSERT_TRUE(wire.has_value());
  auto message = ParseMessage(*wire);
  ASSERT_TRUE(message.has_value());
  EXPECT_EQ(message->id, 0xBEEF);
  EXPECT_FALSE(message->response);
  EXPECT_TRUE(message->recursion_desired);
  ASSERT_EQ(message->questions.size(), 1u);
  // Question's == ignores wire, so an expected value built without wire bytes still matches.
  EXPECT_EQ(message->questions[0], (Question{"www.example.org.", kTypeAaaa, kClassIn}));
}

TEST(DnsMessageTest, ReadsAnswerRecordsAndFlags) {
  auto message = ParseMessage(SampleAnswer());
  ASSERT_TRUE(message.has_value());
  EXPECT_EQ(message->id, 0x1234);
  EXPECT_TRUE(message->response);
  EXPECT_FALSE(message->truncated);
  EXPECT_EQ(message->rcode, kRcodeNoError);
  ASSERT_EQ(message->questions.size(), 1u);
  EXPECT_EQ(message->questions[0].name, "example.com.");
  ASSERT_EQ(message->answers.size(), 2u);
  EXPECT_EQ(message->answers[1].name, "example.com.");
  EXPECT_EQ(message->answers[1].ttl, 3600u);
  EXPECT_EQ(message->answers[1].data, (std::vector<uint8_t>{192, 0, 2, 2}));

  auto truncated = ParseMessage(SampleAnswer(0x83, 0x82));  // TC set, rcode 2
  ASSERT_TRUE(truncated.has_value());
  EXPECT_TRUE(truncated->truncated);
  EXPECT_EQ(truncated->rcode, kRcodeServerFailure);
}

TEST(DnsMessageTest, RefusesBrokenInput) {
  auto wire = SampleAnswer();
  // Removing the last three bytes leaves the second record with less data than it declares, so
  // parsing fails.
  wire.resize(wire.size() - 3);
  EXPECT_FALSE(ParseMessage(wire).has_value());
  EXPECT_FALSE(ParseMessage(std::vector<uint8_t>{1, 2, 3}).has_value());
  EXPECT_FALSE(BuildQuery(1, "", kTypeA).has_value());
  // A 300-character label is beyond the DNS length limits for a label, so ldns refuses the name.
  EXPECT_FALSE(BuildQuery(1, std::string(300, 'a'), kTypeA).has_value());
  EXPECT_FALSE(CanonicalName(std::string("a\0b", 3)).has_value());
  // The missing final dot is added and the letters are lower-cased.
  EXPECT_EQ(CanonicalName("Foo.Bar").value_or(""), "foo.bar.");
}

}  // namespace
}  // namespace ostrevane::platform::dns
