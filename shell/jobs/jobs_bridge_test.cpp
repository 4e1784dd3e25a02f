// The local jobs on a real bridge: the dialog opens from the job thread, its pick reaches the
// caller although the native host is unavailable, and closing the shell closes an open dialog.
#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/toolkit/testing.h"
#include "shell/bridge/native_host_bridge.h"
#include "shell/jobs/config_picker.h"
#include "shell/jobs/qt_file_chooser.h"

namespace ostrevane::shell {
namespace {

using toolkit::ChannelMap;
using toolkit::ChannelValue;
using toolkit::MethodOutcome;
using toolkit::testing::RunUntil;

// Returns the first visible top-level file dialog, or nullptr; the chooser creates its dialog
// without a parent, so the dialog is top-level.
QFileDialog* VisibleDialog() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    auto* dialog = qobject_cast<QFileDialog*>(widget);
    if (dialog != nullptr && dialog->isVisible()) return dialog;
  }
  return nullptr;
}

class JobsOnBridgeTest : public ::testing::Test {
 protected:
  JobsOnBridgeTest() {
    // The queued call runs DispatchIncoming later from the receiver's event loop, and the null
    // check skips any dispatch that is still queued after bridge_ is reset.
    bridge_ = std::make_unique<NativeHostBridge>(BridgeOptions{
        .messenger = &messenger_,
        .answersReady =
            [this] {
              QMetaObject::invokeMethod(
                  calls_.receiver(), [this] { if (bridge_) bridge_->DispatchIncoming(); }, Qt::QueuedConnection);
            },
        .hostPath = "/nonexistent/OstrevaneNative",
        .jobs = MakeLocalJobs(chooser_, volumes_, opener_)});
  }
  // Resets the bridge while the chooser, opener and messenger it was given still exist.
  ~JobsOnBridgeTest() override { bridge_.reset(); }

  QtFileChooser chooser_;
  LocalVolumeCheck volumes_;
  // The opener names a missing program, so openAccount always answers account_open_failed here.
  platform::process::DesktopOpener opener_{"/nonexistent/opener"};
  toolkit::Messenger messenger_;
  toolkit::testing::CallRecorder calls_{messenger_};
  std::unique_ptr<NativeHostBridge> bridge_;
};

TEST_F(JobsOnBridgeTest, APickAfterAFailedAccountOpenReachesTheCaller) {
  // The process id in the name keeps parallel runs from sharing one file.
  const std::string path = (std::filesystem::temp_directory_path() /
                            ("ostrevane-bridge-pick-" + std::to_string(::getpid()) + ".conf"))
                               .string();
  std::ofstream(path) << "[Interface]\n";
  // Both calls are made before either is answered; the pick must still succeed after the failed
  // account open, although hostPath names no program.
  auto account = calls_.Call("ostrevane/links", "openAccount");
  auto pick = calls_.Call("ostrevane/files", "pickConfig");
  ASSERT_TRUE(RunUntil([&] { return calls_.Answered(account); }));
  EXPECT_EQ(calls_[account].code, "account_open_failed");
  ASSERT_TRUE(RunUntil([] { return VisibleDialog() != nullptr; }));
  QFileDialog* dialog = VisibleDialog();
  // Typing the path into the name field and accepting picks the file as a user would.
  dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(QString::fromStdString(path));
  static_cast<QDialog*>(dialog)->accept();
  ASSERT_TRUE(RunUntil([&] { return calls_.Answered(pick); }));
  EXPECT_EQ(calls_[pick].kind, MethodOutcome::Kind::kSuccess);
  // The caller sees only content and name in the answer.
  EXPECT_EQ(calls_[pick].value,
            ChannelValue(ChannelMap{{"content", "[Interface]\n"},
                                    {"name", std::filesystem::path(path).filename().string()}}));
  std::filesystem::remove(path);
}

TEST_F(JobsOnBridgeTest, ClosingWhileTheDialogIsOpenClosesItAndEndsTheCall) {
  auto pick = calls_.Call("ostrevane/files", "pickConfig");
  // The second call arrives while the first dialog is open and is answered file_picker_busy
  // without a second dialog.
  auto second = calls_.Call("ostrevane/files", "pickConfig");
  ASSERT_TRUE(RunUntil([] { return VisibleDialog() != nullptr; }));
  ASSERT_TRUE(RunUntil([&] { return calls_.Answered(second); }));
  EXPECT_EQ(calls_[second].code, "file_picker_busy");
  // Stopping with the dialog open ends the first call as native_host_closed, and the chooser's
  // stop callback rejects the dialog.
  bridge_->StopBridge();
  bridge_.reset();
  ASSERT_TRUE(RunUntil([&] { return calls_.Answered(pick); }));
  EXPECT_EQ(calls_[pick].code, "native_host_closed");
  EXPECT_TRUE(RunUntil([] { return VisibleDialog() == nullptr; }));
}

}  // namespace
}  // namespace ostrevane::shell
