/*
 * Decides before the Qt application exists whether any platform plug-in Qt would try has a display
 * behind it. Platforms rebuilds Qt's list from the environment, PlatformReachable probes one name
 * at a time (an X connection for xcb, a connect to the compositor's socket for names starting with
 * "wayland", nothing for the rest), and DisplayReachable is true at the first that answers. Every
 * environment read goes through the lookup, so the process's own variables are read only by the
 * overload without arguments.
 */
#include "shell/program/display.h"

#include <sys/socket.h>
#include <sys/un.h>

#include <xcb/xcb.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/unique_fd.h"

namespace ostrevane::shell {
namespace {

std::string Value(const EnvironmentLookup& lookup, const char* name) {
  const char* value = lookup(name);
  return value != nullptr ? value : "";
}

std::string Lowered(std::string_view text) {
  std::string lowered(text);
  std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
  return lowered;
}

// The plug-in names in the order Qt tries them; each entry may carry arguments after a colon.
std::vector<std::string> Platforms(const EnvironmentLookup& lookup) {
  std::string chosen = Value(lookup, "QT_QPA_PLATFORM");
  if (chosen.empty()) {
    bool wayland = !Value(lookup, "WAYLAND_DISPLAY").empty() || Value(lookup, "XDG_SESSION_TYPE") == "wayland";
    return wayland ? std::vector<std::string>{"wayland", "xcb"} : std::vector<std::string>{"xcb"};
  }
  std::vector<std::string> names;
  // The <= admits the empty entry after a trailing ";". Example: "xcb;minimal:opt" yields "xcb"
  // and "minimal", the text after the colon dropped; ";" yields two empty entries and so no names.
  for (std::size_t start = 0; start <= chosen.size();) {
    std::size_t end = std::min(chosen.find(';', start), chosen.size());
    std::string_view entry = std::string_view(chosen).substr(start, end - start);
    std::string name = Lowered(entry.substr(0, entry.find(':')));
    if (!name.empty()) names.push_back(std::move(name));
    start = end + 1;
  }
  return names;
}

bool XServerReachable(const EnvironmentLookup& lookup) {
  std::string display = Value(lookup, "DISPLAY");
  if (display.empty()) return false;
  // xcb_connect returns a connection object even when it fails, so its error state is tested and
  // it is disconnected in either case.
  xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
  bool connected = xcb_connection_has_error(connection) == 0;
  xcb_disconnect(connection);
  return connected;
}

// The compositor's socket as libwayland-client finds it: WAYLAND_DISPLAY (default "wayland-0"),
// absolute or in the runtime folder; a socket handed over in WAYLAND_SOCKET is taken as given.
bool CompositorReachable(const EnvironmentLookup& lookup) {
  if (!Value(lookup, "WAYLAND_SOCKET").empty()) return true;
  std::string name = Value(lookup, "WAYLAND_DISPLAY");
  if (name.empty()) name = "wayland-0";
  std::string path = name;
  // name cannot be empty here because of the default above.
  if (name.front() != '/') {
    std::string runtime = Value(lookup, "XDG_RUNTIME_DIR");
    if (runtime.empty() || runtime.front() != '/') return false;
    path = runtime + "/" + name;
  }
  sockaddr_un address{};
  // Leaves room for the terminating zero of the zero-initialised sun_path; a longer path counts as
  // unreachable.
  if (path.size() >= sizeof(address.sun_path)) return false;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.data(), path.size());
  // Non-blocking, so the connect returns at once instead of waiting on a busy listener.
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return false;
  // A full backlog still means a compositor listens there.
  return ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0 || errno == EAGAIN;
}

bool PlatformReachable(const std::string& name, const EnvironmentLookup& lookup) {
  if (name == "xcb") return XServerReachable(lookup);
  if (name.starts_with("wayland")) return CompositorReachable(lookup);
  // Any other platform name is left to Qt and counts as reachable.
  return true;
}

}  // namespace

bool DisplayReachable(const EnvironmentLookup& lookup) {
  auto platforms = Platforms(lookup);
  // any_of stops at the first reachable platform, so a later one in the list is not probed.
  return std::any_of(platforms.begin(), platforms.end(),
                     [&](const std::string& name) { return PlatformReachable(name, lookup); });
}

bool DisplayReachable() {
  return DisplayReachable([](const char* name) -> const char* { return std::getenv(name); });
}

}  // namespace ostrevane::shell
