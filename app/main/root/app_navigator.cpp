#include "app/main/root/app_navigator.h"

namespace ostrevane::app {

AppNavigator::~AppNavigator() {
  for (Pending<Done>& page : pages_) page.Complete(Done{});
}

Task<Done> AppNavigator::push(QUrl page, QVariantMap properties) {
  pages_.emplace_back();
  Task<Done> closed = pages_.back().task();
  emit pushed(page, properties);
  emit depthChanged();
  return closed;
}

bool AppNavigator::back() {
  if (pages_.empty()) return false;
  Pending<Done> closed = pages_.back();
  pages_.pop_back();
  emit popped();
  emit depthChanged();
  closed.Complete(Done{});
  return true;
}

bool AppNavigator::handleBack() {
  if (back()) return true;
  return homeBack_ && homeBack_();
}

void FrameModel::select(int index) {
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
