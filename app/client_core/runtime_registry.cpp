/*
 * A linear search of the library's profiles that returns a copy of the first profile with the id.
 */
#include "app/client_core/runtime_registry.h"

namespace ostrevane::app {

std::optional<AwgClientProfile> ClientRuntimeRegistry::profileById(std::string_view id) const {
  for (const auto& profile : library_.profiles) {
    if (profile.id == id) return profile;
  }
  return std::nullopt;
}

}  // namespace ostrevane::app
