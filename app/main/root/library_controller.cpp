/*
 * Implements the library controller's coroutines. restore reads the store once and lifts the
 * restoring flag. Imports and theme changes go through save, which applies the change at once and
 * chains its write behind the previous one through lastWrite_. Each coroutine receives the
 * controller as a raw pointer plus a lifetime watch, and checks the watch before using the
 * controller after a suspension.
 */
#include "app/main/root/library_controller.h"

namespace ostrevane::app {

namespace {

// Every failed write is reported under this one code with status 0; the store's own error is not
// passed on.
Awg2ApiException storageUnavailable() { return Awg2ApiException("storage_unavailable", 0); }

// Ends when the write ends, whatever its result.
Task<Done> writeEnded(Task<std::expected<Done, StoreError>> write) {
  // The result is dropped so that a failed write still releases the next write in the chain.
  co_await write;
  co_return Done{};
}

Task<std::expected<Done, StoreError>> writeAfter(Task<Done> previous, ClientProfileStore* store, ClientLibrary library) {
  // Waits for the previous write to end before this one starts, which keeps the writes in order.
  co_await previous;
  // Named before it is returned: g++ 12 mishandles `co_return co_await`.
  std::expected<Done, StoreError> saved = co_await store->save(std::move(library));
  co_return saved;
}

}  // namespace

LibraryController::LibraryController(ClientProfileStore& store, QObject* parent) : ApplicationPort(parent), store_(store) {}

LibraryController::~LibraryController() { lifetime_.Dispose(); }

void LibraryController::start() { restore(this, lifetime_.watch()); }

Task<Done> LibraryController::restore(LibraryController* self, Watch watch) {
  ClientLibrary library = co_await self->store_.read();
  // Returns without touching self when the controller was destroyed during the read.
  if (!watch) co_return Done{};
  self->theme_ = AccentThemeFromName(library.accentTheme.value_or(std::string()));
  // Cleared before apply, so the stateChanged that apply emits already reports the restore as
  // finished.
  self->restoring_ = false;
  self->apply(std::move(library));
  co_return Done{};
}

void LibraryController::apply(ClientLibrary library) {
  library_ = std::move(library);
  emit stateChanged();
}

ClientLibrary LibraryController::withProfile(const ClientLibrary& library, const AwgClientProfile& profile) {
  // Works on a copy, so the passed library is never changed.
  std::vector<AwgClientProfile> profiles = library.profiles;
  std::string selected = profile.id;
  auto same = std::find_if(profiles.begin(), profiles.end(), [&](const AwgClientProfile& p) {
    // Matching uses only source and settings payload, ignoring id and name, so importing the same
    // configuration again replaces the old entry.
    return p.source == profile.source && p.settingsPayload == profile.settingsPayload;
  });
  if (same != profiles.end()) {
    // The existing id is kept and selected; the rest of the entry, for example its name, comes
    // from the new profile.
    selected = same->id;
    *same = profile.copyWith(same->id);
  } else {
    profiles.push_back(profile);
  }
  // The selection always moves to the added or replaced profile.
  return library.copyWith({.profiles = std::move(profiles), .selectedProfileId = std::move(selected)});
}

Task<ImportOutcome> LibraryController::handleImportResult(ImportResult result) {
  // Every result that is not a profile is treated as an activation and refused below.
  if (auto* profile = std::get_if<AwgClientProfile>(&result)) return addProfile(this, lifetime_.watch(), std::move(*profile));
  // Activation needs the service client, which this build does not have.
  return Task<ImportOutcome>::Ready(std::unexpected(ImportFailure(UnexpectedFailure{"activation unavailable"})));
}

Task<ImportOutcome> LibraryController::addProfile(LibraryController* self, Watch watch, AwgClientProfile profile) {
  ClientLibrary next = withProfile(self->library_, profile);
  const SaveResult saved = co_await save(self, watch, std::move(next));
  // Any store error becomes storage_unavailable; by this point save has already taken the change
  // back.
  if (!saved) co_return std::unexpected(ImportFailure(storageUnavailable()));
  // After destruction the message is skipped, but the outcome is still returned.
  if (watch) emit self->message(QStringLiteral("Профиль добавлен"), false);
  co_return Done{};
}

void LibraryController::setAccentTheme(AppAccentTheme theme) {
  // theme_ changes at once; save takes back only library_, never theme_.
  theme_ = theme;
  saveTheme(this, lifetime_.watch(), library_.copyWith({.accentTheme = std::string(AccentThemeName(theme))}));
}

Task<Done> LibraryController::saveTheme(LibraryController* self, Watch watch, ClientLibrary next) {
  const SaveResult saved = co_await save(self, watch, std::move(next));
  // Only a failure is reported here; a successful theme save is silent.
  if (watch && !saved) emit self->message(QString::fromStdString(storageUnavailable().publicMessage()), true);
  co_return Done{};
}

Task<LibraryController::SaveResult> LibraryController::save(LibraryController* self, Watch watch, ClientLibrary next) {
  // A disposed controller applies nothing and writes nothing.
  if (!watch) co_return std::unexpected(StoreError{"disposed", {}});
  // Copied before apply so that a failed write can put it back.
  const ClientLibrary previous = self->library_;
  self->apply(next);
  // lastWrite_ is replaced before this coroutine suspends, so a change made while this write waits
  // queues behind it.
  Task<SaveResult> write = writeAfter(self->lastWrite_, &self->store_, next);
  self->lastWrite_ = writeEnded(write);
  const SaveResult saved = co_await write;
  // Take the change back only while nothing newer has replaced it.
  if (!saved && watch && self->library_ == next) self->apply(previous);
  co_return saved;
}

}  // namespace ostrevane::app
