#include "shell/jobs/qt_file_chooser.h"

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "platform/toolkit/testing.h"

namespace ostrevane::shell {
namespace {

using toolkit::testing::Drain;
using toolkit::testing::RunUntil;

// The dialogs need a QApplication, made before anything creates a plain core application.
class WidgetsEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    static int argc = 1;
    static char name[] = "test";
    static char* argv[] = {name, nullptr};
    app_ = std::make_unique<QApplication>(argc, argv);
  }
  void TearDown() override { app_.reset(); }

 private:
  std::unique_ptr<QApplication> app_;
};
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new WidgetsEnvironment);

QFileDialog* OpenDialog() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    auto* dialog = qobject_cast<QFileDialog*>(widget);
    if (dialog != nullptr && dialog->isVisible()) return dialog;
  }
  return nullptr;
}

// Runs Choose on a thread of its own, as the bridge's job thread does.
class ChooseOnThread {
 public:
  ChooseOnThread(QtFileChooser& chooser, std::stop_token stop)
      : thread_([this, &chooser, stop] {
          outcome_ = chooser.Choose(stop);
          done_ = true;
        }) {}
  bool WaitDone() { return RunUntil([&] { return done_.load(); }); }
  const ChooserOutcome& outcome() const { return *outcome_; }

 private:
  std::optional<ChooserOutcome> outcome_;
  std::atomic<bool> done_{false};
  std::jthread thread_;
};

TEST(QtFileChooserTest, ShowsTheDialogOnTheGuiThreadAndReturnsThePick) {
  auto dir = std::filesystem::temp_directory_path();
  const std::string path = (dir / ("ostrevane-chooser-" + std::to_string(::getpid()) + ".conf")).string();
  std::ofstream(path) << "x";
  QtFileChooser chooser;
  ChooseOnThread choose(chooser, {});
  ASSERT_TRUE(RunUntil([] { return OpenDialog() != nullptr; }));
  QFileDialog* dialog = OpenDialog();
  EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Добавить конфигурацию подключения"));
  EXPECT_EQ(dialog->nameFilters(),
            (QStringList{QStringLiteral("Конфигурации подключения (*.conf)"), QStringLiteral("Все файлы (*)")}));
  // As a user would: type the path into the name field and accept.
  auto* nameField = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
  ASSERT_NE(nameField, nullptr);
  nameField->setText(QString::fromStdString(path));
  static_cast<QDialog*>(dialog)->accept();  // public on the base, as the button calls it  // public on the base, as a button would call it
  ASSERT_TRUE(choose.WaitDone());
  EXPECT_EQ(choose.outcome().kind, ChooserOutcome::Kind::kPicked);
  EXPECT_EQ(choose.outcome().path, path);
  std::filesystem::remove(path);
}

TEST(QtFileChooserTest, CancelAndStopBothEndTheWait) {
  QtFileChooser chooser;
  {
    ChooseOnThread choose(chooser, {});
    ASSERT_TRUE(RunUntil([] { return OpenDialog() != nullptr; }));
    OpenDialog()->reject();
    ASSERT_TRUE(choose.WaitDone());
    EXPECT_EQ(choose.outcome().kind, ChooserOutcome::Kind::kCancelled);
  }
  {
    std::stop_source stop;
    ChooseOnThread choose(chooser, stop.get_token());
    ASSERT_TRUE(RunUntil([] { return OpenDialog() != nullptr; }));
    stop.request_stop();  // the shell exits while the dialog is open
    ASSERT_TRUE(choose.WaitDone());
    EXPECT_EQ(choose.outcome().kind, ChooserOutcome::Kind::kCancelled);
    EXPECT_TRUE(RunUntil([] { return OpenDialog() == nullptr; }));
  }
  {
    std::stop_source stop;
    stop.request_stop();  // stopped before the dialog could open: it never opens
    ChooseOnThread choose(chooser, stop.get_token());
    ASSERT_TRUE(choose.WaitDone());
    Drain();
    EXPECT_EQ(OpenDialog(), nullptr);
  }
}

}  // namespace
}  // namespace ostrevane::shell
