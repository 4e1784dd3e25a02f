/*
 * Keeps the member set under one mutex. CloseAll sets the flag and closes the members while
 * holding that mutex, so an Add racing with it either lands first and is closed, or is refused.
 */
#include "platform/conn/close_group.h"

#include "platform/conn/linux/socket_conn.h"

namespace ostrevane::platform::conn {

bool CloseGroup::Add(SocketConn* member) {
  std::lock_guard lock(mu_);
  if (closed_) return false;
  members_.insert(member);
  return true;
}

void CloseGroup::Remove(SocketConn* member) {
  std::lock_guard lock(mu_);
  members_.erase(member);
}

void CloseGroup::CloseAll() {
  std::lock_guard lock(mu_);
  closed_ = true;
  for (SocketConn* member : members_) member->CloseSocket();
  members_.clear();
}

bool CloseGroup::closed() const {
  std::lock_guard lock(mu_);
  return closed_;
}

}  // namespace ostrevane::platform::conn
