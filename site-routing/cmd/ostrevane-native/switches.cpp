/*
 * Turns the native host's argument list into Switches, reading leading arguments as switches until
 * the first one that is not. The first problem (an unknown name, or a value that is missing or
 * malformed) ends parsing with kRefused, and a help switch ends it with kHelp. Fields of `out` set
 * before such an early return stay set.
 */
#include "site-routing/cmd/ostrevane-native/switches.h"

#include <charconv>
#include <optional>

namespace ostrevane::native {

namespace {

std::optional<bool> parseBool(const std::string& text) {
  // Only these exact spellings count; any other text, such as "yes" or an empty value, is neither
  // true nor false.
  for (const char* t : {"1", "t", "T", "true", "TRUE", "True"}) {
    if (text == t) return true;
  }
  for (const char* f : {"0", "f", "F", "false", "FALSE", "False"}) {
    if (text == f) return false;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> parseUnsigned(const std::string& text) {
  std::uint64_t value = 0;
  auto [end, err] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars accepts no sign for an unsigned type, so "-1" fails. In "12x" parsing stops at the
  // letter, so `end` falls short of the text's end.
  if (err != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

}  // namespace

SwitchOutcome ParseSwitches(const std::vector<std::string>& args, Switches& out) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg.size() < 2 || arg[0] != '-') break;
    if (arg == "--") break;
    std::string body = arg.substr(arg[1] == '-' ? 2 : 1);
    if (body.empty() || body[0] == '-' || body[0] == '=') return SwitchOutcome::kRefused;
    std::optional<std::string> value;
    if (auto eq = body.find('='); eq != std::string::npos) {
      value = body.substr(eq + 1);
      body.resize(eq);
    }
    if (body == "h" || body == "help") return SwitchOutcome::kHelp;
    if (body == "stdio") {
      // A bare --stdio means true; with "=" its value must be one of the recognised boolean
      // spellings.
      auto flag = value ? parseBool(*value) : std::optional<bool>(true);
      if (!flag) return SwitchOutcome::kRefused;
      out.stdio = *flag;
      continue;
    }
    if (body != "pipe" && body != "client-pid" && body != "nonce") return SwitchOutcome::kRefused;
    if (!value) {
      if (i + 1 >= args.size()) return SwitchOutcome::kRefused;
      // The next argument is taken as the value whatever it looks like, so "--nonce -" stores "-"
      // rather than treating it as a switch.
      value = args[++i];
    }
    if (body == "pipe") {
      out.pipe = *value;
    } else if (body == "nonce") {
      out.nonce = *value;
    } else {
      auto pid = parseUnsigned(*value);
      if (!pid) return SwitchOutcome::kRefused;
      out.clientPid = *pid;
    }
  }
  return SwitchOutcome::kRun;
}

}  // namespace ostrevane::native
