#pragma once

// The state key as a secret of the desktop's Secret Service (GNOME Keyring, KWallet, KeePassXC),
// through libsecret: one item of the default collection under a schema of our own. Every call
// here blocks its thread; callers run them through RunBounded.

#include <chrono>
#include <functional>
#include <optional>

#include "platform/protect/linux/sealed_protector.h"

typedef struct _GCancellable GCancellable;

namespace ostrevane::platform::protect {

// True when a session bus can be found without starting one: DBUS_SESSION_BUS_ADDRESS, or the
// user bus at $XDG_RUNTIME_DIR/bus. Never autolaunches a bus.
bool SessionBusConfigured();

// True when a program owns the Secret Service's name on the session bus now (a service that
// would only be started on demand is not running).
Result<bool> KeyringRunning(GCancellable* cancel);

// The stored key, or nothing when no item exists. A locked item is unlocked first: the desktop
// may prompt, and the answer is the user's. Still locked afterwards is an error, never "no item".
Result<std::optional<StateKey>> LookupKeyringKey(GCancellable* cancel);

// Stores the key (replacing an item of ours) and succeeds only when reading it back gives the
// same 32 bytes.
Status StoreKeyringKey(const StateKey& key, GCancellable* cancel);

// Runs job on a thread of its own and waits for it at most `wait`. When the time is up the job is
// cancelled (a prompt it opened is withdrawn) and "keyring did not answer in time" returned; the
// thread ends on its own.
template <typename T>
using KeyringJob = std::function<Result<T>(GCancellable*)>;
Result<std::optional<StateKey>> RunBounded(std::chrono::milliseconds wait, KeyringJob<std::optional<StateKey>> job);

}  // namespace ostrevane::platform::protect
