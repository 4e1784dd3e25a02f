/*
 * Drives ShellWindow through WindowProcedure with fake window, tray, theme, view and bridge
 * backends whose fields record each call, so the window's state machine is checked without a
 * display. Make wires the fakes into ShellWindowServices. Its registerWindowMessage gives 0xC001
 * for the taskbar name and 0xC002 for any other name, and its tick reads the fixture's `now`,
 * which Advance moves forward. Exit picks the tray's exit item, and the geometry and lifecycle
 * helpers are checked on their own at the end.
 */
#include "shell/window/shell_window.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ostrevane/build_settings.h"
#include "platform/toolkit/messenger.h"
#include "shell/links/activation_link.h"
#include "shell/window/geometry.h"
#include "shell/window/lifecycle_state.h"

namespace ostrevane::shell {
namespace {

using namespace std::chrono_literals;

// Create succeeds only when createOk is set.
struct FakeWindow : WindowBackend {
  bool Create(const std::string&, int, int, int w, int h) override {
    created = createOk;
    size = {w, h};
    return createOk;
  }
  void Destroy() override { ++destroyed; created = false; }
  void Show() override { visible = true; minimized = false; }
  void Hide() override { visible = false; }
  void Minimize() override { minimized = true; }
  void Restore() override { visible = true; minimized = false; ++restores; }
  bool IsVisible() const override { return visible; }
  int Dpi() const override { return dpi; }
  PixelSize ClientArea() const override { return size; }
  void SetDarkTitleBar(bool dark) override { this->dark = dark; }
  // Runs the callback at once, so a successful Make already leaves the window visible, as the
  // first test expects.
  void ShowOnFirstFrame(std::function<void()> show) override { show(); }
  // The last period set records the running timer; KillTimer sets it to 0 ms, which the exit tests
  // check.
  void SetTimer(std::uint64_t, std::chrono::milliseconds period) override { timer = period; }
  void KillTimer(std::uint64_t) override { timer = 0ms; }
  void PostQuit(int code) override { quitCode = code; }

  bool createOk = true;
  bool created = false;
  bool visible = false;
  bool minimized = false;
  int restores = 0;
  int destroyed = 0;
  int dpi = 96;
  PixelSize size;
  std::optional<bool> dark;
  std::chrono::milliseconds timer{0};
  std::optional<int> quitCode;
};

struct FakeTray : TrayBackend {
  // Add succeeds only while `available` is set, which lets a test model a tray host that has lost
  // the icon.
  bool Add() override { present = available; return present; }
  void Remove() override { present = false; }
  int TrackMenu() override { return choice; }
  bool available = true;
  bool present = false;
  int choice = 0;
};

struct FakeTheme : ThemeSource {
  std::optional<bool> PrefersDark() override { return dark; }
  std::optional<bool> dark;
};

// Kept in the fixture rather than in FakeBridge, so a test can still read it after the window has
// destroyed its bridge; the bridge's destructor sets destroyed.
struct BridgeLog {
  int stops = 0;
  bool hostExited = false;
  int dispatches = 0;
  int expiries = 0;
  bool destroyed = false;
  std::vector<std::string> codes;
  std::optional<std::string> launchCode;
};

struct FakeBridge : ShellBridge {
  explicit FakeBridge(BridgeLog& log) : log(log) {}
  ~FakeBridge() override { log.destroyed = true; }
  void StopBridge() override { ++log.stops; }
  bool HostExited() const override { return log.hostExited; }
  void DispatchIncoming() override { ++log.dispatches; }
  void ExpirePendingCalls() override { ++log.expiries; }
  void DeliverActivationCode(const std::string& code) override { log.codes.push_back(code); }
  BridgeLog& log;
};

struct FakeView : ViewController {
  // Null when engine is false, which ViewWithoutEngineFailsCreation uses to make creation fail.
  toolkit::Messenger* messenger() override { return engine ? &layer : nullptr; }
  bool engine = true;
  toolkit::Messenger layer;
};

// The build's activation prefix followed by 43 copies of fill; different fills give different
// codes.
std::string Code(char fill) { return std::string(build::kActivationPrefix) + std::string(43, fill); }

class ShellWindowTest : public ::testing::Test {
 protected:
  // With create set, the window is also created at 520 by 800 and set to quit on close, and the
  // result goes to `created`. Make resets no fake, so a test that builds a second window resets
  // window and bridge itself.
  std::unique_ptr<ShellWindow> Make(std::optional<std::string> launch = std::nullopt, bool create = true) {
    ShellWindowServices services;
    services.window = &window;
    services.tray = &tray;
    services.theme = &theme;
    // Each view reads viewHasEngine when the factory runs, so a test sets it before Make.
    services.createViewController = [this](PixelSize) -> std::unique_ptr<ViewController> {
      auto view = std::make_unique<FakeView>();
      view->engine = viewHasEngine;
      return view;
    };
    // Records the launch code the window passes on and returns a bridge that writes into the
    // fixture's BridgeLog.
    services.createBridge = [this](ViewController&, std::optional<std::string> code) {
      bridge.launchCode = std::move(code);
      return std::make_unique<FakeBridge>(bridge);
    };
    services.registerWindowMessage = [](std::string_view name) -> std::uint32_t {
      return name == ShellWindow::kTaskbarCreated ? 0xC001 : 0xC002;
    };
    // Every elapsed time the window measures comes from `now`, which starts at 1,000,000 ms and
    // moves only through Advance.
    services.tick = [this] { return now; };
    auto shell = std::make_unique<ShellWindow>(std::move(services), std::move(launch));
    if (create) {
      created = shell->Create("Ostrevane", 30, 30, 520, 800);
      shell->SetQuitOnClose(true);
    }
    return shell;
  }

  // Goes straight to WindowProcedure, the same entry every platform source uses.
  std::int64_t Send(ShellWindow& shell, std::uint32_t message, std::uint64_t wParam = 0, std::int64_t lParam = 0,
                    void* pointer = nullptr) {
    return shell.WindowProcedure({message, wParam, lParam, pointer});
  }
  std::int64_t Tick(ShellWindow& shell) { return Send(shell, wm::kTimer, ShellWindow::kTimerId); }
  void Advance(std::chrono::milliseconds by) { now += by; }
  // Chooses the exit item, then raises the tray context-menu event, the path the tray's exit
  // command takes.
  std::int64_t Exit(ShellWindow& shell) {
    tray.choice = TrayBackend::kMenuExit;
    return Send(shell, wm::kTrayCallback, 0, wm::kTrayContextMenu);
  }

  FakeWindow window;
  FakeTray tray;
  FakeTheme theme;
  BridgeLog bridge;
  bool viewHasEngine = true;
  bool created = false;
  std::chrono::milliseconds now{1'000'000};
};

TEST_F(ShellWindowTest, CreationInOrderShowsTheWindowAndHandsTheCodeToTheBridge) {
  theme.dark = true;
  auto shell = Make(Code('a'));
  ASSERT_TRUE(created);
  EXPECT_TRUE(window.visible);
  EXPECT_EQ(window.dark, true);
  EXPECT_EQ(window.timer, 250ms);
  EXPECT_TRUE(shell->trayIconAdded());
  EXPECT_EQ(bridge.launchCode, Code('a'));
  // The fake registration never returns 0, so a nonzero number shows the message was registered.
  EXPECT_NE(shell->closeForUpdateMessage(), 0u);
}

TEST_F(ShellWindowTest, ViewWithoutEngineFailsCreation) {
  viewHasEngine = false;
  auto shell = Make();
  EXPECT_FALSE(created);
  EXPECT_FALSE(window.visible);
  EXPECT_FALSE(shell->hasBridge());
}

TEST_F(ShellWindowTest, CloseHidesWithATrayAndMinimisesWithout) {
  auto shell = Make();
  Send(*shell, wm::kClose);
  EXPECT_FALSE(window.visible);
  EXPECT_FALSE(window.minimized);
  EXPECT_EQ(bridge.stops, 0);
  Send(*shell, wm::kTrayCallback, 0, wm::kTraySelect);
  EXPECT_TRUE(window.visible);

  // With the tray unavailable, the taskbar restart cannot bring the icon back, so the next close
  // must minimise rather than hide, and must not destroy.
  tray.available = false;
  Send(*shell, 0xC001);  // the tray host restarted and the icon is gone
  Send(*shell, wm::kClose);
  EXPECT_TRUE(window.visible);
  EXPECT_TRUE(window.minimized);
  EXPECT_TRUE(window.created);
}

TEST_F(ShellWindowTest, ExitWithAHostThatEndsDestroysOnTheNextTick) {
  auto shell = Make();
  Exit(*shell);
  EXPECT_TRUE(shell->exiting());
  EXPECT_EQ(bridge.stops, 1);
  Advance(3000ms);
  // Three seconds after the request, with the host still running, a tick must leave the window
  // alive.
  Tick(*shell);
  EXPECT_TRUE(window.created);
  // Once the host has ended, the next tick destroys the window and the bridge, posts quit code 0,
  // removes the tray icon and kills the timer.
  bridge.hostExited = true;
  Advance(250ms);
  Tick(*shell);
  EXPECT_FALSE(window.created);
  EXPECT_TRUE(bridge.destroyed);
  EXPECT_EQ(window.quitCode, 0);
  EXPECT_FALSE(tray.present);
  EXPECT_EQ(window.timer, 0ms);
}

TEST_F(ShellWindowTest, ExitWithAHostThatNeverEndsWaitsMoreThanTenSeconds) {
  auto shell = Make();
  Exit(*shell);
  // At exactly 10 s the wait is not over, and one millisecond later it is, so the window waits
  // strictly longer than kExitWait.
  Advance(10'000ms);
  Tick(*shell);
  EXPECT_TRUE(window.created);
  Advance(1ms);
  Tick(*shell);
  EXPECT_FALSE(window.created);
  // Two ticks in the exit wait led to two expiries of pending calls.
  EXPECT_EQ(bridge.expiries, 2);
}

TEST_F(ShellWindowTest, CloseDuringTheExitWaitAndSessionEndDestroyAtOnce) {
  auto shell = Make();
  Exit(*shell);
  // A close during the exit wait destroys the window at once instead of hiding it.
  Send(*shell, wm::kClose);
  EXPECT_FALSE(window.created);

  BridgeLog second;
  // Fresh records for the second window, since the fakes are shared with the first.
  window = FakeWindow();
  bridge = BridgeLog();
  auto other = Make();
  // The end-session query answers 1. kEndSession with wParam 0 must leave the window alive, while
  // wParam 1 destroys it after a single bridge stop.
  EXPECT_EQ(Send(*other, wm::kQueryEndSession), 1);
  EXPECT_EQ(Send(*other, wm::kEndSession, 0), 0);
  EXPECT_TRUE(window.created);
  Send(*other, wm::kEndSession, 1);
  EXPECT_FALSE(window.created);
  EXPECT_EQ(bridge.stops, 1);
  EXPECT_TRUE(bridge.destroyed);
}

TEST_F(ShellWindowTest, CloseForUpdateTwiceStopsTheBridgeOnce) {
  auto shell = Make();
  // Each send answers 1, but only the first starts the exit and stops the bridge.
  EXPECT_EQ(Send(*shell, shell->closeForUpdateMessage()), 1);
  EXPECT_EQ(Send(*shell, shell->closeForUpdateMessage()), 1);
  EXPECT_EQ(bridge.stops, 1);
  // Neither the menu's open item nor a double click restores the window while it is exiting.
  tray.choice = TrayBackend::kMenuOpen;
  window.visible = false;
  Send(*shell, wm::kTrayCallback, 0, wm::kTrayContextMenu);
  Send(*shell, wm::kTrayCallback, 0, wm::kTrayLeftDoubleClick);
  EXPECT_FALSE(window.visible);  // never restored while exiting
}

// Writes each UTF-16 unit little-endian, low byte first, then a two-byte zero unless terminate is
// false; u"ab" gives 'a',0,'b',0,0,0.
std::string Utf16Bytes(std::u16string_view text, bool terminate = true) {
  std::string bytes;
  for (char16_t unit : text) {
    bytes.push_back(static_cast<char>(unit & 0xFF));
    bytes.push_back(static_cast<char>(unit >> 8));
  }
  if (terminate) bytes.append(2, '\0');
  return bytes;
}

// Copies byte by byte into 16-bit units, so it gives the right text only for ASCII input.
std::u16string Widen(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

TEST_F(ShellWindowTest, HandOverChecks) {
  const std::string code = Code('b');
  const std::string good = Utf16Bytes(Widen(code));
  const std::string link = Utf16Bytes(Widen("ostrevane://connect?code=" + code));
  // answer is the expected return of WindowProcedure. The link case expects only the code itself
  // to be delivered. Empty text answers 1 and restores without delivering. A different tag, an odd
  // byte count, a single byte, 2048 units with terminator (4098 bytes), a zero inside the text, a
  // missing terminator, or no data with a count of 4 each answer 0, with nothing delivered and no
  // restore.
  struct Case {
    const char* name;
    std::uint64_t tag;
    std::string bytes;
    std::optional<std::uint32_t> count;  // the declared byte count when it differs from the bytes
    std::int64_t answer;
    bool delivered;
    bool restored;
  } cases[] = {
      {"code", 0x4F535452, good, {}, 1, true, true},
      {"link", 0x4F535452, link, {}, 1, true, true},
      {"empty restores", 0x4F535452, Utf16Bytes(u""), {}, 1, false, true},
      {"text without code", 0x4F535452, Utf16Bytes(u"hello"), {}, 0, false, false},
      {"other tag", 0x4F535453, good, {}, 0, false, false},
      {"odd count", 0x4F535452, good + "x", {}, 0, false, false},
      {"too short", 0x4F535452, std::string(1, '\0'), {}, 0, false, false},
      {"over 4096", 0x4F535452, Utf16Bytes(std::u16string(2048, u'a')), {}, 0, false, false},
      {"inner zero", 0x4F535452, Utf16Bytes(Widen(code)) + Utf16Bytes(u"x"), {}, 0, false, false},
      {"no terminator", 0x4F535452, Utf16Bytes(Widen(code), false), {}, 0, false, false},
      {"no data", 0x4F535452, "", 4, 0, false, false},
  };
  // Each case gets fresh fakes and a new window, hidden before the message so that any restore
  // shows up in restores.
  for (const auto& c : cases) {
    window = FakeWindow();
    bridge = BridgeLog();
    auto shell = Make();
    window.visible = false;
    // The declared count is the payload's byte length unless the case overrides it; an empty
    // payload is sent as a null pointer.
    CopyDataStruct data{c.tag, c.count.value_or(static_cast<std::uint32_t>(c.bytes.size())),
                        c.bytes.empty() ? nullptr : c.bytes.data()};
    EXPECT_EQ(Send(*shell, wm::kCopyData, 0, 1, &data), c.answer) << c.name;
    EXPECT_EQ(!bridge.codes.empty(), c.delivered) << c.name;
    if (c.delivered) {
      EXPECT_EQ(bridge.codes.front(), code) << c.name;
    }
    EXPECT_EQ(window.restores > 0, c.restored) << c.name;
  }
}

TEST_F(ShellWindowTest, HandOverDuringTheExitWaitIsAnsweredButNeverRestores) {
  auto shell = Make();
  Exit(*shell);
  window.visible = false;
  std::string bytes = Utf16Bytes(Widen(Code('c')));
  CopyDataStruct data{0x4F535452, static_cast<std::uint32_t>(bytes.size()), bytes.data()};
  // During the exit wait a valid code is still answered 1, but the window stays unrestored; a
  // message without a data pointer answers 0.
  EXPECT_EQ(Send(*shell, wm::kCopyData, 0, 1, &data), 1);
  EXPECT_EQ(window.restores, 0);
  EXPECT_EQ(Send(*shell, wm::kCopyData, 0, 1, nullptr), 0);
}

TEST_F(ShellWindowTest, TaskbarRestartWithoutTrayRestoresAHiddenWindow) {
  auto shell = Make();
  Send(*shell, wm::kClose);
  ASSERT_FALSE(window.visible);
  // With no tray icon to fall back on, a taskbar restart must restore the hidden window, exactly
  // once.
  tray.available = false;
  Send(*shell, shell->taskbarCreatedMessage());
  EXPECT_TRUE(window.visible);
  EXPECT_EQ(window.restores, 1);

  tray.available = true;
  Send(*shell, wm::kClose);  // hidden again: the icon is back
  EXPECT_FALSE(window.visible);
  // Once the icon could be re-added, the restart leaves the hidden window hidden.
  Send(*shell, shell->taskbarCreatedMessage());
  EXPECT_FALSE(window.visible);
}

TEST_F(ShellWindowTest, AnswersReadyAndMinimumSize) {
  auto shell = Make();
  // kAnswersReady makes the bridge dispatch incoming answers once.
  Send(*shell, wm::kAnswersReady);
  EXPECT_EQ(bridge.dispatches, 1);
  window.dpi = 144;
  MinMaxInfo info;
  // At 144 dpi the window must report a minimum track size of 600 by 975 pixels.
  Send(*shell, wm::kGetMinMaxInfo, 0, 0, &info);
  EXPECT_EQ(info.minTrackWidth, 600);
  EXPECT_EQ(info.minTrackHeight, 975);
  theme.dark = false;
  // The colour change rereads the theme, which now prefers light.
  Send(*shell, wm::kColorizationColorChanged);
  EXPECT_EQ(window.dark, false);
}

TEST(GeometryTest, WindowHeight) {
  struct Case {
    int work;
    int dpi;
    int height;
  } cases[] = {{700, 96, 650}, {1080, 96, 880}, {1000, 96, 880}, {800, 120, 650}, {860, 96, 800}};
  for (const auto& c : cases) EXPECT_EQ(ComputeWindowHeight(c.work, c.dpi), c.height) << c.work << "@" << c.dpi;
}

TEST(GeometryTest, MulDivRoundsHalvesAwayFromZero) {
  // Computes a*b/c rounded half away from zero: 740*96/120 is exactly 592, 5/2 gives 3, -5/2 gives
  // -3 and 7/3 gives 2. Division by zero and a product beyond int (2^30 times 8) give -1.
  EXPECT_EQ(MulDiv(740, 96, 120), 592);
  EXPECT_EQ(MulDiv(5, 1, 2), 3);
  EXPECT_EQ(MulDiv(-5, 1, 2), -3);
  EXPECT_EQ(MulDiv(7, 1, 3), 2);
  EXPECT_EQ(MulDiv(1, 1, 0), -1);
  EXPECT_EQ(MulDiv(1 << 30, 8, 1), -1);
}

TEST(LifecycleStateTest, FromWindowState) {
  using toolkit::LifecycleState;
  // The cases expect resumed for true, false, true; inactive when only the last flag turns false;
  // and hidden when the second flag is true or the first is false.
  EXPECT_EQ(LifecycleFor(true, false, true), LifecycleState::kResumed);
  EXPECT_EQ(LifecycleFor(true, false, false), LifecycleState::kInactive);
  EXPECT_EQ(LifecycleFor(true, true, false), LifecycleState::kHidden);
  EXPECT_EQ(LifecycleFor(false, false, false), LifecycleState::kHidden);
}

}  // namespace
}  // namespace ostrevane::shell
