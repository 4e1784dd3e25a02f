// Drives the real OstrevaneNative binary over its standard input and output.

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/process/testing/spawn_program.h"
#include "platform/protect/testing/private_keyring.h"
#include "site-routing/internal/rpc/memory_stream.h"
#include "site-routing/internal/rpc/rpc.h"

namespace ostrevane::rpc {
namespace {

class NativeProcess {
 public:
  // No session bus unless `env` names one: the host finds no keyring and keeps its key in a file.
  explicit NativeProcess(const std::string& home, std::vector<std::string> args = {"--stdio"},
                         std::vector<std::string> env = {}) {
    std::vector<std::string> argv = {OSTREVANE_NATIVE_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    env.insert(env.end(), {"XDG_DATA_HOME=" + home + "/data", "XDG_CONFIG_HOME=" + home + "/config", "HOME=" + home});
    auto child = platform::process::testing::SpawnPiped(argv, env);
    pid_ = child.pid;
    to_ = child.to;
    from_ = child.from;
  }
  ~NativeProcess() {
    if (to_ >= 0) ::close(to_);
    ::close(from_);
    if (pid_ > 0) Wait();
  }
  void Send(const std::string& bytes) { ASSERT_EQ(::write(to_, bytes.data(), bytes.size()), ssize_t(bytes.size())); }
  Response Next() {
    FdReader reader(from_);
    Response r;
    EXPECT_TRUE(ReadFrame(reader, r).has_value());
    return r;
  }
  void CloseInput() {
    if (to_ >= 0) ::close(to_);
    to_ = -1;
  }
  // Closes the input and returns the exit code; no further frame may follow.
  int Wait() {
    CloseInput();
    int code = platform::process::testing::WaitExit(pid_);
    pid_ = -1;
    char extra;
    EXPECT_EQ(::read(from_, &extra, 1), 0) << "unexpected output after the last answer";
    return code;
  }

 private:
  pid_t pid_ = -1;
  int to_ = -1, from_ = -1;
};

class NativeProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string templ = std::filesystem::temp_directory_path() / "native-XXXXXX";
    home_ = ::mkdtemp(templ.data());
  }
  void TearDown() override { std::filesystem::remove_all(home_); }
  std::string home_;
};

TEST_F(NativeProcessTest, AnswersFramesAndEndsCleanlyWithItsInput) {
  NativeProcess host(home_);
  host.Send(RawFrame(EncodeRequest({.id = 41, .channel = "ostrevane/nothing", .method = "x"})));
  auto answer = host.Next();
  EXPECT_EQ(answer.id, 41u);
  EXPECT_EQ(answer.error, (Error{"unsupported", "Действие недоступно в этой версии приложения"}));
  host.Send(RawFrame(EncodeRequest({.id = 0, .channel = "ostrevane/vpn", .method = "status"})));
  EXPECT_EQ(host.Next().error->code, "invalid_request");
  EXPECT_EQ(host.Wait(), 0);
  EXPECT_TRUE(std::filesystem::exists(home_ + "/data/Ostrevane/user-state.dpapi"));
}

// The machine's own network and device, answered by the real host one request at a time.
TEST_F(NativeProcessTest, AnswersTheCatalogueWithTheMachinesNetwork) {
  NativeProcess host(home_);
  auto ask = [&](std::uint64_t id, const char* channel, const char* method, Json args = nullptr) {
    host.Send(RawFrame(EncodeRequest({.id = id, .channel = channel, .method = method, .args = args})));
    return host.Next();
  };
  auto context = ask(1, "ostrevane/vpn", "physicalNetworkContext");
  ASSERT_TRUE(context.result.is_object());
  std::string transport = context.result["transport"];
  EXPECT_TRUE(transport == "ethernet" || transport == "wifi" || transport == "mobile" || transport == "unknown");
  if (transport != "unknown") {
    EXPECT_TRUE(context.result["identity"].get<std::string>().starts_with("windows-"));
  }
  auto fingerprint = ask(2, "ostrevane/vpn", "configFingerprint", "[Interface]");
  ASSERT_TRUE(fingerprint.result.is_string());
  EXPECT_EQ(fingerprint.result.get<std::string>().size(), 64u);
  EXPECT_EQ(ask(3, "ostrevane/vpn", "status").result["stage"], "disconnected");
  EXPECT_TRUE(ask(4, "ostrevane/device", "info").result["name"].get<std::string>().starts_with("Linux · "));
  EXPECT_EQ(ask(5, "ostrevane/routing", "list").error->message, "Исключения приложений недоступны в версии Linux");
  EXPECT_EQ(ask(6, "ostrevane/session", "save", R"({"format":"ostrevane-client-library","version":2})").error, std::nullopt);
  EXPECT_EQ(ask(7, "ostrevane/session", "read").result, R"({"format":"ostrevane-client-library","version":2})");
  EXPECT_EQ(host.Wait(), 0);
}

// The shell closes the host's input right after its last requests when it exits: a save
// already under way is still stored, each time.
TEST_F(NativeProcessTest, ASaveJustBeforeTheEndOfInputIsKept) {
  auto library = [](int n) {
    return R"({"format":"ostrevane-client-library","version":2,"n":)" + std::to_string(n) + "}";
  };
  for (int round = 0; round <= 20; ++round) {
    NativeProcess host(home_);
    if (round > 0) {
      host.Send(RawFrame(EncodeRequest({.id = 1, .channel = "ostrevane/session", .method = "read"})));
      ASSERT_EQ(host.Next().result, library(round - 1)) << round;
    }
    if (round == 20) {
      EXPECT_EQ(host.Wait(), 0);
      break;
    }
    host.Send(RawFrame(EncodeRequest({.id = 2, .channel = "ostrevane/session", .method = "save", .args = library(round)})));
    host.CloseInput();
    EXPECT_EQ(host.Next().error, std::nullopt) << round;
    EXPECT_EQ(host.Wait(), 0);
  }
}

// A first state that cannot be written (its key cannot be kept: a file stands where the key's
// folder goes) is a failure to store, never a state that failed to decrypt: nothing was saved.
TEST_F(NativeProcessTest, AFirstStateThatCannotBeWrittenIsAStorageFailure) {
  std::filesystem::create_directories(home_ + "/config");
  std::ofstream(home_ + "/config/Ostrevane") << "not a folder";
  NativeProcess host(home_);
  host.Send(RawFrame(EncodeRequest({.id = 1, .channel = "ostrevane/session", .method = "read"})));
  EXPECT_EQ(host.Next().error, (Error{"storage_failed", "Не удалось безопасно сохранить данные Linux"}));
  host.Send(RawFrame(EncodeRequest(
      {.id = 2, .channel = "ostrevane/session", .method = "save", .args = R"({"format":"ostrevane-client-library","version":2})"})));
  EXPECT_EQ(host.Next().error, (Error{"storage_failed", "Не удалось безопасно сохранить профили"}));
  EXPECT_EQ(host.Wait(), 0);
  EXPECT_FALSE(std::filesystem::exists(home_ + "/data/Ostrevane/user-state.dpapi"));
}

TEST_F(NativeProcessTest, BrokenFramesEndTheHostWithoutAnAnswer) {
  const std::pair<const char*, std::string> cases[] = {
      {"truncated body", RawFrame("{\"id\":1}", 100)},
      {"not JSON", RawFrame("][")},
      {"length over the limit", RawFrame("{}", 8388609)},
  };
  for (const auto& [name, bytes] : cases) {
    NativeProcess host(home_);
    host.Send(bytes);
    EXPECT_EQ(host.Wait(), 1) << name;
  }
}

// Arguments are copied and walked recursively by the handlers, so a frame nesting deeper than
// the frame limit must end the host as an unreadable frame, not crash it.
TEST_F(NativeProcessTest, DeeplyNestedArgumentsAreAnUnreadableFrame) {
  auto connect = [](int levels) {
    return RawFrame(R"({"id":1,"channel":"ostrevane/vpn","method":"connect","args":{"config":"x","deep":)" +
                    std::string(levels - 2, '[') + std::string(levels - 2, ']') + "}}");
  };
  {
    NativeProcess host(home_);
    host.Send(RawFrame(R"({"id":2,"channel":"ostrevane/nothing","method":"x","args":)" + std::string(63, '[') +
                       std::string(63, ']') + "}"));
    EXPECT_EQ(host.Next().id, 2u);  // 64 levels with the request object: still served
    EXPECT_EQ(host.Wait(), 0);
  }
  for (int levels : {65, 30000}) {
    NativeProcess host(home_);
    host.Send(connect(levels));
    EXPECT_EQ(host.Wait(), 1) << levels;
  }
}

TEST_F(NativeProcessTest, CommandLineOutcomes) {
  EXPECT_EQ(NativeProcess(home_, {"--bogus"}).Wait(), 2);
  EXPECT_EQ(NativeProcess(home_, {"--help"}).Wait(), 0);
  EXPECT_EQ(NativeProcess(home_, {"--pipe", "Ostrevane-0123", "--client-pid", "1", "--nonce", "-"}).Wait(), 2);
}

// The host under a desktop session of the test's own: its session bus with an unlocked login
// keyring. The state key belongs in the keyring; the key file only where no keyring runs.
class NativeKeyringTest : public NativeProcessTest {
 protected:
  void SetUp() override {
    NativeProcessTest::SetUp();
    keyring_ = std::make_unique<platform::protect::testing::PrivateKeyring>(home_ + "/session");
  }
  void TearDown() override {
    keyring_.reset();
    NativeProcessTest::TearDown();
  }
  std::vector<std::string> Desktop() const { return {"DBUS_SESSION_BUS_ADDRESS=" + keyring_->address()}; }
  std::string KeyPath() const { return home_ + "/config/Ostrevane/state.key"; }
  std::string StatePath() const { return home_ + "/data/Ostrevane/user-state.dpapi"; }
  static std::string FileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  static std::string Code(const Response& r) { return r.error ? r.error->code : "answered"; }
  static std::string Library(int n) {
    return R"({"format":"ostrevane-client-library","version":2,"n":)" + std::to_string(n) + "}";
  }
  // One host run: the library it reads, and the answer to saving `save` when given.
  struct Run {
    Response read, saved;
    int exit = -1;
  };
  Run Start(const std::vector<std::string>& env, int save = -1) {
    NativeProcess host(home_, {"--stdio"}, env);
    Run run;
    host.Send(RawFrame(EncodeRequest({.id = 1, .channel = "ostrevane/session", .method = "read"})));
    run.read = host.Next();
    if (save >= 0) {
      host.Send(RawFrame(EncodeRequest({.id = 2, .channel = "ostrevane/session", .method = "save", .args = Library(save)})));
      run.saved = host.Next();
    }
    run.exit = host.Wait();
    return run;
  }

  std::unique_ptr<platform::protect::testing::PrivateKeyring> keyring_;
};

TEST_F(NativeKeyringTest, FirstStartKeepsTheKeyInTheKeyringAndTheStateSurvivesARestart) {
  auto first = Start(Desktop(), 1);
  EXPECT_EQ(first.read.result, nullptr);
  EXPECT_EQ(first.saved.error, std::nullopt);
  EXPECT_EQ(first.exit, 0);
  EXPECT_EQ(keyring_->StoredKey().size(), 32u);
  EXPECT_FALSE(std::filesystem::exists(home_ + "/config/Ostrevane"));

  auto again = Start(Desktop());
  EXPECT_EQ(again.read.result, Library(1));
  EXPECT_FALSE(std::filesystem::exists(home_ + "/config/Ostrevane"));
}

// Made on a machine without a keyring (the key file, as a server keeps it), then opened on the
// desktop: the key moves into the keyring and the file goes. Away from the desktop again the
// state cannot be read, and no new key replaces the one in the keyring.
TEST_F(NativeKeyringTest, AStateMadeUnderAKeyFileMovesItsKeyIntoTheKeyring) {
  auto server = Start({}, 1);
  EXPECT_EQ(server.saved.error, std::nullopt);
  std::string file_key = FileText(KeyPath());
  ASSERT_EQ(file_key.size(), 32u);
  EXPECT_EQ(keyring_->StoredKey(), "");

  auto desktop = Start(Desktop());
  EXPECT_EQ(desktop.read.result, Library(1));
  EXPECT_EQ(keyring_->StoredKey(), file_key);
  EXPECT_FALSE(std::filesystem::exists(home_ + "/config/Ostrevane"));

  std::string sealed = FileText(StatePath());
  auto away = Start({}, 2);
  EXPECT_EQ(Code(away.read), "storage_read_failed");
  EXPECT_EQ(Code(away.saved), "storage_failed");
  EXPECT_EQ(FileText(StatePath()), sealed);
  EXPECT_FALSE(std::filesystem::exists(KeyPath()));
  EXPECT_EQ(Start(Desktop()).read.result, Library(1));
}

// A move into the keyring cut short after the key was stored (the file still there): the next
// start finishes the move.
TEST_F(NativeKeyringTest, AMoveCutShortIsFinishedAtTheNextStart) {
  ASSERT_EQ(Start({}, 1).saved.error, std::nullopt);
  std::string file_key = FileText(KeyPath());
  ASSERT_EQ(file_key.size(), 32u);
  keyring_->StoreKey(file_key);

  EXPECT_EQ(Start(Desktop()).read.result, Library(1));
  EXPECT_EQ(keyring_->StoredKey(), file_key);
  EXPECT_FALSE(std::filesystem::exists(home_ + "/config/Ostrevane"));
}

// A key file beside a keyring that holds our key is never moved over it: it was made by another
// run (another data folder, a session without a keyring) for a state of its own. It is used only
// for a state that it, and not the keyring's key, opens, and it stays where it is, unchanged.
TEST_F(NativeKeyringTest, AKeyFileNeverReplacesTheKeyringsKey) {
  const std::pair<const char*, bool> cases[] = {{"state under the keyring's key", true}, {"state under the file's key", false}};
  for (const auto& [name, under_keyring] : cases) {
    std::filesystem::remove_all(home_ + "/data");
    std::filesystem::remove_all(home_ + "/config");
    std::string other = under_keyring ? std::string(32, 'f') : std::string(32, 'k');
    if (under_keyring) {
      ASSERT_EQ(Start(Desktop(), 1).saved.error, std::nullopt) << name;
      std::filesystem::create_directories(home_ + "/config/Ostrevane");
      std::ofstream(KeyPath(), std::ios::binary) << other;
      std::filesystem::permissions(KeyPath(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    } else {
      ASSERT_EQ(Start({}, 1).saved.error, std::nullopt) << name;
      keyring_->StoreKey(other);
    }
    std::string file_key = FileText(KeyPath());
    std::string keyring_key = keyring_->StoredKey();
    ASSERT_EQ(file_key.size(), 32u) << name;
    ASSERT_EQ(keyring_key.size(), 32u) << name;

    for (int start = 0; start < 2; ++start) {
      auto run = Start(Desktop(), start == 0 ? 2 : -1);
      EXPECT_EQ(run.read.result, Library(1 + start)) << name << ", start " << start;
      EXPECT_EQ(keyring_->StoredKey(), keyring_key) << name;
      EXPECT_EQ(FileText(KeyPath()), file_key) << name;
    }
  }
}

// A key file cut short (a dotfile sync, a copy interrupted) beside the keyring's key: the state
// still opens and saves, and the file is left as it is.
TEST_F(NativeKeyringTest, AKeyFileCutShortDoesNotHideTheKeyringsKey) {
  ASSERT_EQ(Start(Desktop(), 1).saved.error, std::nullopt);
  std::string keyring_key = keyring_->StoredKey();
  std::filesystem::create_directories(home_ + "/config/Ostrevane");
  std::ofstream(KeyPath(), std::ios::binary) << "short";
  std::filesystem::permissions(KeyPath(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  auto run = Start(Desktop(), 2);
  EXPECT_EQ(run.read.result, Library(1));
  EXPECT_EQ(run.saved.error, std::nullopt);
  EXPECT_EQ(Start(Desktop()).read.result, Library(2));
  EXPECT_EQ(keyring_->StoredKey(), keyring_key);
  EXPECT_EQ(FileText(KeyPath()), "short");
}

TEST_F(NativeKeyringTest, ALockedKeyringLeavesTheStateUntouchedUntilItIsUnlocked) {
  ASSERT_EQ(Start(Desktop(), 1).saved.error, std::nullopt);
  std::string key = keyring_->StoredKey();
  std::string sealed = FileText(StatePath());
  keyring_->Lock();

  // Nobody answers the unlock prompt here (there is no display to show it on).
  auto locked = Start(Desktop(), 2);
  EXPECT_EQ(Code(locked.read), "storage_read_failed");
  EXPECT_EQ(Code(locked.saved), "storage_failed");
  EXPECT_EQ(locked.exit, 0);
  EXPECT_EQ(FileText(StatePath()), sealed);
  EXPECT_FALSE(std::filesystem::exists(KeyPath()));

  keyring_->RestartUnlocked();
  EXPECT_EQ(keyring_->StoredKey(), key);
  EXPECT_EQ(Start(Desktop()).read.result, Library(1));
}

}  // namespace
}  // namespace ostrevane::rpc
