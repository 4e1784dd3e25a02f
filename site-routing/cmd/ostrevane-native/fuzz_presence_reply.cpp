// The presence reply reader on any reply body.

#include <cstddef>
#include <cstdint>
#include <string>

#include "site-routing/cmd/ostrevane-native/presence_reply.h"

extern "C" int NativeFuzzPresenceReply(const uint8_t* data, size_t size) {
  (void)ostrevane::native::ReadPresenceReply(std::string(reinterpret_cast<const char*>(data), size));
  return 0;
}
