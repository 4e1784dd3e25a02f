// The report, line by line: attempt id, version, start, profile, generation, endpoint count and
// endpoints, network kind and validation, the two address families, stage, reason, duration,
// handshake; then the milestones of the attempt.

#include "app/connection_diagnostics/connection_diagnostics.h"

#include <string_view>

#include "app/connection_diagnostics/diagnostics_values.h"

namespace ostrevane::app {

namespace {

using diagnostics::flag;
using diagnostics::integerIn;

// Shown in place of any value that is missing, of the wrong type or out of range.
constexpr std::string_view kMissing = "нет данных";
// 86,400,000 ms is one day; longer durations are shown as missing.
constexpr std::int64_t kMaxElapsedMs = 86'400'000;
constexpr std::int64_t kMaxGeneration = (std::int64_t{1} << 53) - 1;
constexpr std::int64_t kMaxVersionCode = 2'147'483'647;
constexpr std::int64_t kMaxEndpointCount = 10'000;
// Only the first eight entries are looked at; invalid ones among them are dropped, not replaced by
// later entries.
constexpr std::size_t kMaxMilestones = 8;

struct Entry {
  std::string_view key;
  std::string_view text;
};

// These tables map a native key to its display text. An unknown key gives none, and each caller
// picks its own fallback.
constexpr Entry kNetworks[] = {
    {"wifi", "Wi-Fi"}, {"cellular", "мобильная сеть"}, {"ethernet", "проводная сеть"}, {"unknown", "не определена"}};

constexpr Entry kStages[] = {
    {"prepare", "подготовка"},
    {"runtime", "проверка настроек"},
    {"channel", "создание соединения"},
    {"native_start", "запуск подключения"},
    {"socket_protect", "защита соединения"},
    {"socket_bind", "привязка к сети"},
    {"handshake", "ожидание ответа сервера"},
    {"internet", "проверка доступа в интернет"},
    {"complete", "завершение проверки"},
};

constexpr Entry kReasons[] = {
    {"runtime_invalid", "не удалось применить настройки подключения"},
    {"native_start_failed", "не удалось запустить подключение"},
    {"socket_protect_failed", "не удалось защитить соединение"},
    {"socket_bind_failed", "не удалось привязать соединение к сети"},
    {"handshake_timeout", "ответ сервера не получен вовремя"},
    {"data_path_failed", "не подтверждён доступ в интернет"},
    {"network_failed", "сеть недоступна"},
    {"unknown", "причина пока не определена"},
};

template <std::size_t N>
std::optional<std::string_view> lookup(const Entry (&table)[N], const Json* value) {
  if (value == nullptr || !value->is_string()) return std::nullopt;
  for (const Entry& entry : table) {
    if (entry.key == value->get_ref<const std::string&>()) return entry.text;
  }
  return std::nullopt;
}

std::string orMissing(const std::optional<std::string>& text) { return text ? *text : std::string(kMissing); }
std::string orMissing(const std::optional<std::int64_t>& number) {
  return number ? std::to_string(*number) : std::string(kMissing);
}

std::string familyText(const Json* value) {
  static const Json kEmpty = Json::object();
  // A missing or non-object family reads as an empty object, so each of its three flags is
  // rendered from a missing member.
  const Json& family = value != nullptr && value->is_object() ? *value : kEmpty;
  return "доступен: " + flag(member(family, "available")) + "; защищён: " + flag(member(family, "protected")) +
         "; привязан: " + flag(member(family, "bound"));
}

std::string versionLine(const Json& d) {
  std::string line = "Версия: " + orMissing(diagnostics::versionName(member(d, "versionName")));
  // The code in brackets is added only when it lies in 0..2147483647; otherwise only the name is
  // shown.
  if (const auto code = integerIn(member(d, "versionCode"), 0, kMaxVersionCode)) line += " (" + std::to_string(*code) + ")";
  return line;
}

std::string endpointsLine(const Json& d) {
  const auto kept = diagnostics::endpoints(member(d, "endpoints"));
  std::string joined;
  // Example: ["a:1", "b:2"] gives "Адреса: a:1, b:2", and no kept endpoint gives the missing text.
  for (const auto& endpoint : kept) joined += (joined.empty() ? "" : ", ") + endpoint;
  return "Адреса: " + (kept.empty() ? std::string(kMissing) : joined);
}

std::string durationLine(const Json& d) {
  const auto elapsed = integerIn(member(d, "elapsedMs"), 0, kMaxElapsedMs);
  return "Длительность: " + (elapsed ? std::to_string(*elapsed) + " мс" : std::string(kMissing));
}

void appendMilestones(const Json& d, std::vector<std::string>& lines) {
  const Json* list = member(d, "milestones");
  if (list == nullptr || !list->is_array()) return;
  std::vector<std::string> valid;
  for (std::size_t i = 0; i < list->size() && i < kMaxMilestones; ++i) {
    const Json& milestone = (*list)[i];
    const auto stage = lookup(kStages, member(milestone, "stage"));
    const auto elapsed = integerIn(member(milestone, "elapsedMs"), 0, kMaxElapsedMs);
    // A milestone needs both a known stage and an elapsed time in range; otherwise it is left out.
    if (stage && elapsed) valid.push_back("• " + std::string(*stage) + ": " + std::to_string(*elapsed) + " мс");
  }
  // The heading is added only when at least one milestone is valid.
  if (valid.empty()) return;
  lines.emplace_back("Ход попытки:");
  lines.insert(lines.end(), valid.begin(), valid.end());
}

std::vector<std::string> reportLines(const Json& d) {
  // The lines are written in a fixed order, so every report has the same fifteen lines before any
  // milestones.
  std::vector<std::string> lines;
  lines.push_back("Номер попытки: " + orMissing(diagnostics::shortHash(member(d, "id"))));
  lines.push_back(versionLine(d));
  lines.push_back("Начало (UTC): " + orMissing(diagnostics::startedAtUtc(member(d, "startedAtUtc"))));
  lines.push_back("Профиль: " + orMissing(diagnostics::shortHash(member(d, "profileHash"))));
  lines.push_back("Поколение: " + orMissing(integerIn(member(d, "generation"), 0, kMaxGeneration)));
  lines.push_back("Адресов: " + orMissing(integerIn(member(d, "endpointCount"), 0, kMaxEndpointCount)));
  lines.push_back(endpointsLine(d));
  lines.push_back("Сеть: " + std::string(lookup(kNetworks, member(d, "networkKind")).value_or("не определена")));
  lines.push_back("Сеть подтверждена: " + flag(member(d, "networkValidated")));
  lines.push_back("IPv4 — " + familyText(member(d, "ipv4")));
  lines.push_back("IPv6 — " + familyText(member(d, "ipv6")));
  lines.push_back("Этап: " + std::string(lookup(kStages, member(d, "stage")).value_or("не определён")));
  // A missing or unknown reason shows the same text as the "unknown" reason code.
  lines.push_back("Причина: " + std::string(lookup(kReasons, member(d, "reasonCode")).value_or("причина пока не определена")));
  lines.push_back(durationLine(d));
  lines.push_back("Ответ сервера замечен: " + flag(member(d, "handshakeObserved")));
  appendMilestones(d, lines);
  return lines;
}

}  // namespace

std::optional<ConnectionDiagnostics> ConnectionDiagnostics::fromNative(const Json* value) {
  // integerIn with the range 1..1 gives a value only for 1, so any other schema version, or a
  // value that is not an object, gives no report.
  if (value == nullptr || !value->is_object() || integerIn(member(*value, "schemaVersion"), 1, 1) != 1) {
    return std::nullopt;
  }
  return ConnectionDiagnostics(reportLines(*value));
}

// The lines are joined with '\n' and no trailing newline; no lines give an empty report.
std::string ConnectionDiagnostics::formatReport() const {
  std::string report;
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    if (i > 0) report += '\n';
    report += lines_[i];
  }
  return report;
}

}  // namespace ostrevane::app
