#pragma once

// The holder of the current profile library that screens and gateways read. The application root
// owns one for the life of the process; the controller replaces its library whenever it replaces
// its own (so both always hold the same value). Used on the UI thread only.

#include <optional>
#include <string_view>

#include "app/client_core/library.h"

namespace ostrevane::app {

class ClientRuntimeRegistry {
 public:
  const ClientLibrary& library() const { return library_; }
  void setLibrary(ClientLibrary library) { library_ = std::move(library); }

  // The first profile with this id, or none.
  std::optional<AwgClientProfile> profileById(std::string_view id) const;

 private:
  ClientLibrary library_;
};

}  // namespace ostrevane::app
