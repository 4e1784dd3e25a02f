/*
 * At most one store save runs at a time: `write` starts a save when idle, otherwise it parks the
 * library as the single queued one, and each save's completion starts the queued one.
 */
#include "app/main/app_controller/write_chain.h"

namespace ostrevane::app {

Task<LibraryWriteChain::Outcome> LibraryWriteChain::write(ClientLibrary library) {
  if (!state_->inFlight) {
    Pending<Outcome> result;
    startWrite(state_, std::move(library), result);
    return result.task();
  }
  // A later write replaces the queued library, and every waiting caller shares one pending result:
  // three writes while busy give one save of the third library and complete all three.
  state_->queued = std::move(library);
  if (!state_->queuedResult) state_->queuedResult.emplace();
  return state_->queuedResult->task();
}

void LibraryWriteChain::startWrite(std::shared_ptr<State> state, ClientLibrary library, Pending<Outcome> result) {
  state->inFlight = true;
  // The callback keeps `state` alive through its capture.
  state->store->save(std::move(library)).Then([state, result](const Outcome& outcome) {
    result.Complete(outcome);
    if (!state->queued) {
      state->inFlight = false;
      return;
    }
    ClientLibrary next = std::move(*state->queued);
    Pending<Outcome> nextResult = *state->queuedResult;
    state->queued.reset();
    state->queuedResult.reset();
    startWrite(state, std::move(next), nextResult);
  });
}

}  // namespace ostrevane::app
