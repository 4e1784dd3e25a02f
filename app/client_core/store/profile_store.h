#pragma once

// Reads and writes the profile library through the native host, which keeps it in the protected
// per-user state. When the stored library could not be read, the application starts with an
// empty library and every later save is refused until it is restarted, so an unreadable library
// is never overwritten with an empty one.

#include <chrono>
#include <expected>
#include <string>

#include "app/async/clock.h"
#include "app/async/task.h"
#include "app/client_core/library.h"
#include "app/native_platform/native_channels.h"

namespace ostrevane::app {

// Why a save did not happen: the refusal after an unreadable read ("read_failed"), or the
// channel's own error answer (its code and message; "missing_handler" without a native side).
struct StoreError {
  std::string code;
  std::string message;
  bool operator==(const StoreError&) const = default;
};

class ClientProfileStore {
 public:
  static constexpr std::chrono::milliseconds kReadDeadline{2000};

  ClientProfileStore(NativeChannels& channels, AppClock& clock) : channels_(channels), clock_(clock) {}

  // Never fails: anything but a readable library or nothing stored gives the empty library and
  // leaves saves refused.
  Task<ClientLibrary> read();
  Task<std::expected<Done, StoreError>> save(ClientLibrary library);

  bool readFailed() const { return readFailed_; }

 private:
  static Task<ClientLibrary> readFrom(ClientProfileStore* store, Task<std::optional<ChannelReply>> answer);

  NativeChannels& channels_;
  AppClock& clock_;
  bool readFailed_ = false;
};

// The refusal text, naming the platform this build runs on.
std::string storeRestartMessage();

}  // namespace ostrevane::app
