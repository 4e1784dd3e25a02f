#pragma once

// The one road of library writes to the store. The native host answers requests in completion
// order, so two writes in flight could land older-after-newer; here at most one write is in
// flight, a newer library replaces one that waits, and every caller waits for the write that
// carries its library (or the newer one that replaced it). GUI thread only.

#include <expected>
#include <memory>
#include <optional>

#include "app/async/task.h"
#include "app/client_core/library.h"
#include "app/client_core/store/profile_store.h"

namespace ostrevane::app {

class LibraryWriteChain {
 public:
  using Outcome = std::expected<Done, StoreError>;

  // The store outlives the chain's writes: the chain keeps it.
  explicit LibraryWriteChain(std::shared_ptr<ClientProfileStore> store) : state_(std::make_shared<State>(std::move(store))) {}

  Task<Outcome> write(ClientLibrary library);

 private:
  struct State {
    explicit State(std::shared_ptr<ClientProfileStore> s) : store(std::move(s)) {}
    std::shared_ptr<ClientProfileStore> store;
    bool inFlight = false;
    std::optional<ClientLibrary> queued;
    std::optional<Pending<Outcome>> queuedResult;
  };
  static void startWrite(std::shared_ptr<State> state, ClientLibrary library, Pending<Outcome> result);

  std::shared_ptr<State> state_;
};

}  // namespace ostrevane::app
