/*
 * Implements the value operations of ClientLibrary: writing and reading its JSON form, merging
 * changes, and the two removals, which share afterRemoval to rebuild the library and repair the
 * selection. Reading is lenient apart from the format marker, and each operation returns a new
 * library rather than altering the old one.
 */
#include "app/client_core/library.h"

#include <algorithm>

namespace ostrevane::app {

namespace {

// The library left after a removal keeps its selection when that profile remains, else selects
// the first remaining profile, else none.
ClientLibrary afterRemoval(const ClientLibrary& old, std::vector<AwgClientProfile> remaining,
                           std::optional<Awg2DeviceSession> session) {
  ClientLibrary library;
  // Example: removing the subscription from a library that selects "awg2-a" leaves m1 first, so m1
  // becomes selected.
  const bool selectionRemains =
      old.selectedProfileId && std::any_of(remaining.begin(), remaining.end(), [&](const AwgClientProfile& p) {
        return p.id == *old.selectedProfileId;
      });
  if (selectionRemains) {
    library.selectedProfileId = old.selectedProfileId;
  } else if (!remaining.empty()) {
    library.selectedProfileId = remaining.front().id;
  }
  library.profiles = std::move(remaining);
  library.awg2Session = std::move(session);
  // Every field is set anew here, so each removal decides whether the session survives through the
  // argument it passes.
  library.accentTheme = old.accentTheme;
  return library;
}

}  // namespace

Json ClientLibrary::toJson() const {
  Json object = Json::object();
  object["format"] = kFormat;
  object["version"] = kVersion;
  // An absent selection and session are written as null rather than left out, unlike the theme.
  object["selectedProfileId"] = selectedProfileId ? Json(*selectedProfileId) : Json(nullptr);
  Json list = Json::array();
  for (const auto& profile : profiles) list.push_back(profile.toJson());
  object["profiles"] = std::move(list);
  object["awg2Session"] = awg2Session ? awg2Session->toJson() : Json(nullptr);
  if (accentTheme) object["accentTheme"] = *accentTheme;
  return object;
}

Parsed<ClientLibrary> ClientLibrary::fromJson(const Json& object, Instant now) {
  const Json* format = member(object, "format");
  if (format == nullptr || !format->is_string() || format->get_ref<const std::string&>() != kFormat) {
    return formatError("Старый формат хранилища");
  }
  ClientLibrary library;
  if (const Json* profiles = member(object, "profiles"); profiles != nullptr && profiles->is_array()) {
    for (const Json& element : *profiles) {
      // Elements that are not objects are skipped; object elements are always kept,
      // AwgClientProfile::fromJson filling their defaults.
      if (element.is_object()) library.profiles.push_back(AwgClientProfile::fromJson(element, now));
    }
  }
  if (const Json* session = member(object, "awg2Session"); session != nullptr && session->is_object()) {
    if (auto read = Awg2DeviceSession::fromJson(*session)) library.awg2Session = std::move(*read);
  }
  // The tests expect a numeric value here to become text, 42 giving "42".
  library.selectedProfileId = textForm(member(object, "selectedProfileId"));
  if (const Json* theme = member(object, "accentTheme"); theme != nullptr && theme->is_string()) {
    // A theme of any other JSON type is ignored.
    library.accentTheme = theme->get<std::string>();
  }
  return library;
}

ClientLibrary ClientLibrary::copyWith(const LibraryChanges& changes) const {
  ClientLibrary copy = *this;
  if (changes.profiles) copy.profiles = *changes.profiles;
  // Each optional replaces its field only when set, so an empty LibraryChanges copies the library
  // unchanged.
  if (changes.selectedProfileId) copy.selectedProfileId = changes.selectedProfileId;
  if (changes.awg2Session) copy.awg2Session = changes.awg2Session;
  if (changes.accentTheme) copy.accentTheme = changes.accentTheme;
  return copy;
}

ClientLibrary ClientLibrary::withoutSubscription() const {
  std::vector<AwgClientProfile> remaining;
  for (const auto& profile : profiles) {
    if (profile.source != AwgProfileSource::subscription) remaining.push_back(profile);
  }
  return afterRemoval(*this, std::move(remaining), std::nullopt);
}

ClientLibrary ClientLibrary::withoutManualProfile(std::string_view id) const {
  const auto isTarget = [&](const AwgClientProfile& p) { return p.id == id && p.source == AwgProfileSource::manual; };
  // Returns the library unchanged, selection included, when no manual profile has this id; a
  // subscription profile with the same id never counts.
  if (std::none_of(profiles.begin(), profiles.end(), isTarget)) return *this;
  std::vector<AwgClientProfile> remaining;
  for (const auto& profile : profiles) {
    if (!isTarget(profile)) remaining.push_back(profile);
  }
  // The session is kept, since only a manual profile goes.
  return afterRemoval(*this, std::move(remaining), awg2Session);
}

}  // namespace ostrevane::app
