/*
 * Tests both conversion directions against tables of expected results, then the depth limit at its
 * exact boundary, and a round trip through JSON. NestedList and NestedArray wrap the integer 7 in
 * a given number of single-element containers, so that the innermost value sits at that depth.
 * ToJsonText reduces a conversion to compact JSON text, or nullopt on failure, so that one table
 * can state both success and output.
 */
#include "shell/convert/channel_json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace ostrevane::shell {
namespace {

using nlohmann::json;
using toolkit::ChannelList;
using toolkit::ChannelMap;
using toolkit::ChannelValue;
using toolkit::ValueKind;

ChannelValue NestedList(int containers) {
  ChannelValue value(std::int64_t{7});
  // Each pass wraps the previous value: 0 containers gives the bare 7, and 2 gives [[7]].
  for (int i = 0; i < containers; ++i) value = ChannelValue(ChannelList{value});
  return value;
}

json NestedArray(int containers) {
  json value = 7;
  for (int i = 0; i < containers; ++i) value = json::array({value});
  return value;
}

std::optional<std::string> ToJsonText(const ChannelValue& value) {
  json out;
  if (!ChannelValueToJson(value, out, 0)) return std::nullopt;
  // dump() with no indent gives compact text such as [1,"a",null], the form the expected strings
  // use.
  return out.dump();
}

TEST(ChannelValueToJsonTest, Table) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    ChannelValue value;
    std::optional<std::string> json;
  };
  // The float case expects 1.0 rather than 1 because a JSON float keeps its decimal point when
  // dumped, which keeps it apart from the integer 1.
  const Case cases[] = {
      {"null", ChannelValue(), "null"},
      {"bool", ChannelValue(true), "true"},
      {"int32", ChannelValue(std::int32_t{-3}), "-3"},
      {"int64", ChannelValue(std::numeric_limits<std::int64_t>::max()), "9223372036854775807"},
      {"float", ChannelValue(1.0), "1.0"},
      {"nan", ChannelValue(nan), std::nullopt},
      {"inf", ChannelValue(inf), std::nullopt},
      {"-inf", ChannelValue(-inf), std::nullopt},
      {"string", ChannelValue("Привет"), "\"Привет\""},
      {"bad utf8 string", ChannelValue("\xC0\xAF"), std::nullopt},
      {"bytes", ChannelValue(std::vector<std::uint8_t>{0, 255}), "[0,255]"},
      {"int32 list", ChannelValue(std::vector<std::int32_t>{-1, 2}), "[-1,2]"},
      {"int64 list", ChannelValue(std::vector<std::int64_t>{-1, 2}), "[-1,2]"},
      {"float64 list", ChannelValue(std::vector<double>{0.5}), "[0.5]"},
      {"float64 list with nan", ChannelValue(std::vector<double>{0.5, nan}), std::nullopt},
      {"float64 list with inf", ChannelValue(std::vector<double>{inf}), std::nullopt},
      {"list", ChannelValue(ChannelList{1, "a", ChannelValue()}), "[1,\"a\",null]"},
      {"nested nan", ChannelValue(ChannelList{ChannelList{nan}}), std::nullopt},
      {"empty list", ChannelValue(ChannelList{}), "[]"},
      {"empty map", ChannelValue(ChannelMap{}), "{}"},
      {"map", ChannelValue(ChannelMap{{"b", 1}, {"a", ChannelMap{{"c", true}}}}), "{\"a\":{\"c\":true},\"b\":1}"},
      {"int key", ChannelValue(ChannelMap{{1, 2}}), std::nullopt},
      {"bad utf8 key", ChannelValue(ChannelMap{{"\xED\xA0\x80", 2}}), std::nullopt},
      {"custom", ChannelValue(toolkit::CustomValue{.type = 128}), std::nullopt},
      {"float32 list", ChannelValue(std::vector<float>{1.0f}), std::nullopt},
      {"custom inside", ChannelValue(ChannelMap{{"k", toolkit::CustomValue{}}}), std::nullopt},
  };
  // Comparing the optionals checks success and text together: a nullopt expectation passes only
  // when the conversion failed.
  for (const auto& c : cases) EXPECT_EQ(ToJsonText(c.value), c.json) << c.name;
}

// 48 nested lists put the innermost value exactly at the limit; one more list puts it past the
// limit.
TEST(ChannelValueToJsonTest, FortyEightLevelsPassFortyNineFail) {
  json out;
  EXPECT_TRUE(ChannelValueToJson(NestedList(48), out, 0));
  EXPECT_FALSE(ChannelValueToJson(NestedList(49), out, 0));
  ChannelValue deepMap(1);
  // Maps count toward the depth just as lists do.
  for (int i = 0; i < 49; ++i) deepMap = ChannelValue(ChannelMap{{"k", deepMap}});
  EXPECT_FALSE(ChannelValueToJson(deepMap, out, 0));
}

// Each text is parsed and then converted; a case without an expected value expects the conversion
// to fail.
TEST(JsonToChannelValueTest, Table) {
  struct Case {
    const char* text;
    std::optional<ChannelValue> value;
  };
  // The second case above int64 is one past the largest signed value; it fails on its own and also
  // when nested in an array, because the failure propagates upward.
  const Case cases[] = {
      {"null", ChannelValue()},
      {"false", ChannelValue(false)},
      {"1", ChannelValue(std::int64_t{1})},
      {"-1", ChannelValue(std::int64_t{-1})},
      {"1.0", ChannelValue(1.0)},
      {"9223372036854775807", ChannelValue(std::numeric_limits<std::int64_t>::max())},
      {"9223372036854775808", std::nullopt},
      {"[9223372036854775808]", std::nullopt},
      {"\"Привет\"", ChannelValue("Привет")},
      {"[0,255]", ChannelValue(ChannelList{std::int64_t{0}, std::int64_t{255}})},
      {"{\"b\":1,\"a\":[]}", ChannelValue(ChannelMap{{"a", ChannelList{}}, {"b", std::int64_t{1}}})},
  };
  for (const auto& c : cases) {
    ChannelValue out;
    bool ok = JsonToChannelValue(json::parse(c.text), out, 0);
    EXPECT_EQ(ok, c.value.has_value()) << c.text;
    if (ok && c.value) {
      // Values are compared only when the conversion succeeded and a value was expected.
      EXPECT_EQ(out, *c.value) << c.text;
    }
  }
}

TEST(JsonToChannelValueTest, IntegersComeBackAsSixtyFourBitsAndDoublesStayDoubles) {
  ChannelValue out;
  // 1 and 1.0 are different JSON number types, so the list keeps them as int64 and float64.
  ASSERT_TRUE(JsonToChannelValue(json::parse("[1, 1.0]"), out, 0));
  const auto& list = *out.TryGet<ChannelList>();
  EXPECT_EQ(list[0].kind(), ValueKind::kInt64);
  EXPECT_EQ(list[1].kind(), ValueKind::kFloat64);
}

TEST(JsonToChannelValueTest, DepthBinaryAndDiscarded) {
  ChannelValue out;
  EXPECT_TRUE(JsonToChannelValue(NestedArray(48), out, 0));
  EXPECT_EQ(out, NestedList(48));
  EXPECT_FALSE(JsonToChannelValue(NestedArray(49), out, 0));
  // json::binary builds a value that textual JSON cannot carry.
  EXPECT_FALSE(JsonToChannelValue(json::binary({1, 2}), out, 0));
  // With exceptions off, parsing the truncated text gives a discarded value instead of throwing.
  EXPECT_FALSE(JsonToChannelValue(json::parse("{", nullptr, false), out, 0));
}

// An int32 vector goes out as a JSON array of numbers and comes back as a generic ChannelList of
// int64, not as the typed vector, so the round trip changes the value's kind.
TEST(ConversionTest, TypedListsReturnAsPlainLists) {
  json j;
  ASSERT_TRUE(ChannelValueToJson(ChannelValue(std::vector<std::int32_t>{1, 2}), j, 0));
  ChannelValue back;
  ASSERT_TRUE(JsonToChannelValue(j, back, 0));
  EXPECT_EQ(back, ChannelValue(ChannelList{std::int64_t{1}, std::int64_t{2}}));
}

}  // namespace
}  // namespace ostrevane::shell
