#pragma once

// The application controller's library part: it restores the stored library, adds imported
// profiles and stores the accent theme, saving every change through the profile store and taking
// a change back when its save fails. Subscription activation and synchronisation are not done
// here: an activation code is refused.
//
// Writes run one after the other in the order of the changes, so a slow write can never land
// after a newer one.

#include <expected>

#include "app/async/async.h"
#include "app/client_core/store/profile_store.h"
#include "app/main/root/application_port.h"

namespace ostrevane::app {

class LibraryController final : public ApplicationPort {
  Q_OBJECT

 public:
  LibraryController(ClientProfileStore& store, QObject* parent = nullptr);
  ~LibraryController() override;

  // Starts the restore; the root view shows its start-up screen until it is done.
  void start();

  bool restoring() const override { return restoring_; }
  bool activatingFromEmpty() const override { return false; }
  const ClientLibrary& library() const override { return library_; }
  AppAccentTheme accentTheme() const override { return theme_; }
  std::optional<std::string> progress() const override { return std::nullopt; }
  bool subscriptionTaskRunning() const override { return false; }

  Task<ImportOutcome> handleImportResult(ImportResult result) override;
  void setAccentTheme(AppAccentTheme theme) override;

  // Adds a profile, or replaces the one of the same source with equal settings (keeping its id),
  // and selects it.
  static ClientLibrary withProfile(const ClientLibrary& library, const AwgClientProfile& profile);

 private:
  using Watch = Lifetime::Watch;
  using SaveResult = std::expected<Done, StoreError>;

  static Task<Done> restore(LibraryController* self, Watch watch);
  static Task<ImportOutcome> addProfile(LibraryController* self, Watch watch, AwgClientProfile profile);
  static Task<Done> saveTheme(LibraryController* self, Watch watch, ClientLibrary next);
  // Applies `next` at once and stores it; on failure puts the previous library back unless a
  // newer change has replaced `next` meanwhile.
  static Task<SaveResult> save(LibraryController* self, Watch watch, ClientLibrary next);

  void apply(ClientLibrary library);

  ClientProfileStore& store_;
  ClientLibrary library_;
  AppAccentTheme theme_ = kDefaultAccentTheme;
  bool restoring_ = true;
  // Completes when the last write started so far has ended.
  Task<Done> lastWrite_ = Task<Done>::Ready(Done{});
  Lifetime lifetime_;
};

}  // namespace ostrevane::app
