#pragma once

// A native host (the given binary) inside with_service.sh's world, spoken to over frames: its
// own data folders, and a PATH whose xdg-open only writes down what it was asked to open (into
// <home>/opened). For tests only; OSTREVANE_WITH_SERVICE names the script.

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/process/testing/spawn_program.h"
#include "site-routing/internal/rpc/memory_stream.h"
#include "site-routing/internal/rpc/rpc.h"

namespace ostrevane::rpc::testing {

namespace fs = std::filesystem;

// The host inside the service world, with its own data folders and a PATH whose xdg-open only
// writes down what it was asked to open.
class HostInWorld {
 public:
  HostInWorld(const std::string& binary, const fs::path& home, std::vector<std::string> world_options = {}) {
    std::vector<std::string> argv = {"bash", OSTREVANE_WITH_SERVICE, "--dir", (home / "service").string()};
    argv.insert(argv.end(), world_options.begin(), world_options.end());
    for (std::string arg : {std::string("--"), binary, std::string("--stdio")}) argv.push_back(arg);
    start(argv, home);
  }
  // The host started by a command line of one's own that ends in the host and its switches (for
  // example the lab's Lab::ClientCommand).
  HostInWorld(const std::vector<std::string>& command, const fs::path& home) { start(command, home); }
  ~HostInWorld() {
    if (pid_ > 0) Wait();
    ::close(from_);
  }

  Response Ask(const std::string& channel, const std::string& method, Json args = nullptr) {
    std::string frame = RawFrame(EncodeRequest({.id = ++id_, .channel = channel, .method = method, .args = args}));
    EXPECT_EQ(::write(to_, frame.data(), frame.size()), ssize_t(frame.size()));
    FdReader reader(from_);
    Response answer;
    EXPECT_TRUE(ReadFrame(reader, answer).has_value()) << channel << " " << method;
    EXPECT_EQ(answer.id, id_);
    return answer;
  }
  std::string Refusal(const std::string& channel, const std::string& method, Json args) {
    Response answer = Ask(channel, method, std::move(args));
    return answer.error ? answer.error->code + ": " + answer.error->message : "answered";
  }
  int Wait() {
    if (to_ >= 0) ::close(to_);
    to_ = -1;
    int code = platform::process::testing::WaitExit(pid_);
    pid_ = -1;
    return code;
  }

  pid_t pid() const { return pid_; }

 private:
  void start(const std::vector<std::string>& argv, const fs::path& home) {
    fs::create_directories(home / "bin");
    std::ofstream(home / "bin" / "xdg-open") << "#!/bin/sh\nprintf '%s' \"$1\" > \"" << (home / "opened").string() << "\"\n";
    fs::permissions(home / "bin" / "xdg-open", fs::perms::owner_all);
    std::vector<std::string> env = {"XDG_DATA_HOME=" + (home / "data").string(),
                                    "XDG_CONFIG_HOME=" + (home / "config").string(), "HOME=" + home.string(),
                                    "PATH=" + (home / "bin").string() + ":/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"};
    auto child = platform::process::testing::SpawnPiped(argv, env);
    pid_ = child.pid;
    to_ = child.to;
    from_ = child.from;
  }

  pid_t pid_ = -1;
  int to_ = -1, from_ = -1;
  std::uint64_t id_ = 0;
};

}  // namespace ostrevane::rpc::testing
