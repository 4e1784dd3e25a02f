#pragma once

// The failure of every reader of outside text in the UI application: the profile parser, the
// service documents and the stored library. The message is the Russian sentence the user sees.

#include <expected>
#include <string>

namespace ostrevane::app {

struct FormatError {
  std::string message;
  bool operator==(const FormatError&) const = default;
};

template <typename T>
using Parsed = std::expected<T, FormatError>;

inline std::unexpected<FormatError> formatError(std::string message) {
  return std::unexpected(FormatError{std::move(message)});
}

}  // namespace ostrevane::app
