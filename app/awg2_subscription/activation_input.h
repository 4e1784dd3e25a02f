#pragma once

// Activation codes as they reach the application: typed, pasted, from the shell's command line or
// from a later start, bare or inside an activation link. Codes are bearer secrets: nothing here
// keeps or prints them.

#include <optional>
#include <string>
#include <string_view>

namespace ostrevane::app {

// The service's six-character activation-code prefix followed by exactly 43 characters from
// A-Z, a-z, 0-9, "_" and "-" (compared case-sensitively). The service client tests codes the same way.
bool isAwg2ActivationCode(std::string_view text);

// The code in a text that is a bare code or an activation link: "https://<link host>/connect"
// (or "/connect/") or "ostrevane://connect" with any path, carrying the code in the query
// parameter `code`. A link with the parameter more than once gives none.
std::optional<std::string> parseAwg2ActivationInput(std::optional<std::string_view> text);

// What the import screen hands the controller in place of a profile.
struct Awg2ActivationImport {
  std::string code;
  bool operator==(const Awg2ActivationImport&) const = default;
};

}  // namespace ostrevane::app
