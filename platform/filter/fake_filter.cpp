/*
 * Every Apply records its ruleset under a fresh id in state it shares with the session it returns.
 * Destroying that session removes the entry, so Active lists only open sessions. The state is held
 * by shared_ptr and guarded by one mutex, so a session may outlive the filter and be destroyed on
 * any thread.
 */
#include "platform/filter/fake_filter.h"

#include <algorithm>

namespace ostrevane::platform::filter {

class FakeFilter::FakeSession final : public Session {
 public:
  FakeSession(std::shared_ptr<State> state, int id) : state_(std::move(state)), id_(id) {}
  ~FakeSession() override {
    std::lock_guard lock(state_->mu);
    std::erase_if(state_->active, [&](const auto& entry) { return entry.first == id_; });
  }

 private:
  std::shared_ptr<State> state_;
  int id_;
};

Result<std::unique_ptr<Session>> FakeFilter::Apply(std::string_view ruleset) {
  std::lock_guard lock(state_->mu);
  // A pending failure is used once and then cleared; applied and the active list stay unchanged.
  if (state_->fail_next) {
    Error error = std::move(*state_->fail_next);
    state_->fail_next.reset();
    return Fail(std::move(error));
  }
  ++state_->applied;
  int id = state_->next_id++;
  // Entries are appended, so the active list stays oldest first.
  state_->active.emplace_back(id, std::string(ruleset));
  return std::make_unique<FakeSession>(state_, id);
}

void FakeFilter::FailNext(Error error) {
  std::lock_guard lock(state_->mu);
  state_->fail_next = std::move(error);
}

std::vector<std::string> FakeFilter::Active() const {
  std::lock_guard lock(state_->mu);
  std::vector<std::string> out;
  for (const auto& entry : state_->active) out.push_back(entry.second);
  return out;
}

int FakeFilter::applied() const {
  std::lock_guard lock(state_->mu);
  return state_->applied;
}

}  // namespace ostrevane::platform::filter
