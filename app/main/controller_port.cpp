/*
 * Adapts AppController to the ApplicationPort the views use. The controller's change and library
 * signals both become `stateChanged`, and its messages are forwarded. Controller strings are
 * converted to port types: a theme name to an enum, and progress to an optional. Import results
 * become an ImportOutcome, and the update controller's state is mirrored into the update card
 * while the card's buttons are routed back to it.
 */
#include "app/main/controller_port.h"

namespace ostrevane::app {

namespace {

// Awaits the controller's result: success becomes `Done`, and whichever error alternative is held
// is turned into an ImportFailure by that type's constructor.
Task<ImportOutcome> outcomeOf(Task<ControllerResult> work) {
  const ControllerResult result = co_await work;
  if (result) co_return Done{};
  ImportFailure failure = std::visit([](const auto& error) { return ImportFailure(error); }, result.error());
  co_return std::unexpected(std::move(failure));
}

}  // namespace

ControllerPort::ControllerPort(AppController& controller, QObject* parent) : ApplicationPort(parent), controller_(controller) {
  connect(&controller_, &AppController::changed, this, &ApplicationPort::stateChanged);
  connect(&controller_, &AppController::libraryChanged, this, &ApplicationPort::stateChanged);
  connect(&controller_, &AppController::messageRequested, this, &ApplicationPort::message);
}

AppAccentTheme ControllerPort::accentTheme() const {
  return AccentThemeFromName(controller_.accentThemeName().toStdString());
}

std::optional<std::string> ControllerPort::progress() const {
  // No progress gives an empty optional, not an empty string.
  if (!controller_.hasProgress()) return std::nullopt;
  return controller_.progress().toStdString();
}

Task<ImportOutcome> ControllerPort::handleImportResult(ImportResult result) {
  return outcomeOf(controller_.handleImportResult(std::move(result)));
}

void ControllerPort::setAccentTheme(AppAccentTheme theme) {
  // The theme is applied at once; a failed save shows the controller's message.
  controller_.setAccentTheme(std::string(AccentThemeName(theme)));
}

UpdateBannerState bannerStateOf(const AppUpdateController& updates) {
  UpdateBannerState state;
  // Converted through `int`, so the two stage enums must keep matching numeric values.
  state.stage = static_cast<UpdateStage>(static_cast<int>(updates.stage()));
  if (updates.hasInfo()) {
    state.info = UpdateOfferInfo{updates.versionName().toStdString(), updates.mandatory(),
                                 updates.sizeLabel().isEmpty() ? std::nullopt
                                                               : std::optional<std::string>(updates.sizeLabel().toStdString())};
  }
  state.downloadProgress = updates.downloadProgress();
  if (updates.hasMessage()) state.message = updates.message().toStdString();
  state.dismissed = updates.dismissed();
  return state;
}

void ControllerPort::followUpdates(UpdateOverlayModel& card) {
  AppUpdateController* updates = controller_.updateController();
  // Without an update controller the card keeps its current state and nothing is connected.
  if (updates == nullptr) return;
  const auto follow = [&card, updates] { card.setState(bannerStateOf(*updates)); };
  // Pushes the current state once, so the card is correct before the first change signal.
  follow();
  // With the card as the context object, the connection ends when the card is destroyed.
  connect(updates, &AppUpdateController::changed, &card, follow);
  connect(&card, &UpdateOverlayModel::primaryActionRequested, updates, &AppUpdateController::handlePrimaryAction);
  connect(&card, &UpdateOverlayModel::dismissRequested, updates, &AppUpdateController::dismiss);
}

}  // namespace ostrevane::app
