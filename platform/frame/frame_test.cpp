/*
 * Tests the header limits, the nesting scan, and ReadBody over an in-memory source that fills a
 * span all or nothing, like a pipe reader. Cases are tables of input and expected verdict or
 * error, so a new rule is one more row.
 */
#include "platform/frame/frame.h"

#include <gtest/gtest.h>

namespace ostrevane::platform::frame {
namespace {

// Nested(3) gives "[[[]]]", which nests exactly `levels` deep.
std::string Nested(int levels, char open = '[', char close = ']') {
  return std::string(levels, open) + std::string(levels, close);
}

// Serves bytes from a string the way a pipe reader does.
struct StringSource {
  std::string data;
  std::size_t pos = 0;
  Status operator()(std::span<char> out) {
    // An empty source before a read is a clean end; a short read consumes the rest and reports
    // kUnexpectedEnd, as the fill contract requires.
    if (pos == data.size()) return Fail(Error::OfKind(ErrorKind::kEndOfInput));
    if (data.size() - pos < out.size()) {
      pos = data.size();
      return Fail(Error::OfKind(ErrorKind::kUnexpectedEnd));
    }
    data.copy(out.data(), out.size(), pos);
    pos += out.size();
    return Ok();
  }
};

std::string Framed(const std::string& body) {
  auto header = EncodeHeader(body.size());
  return std::string(reinterpret_cast<const char*>(header->data()), header->size()) + body;
}

TEST(FrameTest, NestingIsCountedOutsideStrings) {
  struct Case {
    std::string text;
    bool too_deep;
  };
  const Case cases[] = {
      {Nested(64), false},
      {Nested(65), true},
      {"{\"a\":" + Nested(63) + "}", false},
      {"{\"a\":" + Nested(64) + "}", true},
      {"\"" + std::string(100, '[') + "\"", false},                   // brackets inside a string
      {"[\"\\\"" + std::string(100, '[') + "\"]", false},              // an escaped quote does not end it
      {"[\"\\\\\"" + Nested(64), true},                                // an escaped backslash does
      {std::string(100, ']') + Nested(65), true},                      // closers never go below zero
      {Nested(30) + Nested(30) + Nested(30), false},                   // siblings do not add up
  };
  for (const auto& c : cases) EXPECT_EQ(NestsDeeperThan(c.text, kMaxNesting), c.too_deep) << c.text.substr(0, 80);
}

TEST(FrameTest, ReadsBodiesWithinTheLimits) {
  StringSource source{Framed(Nested(64)) + Framed("{}")};
  auto first = ReadBody(source);
  ASSERT_TRUE(first.has_value()) << first.error().Message();
  EXPECT_EQ(*first, Nested(64));
  EXPECT_EQ(ReadBody(source).value(), "{}");
  // The third read finds no header byte at all, which is a clean end rather than a truncation.
  EXPECT_TRUE(ReadBody(source).error().Is(ErrorKind::kEndOfInput));
}

TEST(FrameTest, RefusesWhatBreaksTheRules) {
  struct Case {
    const char* name;
    std::string bytes;
    ErrorKind kind;
    const char* text;  // nullptr when only the kind matters
  };
  const Case cases[] = {
      {"too deep", Framed(Nested(65)), ErrorKind::kOther, "RPC frame nested too deeply"},
      {"length 0", std::string(4, '\0'), ErrorKind::kOther, "invalid RPC frame length"},
      {"length over 8 MiB", std::string("\x01\x00\x80\x00", 4), ErrorKind::kOther, "invalid RPC frame length"},
      {"end inside the header", std::string("\x02\x00", 2), ErrorKind::kUnexpectedEnd, nullptr},
      {"end before the body", std::string("\x02\x00\x00\x00", 4), ErrorKind::kUnexpectedEnd, nullptr},
  };
  for (const auto& c : cases) {
    StringSource source{c.bytes};
    auto body = ReadBody(source);
    ASSERT_FALSE(body.has_value()) << c.name;
    EXPECT_TRUE(body.error().Is(c.kind)) << c.name;
    if (c.text) {
      EXPECT_EQ(body.error().text(), c.text) << c.name;
    }
  }
}

TEST(FrameTest, HeaderBoundaries) {
  EXPECT_EQ(EncodeHeader(kMaxBodyBytes).value(), (Header{0x00, 0x00, 0x80, 0x00}));
  EXPECT_EQ(DecodeHeader({0x00, 0x00, 0x80, 0x00}).value(), kMaxBodyBytes);
  EXPECT_EQ(EncodeHeader(0).error().text(), "RPC frame too large");
  EXPECT_EQ(EncodeHeader(kMaxBodyBytes + 1).error().text(), "RPC frame too large");
}

}  // namespace
}  // namespace ostrevane::platform::frame
