/*
 * Computes the root view's choices from plain inputs. The home mode comes from the restore and
 * activation flags and the library. A revision number is folded from the library fields the home
 * screen reloads for. The remaining functions give the insets and margins that keep the update
 * card and snack bars clear of the navigation bar and the subscription notice.
 */
#include "app/main/root/home_mode.h"

#include <functional>

#include "app/session/subscription_presentation.h"

namespace ostrevane::app {

namespace {

// Folds value into seed in place; the shifts make the result depend on the order values are folded
// in, which is how swapping two profiles changes the revision.
void combine(std::uint64_t& seed, std::uint64_t value) {
  seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

std::uint64_t hashText(std::string_view text) { return std::hash<std::string_view>{}(text); }

}  // namespace

std::string_view homeModeName(HomeMode mode) {
  switch (mode) {
    case HomeMode::startup: return "startup";
    case HomeMode::import: return "import";
    case HomeMode::client: return "client";
  }
  // Reached only if mode holds a value outside the three enumerators.
  return "startup";
}

bool importModeOf(bool activatingFromEmpty, const ClientLibrary& library) {
  return activatingFromEmpty || (library.profiles.empty() && !library.awg2Session);
}

HomeMode chooseHomeMode(bool restoring, bool activatingFromEmpty, const ClientLibrary& library) {
  // Restoring wins over everything, so the start-up screen shows even while an activation from
  // empty is flagged.
  if (restoring) return HomeMode::startup;
  return importModeOf(activatingFromEmpty, library) ? HomeMode::import : HomeMode::client;
}

std::uint64_t libraryRevision(const ClientLibrary& library) {
  std::uint64_t profiles = 0;
  for (const AwgClientProfile& profile : library.profiles) {
    std::uint64_t one = 0;
    combine(one, hashText(profile.id));
    combine(one, static_cast<std::uint64_t>(profile.revision));
    combine(one, hashText(profile.settingsPayload));
    // The + 1 tells a present telemetry apart from an absent one, which folds 0.
    combine(one, profile.telemetry ? profile.telemetry->metadataHash() + 1 : 0);
    combine(profiles, one);
  }
  std::uint64_t session = 0;
  if (const auto& s = library.awg2Session) {
    combine(session, hashText(s->subscriptionId));
    combine(session, hashText(s->status));
    combine(session, s->expiresAt ? static_cast<std::uint64_t>(s->expiresAt->time_since_epoch().count()) + 1 : 0);
  }
  // Profiles and session are folded separately and then XORed; a library with no profiles and no
  // session gives 0.
  return profiles ^ session;
}

double updateBottomInset(bool restoring, bool importMode, bool referenceLayout) {
  if (restoring || importMode) return 0;
  // E.g. reference layout: 80 + 22 = 102; otherwise 72.
  return referenceLayout ? kReferenceNavigationHeight + kReferenceNavigationLift : kClientNavigationHeight;
}

double clientNavigationTop(bool referenceLayout) {
  return referenceLayout ? kReferenceNavigationHeight + kReferenceNavigationLift + kClientNavigationLift
                         : kClientNavigationHeight + kClientNavigationLift;
}

double snackBarBottomMargin(double updateReservedHeight, bool noticeShown, double textScale) {
  // E.g. update card 120 with the notice shown at text scale 1: 120 + 120 + 12 = 252.
  return updateReservedHeight + (noticeShown ? kSubscriptionNoticeHeight * textScale : 0) + 12;
}

bool subscriptionNoticeShown(bool importMode, const ClientLibrary& library, Instant now) {
  return !importMode && SubscriptionNoticePresentation::forSession(library.awg2Session, now).has_value();
}

}  // namespace ostrevane::app
