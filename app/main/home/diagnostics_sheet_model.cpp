/*
 * Holds the diagnostics sheet's state for QML and copies its report to the clipboard through a
 * ClipboardPort. Every show or close bumps the openings_ generation. copyReport checks against the
 * opening it started under, so a slow copy never marks a later or closed sheet.
 */
#include "app/main/home/diagnostics_sheet_model.h"

#include <QClipboard>
#include <QGuiApplication>

namespace ostrevane::app {

namespace {

constexpr char kNotKept[] = "Сведения об этой попытке не сохранены. Повторите подключение, затем откройте этот экран.";

class SystemClipboard final : public ClipboardPort {
 public:
  Task<bool> writeText(QString text) override {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (clipboard == nullptr) return Task<bool>::Ready(false);
    clipboard->setText(text);
    // Success means the clipboard reads back the same text; no clipboard gives false.
    return Task<bool>::Ready(clipboard->text() == text);
  }
};

}  // namespace

ClipboardPort& ClipboardPort::System() {
  static SystemClipboard clipboard;
  return clipboard;
}

void DiagnosticsSheetModel::show(const std::optional<ConnectionDiagnostics>& diagnostics) {
  openings_.Next();
  report_ = QString::fromStdString(diagnostics ? diagnostics->formatReport() : std::string(kNotKept));
  copied_ = false;
  copyFailed_ = false;
  open_ = true;
  emit changed();
}

void DiagnosticsSheetModel::close() {
  if (!open_) return;
  openings_.Next();
  open_ = false;
  emit changed();
}

void DiagnosticsSheetModel::copy() {
  // The copy task is started and not awaited; a closed sheet copies nothing.
  if (open_) copyReport(report_, openings_.current());
}

Task<Done> DiagnosticsSheetModel::copyReport(QString text, std::uint64_t opening) {
  auto watch = lifetime_.watch();
  const bool ok = co_await clipboard_.writeText(text);
  // A sheet closed (or opened again) meanwhile keeps its own flags.
  if (!watch || !openings_.IsCurrent(opening)) co_return Done{};
  if (ok) {
    copied_ = true;
    copyFailed_ = false;
  } else {
    copyFailed_ = true;
  }
  emit changed();
  co_return Done{};
}

}  // namespace ostrevane::app
