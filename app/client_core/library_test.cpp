/*
 * Tests ClientLibrary's JSON form and its removals against a mixed library, plus the registry's
 * lookup by id.
 */
#include "app/client_core/library.h"

#include <gtest/gtest.h>

#include "app/awg2_subscription/testing/session_fixture.h"
#include "app/client_core/runtime_registry.h"
#include "app/support/testing/time_fixture.h"

namespace ostrevane::app {
namespace {

using fixtures::kNow;

// A minimal profile with a derived name and the fixed test time, so round trips compare equal.
AwgClientProfile profile(std::string id, AwgProfileSource source) {
  AwgClientProfile p;
  p.id = std::move(id);
  p.name = "n-" + p.id;
  p.source = source;
  p.createdAt = kNow;
  return p;
}

// Three manual and two subscription profiles, with "dup" under both sources, the selection on a
// subscription profile and a theme name that need not exist.
ClientLibrary mixed() {
  ClientLibrary library;
  library.profiles = {profile("m1", AwgProfileSource::manual), profile("awg2-a", AwgProfileSource::subscription),
                      profile("m2", AwgProfileSource::manual), profile("dup", AwgProfileSource::subscription),
                      profile("dup", AwgProfileSource::manual)};
  library.selectedProfileId = "awg2-a";
  library.awg2Session = fixtures::boundSession();
  library.accentTheme = "retiredTheme";
  return library;
}

TEST(ClientLibrary, JsonRoundTripKeepsKeyOrder) {
  const ClientLibrary library = mixed();
  const Json json = library.toJson();
  std::vector<std::string> keys;
  for (const auto& [key, value] : json.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"format", "version", "selectedProfileId", "profiles", "awg2Session", "accentTheme"}));
  const std::string text = compactJson(json);
  // rfind from position 0 checks that the text starts with this prefix.
  EXPECT_EQ(text.rfind(R"({"format":"ostrevane-client-library","version":2,"selectedProfileId":"awg2-a","profiles":[{"id":"m1",)", 0), 0u);
  const auto read = ClientLibrary::fromJson(Json::parse(text), kNow);
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, library);
  // Writing the read library again must give the same text byte for byte.
  EXPECT_EQ(compactJson(read->toJson()), text);
}

TEST(ClientLibrary, EmptyLibraryWritesNoTheme) {
  EXPECT_EQ(compactJson(ClientLibrary{}.toJson()),
            R"({"format":"ostrevane-client-library","version":2,"selectedProfileId":null,"profiles":[],"awg2Session":null})");
}

TEST(ClientLibrary, FromJsonTable) {
  EXPECT_EQ(ClientLibrary::fromJson(Json::parse(R"({"version":2})")).error().message, "Старый формат хранилища");
  EXPECT_EQ(ClientLibrary::fromJson(Json::parse(R"({"format":"other"})")).error().message, "Старый формат хранилища");
  // A JSON array has no format member, so it fails as well.
  EXPECT_FALSE(ClientLibrary::fromJson(Json::parse("[]")));

  // An old version with non-object profile entries, an unreadable session, a numeric selection and
  // a numeric theme still loads.
  const auto old = ClientLibrary::fromJson(
      Json::parse(R"({"format":"ostrevane-client-library","version":1,"profiles":[{"id":"a"},5,"x",{"id":"b"}],
                      "awg2Session":{"deviceToken":"wrong","deviceId":"","subscriptionId":"s"},
                      "selectedProfileId":42,"accentTheme":7})"),
      kNow);
  ASSERT_TRUE(old);
  ASSERT_EQ(old->profiles.size(), 2u);
  EXPECT_EQ(old->profiles[1].id, "b");
  EXPECT_EQ(old->awg2Session, std::nullopt);
  EXPECT_EQ(old->selectedProfileId, "42");
  EXPECT_EQ(old->accentTheme, std::nullopt);
  // The version read is not kept, so writing gives version 2.
  EXPECT_EQ(old->toJson()["version"], 2);

  // Profiles given as an object rather than an array are read as no profiles.
  const auto noProfiles = ClientLibrary::fromJson(Json::parse(R"({"format":"ostrevane-client-library","profiles":{}})"));
  ASSERT_TRUE(noProfiles);
  EXPECT_TRUE(noProfiles->profiles.empty());
  EXPECT_EQ(noProfiles->selectedProfileId, std::nullopt);
}

TEST(ClientLibrary, WithoutSubscription) {
  const ClientLibrary left = mixed().withoutSubscription();
  ASSERT_EQ(left.profiles.size(), 3u);
  EXPECT_EQ(left.profiles[0].id, "m1");
  EXPECT_EQ(left.profiles[2].id, "dup");
  // The selected subscription profile is gone, so the first remaining profile, m1, is selected.
  EXPECT_EQ(left.selectedProfileId, "m1");
  EXPECT_EQ(left.awg2Session, std::nullopt);
  EXPECT_EQ(left.accentTheme, "retiredTheme");
}

TEST(ClientLibrary, WithoutManualProfile) {
  const ClientLibrary library = mixed();
  // "awg2-a" exists only as a subscription profile, so nothing is removed.
  EXPECT_EQ(library.withoutManualProfile("awg2-a"), library);
  EXPECT_EQ(library.withoutManualProfile("missing"), library);

  const ClientLibrary noDup = library.withoutManualProfile("dup");
  // Only the manual "dup" goes, leaving the subscription "dup" last of four.
  ASSERT_EQ(noDup.profiles.size(), 4u);
  EXPECT_EQ(noDup.profiles[3].source, AwgProfileSource::subscription);
  EXPECT_EQ(noDup.selectedProfileId, "awg2-a");
  EXPECT_EQ(noDup.awg2Session, library.awg2Session);

  ClientLibrary selected = library;
  selected.selectedProfileId = "m2";
  // Removing the selected m2 moves the selection to the first remaining profile.
  EXPECT_EQ(selected.withoutManualProfile("m2").selectedProfileId, "m1");

  ClientLibrary single;
  single.profiles = {profile("only", AwgProfileSource::manual)};
  single.selectedProfileId = "only";
  const ClientLibrary empty = single.withoutManualProfile("only");
  EXPECT_TRUE(empty.profiles.empty());
  // With nothing left the selection is cleared, not kept pointing at the removed id.
  EXPECT_EQ(empty.selectedProfileId, std::nullopt);
}

TEST(ClientLibrary, CopyWithCannotClear) {
  const ClientLibrary library = mixed();
  const ClientLibrary same = library.copyWith({});
  EXPECT_EQ(same, library);
  // Only two changes are set; the unset ones leave the old session and profiles in place.
  const ClientLibrary themed = library.copyWith({.selectedProfileId = "m2", .accentTheme = "ocean"});
  EXPECT_EQ(themed.selectedProfileId, "m2");
  EXPECT_EQ(themed.accentTheme, "ocean");
  EXPECT_EQ(themed.awg2Session, library.awg2Session);
  EXPECT_EQ(themed.profiles, library.profiles);
}

TEST(ClientRuntimeRegistry, FindsTheFirstProfileWithTheId) {
  ClientRuntimeRegistry registry;
  EXPECT_EQ(registry.profileById("dup"), std::nullopt);
  registry.setLibrary(mixed());
  ASSERT_TRUE(registry.profileById("dup"));
  // Both "dup" profiles exist; the subscription one comes first in the list and is returned.
  EXPECT_EQ(registry.profileById("dup")->source, AwgProfileSource::subscription);
  EXPECT_EQ(registry.profileById("nope"), std::nullopt);
}

}  // namespace
}  // namespace ostrevane::app
