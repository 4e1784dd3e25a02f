/*
 * Keeps a stack of open pages, each holding the pending result its push returned and an optional
 * check asked before a back request closes it. A back request with no page open goes to the home
 * handler. FrameModel keeps the selected tab for that handler.
 */
#include "app/main/root/app_navigator.h"

namespace ostrevane::app {

// Completes every page still open, so no task returned by push is left waiting once the navigator
// is gone.
AppNavigator::~AppNavigator() {
  for (Page& page : pages_) page.closed.Complete(Done{});
}

Task<Done> AppNavigator::push(QUrl page, QVariantMap properties, std::function<bool()> mayLeave) {
  pages_.push_back({Pending<Done>(), std::move(mayLeave)});
  Task<Done> closed = pages_.back().closed.task();
  emit pushed(page, properties);
  emit depthChanged();
  return closed;
}

bool AppNavigator::back() {
  if (pages_.empty()) return false;
  // The pending result is copied out before the pop and completed only after both signals, so
  // whoever awaits the page resumes with the new depth already announced.
  Pending<Done> closed = pages_.back().closed;
  pages_.pop_back();
  emit popped();
  emit depthChanged();
  closed.Complete(Done{});
  return true;
}

bool AppNavigator::handleBack() {
  // A refusal from the top page still counts as a used request, so it is not passed on to the home
  // handler.
  if (!pages_.empty() && pages_.back().mayLeave && !pages_.back().mayLeave()) return true;
  if (back()) return true;
  return homeBack_ && homeBack_();
}

void FrameModel::select(int index) {
  // Only tabs 0 and 1 exist; any other index, such as 5, is ignored.
  if (index != 0 && index != 1) return;
  if (index == tabIndex_) return;
  tabIndex_ = index;
  emit tabIndexChanged();
}

bool FrameModel::handleBack() {
  if (tabIndex_ == 0) return false;
  select(0);
  return true;
}

}  // namespace ostrevane::app
