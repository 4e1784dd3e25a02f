#pragma once

// The root view's pure decisions: which home screen it shows, the revision number that tells the
// home screen to reload, and the heights it keeps free under the update card and snack bars.

#include <cstdint>
#include <string_view>

#include "app/client_core/library.h"
#include "app/support/iso8601.h"

namespace ostrevane::app {

enum class HomeMode {
  startup,  // the stored library is being restored
  import,   // nothing to connect to yet: the import screen is the home
  client,   // the two-tab frame
};

// "startup", "import" or "client": the home screen is kept under this key, so a change of mode
// discards the old home screen and its state.
std::string_view homeModeName(HomeMode mode);

// True while an activation that began with an empty library runs, or while the library has
// neither a profile nor a subscription.
bool importModeOf(bool activatingFromEmpty, const ClientLibrary& library);

HomeMode chooseHomeMode(bool restoring, bool activatingFromEmpty, const ClientLibrary& library);

// Changes whenever a profile's identity, revision, settings or telemetry, their order, or the
// subscription's id, status or end changes; equal libraries give equal numbers.
std::uint64_t libraryRevision(const ClientLibrary& library);

// The height kept free under the update card: the client frame's bottom navigation, or nothing on
// the start-up and import screens. The card sits 7 + 8 above the inset; the reference layout's
// navigation is 80 high and 29 above the bottom, so its inset grows by the difference and the
// card stays clear of it.
inline constexpr double kClientNavigationHeight = 72;
inline constexpr double kReferenceNavigationHeight = 80;
inline constexpr double kReferenceNavigationLift = 29 - 7;
double updateBottomInset(bool restoring, bool importMode, bool referenceLayout = false);

// The client frame's navigation bar: its top edge above the window's bottom (72 + 7, or 80 + 29
// in the reference layout). The frame's floating snack bars are laid out above it.
inline constexpr double kClientNavigationLift = 7;
double clientNavigationTop(bool referenceLayout);

// The snack bars' bottom margin, counted from the navigation bar's top edge on the client frame
// and from the window's bottom elsewhere: above the update card, above the subscription notice of
// the home screen when one is shown, and 12 more.
inline constexpr double kSubscriptionNoticeHeight = 120;
double snackBarBottomMargin(double updateReservedHeight, bool noticeShown, double textScale = 1.0);

// Whether the home screen shows a subscription notice now (never in import mode).
bool subscriptionNoticeShown(bool importMode, const ClientLibrary& library, Instant now);

}  // namespace ostrevane::app
