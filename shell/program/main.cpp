// Ostrevane, the desktop shell. Start-up, in order: read the launch code (and wipe the arguments),
// take the per-user instance lock or hand the code to the instance that holds it, then the Qt
// application, the window, and the event loop. The lock is given up only after the window, the
// bridge and the native host are gone.

#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QIcon>
#include <QMessageBox>
#include <QQuickStyle>

#include <cstdio>

#include "platform/process/self.h"
#include "shell/instance/forward.h"
#include "shell/instance/instance_lock.h"
#include "shell/instance/runtime_folder.h"
#include "shell/program/command_line.h"
#include "shell/program/desktop_shell.h"
#include "shell/program/display.h"
#include "shell/window/session_signals.h"

namespace {

using namespace ostrevane;
using namespace ostrevane::shell;

constexpr const char* kStartFailure = "Не удалось запустить Ostrevane. Переустановите приложение.";

int HandOver(const std::string& folder, uid_t uid, const std::optional<std::string>& code) {
  // Nothing here needs a clean end: a signal that came while the signals were blocked, or comes
  // during the hand-over, ends the process at once.
  UnblockSessionSignals();
  ForwardOptions options;
  options.socketPath = HandoverSocketPath(folder, uid);
  std::string directory = platform::process::ExecutableDirectory();
  options.expectedExecutable = directory.empty() ? "" : directory + "/Ostrevane";
  options.uid = uid;
  // Codes are ASCII: each byte widens to one unit.
  std::u16string wide = code ? std::u16string(code->begin(), code->end()) : std::u16string();
  (void)ForwardToRunningInstance(wide, options);
  return 0;
}

// Without a display Qt would abort in the application's constructor and no box can be shown, so
// the start-up failure goes where a start from a terminal shows it.
int PrintStartFailure() {
  std::fprintf(stderr, "%s\n", kStartFailure);
  return 1;
}

void ShowStartFailure() {
  QMessageBox::critical(nullptr, QStringLiteral("Ostrevane"), QString::fromUtf8(kStartFailure));
}

// A start that fails before it has an application: the box on an application of its own.
int FailStart(char* programName) {
  if (!DisplayReachable()) return PrintStartFailure();
  int qtArgc = 1;
  char* qtArgv[] = {programName, nullptr};
  QApplication application(qtArgc, qtArgv);
  QApplication::setWindowIcon(QIcon(QStringLiteral(":/ostrevane/ostrevane.svg")));
  ShowStartFailure();
  return 1;
}

int RunFirstInstance(char* programName, const std::string& folder, uid_t uid, std::optional<std::string> code) {
  if (!DisplayReachable()) return PrintStartFailure();
  // The application sees the program's name only: no argument can change Qt's behaviour.
  int qtArgc = 1;
  char* qtArgv[] = {programName, nullptr};
  QApplication application(qtArgc, qtArgv);
  QApplication::setApplicationName(QStringLiteral("Ostrevane"));
  QApplication::setApplicationVersion(QStringLiteral("1.1.52+60"));
  QApplication::setDesktopFileName(QStringLiteral("ostrevane"));
  QApplication::setWindowIcon(QIcon(QStringLiteral(":/ostrevane/ostrevane.svg")));
  QApplication::setQuitOnLastWindowClosed(false);
  QQuickStyle::setStyle(QStringLiteral("Material"));

  DesktopShell shell({.runtimeFolder = folder,
                      .uid = uid,
                      .programDirectory = platform::process::ExecutableDirectory(),
                      .launchCode = std::move(code)});
  if (!shell.Create()) {
    shell.Destroy();
    ShowStartFailure();
    return 1;
  }
  QApplication::exec();
  shell.Destroy();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // A write to a native host that has gone must fail, not end the shell.
  ::signal(SIGPIPE, SIG_IGN);
  BlockSessionSignals();
  std::optional<std::string> code = TakeLaunchCode(argc, argv);

  const uid_t uid = ::getuid();
  // A runtime folder or lock file that is refused (another user's, a link, open to others) needs
  // the user's hand: the start says so instead of ending unseen.
  auto folder = RuntimeFolder(uid);
  if (!folder) return FailStart(argv[0]);
  auto lock = TryLockInstance(*folder, uid);
  if (!lock) {
    if (lock.error().errnum() == platform::sync::kLockHeld) return HandOver(*folder, uid, code);
    return FailStart(argv[0]);
  }
  int result = RunFirstInstance(argv[0], *folder, uid, std::move(code));
  lock->Release();
  return result;
}
