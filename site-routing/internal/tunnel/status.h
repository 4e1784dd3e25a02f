#pragma once

// The connection status every ostrevane/vpn tunnel call answers with. The manager holds one
// StatusSnapshot and hands out copies; a copy never changes when the manager later changes its
// own. On the wire it is a JSON object whose key order is not fixed (`ToJson`).

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/error.h"

namespace ostrevane::tunnel {

// Stages.
inline constexpr std::string_view kStageDisconnected = "disconnected";
inline constexpr std::string_view kStagePreparing = "preparing";
inline constexpr std::string_view kStageConnecting = "connecting";
inline constexpr std::string_view kStageConnected = "connected";
inline constexpr std::string_view kStageError = "error";

// Details shown to the user, by the stage they go with and when the manager sets them.
// "disconnected": initially, after a disconnect, when a newer request cancels an attempt.
inline constexpr std::string_view kDetailDisconnected = "Отключено";
// "preparing": the adapter, firewall and routes are being set up.
inline constexpr std::string_view kDetailPreparing = "Подготовка подключения";
// "connecting": the routes are in place and the engine is being started.
inline constexpr std::string_view kDetailConnecting = "Подключение к серверу";
// "connecting": the physical network changed or the engine lost its adapter; reconnection runs.
inline constexpr std::string_view kDetailReconnecting = "Восстанавливаем соединение";
// "connected": the tunnel passed its probe with a fresh handshake.
inline constexpr std::string_view kDetailConnected = "Туннель подключён";
// "error" details, one per failing step.
inline constexpr std::string_view kDetailNoNetwork = "Нет доступной сети";
inline constexpr std::string_view kDetailAlreadyRunning = "Другое подключение Ostrevane уже запущено";
inline constexpr std::string_view kDetailAdapterCreate =
    "Не удалось создать сетевой адаптер. Проверьте установку Ostrevane";
inline constexpr std::string_view kDetailAdapterConfigure = "Не удалось настроить сетевой адаптер";
inline constexpr std::string_view kDetailFirewall = "Не удалось включить защиту маршрутизации";
inline constexpr std::string_view kDetailRoutes = "Не удалось настроить маршруты подключения";
inline constexpr std::string_view kDetailServerUnreachable = "Сервер не ответил. Попробуйте другую локацию";
inline constexpr std::string_view kDetailReconnectFailed =
    "Не удалось восстановить соединение. Попробуйте подключиться снова";

struct StatusSnapshot {
  std::string stage;
  std::string detail;
  // True when the status answers the caller's own latest request.
  bool confirmed = true;
  uint64_t rxBytes = 0;               // received from the peer by the tunnel device
  uint64_t txBytes = 0;               // sent to the peer by the tunnel device
  int64_t lastHandshakeAtMillis = 0;  // ms since 1970-01-01 UTC; 0 before the first handshake
  // From the start of a connect attempt until the next disconnect.
  std::optional<std::string> profileId;
  std::optional<std::string> requestId;
  std::optional<bool> isProbe;
  // Set each time an engine starts.
  std::optional<std::string> networkIdentity;
  std::optional<std::string> networkTransport;  // "wifi", "mobile" or "ethernet"

  // The status object; keys that are not set are absent.
  nlohmann::json ToJson() const;

  bool operator==(const StatusSnapshot&) const = default;
};

// Exactly "disconnected", "Отключено", confirmed, counters and handshake 0, nothing else: the
// manager's initial status, the result of a completed disconnect, and the answer to a connect
// that arrives after the manager was closed or its caller gave up.
StatusSnapshot FreshStatus();

// Refreshes rxBytes, txBytes and lastHandshakeAtMillis from the tunnel device's "get" text:
// byte counters summed over all peers, the handshake time from the largest
// last_handshake_time_sec (left as it was when none is above 0) and the last
// last_handshake_time_nsec. A failed read (`get_text` holds an error) changes nothing. The
// caller holds the lock that guards `status`.
void updateStatsLocked(const Result<std::string>& get_text, StatusSnapshot& status);

}  // namespace ostrevane::tunnel
