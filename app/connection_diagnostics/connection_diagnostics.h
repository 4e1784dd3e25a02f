#pragma once

// The report of a failed connection attempt, made from the `diagnostics` object a status may
// carry. Nothing in that object is trusted: every value is checked against its form and range and
// a value that fails is reported as missing, so the report never shows free text from the native
// side.

#include <optional>
#include <string>
#include <vector>

#include "app/support/json_values.h"

namespace ostrevane::app {

class ConnectionDiagnostics {
 public:
  // None unless the value is an object whose `schemaVersion` is the integer 1.
  static std::optional<ConnectionDiagnostics> fromNative(const Json* value);
  static std::optional<ConnectionDiagnostics> fromNative(const Json& value) { return fromNative(&value); }

  // Fifteen lines, then "Ход попытки:" and one line per valid milestone when there is one.
  const std::vector<std::string>& lines() const { return lines_; }

  // The lines joined with line feeds, none after the last: the text the user copies.
  std::string formatReport() const;

 private:
  explicit ConnectionDiagnostics(std::vector<std::string> lines) : lines_(std::move(lines)) {}
  std::vector<std::string> lines_;
};

}  // namespace ostrevane::app
