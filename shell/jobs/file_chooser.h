#pragma once

// The open-file dialog as the configuration picker needs it. Choose blocks its caller (the
// bridge's job thread) until the user decides or the stop token is requested.

#include <stop_token>
#include <string>

namespace ostrevane::shell {

struct ChooserOutcome {
  enum class Kind {
    kPicked,     // path holds the chosen file
    kCancelled,  // the user closed the dialog, or the bridge stopped
    kFailed,     // the dialog could not be shown
    kNotLocal,   // the dialog returned a location that is not a local path
  };
  Kind kind = Kind::kCancelled;
  std::string path;  // file-system bytes
};

class FileChooser {
 public:
  virtual ~FileChooser() = default;
  virtual ChooserOutcome Choose(std::stop_token stop) = 0;
};

}  // namespace ostrevane::shell
