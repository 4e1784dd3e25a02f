/*
 * Blocking Secret Service calls through libsecret and GDBus: a check that the service's bus name
 * is owned, a lookup that unlocks and loads the first item matching kSchema's attributes, and a
 * store that reads its item back through that lookup. RunBounded runs such a job on a detached
 * thread with a GCancellable, so its caller waits only so long. GLib objects sit in unique_ptr
 * types with Releaser and are freed on every early return.
 */
#include "platform/protect/linux/keyring.h"

#include <libsecret/secret.h>
#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace ostrevane::platform::protect {

namespace {

constexpr char kServiceName[] = "org.freedesktop.secrets";
constexpr char kLabel[] = "Ostrevane: key of the protected user state";

// An item matches only with both attributes that attributes() fills in; the trailing zeros fill
// the struct's reserved fields.
const SecretSchema kSchema = {
    "Ostrevane.StateKey",
    SECRET_SCHEMA_NONE,
    {{"application", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, {}}},
    0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

// Frees a GLib-side object with the given function when the pointer goes.
template <auto Free>
struct Releaser {
  template <typename T>
  void operator()(T* p) const {
    // A null pointer is skipped, so a call that returned nothing needs no check before release.
    if (p) Free(p);
  }
};
using ErrorPtr = std::unique_ptr<GError, Releaser<g_error_free>>;
using TablePtr = std::unique_ptr<GHashTable, Releaser<g_hash_table_unref>>;
using ValuePtr = std::unique_ptr<SecretValue, Releaser<secret_value_unref>>;
using ServicePtr = std::unique_ptr<SecretService, Releaser<g_object_unref>>;
using BusPtr = std::unique_ptr<GDBusConnection, Releaser<g_object_unref>>;
// Frees a search's list and drops one reference on each item in it.
struct ItemList {
  GList* items = nullptr;
  ~ItemList() { g_list_free_full(items, g_object_unref); }
};

TablePtr attributes() {
  return TablePtr(secret_attributes_build(&kSchema, "application", "Ostrevane", "purpose", "user-state key", nullptr));
}

Result<ServicePtr> service(GCancellable* cancel) {
  GError* raw = nullptr;
  ServicePtr svc(secret_service_get_sync(SECRET_SERVICE_NONE, cancel, &raw));
  ErrorPtr error(raw);
  if (!svc) return Fail("keyring unavailable");
  return svc;
}

}  // namespace

bool SessionBusConfigured() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address != nullptr && *address != '\0') return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || *runtime == '\0') return false;
  struct stat st{};
  return ::stat((std::string(runtime) + "/bus").c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// Asked on a connection of its own, to the bus the environment names now.
Result<bool> KeyringRunning(GCancellable* cancel) {
  GError* raw = nullptr;
  // raw is reused by each call below; it is null again whenever one is reached, since every
  // failure returns first.
  std::unique_ptr<gchar, Releaser<g_free>> address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, cancel, &raw));
  ErrorPtr error(raw);
  if (!address) return Fail("session bus unavailable");
  BusPtr bus(g_dbus_connection_new_for_address_sync(
      address.get(),
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, cancel, &raw));
  error.reset(raw);
  if (!bus) return Fail("session bus unavailable");
  // NameHasOwner only reports a current owner and starts nothing, so a service that could be
  // activated but is idle counts as not running.
  GVariant* reply = g_dbus_connection_call_sync(bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", kServiceName),
                                                G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1, cancel, &raw);
  error.reset(raw);
  if (reply == nullptr) return Fail("session bus unavailable");
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned != FALSE;
}

Result<std::optional<StateKey>> LookupKeyringKey(GCancellable* cancel) {
  auto svc = service(cancel);
  if (!svc) return std::unexpected(svc.error());
  GError* raw = nullptr;
  // Neither unlocking nor loading here: a locked item must still be found, so that a dismissed
  // prompt can never look like a missing key.
  ItemList found{secret_service_search_sync(svc->get(), &kSchema, attributes().get(), SECRET_SEARCH_ALL, cancel, &raw)};
  ErrorPtr error(raw);
  if (error) return Fail("keyring search failed");
  // No item is the only way to get nothing; each failure past this point is an error, and only the
  // first item is used.
  if (found.items == nullptr) return std::nullopt;
  auto* item = static_cast<SecretItem*>(found.items->data);
  if (secret_item_get_locked(item)) {
    // A one-element list on the stack hands just this item to unlock; ItemList still owns it.
    GList one{.data = item, .next = nullptr, .prev = nullptr};
    gint unlocked = secret_service_unlock_sync(svc->get(), &one, cancel, nullptr, &raw);
    error.reset(raw);
    // Fewer than one unlocked, as when the prompt is dismissed, is an error, so a locked key never
    // passes for a missing one.
    if (error || unlocked < 1) return Fail("keyring is locked");
  }
  if (!secret_item_load_secret_sync(item, cancel, &raw)) {
    error.reset(raw);
    return Fail("keyring secret could not be read");
  }
  ValuePtr value(secret_item_get_secret(item));
  gsize length = 0;
  const gchar* bytes = value ? secret_value_get(value.get(), &length) : nullptr;
  // Exactly 32 bytes, the same size the key file must have.
  if (bytes == nullptr || length != StateKey{}.size()) return Fail("invalid state key in keyring");
  StateKey key{};
  std::copy_n(reinterpret_cast<const std::uint8_t*>(bytes), key.size(), key.begin());
  return key;
}

Status StoreKeyringKey(const StateKey& key, GCancellable* cancel) {
  auto svc = service(cancel);
  if (!svc) return std::unexpected(svc.error());
  ValuePtr value(secret_value_new(reinterpret_cast<const gchar*>(key.data()), key.size(), "application/octet-stream"));
  GError* raw = nullptr;
  gboolean stored = secret_service_store_sync(svc->get(), &kSchema, attributes().get(), SECRET_COLLECTION_DEFAULT, kLabel,
                                              value.get(), cancel, &raw);
  ErrorPtr error(raw);
  if (!stored) return Fail("keyring refused the state key");
  // The read-back uses the same search, so it succeeds only when the first matching item now holds
  // these very bytes.
  auto back = LookupKeyringKey(cancel);
  if (!back) return std::unexpected(back.error());
  if (!*back || **back != key) return Fail("keyring kept another state key");
  return Ok();
}

Result<std::optional<StateKey>> RunBounded(std::chrono::milliseconds wait, KeyringJob<std::optional<StateKey>> job) {
  using Answer = Result<std::optional<StateKey>>;
  struct Shared {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<Answer> answer;  // guarded by mu
  };
  // Shared by both sides, so it outlives this call when the wait ends first and the detached
  // thread answers later.
  auto shared = std::make_shared<Shared>();
  GCancellable* cancel = g_cancellable_new();
  g_object_ref(cancel);  // one reference for the job's thread
  std::thread([shared, cancel, job = std::move(job)] {
    Answer answer = job(cancel);
    g_object_unref(cancel);
    std::lock_guard lock(shared->mu);
    shared->answer = std::move(answer);
    shared->cv.notify_all();
  }).detach();
  std::unique_lock lock(shared->mu);
  // The predicate covers spurious wakeups and an answer that was set before the wait began.
  bool done = shared->cv.wait_for(lock, wait, [&] { return shared->answer.has_value(); });
  // Cancelling makes the job's blocking calls return early; each side drops its own reference, so
  // whichever unref comes last frees the cancellable.
  if (!done) g_cancellable_cancel(cancel);
  g_object_unref(cancel);
  if (!done) return Fail("keyring did not answer in time");
  return std::move(*shared->answer);
}

}  // namespace ostrevane::platform::protect
