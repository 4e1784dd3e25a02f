#pragma once

// What the import screen hands the application controller, and how the controller's part of an
// import can fail. The screen turns each failure into its error line.

#include <expected>
#include <string>
#include <variant>

#include "app/async/task.h"
#include "app/awg2_subscription/activation_input.h"
#include "app/awg2_subscription/api_exception.h"
#include "app/client_core/profile.h"
#include "app/support/format_error.h"

namespace ostrevane::app {

// A parsed profile, or an activation code to activate.
using ImportResult = std::variant<AwgClientProfile, Awg2ActivationImport>;

// Any failure that is neither a service error nor a format error (its text is never shown).
struct UnexpectedFailure {
  std::string detail;
  bool operator==(const UnexpectedFailure&) const = default;
};

using ImportFailure = std::variant<Awg2ApiException, FormatError, UnexpectedFailure>;
using ImportOutcome = std::expected<Done, ImportFailure>;

}  // namespace ostrevane::app
