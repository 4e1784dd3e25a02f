/*
 * Table-driven checks of header-range parsing, signature parsing and rendering, parameter
 * validation and datagram classification, each case tagged with its input so a failure names it.
 */
#include "platform/awg/obfuscation.h"

#include <gtest/gtest.h>

#include "platform/awg/noise.h"

namespace ostrevane::platform::awg {
namespace {

TEST(HeaderRangeTest, ParsesValuesAndRanges) {
  struct Case {
    const char* text;
    bool ok;
    std::uint32_t lo, hi;
  } cases[] = {
      {"5", true, 5, 5},          {"100-200", true, 100, 200}, {"4294967295", true, 4294967295u, 4294967295u},
      {"200-100", false, 0, 0},   {"", false, 0, 0},           {"1-", false, 0, 0},
      {"-5", false, 0, 0},        {"4294967296", false, 0, 0}, {"1 - 2", false, 0, 0},
      {"0x10", false, 0, 0},
  };
  // Besides the valid cases, the table covers out-of-order, empty, half-open, signed, overflowing,
  // spaced and hexadecimal text.
  for (const auto& c : cases) {
    auto r = ParseHeaderRange(c.text);
    ASSERT_EQ(r.has_value(), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(*r, (HeaderRange{c.lo, c.hi})) << c.text;
    }
  }
  HeaderRange r{10, 12};
  for (int k = 0; k < 200; ++k) EXPECT_TRUE(r.Contains(r.Draw()));
  EXPECT_EQ(r.ToString(), "10-12");
  EXPECT_EQ((HeaderRange{7, 7}).ToString(), "7");
}

TEST(SignaturePacketTest, RendersTagsInOrder) {
  // Size 4 + 8 + 4 + 4 + 3 = 23, so the timestamp starts at byte 12, after the 4 fixed bytes and 8
  // random ones.
  auto p = ParseSignaturePacket("<b 0xdeadbeef><r 8><t><rc 4><rd 3>");
  ASSERT_TRUE(p.has_value()) << p.error().Message();
  EXPECT_EQ(p->size, 23u);
  std::vector<std::uint8_t> out;
  // The timestamp is written big-endian, so these seconds come out as the four bytes checked
  // below.
  auto now = std::chrono::system_clock::time_point(std::chrono::seconds(0x6b21e497));
  p->Render(now, 0, out);
  ASSERT_EQ(out.size(), 23u);
  EXPECT_EQ(std::vector<std::uint8_t>(out.begin(), out.begin() + 4), (std::vector<std::uint8_t>{0xde, 0xad, 0xbe, 0xef}));
  EXPECT_EQ(std::vector<std::uint8_t>(out.begin() + 12, out.begin() + 16), (std::vector<std::uint8_t>{0x6b, 0x21, 0xe4, 0x97}));
  for (int k = 16; k < 20; ++k) EXPECT_TRUE(std::isalpha(out[k])) << k;
  for (int k = 20; k < 23; ++k) EXPECT_TRUE(std::isdigit(out[k])) << k;
}

TEST(SignaturePacketTest, RefusesBadTags) {
  // Among these, "<b 0xabc>" has an odd digit count, "<r 70000>" exceeds kMaxDatagram and "<b
  // 0x00" is never closed.
  for (const char* text : {"", "plain text", "<b 0xabc>", "<b 0x>", "<b zz>", "<x 1>", "<r 0>", "<r 70000>",
                           "<r>", "<t 1>", "<b 0x00", "<c><c>", "<r 40000><r 40000>"})
    EXPECT_FALSE(ParseSignaturePacket(text).has_value()) << text;
  // These show that the 0x prefix is optional, text between tags is ignored, spaces inside
  // brackets are trimmed and a single counter is accepted.
  for (const char* text : {"<b deadbeef>", "<b 0xAB> junk <r 1>", "< b 0x01 >", "<c>"})
    EXPECT_TRUE(ParseSignaturePacket(text).has_value()) << text;
}

TEST(ObfuscationTest, ValidatesParameterSets) {
  Obfuscation ok;
  EXPECT_FALSE(ok.Enabled());
  EXPECT_TRUE(ok.Validate().has_value());
  struct Case {
    const char* name;
    void (*change)(Obfuscation&);
    bool valid;
  } cases[] = {
      {"1.x set", [](Obfuscation& o) { o.jc = 4, o.jmin = 40, o.jmax = 70, o.s[0] = 15, o.s[1] = 20, o.h = {{{5, 5}, {6, 6}, {7, 7}, {8, 8}}}; }, true},
      {"jmin above jmax", [](Obfuscation& o) { o.jc = 1, o.jmin = 80, o.jmax = 70; }, false},
      {"junk without size", [](Obfuscation& o) { o.jc = 3; }, false},
      {"jmax too big", [](Obfuscation& o) { o.jc = 1, o.jmax = 65535; }, false},
      {"too much junk", [](Obfuscation& o) { o.jc = 129, o.jmax = 10; }, false},
      {"touching ranges", [](Obfuscation& o) { o.h[0] = {5, 10}, o.h[1] = {10, 20}; }, false},
      {"adjacent ranges", [](Obfuscation& o) { o.h[0] = {5, 10}, o.h[1] = {11, 20}; }, true},
      {"range over default", [](Obfuscation& o) { o.h[0] = {1, 3}; }, false},
      {"huge prefix", [](Obfuscation& o) { o.s[0] = 65535 - 147; }, false},
  };
  // Each case starts from defaults; "touching ranges" shares the value 10, and "range over
  // default" fails because 1-3 overlaps the default H3 of 3.
  for (const auto& c : cases) {
    Obfuscation o;
    c.change(o);
    EXPECT_EQ(o.Validate().has_value(), c.valid) << c.name;
  }
}

TEST(ObfuscationTest, ClassifiesByPrefixAndRange) {
  Obfuscation o;
  o.s = {15, 20, 10, 8};
  o.h = {{{100, 199}, {200, 299}, {300, 399}, {400, 499}}};
  // Fills the datagram with 0xee and stores the type value little-endian right after the prefix.
  auto datagram = [](std::size_t prefix, std::size_t size, std::uint32_t type) {
    std::vector<std::uint8_t> d(prefix + size, 0xee);
    StoreU32(d.data() + prefix, type);
    return d;
  };
  struct Case {
    std::vector<std::uint8_t> d;
    std::uint32_t type;  // 0 = dropped
  } cases[] = {
      {datagram(15, 148, 150), 1}, {datagram(20, 92, 299), 2}, {datagram(10, 64, 300), 3},
      {datagram(8, 32, 400), 4},   {datagram(8, 1400, 499), 4}, {datagram(15, 148, 99), 0},
      {datagram(0, 148, 1), 0},    {datagram(8, 20, 400), 0},   {datagram(8, 100, 500), 0},
  };
  // Dropped cases: 99 lies below H1; 148 bytes without the 15-byte prefix match no exact size; 28
  // bytes is under a keepalive; 500 lies outside H4.
  for (const auto& c : cases) {
    auto r = Classify(o, c.d);
    EXPECT_EQ(r ? r->type : 0, c.type) << c.d.size();
  }
  // With defaults every prefix is zero and each range holds only its own type, so plain messages
  // classify at offset 0.
  Obfuscation plain;
  EXPECT_EQ(Classify(plain, datagram(0, 148, 1))->type, 1u);
  EXPECT_EQ(Classify(plain, datagram(0, 32, 4))->offset, 0u);
}

}  // namespace
}  // namespace ostrevane::platform::awg
