#include "platform/protect/protect.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

#include <gtest/gtest.h>

#include "platform/protect/testing/private_keyring.h"

namespace ostrevane::platform::protect {
namespace {

std::span<const std::uint8_t> Bytes(std::string_view s) { return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}; }

class ProtectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string templ = std::filesystem::temp_directory_path() / "protect-XXXXXX";
    dir_ = ::mkdtemp(templ.data());
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string dir_;
};

TEST_F(ProtectTest, RoundTripNeedsTheSameKeyAndPhraseAndIntactBytes) {
  auto protector = NewKeyFileProtector(dir_ + "/conf/Ostrevane/state.key");
  auto sealed = protector->Protect(Bytes("{\"version\":1}"), "phrase");
  ASSERT_TRUE(sealed.has_value());
  EXPECT_EQ(std::string(sealed->begin(), sealed->end()).find("version"), std::string::npos);

  auto again = NewKeyFileProtector(dir_ + "/conf/Ostrevane/state.key");  // key read back from its file
  auto opened = again->Unprotect(*sealed, "phrase");
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(std::string(opened->begin(), opened->end()), "{\"version\":1}");

  EXPECT_FALSE(again->Unprotect(*sealed, "other phrase").has_value());
  auto tampered = *sealed;
  tampered[tampered.size() / 2] ^= 1;
  EXPECT_FALSE(again->Unprotect(tampered, "phrase").has_value());
  auto foreign = NewKeyFileProtector(dir_ + "/other/state.key");
  ASSERT_TRUE(foreign->Protect(Bytes("x"), "phrase").has_value());
  EXPECT_FALSE(foreign->Unprotect(*sealed, "phrase").has_value());

  struct stat st{};
  ASSERT_EQ(::stat((dir_ + "/conf/Ostrevane/state.key").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((dir_ + "/conf/Ostrevane").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(ProtectTest, UnprotectNeverCreatesAKey) {
  auto protector = NewKeyFileProtector(dir_ + "/state.key");
  std::vector<std::uint8_t> junk(64, 1);
  EXPECT_FALSE(protector->Unprotect(junk, "phrase").has_value());
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/state.key"));
}

// Sets an environment variable for the test's scope (unset when `value` is empty), then puts
// back what was there.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value.empty()) {
      ::unsetenv(name);
    } else {
      ::setenv(name, value.c_str(), 1);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// The check of a protector that has sealed nothing yet.
KeyCheck NothingSealed() {
  return [](const SealedTrial&) { return true; };
}

// Without a session bus, or with an address no bus listens on (a server, a terminal session),
// the key is the key file, exactly as the key-file protector keeps it.
TEST_F(ProtectTest, WithoutASessionBusTheKeyIsAFile) {
  const std::pair<const char*, std::string> cases[] = {
      {"no address", ""},
      {"no bus at the address", "unix:path=" + dir_ + "/no-bus"},
  };
  for (const auto& [name, address] : cases) {
    ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", address);
    ScopedEnv runtime("XDG_RUNTIME_DIR", dir_);  // no user bus in it
    std::string key = dir_ + "/" + name + "/Ostrevane/state.key";
    auto sealed = NewSystemProtector(key, NothingSealed())->Protect(Bytes("state"), "phrase");
    ASSERT_TRUE(sealed.has_value()) << name << ": " << sealed.error().Message();
    struct stat st{};
    ASSERT_EQ(::stat(key.c_str(), &st), 0) << name;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
    auto opened = NewKeyFileProtector(key)->Unprotect(*sealed, "phrase");
    ASSERT_TRUE(opened.has_value()) << name;
    EXPECT_EQ(std::string(opened->begin(), opened->end()), "state") << name;
  }
}

// The keyring of the tests that talk to one: a single private session for the whole test process,
// as libsecret keeps its connection to the first session bus it reached and would see no other.
testing::PrivateKeyring& SharedKeyring() {
  struct Folder {
    std::string path;
    ~Folder() { std::filesystem::remove_all(path); }
  };
  struct Session {
    Folder folder;
    testing::PrivateKeyring keyring{folder.path};  // ends before its folder goes
  };
  static Session session{[] {
    std::string templ = std::filesystem::temp_directory_path() / "protect-session-XXXXXX";
    return Folder{::mkdtemp(templ.data())};
  }()};
  return session.keyring;
}

// A keyring that holds the key but does not answer is waited for, then counts as unavailable:
// neither reading nor a first write makes a new key anywhere. Once it answers again, the key it
// holds opens the state.
TEST_F(ProtectTest, ASilentKeyringIsWaitedForAndNeverAnsweredWithANewKey) {
  testing::PrivateKeyring& keyring = SharedKeyring();
  ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", keyring.address());
  std::string key = dir_ + "/conf/Ostrevane/state.key";
  auto sealed = NewSystemProtector(key, NothingSealed())->Protect(Bytes("state"), "phrase");
  ASSERT_TRUE(sealed.has_value()) << sealed.error().Message();
  std::string stored = keyring.StoredKey();
  ASSERT_EQ(stored.size(), 32u);
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/conf"));

  keyring.Pause();
  auto silent = NewSystemProtector(key, NothingSealed(), std::chrono::milliseconds(200));
  auto opened = silent->Unprotect(*sealed, "phrase");
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().text(), "keyring did not answer in time");
  EXPECT_FALSE(NewSystemProtector(key, NothingSealed(), std::chrono::milliseconds(200))->Protect(Bytes("new"), "phrase").has_value());
  keyring.Resume();
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/conf"));
  EXPECT_EQ(keyring.StoredKey(), stored);

  auto answered = NewSystemProtector(key, NothingSealed())->Unprotect(*sealed, "phrase");
  ASSERT_TRUE(answered.has_value()) << answered.error().Message();
  EXPECT_EQ(std::string(answered->begin(), answered->end()), "state");
}

// Every entry of a folder as lstat and its bytes show it (a link by its target), to see that
// nothing in it was changed, removed or added.
std::string Listing(const std::string& folder) {
  std::vector<std::string> entries;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    struct stat st{};
    std::string path = entry.path();
    if (::lstat(path.c_str(), &st) != 0) continue;
    std::string what = entry.path().filename().string() + " of " + std::to_string(st.st_uid) + " mode " +
                       std::to_string(st.st_mode) + ": ";
    if (S_ISLNK(st.st_mode)) {
      what += "link to " + std::filesystem::read_symlink(path).string();
    } else if (S_ISREG(st.st_mode)) {
      std::ifstream in(path, std::ios::binary);
      what += std::string(std::istreambuf_iterator<char>(in), {});
    }
    entries.push_back(what);
  }
  std::sort(entries.begin(), entries.end());
  std::string all;
  for (const auto& e : entries) all += e + "\n";
  return all;
}

// A key file that cannot be used (left by a run as root with the user's environment, a copy cut
// short, a link) does not hide the key the keyring holds: while a keyring runs it is passed over
// and left as it is. With no keyring to ask, it fails as it always did.
TEST_F(ProtectTest, AnUnusableKeyFileIsPassedOverWhileAKeyringHoldsTheKey) {
  testing::PrivateKeyring& keyring = SharedKeyring();
  const std::string folder = dir_ + "/conf/Ostrevane";
  const std::string key = folder + "/state.key";
  std::optional<std::vector<std::uint8_t>> sealed;
  {
    ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", keyring.address());
    auto made = NewSystemProtector(key, NothingSealed())->Protect(Bytes("state"), "phrase");
    ASSERT_TRUE(made.has_value()) << made.error().Message();
    sealed = *made;
  }
  const std::string stored = keyring.StoredKey();
  ASSERT_EQ(stored.size(), 32u);
  KeyCheck guarded = [&sealed](const SealedTrial& opens) { return opens(*sealed, "phrase"); };

  auto write = [&](const std::string& name, const std::string& bytes) {
    std::ofstream(folder + "/" + name, std::ios::binary) << bytes;
    ::chmod((folder + "/" + name).c_str(), 0600);
  };
  const bool root = ::geteuid() == 0;
  struct Case {
    const char* name;
    std::function<void()> make;
  } cases[] = {
      {"five bytes", [&] { write("state.key", "short"); }},
      {"longer than a key", [&] { write("state.key", std::string(64, 'k')); }},
      {"another owner's", [&] {
         write("state.key", std::string(32, 'k'));
         if (root) {
           ASSERT_EQ(::chown(key.c_str(), 4343, 4343), 0);
         }
       }},
      {"a link to a key", [&] {
         write("other.key", std::string(32, 'k'));
         std::filesystem::create_symlink("other.key", key);
       }},
      {"a dangling link", [&] { std::filesystem::create_symlink("gone.key", key); }},
      {"a folder", [&] { std::filesystem::create_directory(key); }},
  };
  for (const Case& c : cases) {
    if (!root && std::string_view(c.name) == "another owner's") continue;  // a file of another owner needs root
    std::filesystem::remove_all(dir_ + "/conf");
    std::filesystem::create_directories(folder);
    ::chmod(folder.c_str(), 0700);
    c.make();
    const std::string before = Listing(folder);
    {
      ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", keyring.address());
      auto opened = NewSystemProtector(key, guarded)->Unprotect(*sealed, "phrase");
      ASSERT_TRUE(opened.has_value()) << c.name << ": " << opened.error().Message();
      EXPECT_EQ(std::string(opened->begin(), opened->end()), "state") << c.name;
      EXPECT_TRUE(NewSystemProtector(key, guarded)->Protect(Bytes("again"), "phrase").has_value()) << c.name;
    }
    EXPECT_EQ(keyring.StoredKey(), stored) << c.name;
    EXPECT_EQ(Listing(folder), before) << c.name;

    const std::pair<const char*, std::string> without[] = {
        {"no address", ""},
        {"no bus at the address", "unix:path=" + dir_ + "/no-bus"},
    };
    for (const auto& [how, address] : without) {
      ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", address);
      ScopedEnv runtime("XDG_RUNTIME_DIR", dir_);  // no user bus in it
      EXPECT_FALSE(NewSystemProtector(key, guarded)->Unprotect(*sealed, "phrase").has_value()) << c.name << ", " << how;
      EXPECT_FALSE(NewSystemProtector(key, guarded)->Protect(Bytes("again"), "phrase").has_value()) << c.name << ", " << how;
      EXPECT_EQ(Listing(folder), before) << c.name << ", " << how;
    }
  }
}

}  // namespace
}  // namespace ostrevane::platform::protect
