/*
 * Exercises SecureStore in a temporary directory, using a key-file protector whose Protect can be
 * made to fail on demand. The tests cover first-start creation with a version-4 id and latching of
 * unreadable files without rewriting them. They also cover rollback of failed changes, decoding
 * defaults and id bounds, and the JSON key order. Finally they check the folder lock between two
 * stores, the handling of links in the data home, and that a writer killed by SIGKILL mid-write
 * leaves a consistent state.
 */
#include "site-routing/cmd/ostrevane-native/storage.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include <gtest/gtest.h>

#include "platform/fs/fs.h"

namespace ostrevane::native {
namespace {

namespace stdfs = std::filesystem;

// Reads the whole file as bytes; a missing file yields an empty string.
std::string FileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::span<const std::uint8_t> Bytes(const std::string& s) { return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}; }

// Fails every Protect while `fail` is set, to make writes fail on demand.
class FlakyProtector final : public platform::protect::DataProtector {
 public:
  // The key lives in root_/config/state.key, so deleting it and building a new protector changes
  // the key.
  explicit FlakyProtector(std::string key) : inner_(platform::protect::NewKeyFileProtector(std::move(key))) {}
  Result<std::vector<std::uint8_t>> Protect(std::span<const std::uint8_t> d, std::string_view e) override {
    if (fail) return Fail("refused");
    return inner_->Protect(d, e);
  }
  Result<std::vector<std::uint8_t>> Unprotect(std::span<const std::uint8_t> d, std::string_view e) override {
    return inner_->Unprotect(d, e);
  }
  // Only Protect fails, so an existing file still unseals while writes fail.
  bool fail = false;

 private:
  std::unique_ptr<platform::protect::DataProtector> inner_;
};

class StorageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the XXXXXX in the buffer in place and returns that buffer.
    std::string templ = stdfs::temp_directory_path() / "storage-XXXXXX";
    root_ = ::mkdtemp(templ.data());
    protector_ = std::make_unique<FlakyProtector>(root_ + "/config/state.key");
  }
  void TearDown() override { stdfs::remove_all(root_); }

  // The default zero wait makes an Open against a held lock fail on its single try.
  Result<std::unique_ptr<SecureStore>> Open(std::chrono::milliseconds wait = std::chrono::milliseconds(0)) {
    return SecureStore::Open({.data_home = root_ + "/data", .protector = protector_.get(), .entropy = "phrase", .lock_wait = wait});
  }
  std::string StatePath() const { return root_ + "/data/Ostrevane/user-state.dpapi"; }
  // Seals a JSON text with the store's own key and phrase, as if an earlier run had written it.
  void WriteState(const std::string& json) {
    auto sealed = protector_->Protect(Bytes(json), "phrase");
    ASSERT_TRUE(sealed.has_value());
    ASSERT_TRUE(platform::fs::MakeDirs(root_ + "/data/Ostrevane", 0700).has_value());
    ASSERT_TRUE(platform::fs::ReplaceFile(root_ + "/data/Ostrevane", "user-state.dpapi", *sealed, ".t", ".p").has_value());
  }

  std::string root_;
  std::unique_ptr<FlakyProtector> protector_;
};

TEST_F(StorageTest, FirstStartCreatesASealedStateWithAVersion4Id) {
  auto store = Open();
  ASSERT_TRUE(store.has_value()) << store.error().Message();
  auto state = (*store)->Read([](const UserState& s) { return s; });
  ASSERT_TRUE(state.has_value());
  // The pattern requires version nibble 4 and a variant digit of 8, 9, a or b.
  EXPECT_TRUE(std::regex_match(state->deviceId, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << state->deviceId;
  EXPECT_FALSE(state->sites.enabled);
  EXPECT_TRUE(state->sites.bypassRussianDomains);
  EXPECT_FALSE(state->library.has_value());
  EXPECT_EQ(state->sequence, 0u);

  std::string on_disk = FileText(StatePath());
  // The plain id does not appear in the file's bytes.
  EXPECT_EQ(on_disk.find(state->deviceId), std::string::npos);
  EXPECT_EQ(stdfs::status(root_ + "/data/Ostrevane").permissions() & stdfs::perms::all, stdfs::perms::owner_all);
  // reset releases the folder lock and joins the loader, so the reopen succeeds and must find the
  // same id.
  store->reset();
  auto again = Open();
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ((*again)->Read([](const UserState& s) { return s.deviceId; }).value_or(""), state->deviceId);
}

TEST_F(StorageTest, UnreadableFilesAreLatchedAndNeverTouched) {
  // Each case must latch the unreadable text, refuse reads and leave the file byte for byte as
  // written.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"not JSON", "{"},
      {"version 2", R"({"version":2,"deviceId":"0123456789abcdef"})"},
      {"version as text", R"({"version":"1","deviceId":"0123456789abcdef"})"},
      {"id of 15 bytes", R"({"version":1,"deviceId":"0123456789abcde"})"},
      {"id of 129 bytes", R"({"version":1,"deviceId":")" + std::string(129, 'a') + "\"}"},
      {"sites of the wrong type", R"({"version":1,"deviceId":"0123456789abcdef","sites":[]})"},
  };
  for (const auto& [name, json] : cases) {
    WriteState(json);
    std::string before = FileText(StatePath());
    auto store = Open();
    ASSERT_TRUE(store.has_value()) << name;
    // ReadError itself waits for the background load.
    EXPECT_EQ((*store)->ReadError()->text(), kUnreadableStateText) << name;
    EXPECT_FALSE((*store)->Read([](const UserState& s) { return s.deviceId; }).has_value()) << name;
    // Repeated changes keep failing because the latch is never cleared.
    for (int i = 0; i < 3; ++i) {
      auto changed = (*store)->Change([](UserState& s) { s.library = "x"; return Ok(); });
      EXPECT_FALSE(changed.has_value()) << name;
    }
    EXPECT_EQ(FileText(StatePath()), before) << name;
  }
}

TEST_F(StorageTest, ForeignKeyOrGarbageLeavesTheFileAsFound) {
  ASSERT_TRUE(Open().has_value());
  std::string before = FileText(StatePath());
  stdfs::remove(root_ + "/config/state.key");  // another user's key, in effect
  protector_ = std::make_unique<FlakyProtector>(root_ + "/config/state.key");
  auto store = Open();
  ASSERT_TRUE(store.has_value());
  // The existing file cannot be opened with the new key, so the load latches. The following Change
  // fails without writing.
  EXPECT_TRUE((*store)->ReadError().has_value());
  EXPECT_FALSE((*store)->Change([](UserState&) { return Ok(); }).has_value());
  EXPECT_EQ(FileText(StatePath()), before);
}

TEST_F(StorageTest, DecodingKeepsDefaultsAndBoundaryIds) {
  // The ids at both bounds, 16 and 128 bytes, must load.
  const std::vector<std::pair<std::string, std::size_t>> ids = {{std::string(16, 'a'), 16}, {std::string(128, 'b'), 128}};
  for (const auto& [id, size] : ids) {
    WriteState(R"({"version":1,"deviceId":")" + id + R"(","sites":{"enabled":true},"sequence":7})");
    stdfs::create_directories(root_ + "/data/Ostrevane");
    // A leftover half-written temporary file must not affect loading.
    std::ofstream(root_ + "/data/Ostrevane/.state-stale.part") << "half a write";
    auto store = Open();
    ASSERT_TRUE(store.has_value());
    auto state = (*store)->Read([](const UserState& s) { return s; });
    ASSERT_TRUE(state.has_value()) << size;
    EXPECT_EQ(state->deviceId.size(), size);
    EXPECT_TRUE(state->sites.enabled);
    EXPECT_TRUE(state->sites.bypassRussianDomains);  // missing key keeps its default
    EXPECT_EQ(state->sequence, 7u);
  }
}

TEST_F(StorageTest, FailedChangeRestoresEveryFieldAndKeepsTheFile) {
  auto store = Open();
  ASSERT_TRUE(store.has_value());
  // ReadError waits for the load, so the first state is already written before Protect starts
  // failing.
  ASSERT_FALSE((*store)->ReadError().has_value());  // loaded before writes start failing
  std::string before = FileText(StatePath());
  protector_->fail = true;
  // The seal fails after the mutator changed several fields, and every one of them must be
  // restored.
  auto changed = (*store)->Change([](UserState& s) {
    s.library = "lib";
    s.presence = PresenceSettings{.deviceToken = "t"};
    s.sequence = 5;
    return Ok();
  });
  EXPECT_FALSE(changed.has_value());
  // A mutator's own failure is returned as is, and its change to pingCache is undone.
  auto refused = (*store)->Change([](UserState& s) {
    s.pingCache = "x";
    return Fail("mutator refused");
  });
  EXPECT_EQ(refused.error().text(), "mutator refused");
  auto state = (*store)->Read([](const UserState& s) { return s; });
  EXPECT_FALSE(state->library.has_value());
  EXPECT_FALSE(state->presence.has_value());
  EXPECT_EQ(state->sequence, 0u);
  EXPECT_TRUE(state->pingCache.empty());
  EXPECT_EQ(FileText(StatePath()), before);

  // Once Protect works again, a change persists and a fresh store reads it back.
  protector_->fail = false;
  ASSERT_TRUE((*store)->Change([](UserState& s) { s.library = "lib"; return Ok(); }).has_value());
  store->reset();
  auto library = (*Open())->Read([](const UserState& s) { return s.library; });
  ASSERT_TRUE(library.has_value());
  EXPECT_EQ(*library, std::optional<std::string>("lib"));
}

// The first state cannot be sealed (say its key could not be had): nothing is written, the store
// counts as unreadable for the run, and the next start makes the state.
TEST_F(StorageTest, AFirstStateThatCannotBeWrittenIsLatchedUntilTheNextStart) {
  // Protect fails during the first load, so no file is created and the error is latched for this
  // store only.
  protector_->fail = true;
  auto store = Open();
  ASSERT_TRUE(store.has_value());
  EXPECT_TRUE((*store)->ReadError().has_value());
  EXPECT_FALSE((*store)->Change([](UserState& s) { s.library = "x"; return Ok(); }).has_value());
  EXPECT_FALSE(stdfs::exists(StatePath()));
  store->reset();

  protector_->fail = false;
  auto again = Open();
  ASSERT_TRUE(again.has_value());
  EXPECT_FALSE((*again)->ReadError().has_value());
  EXPECT_TRUE(stdfs::exists(StatePath()));
}

TEST_F(StorageTest, WrittenJsonKeepsItsKeyOrder) {
  // The profiles are given as b then a, yet the expected text lists a then b.
  UserState state{.deviceId = "id", .library = "l", .pingCache = "p", .presence = PresenceSettings{.profiles = {{"b", "2"}, {"a", "1"}}}};
  EXPECT_EQ(EncodeUserState(state).dump(),
            R"({"version":1,"deviceId":"id","library":"l","sites":{"enabled":false,"bypassRussianDomains":true,)"
            R"("excludedDomains":[]},"pingCache":"p","presence":{"deviceToken":"","deviceId":"",)"
            R"("profiles":{"a":"1","b":"2"}},"sequence":0})");
}

TEST_F(StorageTest, RedirectedFolderAndASecondHolderAreRefused) {
  // The second store uses a separate open of the lock file. flock locks on separate descriptions
  // conflict even within one process, so with zero wait it fails.
  auto first = Open();
  ASSERT_TRUE(first.has_value());
  auto second = Open();
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().text(), "private state is in use by another process");
  // reset closes the first store's lock, and a new Open then succeeds.
  first->reset();
  EXPECT_TRUE(Open().has_value());

}

// A data home reached through links of the user's own (or root's) is the user's layout: the
// store opens and works on the real folder. The folder itself a link, or a link of another user
// on the way, redirects it.
TEST_F(StorageTest, LinksOnTheWayAreFollowedUnlessTheyRedirect) {
  // canonical resolves any links in the temporary root, since dir() reports the resolved path.
  std::string real = stdfs::canonical(root_).string() + "/disk/share";
  stdfs::create_directories(real);
  stdfs::create_directories(root_ + "/elsewhere/Ostrevane");
  stdfs::create_directories(root_ + "/linked");
  stdfs::create_directory_symlink(root_ + "/elsewhere/Ostrevane", root_ + "/linked/Ostrevane");
  stdfs::create_directory_symlink(real, root_ + "/mine");
  stdfs::create_directory_symlink(real, root_ + "/foreign");
  // Only root can give the "foreign" link another owner. Without root that link is the user's own
  // and opens.
  bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::lchown((root_ + "/foreign").c_str(), 4343, 4343), 0);  // as root, another user's
  }
  struct Case {
    const char* name;
    std::string data_home;
    bool opens;
  } cases[] = {
      {"a link of the user's own on the way", root_ + "/mine", true},
      {"the folder itself a link", root_ + "/linked", false},
      {"a link of another user on the way", root_ + "/foreign", !root},
  };
  for (const Case& c : cases) {
    auto store = SecureStore::Open({.data_home = c.data_home, .protector = protector_.get(), .entropy = "phrase"});
    if (!c.opens) {
      ASSERT_FALSE(store.has_value()) << c.name;
      EXPECT_EQ(store.error().text(), "redirected private state directory") << c.name;
      continue;
    }
    ASSERT_TRUE(store.has_value()) << c.name << ": " << store.error().Message();
    // dir() is the real folder, not the path of links used to reach it.
    EXPECT_EQ((*store)->dir(), real + "/Ostrevane") << c.name;
    EXPECT_TRUE((*store)->Change([](UserState& s) { s.library = "lib"; return Ok(); }).has_value()) << c.name;
    EXPECT_TRUE(stdfs::exists(real + "/Ostrevane/user-state.dpapi")) << c.name;
  }
}

TEST_F(StorageTest, KilledWriterLeavesTheOldOrTheNewState) {
  ASSERT_TRUE(Open().has_value());
  for (int round = 0; round < 5; ++round) {
    // The child writes in a loop until it is killed. Each write sets library to 200000 + i % 1000
    // bytes and sequence to i, so any complete state satisfies size == 200000 + sequence % 1000.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Waits up to 5 s for the folder lock.
      auto store = Open(std::chrono::milliseconds(5000));
      if (!store) ::_exit(3);
      for (int i = 0;; ++i) {
        (void)(*store)->Change([i](UserState& s) {
          s.library = std::string(200000 + i % 1000, static_cast<char>('a' + i % 26));
          s.sequence = static_cast<std::uint64_t>(i);
          return Ok();
        });
      }
    }
    ::usleep(30000 + round * 17000);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // The killed child's descriptor was closed by the kernel, so its lock is gone.
    auto store = Open(std::chrono::milliseconds(5000));
    ASSERT_TRUE(store.has_value());
    auto state = (*store)->Read([](const UserState& s) { return s; });
    ASSERT_TRUE(state.has_value()) << "round " << round;
    // library is absent when the child was killed before its first write completed.
    if (state->library) {
      EXPECT_EQ(state->library->size(), 200000 + state->sequence % 1000);
    }
  }
}

}  // namespace
}  // namespace ostrevane::native
