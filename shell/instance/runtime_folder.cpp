#include "shell/instance/runtime_folder.h"

#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/base/hex.h"
#include "platform/base/unique_fd.h"
#include "platform/crypto/crypto.h"
#include "platform/fs/fs.h"
#include "shell/instance/instance_lock.h"

namespace ostrevane::shell {
namespace {

bool IsAbsolute(const char* path) { return path != nullptr && path[0] == '/'; }

std::string WithoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (path == "/") path.clear();
  return path;
}

std::string CacheFolder(const RuntimeEnvironment& environment) {
  if (IsAbsolute(environment.xdgCacheHome)) return WithoutTrailingSlashes(environment.xdgCacheHome);
  if (IsAbsolute(environment.home)) return WithoutTrailingSlashes(environment.home) + "/.cache";
  return "";
}

// The home folder when HOME is not set, from the user database.
std::string HomeOf(uid_t uid) {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) return "";
  return IsAbsolute(found->pw_dir) ? found->pw_dir : "";
}

// The identity in a file's text: 32 hex digits, dashes apart, with an optional line end.
std::string IdentityIn(const std::vector<std::uint8_t>& text) {
  std::string id;
  for (std::uint8_t c : text) {
    if (c == '-') continue;
    if (c == '\n' && id.size() == 32) break;
    if (!std::isxdigit(c) || id.size() == 32) return "";
    id.push_back(static_cast<char>(std::tolower(c)));
  }
  if (id.size() != 32 || id == std::string(32, '0')) return "";
  return id;
}

// Makes each missing folder on the way to `path` (mode 0700); existing ones are left as they are.
void CreateParents(const std::string& path) {
  for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    (void)::mkdir(path.substr(0, slash).c_str(), 0700);
  }
}

enum class Folder { kOurs, kCannotMake, kRefused };

// Makes `path` (mode 0700) when missing and checks it without following links: a real folder of
// `uid` with no rights for group or others.
Folder MakeOwnFolder(const std::string& path, uid_t uid) {
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return Folder::kCannotMake;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return Folder::kCannotMake;
  if (!S_ISDIR(st.st_mode) || st.st_uid != uid || (st.st_mode & 077) != 0) return Folder::kRefused;
  return Folder::kOurs;
}

Result<std::string> Checked(const std::string& path, Folder folder) {
  if (folder == Folder::kCannotMake) return Fail("cannot create runtime folder " + path);
  if (folder == Folder::kRefused) return Fail("runtime folder is not private: " + path);
  return path;
}

// Whether a socket file can be made in `folder`: some network and FUSE file systems refuse them,
// and the hand-over socket could then never be made there. The probe's name is this process's
// own and shorter than the hand-over socket's.
bool TakesSockets(const std::string& folder) {
  std::string path = folder + "/.probe-" + std::to_string(::getpid());
  sockaddr_un address{};
  if (path.size() >= sizeof(address.sun_path)) return false;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.data(), path.size());
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return true;  // a shortage of this process, not a property of the folder
  (void)::unlink(path.c_str());
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) return false;
  (void)::unlink(path.c_str());
  return true;
}

// The folder in the cache folder, or empty where it cannot be one.
std::string CachePath(uid_t uid, const RuntimeEnvironment& environment) {
  std::string cache = CacheFolder(environment);
  if (cache.empty() || environment.machine.empty()) return "";
  std::string folder = cache + "/ostrevane-runtime/" + environment.machine;
  return HandoverSocketPath(folder, uid).size() < sizeof(sockaddr_un{}.sun_path) ? folder : "";
}

std::string TemporaryPath(uid_t uid, const RuntimeEnvironment& environment) {
  std::string tmp = IsAbsolute(environment.tmpDir) ? environment.tmpDir : "/tmp";
  return WithoutTrailingSlashes(tmp) + "/ostrevane-" + std::to_string(uid);
}

}  // namespace

std::string MachineFolderName(std::span<const std::string_view> files) {
  for (std::string_view file : files) {
    auto text = platform::fs::ReadFile(std::string(file), 64);
    if (!text) continue;
    std::string id = IdentityIn(*text);
    if (id.empty()) continue;
    auto digest = platform::crypto::Sha256("ostrevane-runtime:" + id);
    return HexLower(std::span(digest).first(8));
  }
  return "";
}

std::string RuntimeFolderPath(uid_t uid, const RuntimeEnvironment& environment) {
  if (IsAbsolute(environment.xdgRuntimeDir)) return std::string(environment.xdgRuntimeDir) + "/ostrevane";
  std::string cache = CachePath(uid, environment);
  return !cache.empty() ? cache : TemporaryPath(uid, environment);
}

Result<std::string> RuntimeFolder(uid_t uid, const RuntimeEnvironment& environment) {
  if (IsAbsolute(environment.xdgRuntimeDir)) {
    std::string path = std::string(environment.xdgRuntimeDir) + "/ostrevane";
    return Checked(path, MakeOwnFolder(path, uid));
  }
  if (std::string path = CachePath(uid, environment); !path.empty()) {
    // A home where the folder cannot be made is one the program cannot use, as if there were none;
    // a folder there that is not ours is refused.
    std::string above = path.substr(0, path.rfind('/'));
    CreateParents(above);
    Folder folder = MakeOwnFolder(above, uid);
    if (folder == Folder::kRefused) return Checked(above, folder);
    if (folder == Folder::kOurs) folder = MakeOwnFolder(path, uid);
    if (folder == Folder::kRefused) return Checked(path, folder);
    if (folder == Folder::kOurs && TakesSockets(path)) return path;
  }
  std::string path = TemporaryPath(uid, environment);
  return Checked(path, MakeOwnFolder(path, uid));
}

Result<std::string> RuntimeFolder(uid_t uid) {
  RuntimeEnvironment environment{.xdgRuntimeDir = std::getenv("XDG_RUNTIME_DIR"),
                                 .xdgCacheHome = std::getenv("XDG_CACHE_HOME"),
                                 .home = std::getenv("HOME"),
                                 .tmpDir = std::getenv("TMPDIR")};
  std::string home;
  if (!IsAbsolute(environment.home)) {
    home = HomeOf(uid);
    environment.home = home.empty() ? nullptr : home.c_str();
  }
  if (!IsAbsolute(environment.xdgRuntimeDir)) environment.machine = MachineFolderName();
  return RuntimeFolder(uid, environment);
}

}  // namespace ostrevane::shell
