#pragma once

// The state of the connection diagnostics sheet: the report of the last failed attempt (or the
// text for an attempt whose details were not kept) and the outcome of copying it.

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

#include "app/async/async.h"
#include "app/connection_diagnostics/connection_diagnostics.h"

namespace ostrevane::app {

// The system clipboard as the sheet uses it: a write that tells whether it took.
class ClipboardPort {
 public:
  virtual ~ClipboardPort() = default;
  virtual Task<bool> writeText(QString text) = 0;

  // The application's clipboard; a write is confirmed by reading it back, since Qt reports no
  // failure of its own.
  static ClipboardPort& System();
};

class DiagnosticsSheetModel final : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString report READ report NOTIFY changed)
  Q_PROPERTY(bool copied READ copied NOTIFY changed)
  Q_PROPERTY(bool copyFailed READ copyFailed NOTIFY changed)
  Q_PROPERTY(bool open READ isOpen NOTIFY changed)

 public:
  explicit DiagnosticsSheetModel(ClipboardPort& clipboard, QObject* parent = nullptr)
      : QObject(parent), clipboard_(clipboard) {}

  // Every opening starts with both flags cleared.
  void show(const std::optional<ConnectionDiagnostics>& diagnostics);
  Q_INVOKABLE void close();
  Q_INVOKABLE void copy();

  QString report() const { return report_; }
  bool copied() const { return copied_; }
  bool copyFailed() const { return copyFailed_; }
  bool isOpen() const { return open_; }

 signals:
  void changed();

 private:
  Task<Done> copyReport(QString text, std::uint64_t opening);

  ClipboardPort& clipboard_;
  Lifetime lifetime_;
  Generation openings_;
  QString report_;
  bool copied_ = false;
  bool copyFailed_ = false;
  bool open_ = false;
};

}  // namespace ostrevane::app
