#pragma once

// The messages the shell window handles, with the numbers a Windows window procedure would see.
// On Qt every source is turned into one of these before it reaches the window: window events,
// the hand-over socket, tray signals, the timer, the answers-ready event, the theme change and
// the session-end signals. The window logic therefore runs unchanged without a display.

#include <cstdint>

namespace ostrevane::shell {

namespace wm {
inline constexpr std::uint32_t kNull = 0x0000;
inline constexpr std::uint32_t kDestroy = 0x0002;
inline constexpr std::uint32_t kSize = 0x0005;
inline constexpr std::uint32_t kActivate = 0x0006;
inline constexpr std::uint32_t kClose = 0x0010;
inline constexpr std::uint32_t kQueryEndSession = 0x0011;
inline constexpr std::uint32_t kEndSession = 0x0016;
inline constexpr std::uint32_t kFontChange = 0x001D;
inline constexpr std::uint32_t kGetMinMaxInfo = 0x0024;
inline constexpr std::uint32_t kCopyData = 0x004A;
inline constexpr std::uint32_t kTimer = 0x0113;
inline constexpr std::uint32_t kDpiChanged = 0x02E0;
inline constexpr std::uint32_t kColorizationColorChanged = 0x0320;
inline constexpr std::uint32_t kAnswersReady = 0x8031;  // the bridge has answers or has failed
inline constexpr std::uint32_t kTrayCallback = 0x8032;

// Tray events, in the low 16 bits of the tray callback's lParam.
inline constexpr std::uint32_t kTrayContextMenu = 0x007B;
inline constexpr std::uint32_t kTrayLeftDoubleClick = 0x0203;
inline constexpr std::uint32_t kTrayRightButtonUp = 0x0205;
inline constexpr std::uint32_t kTraySelect = 0x0400;
inline constexpr std::uint32_t kTrayKeySelect = 0x0401;
}  // namespace wm

// The hand-over payload of kCopyData.
struct CopyDataStruct {
  std::uint64_t dwData = 0;
  std::uint32_t cbData = 0;
  const void* lpData = nullptr;
};

// kGetMinMaxInfo fills the minimum track size, in pixels.
struct MinMaxInfo {
  int minTrackWidth = 0;
  int minTrackHeight = 0;
};

struct WindowMessage {
  std::uint32_t message = wm::kNull;
  std::uint64_t wParam = 0;
  std::int64_t lParam = 0;
  // The structure lParam points to: a const CopyDataStruct for kCopyData, a MinMaxInfo for
  // kGetMinMaxInfo.
  void* pointer = nullptr;
};

}  // namespace ostrevane::shell
