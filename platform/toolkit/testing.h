#pragma once

// Test support for code on the message layer (tests only: it uses GoogleTest): one application
// object for the test binary, ways to run the event loop, and a recorder of method calls.

#include <QCoreApplication>
#include <QEventLoop>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <string_view>
#include <thread>

#include "platform/toolkit/messenger.h"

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

// Makes calls the way the UI application does and keeps each call's outcome by its index.
class CallRecorder {
 public:
  explicit CallRecorder(Messenger& messenger) : messenger_(messenger) {}

  // Sends the call and returns the index its outcome is kept under.
  std::size_t Call(const std::string& channel, const std::string& method, ChannelValue args = {}) {
    std::size_t index = next_++;
    messenger_.InvokeMethod(channel, method, std::move(args), &receiver_,
                            [this, index](MethodOutcome o) { outcomes_[index] = std::move(o); });
    return index;
  }
  bool Answered(std::size_t index) const { return outcomes_.count(index) > 0; }
  // Runs the event loop until the call is answered (for answers from other threads).
  bool WaitAnswered(std::size_t index) {
    return RunUntil([&] { return Answered(index); });
  }
  const MethodOutcome& operator[](std::size_t index) { return outcomes_[index]; }
  std::size_t size() const { return outcomes_.size(); }
  QObject* receiver() { return &receiver_; }

  // Waits for the call and checks that it ended with this error.
  ::testing::AssertionResult IsError(std::size_t index, std::string_view code, std::string_view message) {
    if (!WaitAnswered(index)) return ::testing::AssertionFailure() << "call " << index << " unanswered";
    const MethodOutcome& o = outcomes_[index];
    if (o.kind != MethodOutcome::Kind::kError || o.code != code || o.message != message) {
      return ::testing::AssertionFailure() << "call " << index << " ended with kind " << static_cast<int>(o.kind)
                                           << ", code \"" << o.code << "\", message \"" << o.message << "\"";
    }
    return ::testing::AssertionSuccess();
  }

 private:
  Messenger& messenger_;
  QObject receiver_;
  std::map<std::size_t, MethodOutcome> outcomes_;
  std::size_t next_ = 0;
};

}  // namespace ostrevane::toolkit::testing
