#pragma once

// Test support: the real OstrevaneNative (OSTREVANE_NATIVE_BINARY) as a broker in a namespace,
// spoken to over its frames as the shell speaks to it. Root only.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/process/io.h"
#include "platform/process/spawn.h"
#include "site-routing/internal/rpc/rpc.h"
#include "site-routing/internal/rpc/stream.h"

namespace ostrevane::native::broker_testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

// Started in the lab's client namespace and a private mount namespace of its own, with tmpfs
// over /run and /var/lib (lock, socket, per-machine folder) and home/resolv.conf over
// /etc/resolv.conf; or, with `join`, in the namespaces of the broker of that pid.
class Broker {
 public:
  // `join`: the pid of a broker whose mount namespace this one shares.
  Broker(const std::string& netns, const fs::path& home, pid_t join = 0) {
    std::string script =
        "mount -t tmpfs tmpfs /run && mount -t tmpfs tmpfs /var/lib && "
        "mount --bind " + (home / "resolv.conf").string() + " /etc/resolv.conf && "
        "exec env XDG_DATA_HOME=" + (home / "data").string() + " XDG_CONFIG_HOME=" + (home / "config").string() +
        " HOME=" + home.string() + " " OSTREVANE_NATIVE_BINARY " --stdio";
    platform::process::SpawnOptions options{.program = "/usr/bin/nsenter"};
    if (join != 0) {
      options.args = {"-t", std::to_string(join), "-m", "-n", "env", "XDG_DATA_HOME=" + (home / "data").string(),
                      "XDG_CONFIG_HOME=" + (home / "config").string(), "HOME=" + home.string(),
                      OSTREVANE_NATIVE_BINARY, "--stdio"};
    } else {
      options.args = {"--net=/run/netns/" + netns, "unshare", "-m", "--propagation", "private", "/bin/sh", "-c", script};
    }
    start(std::move(options));
  }
  // A broker started by a command line of one's own (an absolute program first) that ends in
  // the native host and its --stdio switch.
  explicit Broker(const std::vector<std::string>& command) {
    platform::process::SpawnOptions options{.program = command.at(0)};
    options.args.assign(command.begin() + 1, command.end());
    start(std::move(options));
  }
  ~Broker() {
    to_.Reset();
    if (child_ && !child_->WaitFor(15s)) (void)child_->Terminate();
  }
  bool ok() const { return child_.has_value(); }
  pid_t pid() const { return child_->pid(); }

  rpc::Response Call(const std::string& method, json args = nullptr) { return Ask("ostrevane/vpn", method, std::move(args)); }
  rpc::Response Ask(const std::string& channel, const std::string& method, json args = nullptr) {
    rpc::Request request{.id = ++id_, .channel = channel, .method = method, .args = std::move(args)};
    rpc::FdWriter writer(to_.get());
    EXPECT_TRUE(rpc::WriteFrame(writer, request));
    rpc::FdReader reader(from_.get());
    rpc::Response response;
    EXPECT_TRUE(rpc::ReadFrame(reader, response));
    EXPECT_EQ(response.id, request.id);
    return response;
  }
  // Ends the input and waits for the exit code.
  int Finish() {
    to_.Reset();
    if (!child_->WaitFor(20s)) return -1;
    return child_->Reap().value_or(-1);
  }
  void Kill() { (void)child_->Terminate(); }
  // The worker: the broker's child started with --pipe (other children may come and go).
  pid_t Worker() const {
    pid_t worker = 0;
    if (FILE* pipe = ::popen(("pgrep -P " + std::to_string(pid()) + " -f -- --pipe").c_str(), "r")) {
      if (std::fscanf(pipe, "%d", &worker) != 1) worker = 0;
      ::pclose(pipe);
    }
    return worker;
  }

 private:
  void start(platform::process::SpawnOptions options) {
    auto in = platform::process::MakePipe();
    auto out = platform::process::MakePipe();
    if (!in || !out) return;
    options.stdinFd = in->read.get();
    options.stdoutFd = out->write.get();
    auto child = platform::process::Spawn(options);
    if (!child) return;
    child_.emplace(std::move(*child));
    to_ = std::move(in->write);
    from_ = std::move(out->read);
  }

  std::optional<platform::process::Child> child_;
  UniqueFd to_, from_;
  std::uint64_t id_ = 0;
};

}  // namespace ostrevane::native::broker_testing
