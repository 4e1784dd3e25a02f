/*
 * Starts a private session bus and a GNOME Keyring daemon on it for the protector tests, and
 * drives them from outside. The constructor starts dbus-daemon, reads the address it prints, then
 * calls startKeyring, which feeds the unlock password and waits until the daemon owns the Secret
 * Service name. Every child gets the environment built from `dir_`, so its files stay under that
 * folder. StoredKey and StoreKey run secret-tool with the same attributes, and Lock calls the
 * service directly. Pause, Resume and RestartUnlocked act on `keyring_`, which stop resets to -1.
 */
#include "platform/protect/testing/private_keyring.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "platform/process/testing/spawn_program.h"

namespace ostrevane::platform::protect::testing {

namespace {

namespace spawn = platform::process::testing;

// Written to gnome-keyring-daemon's standard input by startKeyring; it is the password of the
// login keyring made on first start.
constexpr char kPassword[] = "test password";

// The daemons are started through setpriv, which becomes them: they end with the test process
// even when it crashes before its destructors run.

// Everything a child reads until its end of file, or until the first new line when `line`.
std::string readAll(int fd, bool line) {
  // Reads one byte at a time so nothing past the first new line is taken. dbus-daemon keeps its
  // output open while it runs, so only a line read can return.
  std::string out;
  char c;
  while (::read(fd, &c, 1) == 1) {
    if (line && c == '\n') break;
    out.push_back(c);
  }
  return out;
}

// One call on a private connection to the bus; null when it failed.
GVariant* call(const std::string& address, const char* dest, const char* path, const char* iface, const char* method,
               GVariant* args, const GVariantType* reply_type) {
  GError* error = nullptr;
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (bus == nullptr) {
    // `args` is usually a floating reference that the D-Bus call would have taken over. Sinking
    // and dropping it here releases it when the call never happens.
    g_variant_unref(g_variant_ref_sink(args));
    g_error_free(error);
    return nullptr;
  }
  GVariant* reply =
      g_dbus_connection_call_sync(bus, dest, path, iface, method, args, reply_type, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  if (reply == nullptr) g_error_free(error);
  g_object_unref(bus);
  return reply;
}

// The process owning a bus name, or 0 when nobody owns it.
pid_t ownerOf(const std::string& address, const char* name) {
  GVariant* reply = call(address, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                         "GetConnectionUnixProcessID", g_variant_new("(s)", name), G_VARIANT_TYPE("(u)"));
  guint32 pid = 0;
  if (reply != nullptr) {
    g_variant_get(reply, "(u)", &pid);
    g_variant_unref(reply);
  }
  return static_cast<pid_t>(pid);
}

void stop(pid_t& pid) {
  // kill with 0 or -1 would signal a whole process group or every process, so an unset pid is
  // skipped.
  if (pid <= 0) return;
  ::kill(pid, SIGCONT);
  ::kill(pid, SIGTERM);
  spawn::WaitExit(pid);
  // Marking the pid as gone makes a second stop, such as the destructor's after RestartUnlocked, a
  // no-op.
  pid = -1;
}

}  // namespace

PrivateKeyring::PrivateKeyring(std::string dir) : dir_(std::move(dir)) {
  std::filesystem::create_directories(dir_ + "/home/data");
  // The runtime folder is given owner-only access, as XDG_RUNTIME_DIR requires.
  std::filesystem::create_directories(dir_ + "/run");
  ::chmod((dir_ + "/run").c_str(), 0700);
  int out[2];
  EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
  bus_ = spawn::Spawn({"setpriv", "--pdeathsig", "TERM", "dbus-daemon", "--session", "--nofork", "--nopidfile",
                       "--address=unix:path=" + dir_ + "/run/bus", "--print-address=1"},
                      environment(), -1, out[1], -1);
  ::close(out[1]);
  // address_ is still empty while dbus-daemon is spawned, so environment() gives the bus no
  // session address. Every later child gets this one.
  address_ = readAll(out[0], true);  // printed once the bus listens
  ::close(out[0]);
  EXPECT_FALSE(address_.empty()) << "dbus-daemon did not start";
  startKeyring();
}

PrivateKeyring::~PrivateKeyring() {
  // The keyring is stopped before the bus it is connected to.
  stop(keyring_);
  stop(bus_);
}

std::vector<std::string> PrivateKeyring::environment() const {
  std::vector<std::string> env = {"HOME=" + dir_ + "/home", "XDG_DATA_HOME=" + dir_ + "/home/data",
                                  "XDG_RUNTIME_DIR=" + dir_ + "/run"};
  // PATH is the only variable taken over from the test process. The others point into `dir_` so no
  // file of the real session is used.
  if (!address_.empty()) env.push_back("DBUS_SESSION_BUS_ADDRESS=" + address_);
  if (const char* path = std::getenv("PATH")) env.push_back(std::string("PATH=") + path);
  return env;
}

void PrivateKeyring::startKeyring() {
  int in[2];
  EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
  keyring_ = spawn::Spawn(
      {"setpriv", "--pdeathsig", "TERM", "gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"},
      environment(), in[0], -1, -1);
  ::close(in[0]);
  // The password is written without its terminating NUL. Closing the write end next gives the
  // daemon end of file, which ends the password.
  EXPECT_EQ(::write(in[1], kPassword, sizeof(kPassword) - 1), ssize_t(sizeof(kPassword) - 1));
  ::close(in[1]);
  // The daemon takes the name once its login keyring is open (an earlier daemon's ownership may
  // linger on the bus for a moment after its end).
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  // The loop polls every 20 ms for up to 120 s. A failed Spawn leaves keyring_ not positive, which
  // ends the loop at once.
  while (keyring_ > 0 && ownerOf(address_, "org.freedesktop.secrets") != keyring_ && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(ownerOf(address_, "org.freedesktop.secrets"), keyring_) << "gnome-keyring-daemon did not start";
}

std::string PrivateKeyring::StoredKey() const {
  int out[2];
  EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
  pid_t tool = spawn::Spawn({"secret-tool", "lookup", "application", "Ostrevane", "purpose", "user-state key"}, environment(), -1,
                            out[1], -1);
  ::close(out[1]);
  // secret-tool exits after printing, so reading to end of file gets the whole key. It prints
  // nothing when no item matches, which gives the empty result.
  std::string key = readAll(out[0], false);
  ::close(out[0]);
  spawn::WaitExit(tool);
  return key;
}

void PrivateKeyring::StoreKey(const std::string& key) {
  int in[2];
  EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
  // These attributes match the lookup in StoredKey. secret-tool store takes the secret from its
  // standard input.
  pid_t tool = spawn::Spawn({"secret-tool", "store", "--label=earlier run", "application", "Ostrevane", "purpose", "user-state key",
                             "xdg:schema", "Ostrevane.StateKey"},
                            environment(), in[0], -1, -1);
  ::close(in[0]);
  EXPECT_EQ(::write(in[1], key.data(), key.size()), ssize_t(key.size()));
  ::close(in[1]);
  EXPECT_EQ(spawn::WaitExit(tool), 0) << "secret-tool could not store the key";
}

void PrivateKeyring::Lock() {
  const char* login = "/org/freedesktop/secrets/collection/login";
  GVariant* reply = call(address_, "org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service",
                         "Lock", g_variant_new("(@ao)", g_variant_new_objv(&login, 1)), G_VARIANT_TYPE("(aoo)"));
  EXPECT_NE(reply, nullptr) << "the login keyring could not be locked";
  if (reply != nullptr) g_variant_unref(reply);
}

void PrivateKeyring::RestartUnlocked() {
  stop(keyring_);
  startKeyring();
}

// SIGSTOP keeps the process alive, so it still owns its bus name but answers no call until Resume.
void PrivateKeyring::Pause() { ::kill(keyring_, SIGSTOP); }
void PrivateKeyring::Resume() { ::kill(keyring_, SIGCONT); }

}  // namespace ostrevane::platform::protect::testing
