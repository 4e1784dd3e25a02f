/*
 * Pins the text form each JSON kind gets and which values readInt accepts. It also checks how
 * readTextList trims and drops entries, and that compactJson keeps key order and survives invalid
 * UTF-8.
 */
#include "app/support/json_values.h"

#include <gtest/gtest.h>

namespace ostrevane::app {
namespace {

TEST(TextForm, WritesEachKindAsText) {
  EXPECT_EQ(textForm(Json("abc")), "abc");
  EXPECT_EQ(textForm(Json(5)), "5");
  EXPECT_EQ(textForm(Json(-5)), "-5");
  // An integral double keeps ".0", so its text differs from that of Json(1280).
  EXPECT_EQ(textForm(Json(1280.0)), "1280.0");
  EXPECT_EQ(textForm(Json(1.5)), "1.5");
  EXPECT_EQ(textForm(Json(true)), "true");
  EXPECT_EQ(textForm(Json::parse(R"([1,"a"])")), R"([1,"a"])");
  EXPECT_EQ(textForm(Json(nullptr)), std::nullopt);
  EXPECT_EQ(textForm(static_cast<const Json*>(nullptr)), std::nullopt);
}

TEST(ReadInt, TakesIntegersAndIntegerTextsOnly) {
  const Json doc = Json::parse(R"({"a":1400,"b":"1400","c":1280.0,"d":"x","e":null,"f":-2,"g":18446744073709551615,"h":true})");
  EXPECT_EQ(readInt(member(doc, "a")), 1400);
  EXPECT_EQ(readInt(member(doc, "b")), 1400);
  // Integer-valued reals are refused; so are the maximum unsigned 64-bit value and a boolean
  // below, since their text forms do not parse as a signed 64-bit integer.
  EXPECT_EQ(readInt(member(doc, "c")), std::nullopt);
  EXPECT_EQ(readInt(member(doc, "d")), std::nullopt);
  EXPECT_EQ(readInt(member(doc, "e")), std::nullopt);
  EXPECT_EQ(readInt(member(doc, "f")), -2);
  EXPECT_EQ(readInt(member(doc, "g")), std::nullopt);
  EXPECT_EQ(readInt(member(doc, "h")), std::nullopt);
  EXPECT_EQ(readInt(member(doc, "missing")), std::nullopt);
}

TEST(ReadTextList, TrimsAndDropsEmptyElements) {
  const Json list = Json::parse(R"([" 10.0.0.2/32 ", "", "  ", 5, null, "fd00::2/128"])");
  // The number 5 is kept as text, while "", "  " and null are dropped.
  EXPECT_EQ(readTextList(&list), (std::vector<std::string>{"10.0.0.2/32", "5", "fd00::2/128"}));
  const Json text("10.0.0.2/32");
  EXPECT_TRUE(readTextList(&text).empty());
  EXPECT_TRUE(readTextList(nullptr).empty());
}

TEST(CompactJson, KeepsKeyOrderAndReplacesBrokenText) {
  Json object = Json::object();
  object["z"] = 1;
  object["a"] = std::string("\xFF");
  // The invalid byte comes out as the replacement character U+FFFD, and "z" stays ahead of "a".
  EXPECT_EQ(compactJson(object), "{\"z\":1,\"a\":\"\xEF\xBF\xBD\"}");
}

}  // namespace
}  // namespace ostrevane::app
