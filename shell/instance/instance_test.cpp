/*
 * Tests the single-instance pieces: where the runtime folder goes and when it is refused, the
 * machine name derived from identity files, the lock, the hand-over wire format, the peer
 * executable check, and forwarding to a receiver. TempFolder gives each test a scratch directory
 * that is removed afterwards, and ScopedEnvironment swaps environment variables. InChild runs a
 * start as another user inside a private mount namespace, and TestReceiver plays the running
 * instance on a real socket. Tests that need root skip themselves otherwise.
 */
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <initializer_list>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/unique_fd.h"
#include "shell/instance/forward.h"
#include "shell/instance/handover_wire.h"
#include "shell/instance/instance_lock.h"
#include "shell/instance/peer.h"
#include "shell/instance/runtime_folder.h"

namespace ostrevane::shell {
namespace {

namespace fs = std::filesystem;

class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "ostrevane-instance-XXXXXX").string();
    // mkdtemp replaces the trailing XXXXXX in place and creates the directory with mode 0700, so
    // path_ holds the created path.
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempFolder() { fs::remove_all(path_); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Sets environment variables (null: unset) for one scope and puts the old values back.
class ScopedEnvironment {
 public:
  // Records each old value before changing it, so the destructor can restore it; a variable that
  // was unset is restored as unset, not as empty.
  ScopedEnvironment(std::initializer_list<std::pair<const char*, const char*>> values) {
    for (const auto& [name, value] : values) {
      const char* old = std::getenv(name);
      saved_.emplace_back(name, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
      value != nullptr ? ::setenv(name, value, 1) : ::unsetenv(name);
    }
  }
  ~ScopedEnvironment() {
    for (const auto& [name, value] : saved_) value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str());
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// A fixed machine name of the same length and alphabet that MachineFolderName produces, which
// keeps the expected paths predictable.
constexpr const char* kMachine = "0123456789abcdef";

// The expected paths show the order of choice. An absolute XDG_RUNTIME_DIR gives <dir>/ostrevane.
// Failing that, an absolute cache folder (XDG_CACHE_HOME, else HOME/.cache) together with a
// machine name gives <cache>/ostrevane-runtime/<machine>. Otherwise the temporary folder (TMPDIR,
// else /tmp) gives ostrevane-<uid>. Empty or relative values count as unset, and trailing slashes
// are dropped.
TEST(RuntimeFolderTest, PathFromEnvironment) {
  const std::string longHome = "/home/" + std::string(32, 'h');
  // With 31 characters the socket path is 6 + 31 + 26 + 16 + 28 = 107 bytes, and the terminating
  // zero fills the 108-byte sun_path exactly; one more character in the home no longer fits.
  const std::string deepestHome = "/home/" + std::string(31, 'h');
  struct Case {
    RuntimeEnvironment environment;
    std::string expected;
  } cases[] = {
      {{.xdgRuntimeDir = "/run/user/1000", .home = "/home/u", .machine = kMachine}, "/run/user/1000/ostrevane"},
      {{.home = "/home/u", .machine = kMachine}, "/home/u/.cache/ostrevane-runtime/0123456789abcdef"},
      {{.xdgRuntimeDir = "", .home = "/home/u/", .tmpDir = "/var/tmp", .machine = kMachine},
       "/home/u/.cache/ostrevane-runtime/0123456789abcdef"},
      {{.xdgCacheHome = "/srv/cache/", .home = "/home/u", .machine = kMachine},
       "/srv/cache/ostrevane-runtime/0123456789abcdef"},
      {{.xdgCacheHome = "relative", .home = "/home/u", .machine = kMachine},
       "/home/u/.cache/ostrevane-runtime/0123456789abcdef"},
      {{.home = deepestHome.c_str(), .machine = kMachine}, deepestHome + "/.cache/ostrevane-runtime/0123456789abcdef"},
      // No home folder, one whose socket path would not fit a socket address, or no machine
      // identity to keep the folder apart from other machines': the temporary folder.
      {{.home = longHome.c_str(), .machine = kMachine}, "/tmp/ostrevane-1000"},
      {{.home = "/home/u"}, "/tmp/ostrevane-1000"},
      {{.machine = kMachine}, "/tmp/ostrevane-1000"},
      {{.xdgRuntimeDir = "", .tmpDir = "/var/tmp/"}, "/var/tmp/ostrevane-1000"},
      {{.xdgRuntimeDir = "relative", .home = "relative", .tmpDir = "also-relative", .machine = kMachine},
       "/tmp/ostrevane-1000"},
      {{.tmpDir = "/"}, "/ostrevane-1000"},
  };
  for (const auto& c : cases) EXPECT_EQ(RuntimeFolderPath(1000, c.environment), c.expected) << c.expected;
}

// Writes identity files into the scratch folder and checks the derived name: 16 lowercase hex
// characters, not found in the raw id, and different for a different id.
TEST(RuntimeFolderTest, MachineFolderName) {
  TempFolder temp;
  auto file = [&](const std::string& name, const std::string& text) {
    std::string path = temp.path() + "/" + name;
    std::FILE* out = std::fopen(path.c_str(), "w");
    std::fputs(text.c_str(), out);
    std::fclose(out);
    return path;
  };
  const std::string machine = file("machine-id", "3d1219c7c4c5404aaa1f6d2a48adfda4\n");
  // The same identity written in dashed form is expected to give the same name.
  const std::string sameAsBootId = file("boot-id", "3d1219c7-c4c5-404a-aa1f-6d2a48adfda4\n");
  const std::string other = file("other", "c4f609fc303c4189a203fea93ab7766b");
  // Contents that MachineFolderName must pass over, including an id one character too long.
  const std::string unset = file("uninitialized", "uninitialized\n");
  const std::string zeros = file("zeros", std::string(32, '0') + "\n");
  const std::string empty = file("empty", "");
  const std::string longer = file("longer", "3d1219c7c4c5404aaa1f6d2a48adfda4a\n");
  const std::string missing = temp.path() + "/missing";

  const std::string name = MachineFolderName(std::vector<std::string_view>{machine});
  ASSERT_EQ(name.size(), 16u);
  EXPECT_EQ(name.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(std::string("3d1219c7c4c5404aaa1f6d2a48adfda4").find(name), std::string::npos);
  EXPECT_NE(MachineFolderName(std::vector<std::string_view>{other}), name);

  struct Case {
    std::vector<std::string_view> files;
    std::string expected;
  } cases[] = {
      {{machine, other}, name},
      {{sameAsBootId}, name},
      // Files that name no machine are passed over.
      {{missing, unset, zeros, empty, longer, machine}, name},
      {{missing, unset, zeros, empty, longer}, ""},
      {{}, ""},
  };
  // The first file that names a machine decides; when none does, the result is empty.
  for (const auto& c : cases) EXPECT_EQ(MachineFolderName(c.files), c.expected) << c.files.size();
}

// The folder a start as `uid` ends in, with its lock taken there; or what failed.
std::string StartFolder(uid_t uid, const RuntimeEnvironment& environment) {
  auto folder = RuntimeFolder(uid, environment);
  // Errors come back as text so that a child process can report them through the pipe; a
  // successful start returns the folder path itself.
  if (!folder) return "error: " + folder.error().Message();
  auto lock = TryLockInstance(*folder, uid);
  return lock ? *folder : "lock: " + lock.error().Message();
}

// Runs `body` in a child process, first `prepare` as root in a private mount namespace, then
// `body` as `uid`; the text `body` gave, or why it could not run.
std::string InChild(uid_t uid, const std::function<bool()>& prepare, const std::function<std::string()>& body) {
  int fds[2];
  // Close-on-exec and closed at both ends where unused, so the parent's read ends when the child
  // exits.
  if (::pipe2(fds, O_CLOEXEC) != 0) return "no pipe";
  pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    // Stays "cannot prepare" unless every setup step succeeds; the caller checks for this text.
    std::string text = "cannot prepare";
    // unshare gives the child its own mount table, and the recursive private remount keeps its
    // mounts from reaching the host. The group is dropped before the user, because after setresuid
    // the process could no longer change its group.
    if (::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
        prepare() && ::setresgid(uid, uid, uid) == 0 && ::setresuid(uid, uid, uid) == 0) {
      text = body();
    }
    (void)::write(fds[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string text;
  char buffer[512];
  // Reads until the child's write end closes.
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof(buffer))) > 0;) text.append(buffer, static_cast<std::size_t>(n));
  ::close(fds[0]);
  ::waitpid(child, nullptr, 0);
  return text;
}

// Each case gives the user a home or cache folder that cannot hold the runtime folder, and the
// start is expected to land in TMPDIR/ostrevane-<uid> instead.
TEST(RuntimeFolderTest, AHomeThatCannotServeLeavesTheTemporaryFolder) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user and to mount";
  constexpr uid_t kUser = 65534;
  TempFolder temp;
  ::chmod(temp.path().c_str(), 0755);
  // The scratch folder is opened to 0755 and tmp below it is made world-writable with the sticky
  // bit, as /tmp is, so the unprivileged user can reach it and create in it.
  const std::string tmp = temp.path() + "/tmp";
  fs::create_directory(tmp);
  ::chmod(tmp.c_str(), 01777);
  // Root's folder, which the user may not write. The homes' names are short: a socket path in them
  // must fit a socket address, or the temporary folder would be chosen for that reason alone.
  const std::string locked = temp.path() + "/lk";
  fs::create_directory(locked);
  // The user's home with the folder of an earlier start, mounted read-only below.
  const std::string readOnly = temp.path() + "/ro";
  // An earlier start's folder already exists and belongs to the user, so this case tests the
  // read-only mount and not a missing folder.
  const std::string earlier = readOnly + "/.cache/ostrevane-runtime/" + kMachine;
  fs::create_directories(earlier);
  for (const std::string& path : {readOnly, readOnly + "/.cache", readOnly + "/.cache/ostrevane-runtime", earlier}) {
    ASSERT_EQ(::chown(path.c_str(), kUser, kUser), 0);
    ::chmod(path.c_str(), 0700);
  }
  // A file system that refuses socket files (bpf's takes folders, never sockets).
  const std::string noSockets = temp.path() + "/ns";
  fs::create_directory(noSockets);

  auto nothing = [] { return true; };
  // Binding the folder onto itself and then remounting that bind read-only affects only this
  // subtree, and only in the child's namespace.
  auto mountReadOnly = [&] {
    return ::mount(readOnly.c_str(), readOnly.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
           ::mount(nullptr, readOnly.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
  };
  auto mountNoSockets = [&] { return ::mount("bpf", noSockets.c_str(), "bpf", 0, nullptr) == 0; };
  struct Case {
    const char* name;
    std::function<bool()> prepare;
    RuntimeEnvironment environment;
  } cases[] = {
      {"a home that does not exist", nothing, {.home = "/nonexistent"}},
      {"a home the user may not write", nothing, {.home = locked.c_str()}},
      {"a read-only home", mountReadOnly, {.home = readOnly.c_str()}},
      {"a cache folder where sockets cannot be made", mountNoSockets, {.xdgCacheHome = noSockets.c_str()}},
  };
  for (auto& c : cases) {
    c.environment.tmpDir = tmp.c_str();
    c.environment.machine = kMachine;
    // If the path choice alone already gives the temporary folder (scratch paths too long for a
    // socket address), the fallback at run time would not be exercised, so the test skips.
    if (RuntimeFolderPath(kUser, c.environment).starts_with(tmp)) GTEST_SKIP() << "the temporary folder is too deep";
    std::string folder = InChild(kUser, c.prepare, [&] { return StartFolder(kUser, c.environment); });
    if (folder == "cannot prepare") {
      ADD_FAILURE() << c.name << ": " << folder;
      continue;
    }
    EXPECT_EQ(folder, tmp + "/ostrevane-65534") << c.name;
    // Removed so that the next case starts without it.
    fs::remove_all(tmp + "/ostrevane-65534");
  }
}

// A runtime folder in the home that exists but is unfit is an error, not a reason to fall back:
// the start fails, and nothing is created in the temporary folder.
TEST(RuntimeFolderTest, ARefusedFolderInTheHomeIsNeverPassedOver) {
  TempFolder temp;
  const uid_t uid = ::getuid();
  const std::string tmp = temp.path() + "/tmp";
  fs::create_directory(tmp);
  struct Case {
    const char* name;
    bool needsRoot;
    std::function<void(const std::string& above, const std::string& folder)> make;
  } cases[] = {
      {"another user's folder above", true,
       [](const std::string& above, const std::string&) {
         fs::create_directories(above);
         ::chmod(above.c_str(), 0700);
         (void)::chown(above.c_str(), 65534, 65534);
       }},
      {"a link", false,
       [&](const std::string& above, const std::string& folder) {
         fs::create_directories(above);
         ::chmod(above.c_str(), 0700);
         fs::create_directory(temp.path() + "/elsewhere");
         ::chmod((temp.path() + "/elsewhere").c_str(), 0700);
         fs::create_directory_symlink(temp.path() + "/elsewhere", folder);
       }},
      {"open to others", false,
       [](const std::string& above, const std::string& folder) {
         fs::create_directories(folder);
         ::chmod(above.c_str(), 0700);
         ::chmod(folder.c_str(), 0755);
       }},
  };
  for (const auto& c : cases) {
    // Giving the folder to another user needs chown, so that case runs only as root.
    if (c.needsRoot && ::geteuid() != 0) continue;
    const std::string home = temp.path() + "/home";
    // A fresh home for each case.
    fs::remove_all(home);
    fs::create_directory(home);
    const std::string above = home + "/.cache/ostrevane-runtime";
    c.make(above, above + "/" + kMachine);
    RuntimeEnvironment environment{.home = home.c_str(), .tmpDir = tmp.c_str(), .machine = kMachine};
    auto folder = RuntimeFolder(uid, environment);
    // The streamed *folder is evaluated only when the expectation fails, that is, only when folder
    // holds a value.
    EXPECT_FALSE(folder.has_value()) << c.name << ": " << *folder;
    EXPECT_FALSE(fs::exists(tmp + "/ostrevane-" + std::to_string(uid))) << c.name;
  }
}

// Two machines sharing one home get folders named by machine, so their locks and socket paths do
// not collide.
TEST(RuntimeFolderTest, MachinesSharingAHomeHoldTheirOwnLocks) {
  TempFolder temp;
  const uid_t uid = ::getuid();
  const std::string home = temp.path() + "/home";
  fs::create_directory(home);
  RuntimeEnvironment first{.home = home.c_str(), .machine = "1111111111111111"};
  RuntimeEnvironment second{.home = home.c_str(), .machine = "2222222222222222"};
  auto firstFolder = RuntimeFolder(uid, first), secondFolder = RuntimeFolder(uid, second);
  ASSERT_TRUE(firstFolder.has_value()) << firstFolder.error().Message();
  ASSERT_TRUE(secondFolder.has_value()) << secondFolder.error().Message();
  EXPECT_EQ(*firstFolder, home + "/.cache/ostrevane-runtime/1111111111111111");
  EXPECT_EQ(*secondFolder, home + "/.cache/ostrevane-runtime/2222222222222222");
  EXPECT_NE(HandoverSocketPath(*firstFolder, uid), HandoverSocketPath(*secondFolder, uid));

  auto firstLock = TryLockInstance(*firstFolder, uid);
  auto secondLock = TryLockInstance(*secondFolder, uid);
  EXPECT_TRUE(firstLock.has_value());
  EXPECT_TRUE(secondLock.has_value());
  // A start on the same machine still finds its instance.
  auto again = TryLockInstance(*RuntimeFolder(uid, first), uid);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().errnum(), platform::sync::kLockHeld);
}

// Another user owns the temporary folder's name. Because the home is usable, the start must choose
// the home cache, create .cache with mode 0700, and take the lock there.
TEST(RuntimeFolderTest, WithoutARuntimeFolderNoOtherUserCanTakeOurs) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a folder of another user";
  TempFolder temp;
  std::string tmp = temp.path() + "/tmp", home = temp.path() + "/home";
  fs::create_directories(tmp);
  fs::create_directories(home);
  // Another local user made the shared temporary folder's name first.
  std::string taken = tmp + "/ostrevane-" + std::to_string(::getuid());
  fs::create_directory(taken);
  ASSERT_EQ(::chown(taken.c_str(), 65534, 65534), 0);
  // Clearing both XDG variables makes the home the first usable choice.
  ScopedEnvironment environment(
      {{"XDG_RUNTIME_DIR", nullptr}, {"XDG_CACHE_HOME", nullptr}, {"TMPDIR", tmp.c_str()}, {"HOME", home.c_str()}});
  // Without a machine name the home is never chosen, so there is nothing to check.
  if (MachineFolderName().empty()) GTEST_SKIP() << "this machine has no identity";
  auto folder = RuntimeFolder(::getuid());
  ASSERT_TRUE(folder.has_value()) << folder.error().Message();
  EXPECT_EQ(*folder, home + "/.cache/ostrevane-runtime/" + MachineFolderName());
  struct stat st {};
  ASSERT_EQ(::lstat((home + "/.cache").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(TryLockInstance(*folder, ::getuid()).has_value());
}

// XDG_RUNTIME_DIR points at the scratch folder, so RuntimeFolder creates ostrevane there with mode
// 0700.
TEST(RuntimeFolderTest, CreatesPrivateFolderAndRefusesOpenOrLinkedOnes) {
  TempFolder temp;
  ::setenv("XDG_RUNTIME_DIR", temp.path().c_str(), 1);
  auto folder = RuntimeFolder(::getuid());
  ASSERT_TRUE(folder.has_value()) << folder.error().Message();
  struct stat st {};
  ASSERT_EQ(::lstat(folder->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  ::chmod(folder->c_str(), 0750);
  // A folder opened to the group (0750) is refused, not repaired.
  EXPECT_FALSE(RuntimeFolder(::getuid()).has_value());
  fs::remove(*folder);
  fs::create_directory(temp.path() + "/elsewhere");
  ::chmod((temp.path() + "/elsewhere").c_str(), 0700);
  fs::create_directory_symlink(temp.path() + "/elsewhere", *folder);
  // A link in its place is refused, even though its target is private.
  EXPECT_FALSE(RuntimeFolder(::getuid()).has_value());
  ::unsetenv("XDG_RUNTIME_DIR");
}

// The folder does not exist beforehand, and taking the lock creates it. A second try fails with
// kLockHeld until the first is released, and the lock file stays behind after release.
TEST(InstanceLockTest, OneHolderAtATime) {
  TempFolder temp;
  std::string folder = temp.path() + "/ostrevane";
  auto first = TryLockInstance(folder, ::getuid());
  ASSERT_TRUE(first.has_value()) << first.error().Message();
  auto second = TryLockInstance(folder, ::getuid());
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().errnum(), platform::sync::kLockHeld);
  first->Release();
  EXPECT_TRUE(TryLockInstance(folder, ::getuid()).has_value());
  EXPECT_TRUE(fs::exists(folder + "/" + InstanceMutexName(::getuid())));
}

TEST(HandoverWireTest, ReadsRequestsAsTheyArrive) {
  std::string code = EncodeCopyData(u"ab");
  HandoverReader reader;
  // One byte at a time: all 22 bytes of u"ab" but the last leave the reader in kNeedMore.
  for (std::size_t i = 0; i + 1 < code.size(); ++i) {
    ASSERT_EQ(reader.Feed(code.substr(i, 1)), HandoverReader::State::kNeedMore) << i;
  }
  ASSERT_EQ(reader.Feed(code.substr(code.size() - 1)), HandoverReader::State::kComplete);
  EXPECT_EQ(reader.request().tag, kHandoverTag);
  EXPECT_EQ(reader.request().byteCount, 6u);
  EXPECT_EQ(reader.request().bytes, std::string("a\0b\0\0\0", 6));

  HandoverReader empty;
  // Even an empty code carries the 2-byte terminator.
  EXPECT_EQ(empty.Feed(EncodeCopyData(u"")), HandoverReader::State::kComplete);
  EXPECT_EQ(empty.request().bytes, std::string(2, '\0'));
}

TEST(HandoverWireTest, KindsAndLimits) {
  HandoverReader close;
  EXPECT_EQ(close.Feed(EncodeCloseForUpdate()), HandoverReader::State::kComplete);
  EXPECT_EQ(close.request().kind, HandoverKind::kCloseForUpdate);

  // A byte count no window accepts is never buffered: the request is complete without a body.
  std::string huge = EncodeCopyDataRaw(kHandoverTag, std::string(kMaxCopyDataBytes + 2, 'x')).substr(0, 16);
  HandoverReader big;
  EXPECT_EQ(big.Feed(huge), HandoverReader::State::kComplete);
  EXPECT_FALSE(big.request().bytes.has_value());

  HandoverReader unknown;
  // Kind 7 is invalid once its four bytes are in.
  EXPECT_EQ(unknown.Feed(std::string("\x07\0\0\0", 4)), HandoverReader::State::kInvalid);
  // A negative result survives the unsigned 8-byte encoding.
  EXPECT_EQ(DecodeAnswer(EncodeAnswer(-2)), -2);
}

// Paths must match exactly and case-sensitively; a trailing " (deleted)" is tolerated, but nothing
// after it, and empty paths never match.
TEST(PeerTest, ExpectedExecutable) {
  struct Case {
    const char* actual;
    const char* expected;
    bool same;
  } cases[] = {
      {"/opt/o/Ostrevane", "/opt/o/Ostrevane", true},
      {"/opt/o/Ostrevane (deleted)", "/opt/o/Ostrevane", true},
      {"/opt/o/ostrevane", "/opt/o/Ostrevane", false},
      {"/opt/other/Ostrevane", "/opt/o/Ostrevane", false},
      {"/opt/o/Ostrevane2", "/opt/o/Ostrevane", false},
      {"/opt/o/Ostrevane (deleted)x", "/opt/o/Ostrevane", false},
      {"", "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsExpectedExecutable(c.actual, c.expected), c.same) << c.actual;
}

// A receiver in this process: answers each complete request with 1 and counts the bytes it saw.
class TestReceiver {
 public:
  // Binds and listens with a backlog of 8 at construction, then serves on its own thread.
  explicit TestReceiver(std::string path) : path_(std::move(path)) {
    listener_.Reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path_.data(), path_.size());
    EXPECT_EQ(::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    EXPECT_EQ(::listen(listener_.get(), 8), 0);
    thread_ = std::jthread([this](std::stop_token stop) { Serve(stop); });
  }
  ~TestReceiver() {
    // After the stop request, shutdown makes the blocked accept fail so that Serve returns; the
    // jthread, declared last, is destroyed first and joins it.
    thread_.request_stop();
    ::shutdown(listener_.get(), SHUT_RDWR);
  }
  std::size_t bytesSeen() const { return bytes_.load(); }
  int connections() const { return connections_.load(); }

 private:
  // Serves one connection at a time: it reads until the reader leaves kNeedMore or the peer
  // closes, counts every byte received, and answers only a complete request.
  void Serve(std::stop_token stop) {
    while (!stop.stop_requested()) {
      UniqueFd client(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!client) return;
      ++connections_;
      HandoverReader reader;
      char buffer[512];
      while (reader.state() == HandoverReader::State::kNeedMore) {
        ssize_t n = ::recv(client.get(), buffer, sizeof(buffer), 0);
        if (n <= 0) break;
        bytes_ += static_cast<std::size_t>(n);
        reader.Feed(std::string_view(buffer, static_cast<std::size_t>(n)));
      }
      if (reader.state() == HandoverReader::State::kComplete) {
        std::string answer = EncodeAnswer(1);
        (void)::send(client.get(), answer.data(), answer.size(), MSG_NOSIGNAL);
      }
    }
  }

  std::string path_;
  UniqueFd listener_;
  // Atomic because the test thread reads these while Serve updates them.
  std::atomic<std::size_t> bytes_{0};
  std::atomic<int> connections_{0};
  std::jthread thread_;
};

// Three attempts one millisecond apart keep the failing cases fast; the answer limit keeps its
// default.
ForwardOptions FastOptions(const std::string& socket, std::string expected) {
  ForwardOptions options;
  options.socketPath = socket;
  options.expectedExecutable = std::move(expected);
  options.uid = ::getuid();
  options.attempts = 3;
  options.retryDelay = std::chrono::milliseconds(1);
  return options;
}

TEST(ForwardTest, DeliversToOurProgramOnly) {
  TempFolder temp;
  std::string socket = temp.path() + "/s.sock";
  TestReceiver receiver(socket);
  // The receiver runs in this test process, so expecting this process's own executable passes the
  // peer check.
  std::string self = *ExecutableOf(::getpid());

  EXPECT_TRUE(ForwardToRunningInstance(u"code", FastOptions(socket, self)));
  // The receiver saw exactly the encoded request and nothing more.
  EXPECT_EQ(receiver.bytesSeen(), EncodeCopyData(u"code").size());

  // Another program behind the socket: connected to, but never sent a byte.
  std::size_t before = receiver.bytesSeen();
  // Expecting a different program fails the check after connecting, so no byte is sent.
  EXPECT_FALSE(ForwardToRunningInstance(u"code", FastOptions(socket, temp.path() + "/Ostrevane")));
  EXPECT_EQ(receiver.bytesSeen(), before);

  ForwardOptions otherUser = FastOptions(socket, self);
  otherUser.uid = ::getuid() + 1;
  EXPECT_FALSE(ForwardToRunningInstance(u"code", otherUser));
  EXPECT_EQ(receiver.bytesSeen(), before);
}

TEST(ForwardTest, NoReceiverGivesUpAfterTheAttempts) {
  TempFolder temp;
  // With no socket every connect fails, and after three attempts the result is false.
  EXPECT_FALSE(ForwardToRunningInstance(u"", FastOptions(temp.path() + "/missing.sock", "/x/Ostrevane")));
}

TEST(ForwardTest, AReceiverThatNeverAcceptsCountsAsNone) {
  TempFolder temp;
  std::string socket = temp.path() + "/s.sock";
  UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, socket.data(), socket.size());
  ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  // Backlog 0 and no accept: nonblocking connects succeed until the queue is full and then fail
  // with EAGAIN, which ends the loop.
  ASSERT_EQ(::listen(listener.get(), 0), 0);
  // Earlier starts fill the backlog; nobody ever accepts them.
  std::vector<UniqueFd> waiting;
  for (;;) {
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) break;
    waiting.push_back(std::move(fd));
  }
  ASSERT_EQ(errno, EAGAIN);

  auto forward = std::async(std::launch::async, [&] {
    return ForwardToRunningInstance(u"code", FastOptions(socket, *ExecutableOf(::getpid())));
  });
  // A forward stuck in connect() would wait for the receiver to end: end it after a generous while,
  // so that a failure here is a failed expectation, not a hung test.
  bool returned = forward.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  // Closed after the wait, whatever its outcome, so the get() below cannot block indefinitely.
  listener.Reset();
  EXPECT_TRUE(returned);
  // The full backlog makes every attempt count as no receiver, so the forward returns false.
  EXPECT_FALSE(forward.get());
}

}  // namespace
}  // namespace ostrevane::shell
