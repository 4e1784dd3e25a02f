#pragma once

// Packet filter rules installed as one unit that lives exactly as long as its Session: the
// rules vanish when the Session is destroyed and also when the process dies, so a crashed
// holder never leaves the machine blocked. This is the dynamic session of the firewall.
//
// On Linux a ruleset is nftables text whose table carries `flags owner`: the kernel ties such a
// table to the netlink socket that created it and deletes it when that socket closes. The whole
// text is one atomic batch: either every rule is in place or none is.

#include <memory>
#include <string>
#include <string_view>

#include "platform/base/error.h"

namespace ostrevane::platform::filter {

// Holds installed rules; destroying it removes them. Not copyable; any thread may destroy it.
class Session {
 public:
  virtual ~Session() = default;
};

class Filter {
 public:
  virtual ~Filter() = default;
  // Installs `ruleset` in one transaction. On failure nothing of it remains and the error carries
  // the packet filter's own message. The rules land in the calling thread's network namespace.
  [[nodiscard]] virtual Result<std::unique_ptr<Session>> Apply(std::string_view ruleset) = 0;
};

// nftables through libnftables.
std::unique_ptr<Filter> NewNftablesFilter();

}  // namespace ostrevane::platform::filter
