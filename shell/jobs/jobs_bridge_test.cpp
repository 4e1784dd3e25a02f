// The local jobs on a real bridge: the dialog opens from the job thread, its pick reaches the
// caller although the native host is unavailable, and closing the shell closes an open dialog.
#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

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
    bridge_ = std::make_unique<NativeHostBridge>(BridgeOptions{
        .messenger = &messenger_,
        .answersReady =
            [this] {
              QMetaObject::invokeMethod(
                  &receiver_, [this] { if (bridge_) bridge_->DispatchIncoming(); }, Qt::QueuedConnection);
            },
        .hostPath = "/nonexistent/OstrevaneNative",
        .jobs = MakeLocalJobs(chooser_, volumes_, opener_)});
  }
  ~JobsOnBridgeTest() override { bridge_.reset(); }

  std::size_t Call(const std::string& channel, const std::string& method) {
    std::size_t index = next_++;
    messenger_.InvokeMethod(channel, method, {}, &receiver_,
                            [this, index](MethodOutcome o) { outcomes_[index] = std::move(o); });
    return index;
  }

  QtFileChooser chooser_;
  LocalVolumeCheck volumes_;
  platform::process::DesktopOpener opener_{"/nonexistent/opener"};
  toolkit::Messenger messenger_;
  QObject receiver_;
  std::unique_ptr<NativeHostBridge> bridge_;
  std::map<std::size_t, MethodOutcome> outcomes_;
  std::size_t next_ = 0;
};

TEST_F(JobsOnBridgeTest, APickAfterAFailedAccountOpenReachesTheCaller) {
  const std::string path = (std::filesystem::temp_directory_path() /
                            ("ostrevane-bridge-pick-" + std::to_string(::getpid()) + ".conf"))
                               .string();
  std::ofstream(path) << "[Interface]\n";
  auto account = Call("ostrevane/links", "openAccount");
  auto pick = Call("ostrevane/files", "pickConfig");
  ASSERT_TRUE(RunUntil([&] { return outcomes_.count(account) > 0; }));
  EXPECT_EQ(outcomes_[account].code, "account_open_failed");
  ASSERT_TRUE(RunUntil([] { return VisibleDialog() != nullptr; }));
  QFileDialog* dialog = VisibleDialog();
  dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(QString::fromStdString(path));
  static_cast<QDialog*>(dialog)->accept();
  ASSERT_TRUE(RunUntil([&] { return outcomes_.count(pick) > 0; }));
  EXPECT_EQ(outcomes_[pick].kind, MethodOutcome::Kind::kSuccess);
  EXPECT_EQ(outcomes_[pick].value,
            ChannelValue(ChannelMap{{"content", "[Interface]\n"},
                                    {"name", std::filesystem::path(path).filename().string()}}));
  std::filesystem::remove(path);
}

TEST_F(JobsOnBridgeTest, ClosingWhileTheDialogIsOpenClosesItAndEndsTheCall) {
  auto pick = Call("ostrevane/files", "pickConfig");
  auto second = Call("ostrevane/files", "pickConfig");
  ASSERT_TRUE(RunUntil([] { return VisibleDialog() != nullptr; }));
  ASSERT_TRUE(RunUntil([&] { return outcomes_.count(second) > 0; }));
  EXPECT_EQ(outcomes_[second].code, "file_picker_busy");
  bridge_->StopBridge();
  bridge_.reset();
  ASSERT_TRUE(RunUntil([&] { return outcomes_.count(pick) > 0; }));
  EXPECT_EQ(outcomes_[pick].code, "native_host_closed");
  EXPECT_TRUE(RunUntil([] { return VisibleDialog() == nullptr; }));
}

}  // namespace
}  // namespace ostrevane::shell
