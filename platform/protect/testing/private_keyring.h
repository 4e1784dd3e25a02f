#pragma once

// A Secret Service of the test's own: a private session bus and a GNOME Keyring on it whose login
// keyring is unlocked with a test password. Both daemons and their files live under `dir` and
// end with the object; nothing of the machine's own session is seen or touched.

#include <sys/types.h>

#include <string>
#include <vector>

namespace ostrevane::platform::protect::testing {

class PrivateKeyring {
 public:
  explicit PrivateKeyring(std::string dir);  // a test failure says when a daemon did not start
  ~PrivateKeyring();
  PrivateKeyring(const PrivateKeyring&) = delete;
  PrivateKeyring& operator=(const PrivateKeyring&) = delete;

  // The bus address (DBUS_SESSION_BUS_ADDRESS) of the private session.
  const std::string& address() const { return address_; }

  // The state key as the keyring holds it (seen with secret-tool), empty when there is none.
  std::string StoredKey() const;
  // Puts `key` where the program keeps its state key, as an earlier run would have.
  void StoreKey(const std::string& key);
  // Locks the login keyring, as a screen lock or a fresh login without its password would.
  void Lock();
  // Starts a new keyring daemon over the same files, the login keyring unlocked again.
  void RestartUnlocked();
  // Stops and continues the daemon: meanwhile it holds its name but answers nothing.
  void Pause();
  void Resume();

 private:
  std::vector<std::string> environment() const;
  void startKeyring();

  std::string dir_;
  std::string address_;
  pid_t bus_ = -1;
  pid_t keyring_ = -1;
};

}  // namespace ostrevane::platform::protect::testing
