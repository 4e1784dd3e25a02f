#pragma once

// How the import screen obtains a configuration file: the desktop shell shows its file dialog
// and answers with the file's name and text. There is no deadline: the user may take as long as
// they like to choose.

#include <expected>
#include <optional>
#include <string>

#include "app/async/task.h"
#include "app/native_platform/native_channels.h"

namespace ostrevane::app {

struct ConfigFileSelection {
  std::string name;     // "VPN-профиль.conf" when the shell gives none
  std::string content;  // as received, not trimmed
  bool operator==(const ConfigFileSelection&) const = default;
};

// Why no file came back.
struct ConfigPickError {
  enum class Kind {
    kEmptyFile,       // the file held only white space: message "Выбранный файл пуст"
    kChannel,         // the shell's own error answer (its file errors), code and message unchanged
    kMissingHandler,  // nothing answers the channel
  };
  Kind kind = Kind::kChannel;
  std::string code;
  std::string message;
  bool operator==(const ConfigPickError&) const = default;
};

// None in the success case means the user cancelled the dialog.
using ConfigPickResult = std::expected<std::optional<ConfigFileSelection>, ConfigPickError>;

class ConfigFilePicker {
 public:
  explicit ConfigFilePicker(NativeChannels& channels) : channels_(channels) {}

  Task<ConfigPickResult> pick();

  // Reads the shell's answer to pickConfig.
  static ConfigPickResult fromReply(const ChannelReply& reply);

 private:
  NativeChannels& channels_;
};

}  // namespace ostrevane::app
