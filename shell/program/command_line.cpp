#include "shell/program/command_line.h"

#include <cstring>

#include "shell/links/activation_link.h"

namespace ostrevane::shell {

std::optional<std::string> TakeLaunchCode(int argc, char** argv) {
  std::optional<std::string> code;
  for (int i = 1; i < argc && argv[i] != nullptr; ++i) {
    if (auto found = ParseActivationLinkUtf8(argv[i])) code = std::move(found);
    // Volatile so the compiler cannot drop the wipe as a dead store.
    volatile char* bytes = argv[i];
    for (std::size_t j = 0, n = std::strlen(argv[i]); j < n; ++j) bytes[j] = '\0';
  }
  return code;
}

}  // namespace ostrevane::shell
