#pragma once

// Test support for code on the message layer: one application object for the test binary and a
// way to run the event loop until everything posted so far (and what that posts) is delivered.

#include <QCoreApplication>
#include <QEventLoop>

#include <chrono>
#include <functional>
#include <thread>

namespace ostrevane::toolkit::testing {

// Creates the process's QCoreApplication on first use (on the calling thread, which becomes the
// GUI thread). Binaries that need widgets create a QApplication before calling this.
inline QCoreApplication& EnsureApp() {
  if (QCoreApplication::instance() == nullptr) {
    static int argc = 1;
    static char name[] = "test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
  }
  return *QCoreApplication::instance();
}

// Delivers posted events until a round delivers nothing new.
inline void Drain(int rounds = 16) {
  EnsureApp();
  for (int i = 0; i < rounds; ++i) {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
  }
}

// Runs the event loop until done() holds or the real-time limit passes; for waits on other
// threads or processes, never for time-outs under test.
inline bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  EnsureApp();
  auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace ostrevane::toolkit::testing
