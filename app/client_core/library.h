#pragma once

// The whole persistent state of the UI application: the profiles in display order, the selected
// profile, the subscription binding of this device and the accent theme. It is a value; every
// change builds a new library and replaces the old one as a whole.

#include <optional>
#include <string>
#include <vector>

#include "app/awg2_subscription/device_session.h"
#include "app/client_core/profile.h"
#include "app/support/format_error.h"
#include "app/support/json_values.h"

namespace ostrevane::app {

// What copyWith changes; nothing can be cleared through it.
struct LibraryChanges {
  std::optional<std::vector<AwgClientProfile>> profiles;
  std::optional<std::string> selectedProfileId;
  std::optional<Awg2DeviceSession> awg2Session;
  std::optional<std::string> accentTheme;
};

struct ClientLibrary {
  std::vector<AwgClientProfile> profiles;
  std::optional<std::string> selectedProfileId;  // may name no profile; readers then fall back
  std::optional<Awg2DeviceSession> awg2Session;
  std::optional<std::string> accentTheme;        // a theme name, kept even when it no longer exists

  static constexpr std::string_view kFormat = "ostrevane-client-library";
  static constexpr int kVersion = 2;

  // format, version 2, selectedProfileId, profiles, awg2Session, and accentTheme only when set.
  Json toJson() const;

  // Fails with "Старый формат хранилища" unless `format` is right; `version` is not examined. A
  // session that cannot be read is dropped, the rest of the library kept. `now` stands in for
  // unreadable creation times.
  static Parsed<ClientLibrary> fromJson(const Json& object, Instant now = currentInstant());

  ClientLibrary copyWith(const LibraryChanges& changes) const;

  // Without the subscription: its profiles and the session removed.
  ClientLibrary withoutSubscription() const;

  // Without the manually imported profiles of this id; unchanged when there is none.
  ClientLibrary withoutManualProfile(std::string_view id) const;

  bool operator==(const ClientLibrary&) const = default;
};

}  // namespace ostrevane::app
