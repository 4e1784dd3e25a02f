/*
 * Checks ChannelValue's kind mapping, integer widening, string-key lookup and deep equality, then
 * that HapticFeedback counts each kind of request separately.
 */
#include "platform/toolkit/value.h"

#include <gtest/gtest.h>

#include <cmath>

namespace ostrevane::toolkit {
namespace {

TEST(ChannelValueTest, EachConstructorGivesItsKind) {
  struct Case {
    ChannelValue value;
    ValueKind kind;
  };
  // One case per ValueKind in enum order, so a variant alternative out of step with the enum shows
  // up here as a wrong kind.
  const Case cases[] = {
      {ChannelValue(), ValueKind::kNull},
      {ChannelValue(true), ValueKind::kBool},
      {ChannelValue(std::int32_t{1}), ValueKind::kInt32},
      {ChannelValue(std::int64_t{1}), ValueKind::kInt64},
      {ChannelValue(1.0), ValueKind::kFloat64},
      {ChannelValue("text"), ValueKind::kString},
      {ChannelValue(std::vector<std::uint8_t>{0, 255}), ValueKind::kUint8List},
      {ChannelValue(std::vector<std::int32_t>{1}), ValueKind::kInt32List},
      {ChannelValue(std::vector<std::int64_t>{1}), ValueKind::kInt64List},
      {ChannelValue(std::vector<double>{1.5}), ValueKind::kFloat64List},
      {ChannelValue(ChannelList{1, "a"}), ValueKind::kList},
      {ChannelValue(ChannelMap{{1, 2}}), ValueKind::kMap},
      {ChannelValue(CustomValue{.type = 130}), ValueKind::kCustom},
      {ChannelValue(std::vector<float>{1.0f}), ValueKind::kFloat32List},
  };
  for (const auto& c : cases) EXPECT_EQ(c.value.kind(), c.kind);
}

TEST(ChannelValueTest, IntegersOfBothWidthsReadAsSixtyFourBits) {
  EXPECT_EQ(ChannelValue(std::int32_t{-5}).AsInteger(), -5);
  EXPECT_EQ(ChannelValue(std::int64_t{1} << 40).AsInteger(), std::int64_t{1} << 40);
  // A double holding a whole number is still not an integer: only the two integer kinds convert.
  EXPECT_EQ(ChannelValue(5.0).AsInteger(), std::nullopt);
}

TEST(ChannelValueTest, FindLooksUpStringKeysOnly) {
  // The integer key 1 never matches a lookup, since only string keys are compared.
  ChannelValue map(ChannelMap{{1, "int key"}, {"name", "x"}, {"id", 7}});
  ASSERT_NE(map.Find("name"), nullptr);
  EXPECT_EQ(*map.Find("name"), ChannelValue("x"));
  EXPECT_EQ(map.Find("missing"), nullptr);
  // A string value is not a map, so Find returns null rather than failing.
  EXPECT_EQ(ChannelValue("name").Find("name"), nullptr);
}

TEST(ChannelValueTest, EqualityIsDeepAndKindSensitive) {
  EXPECT_EQ(ChannelValue(ChannelList{1, ChannelMap{{"a", 2.5}}}), ChannelValue(ChannelList{1, ChannelMap{{"a", 2.5}}}));
  // Same number, different width: the kinds differ, so the values differ.
  EXPECT_FALSE(ChannelValue(std::int32_t{1}) == ChannelValue(std::int64_t{1}));
  // NaN compares unequal to itself through the double comparison, so equality is not reflexive for
  // it.
  EXPECT_FALSE(ChannelValue(std::nan("")) == ChannelValue(std::nan("")));
}

}  // namespace
}  // namespace ostrevane::toolkit

#include "platform/toolkit/haptics.h"

namespace ostrevane::toolkit {
namespace {

TEST(HapticFeedbackTest, CountsEachKindOfRequest) {
  HapticFeedback haptics;
  haptics.SelectionClick();
  haptics.SelectionClick();
  haptics.MediumImpact();
  EXPECT_EQ(haptics.selectionClicks(), 2);
  EXPECT_EQ(haptics.mediumImpacts(), 1);
}

}  // namespace
}  // namespace ostrevane::toolkit
