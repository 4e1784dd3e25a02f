#include "app/main/home/home_actions.h"

namespace ostrevane::app {

namespace {

Task<bool> succeeded(Task<ControllerResult> result) {
  Pending<bool> ok;
  result.Then([ok](const ControllerResult& r) { ok.Complete(r.has_value()); });
  return ok.task();
}

}  // namespace

HomeScreenActions homeActionsFor(AppController& controller) {
  AppController* c = &controller;
  HomeScreenActions actions;
  // The interactive sync reports its own outcome and never fails; the list reloads after it.
  actions.refreshSubscription = [c] {
    Pending<bool> done;
    c->syncSubscription(true).Then([done](const Done&) { done.Complete(true); });
    return done.task();
  };
  actions.silentSubscriptionSync = [c] { c->syncSubscription(false); };
  actions.selectProfile = [c](std::string id) { return succeeded(c->selectProfile(std::move(id))); };
  actions.removeCollection = [c](std::string key) { return succeeded(c->removeProfileCollection(std::move(key))); };
  return actions;
}

}  // namespace ostrevane::app
