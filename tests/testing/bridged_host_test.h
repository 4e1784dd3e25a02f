#pragma once

// A test fixture for the app's services against the real shell bridge and the real native host
// (OSTREVANE_NATIVE_BINARY): a temporary home whose data folders the host inherits, the bridge
// dispatching answers on the Qt event loop, and the app's channels over its messenger.

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "platform/toolkit/messenger.h"
#include "app/async/task.h"
#include "app/native_platform/native_channels.h"
#include "platform/toolkit/testing.h"
#include "shell/bridge/native_host_bridge.h"

namespace ostrevane::app::testing {

class BridgedHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    toolkit::testing::EnsureApp();
    std::string templ = std::filesystem::temp_directory_path() / "app-bridged-XXXXXX";
    home_ = ::mkdtemp(templ.data());
    // The host inherits these: its state goes into the temporary folder.
    ::setenv("XDG_DATA_HOME", (home_ + "/data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home_ + "/config").c_str(), 1);
    channels_ = NewMessengerChannels(messenger_);
    StartHost();
  }
  void TearDown() override {
    channels_.reset();
    bridge_.reset();
    if (!home_.empty()) std::filesystem::remove_all(home_);
  }

  // A new bridge, and with it a new host process; the channels stay. Returns once the host has
  // answered a first call: the app's first calls have deadlines of their own (the profile
  // store's read gives up after 2 s), and the host's start-up alone can take longer than that
  // under the sanitizers on a loaded machine.
  void StartHost() {
    bridge_.reset();
    bridge_ = std::make_unique<shell::NativeHostBridge>(shell::BridgeOptions{
        .messenger = &messenger_,
        .answersReady =
            [this] {
              QMetaObject::invokeMethod(
                  &receiver_, [this] { if (bridge_) bridge_->DispatchIncoming(); }, Qt::QueuedConnection);
            },
        .hostPath = OSTREVANE_NATIVE_BINARY,
        .hostExitWait = std::chrono::seconds(5)});
    ChannelReply first = await(channels_->Invoke("ostrevane/session", "read", nullptr));
    EXPECT_TRUE(first.ok()) << first.code << " " << first.message;
  }

  template <typename T>
  T await(Task<T> task) {
    EXPECT_TRUE(toolkit::testing::RunUntil([&] { return task.done(); }));
    return task.result();
  }

  std::string home_;
  toolkit::Messenger messenger_;
  QObject receiver_;
  std::unique_ptr<shell::NativeHostBridge> bridge_;
  std::unique_ptr<NativeChannels> channels_;
};

}  // namespace ostrevane::app::testing
