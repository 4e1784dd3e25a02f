#pragma once

// An activation code of the accepted form: the build's prefix and 43 times `fill`.

#include <string>

#include "ostrevane/build_settings.h"

namespace ostrevane::shell {

inline std::string ActivationCode(char fill) { return std::string(build::kActivationPrefix) + std::string(43, fill); }

}  // namespace ostrevane::shell
