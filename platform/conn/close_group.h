#pragma once

// A set of connections that can be closed all at once: a packet stack closes every connection it
// handed out when it closes, so no call stays blocked on a stack that is gone. A connection joins
// when it is made and leaves when it is closed; once the group is closed, a joining connection is
// refused.
//
// Locking: the group's mutex is taken before a member's own state, never the other way round; a
// member leaves the group before it closes itself, so CloseAll never reaches a freed member.

#include <mutex>
#include <unordered_set>

namespace ostrevane::platform::conn {

class SocketConn;

class CloseGroup {
 public:
  // False when the group is closed already.
  bool Add(SocketConn* member);
  void Remove(SocketConn* member);
  // Closes every member and refuses later ones. Idempotent.
  void CloseAll();
  bool closed() const;

 private:
  mutable std::mutex mu_;
  std::unordered_set<SocketConn*> members_;  // guarded by mu_
  bool closed_ = false;                      // guarded by mu_
};

}  // namespace ostrevane::platform::conn
