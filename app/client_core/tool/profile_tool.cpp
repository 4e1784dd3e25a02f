/*
 * Implements the profile tool. It parses the options, reads the file or standard input and rejects
 * text above the import limit. It then parses the text with AwgConfigParser, hides the key values
 * in the payload's settings text unless --show-keys is given, and prints the profile JSON, the
 * payload and the settings text.
 */
#include "app/client_core/tool/profile_tool.h"

#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

#include "app/client_core/config_parser.h"
#include "app/client_core/ini_document.h"
#include "app/support/json_values.h"
#include "app/support/text.h"

namespace ostrevane::app {

namespace {

// The import screen's limit for configuration files.
constexpr std::size_t kMaxFileBytes = 512 * 1024;

constexpr std::string_view kUsage =
    "usage: ostrevane-profile [--name NAME] [--show-keys] FILE\n"
    "  FILE   a .conf (INI) or JSON profile; - reads standard input\n";

struct Options {
  std::string name;
  bool showKeys = false;
  std::string file;
};

// Flags may come anywhere. The first "-" or non-dash argument is the file, and a second file, an
// unknown flag or a --name without a value fails. Example: {"--bogus", "-"} fails on its first
// argument.
bool parseOptions(const std::vector<std::string>& args, Options& options) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--show-keys") {
      options.showKeys = true;
    } else if (args[i] == "--name" && i + 1 < args.size()) {
      options.name = args[++i];
    } else if (options.file.empty() && (args[i] == "-" || !args[i].starts_with("-"))) {
      options.file = args[i];
    } else {
      return false;
    }
  }
  return !options.file.empty();
}

bool readAll(std::istream& in, std::string& text) {
  text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  // Reaching the end sets eof and fail, which is normal here, so only bad counts as a read error.
  return !in.bad();
}

// A line that sets a private or preshared key, however its key is spaced, cased or spelled
// (the settings text's private_key or the INI form's PrivateKey).
bool isKeyLine(std::string_view line) {
  // Only the text before the first '=' is the name, so "x = private_key=ab" is checked as "x".
  const std::size_t eq = line.find('=');
  if (eq == std::string_view::npos) return false;
  std::string key = asciiLower(trimText(line.substr(0, eq)));
  // With the underscores removed, private_key and PrivateKey both become privatekey, while
  // private_key_file stays privatekeyfile and is kept.
  std::erase(key, '_');
  return key == "privatekey" || key == "presharedkey";
}

// The payload text with its settings text's keys hidden.
std::string hidePayloadKeys(const std::string& payloadText) {
  // Parsing without exceptions gives a discarded value on bad text, so a payload that is not an
  // object with text settings is returned as it is.
  Json payload = Json::parse(payloadText, nullptr, false);
  if (!payload.is_object() || !payload.contains("settings") || !payload["settings"].is_string()) return payloadText;
  payload["settings"] = hideKeys(payload["settings"].get<std::string>());
  return compactJson(payload);
}

}  // namespace

std::string hideKeys(const std::string& settings) {
  std::string hidden;
  for (const std::string_view line : splitLines(settings)) {
    if (isKeyLine(line)) {
      // Everything through the first '=' is kept, spacing included, so "private_key = ab" becomes
      // "private_key =(hidden)".
      hidden.append(line.substr(0, line.find('=') + 1)).append("(hidden)");
    } else {
      hidden.append(line);
    }
    hidden.push_back('\n');
  }
  hidden.pop_back();  // splitLines gives one line more than there are line breaks
  return hidden;
}

int runProfileTool(const std::vector<std::string>& args, std::istream& standardInput, std::ostream& out,
                   std::ostream& err) {
  Options options;
  if (!parseOptions(args, options)) {
    err << kUsage;
    return 2;
  }
  std::string text;
  std::ifstream file;
  // Standard input is used for "-", so a file is opened only for other names.
  if (options.file != "-") file.open(options.file, std::ios::binary);
  std::istream& in = options.file == "-" ? standardInput : file;
  if ((options.file != "-" && !file.is_open()) || !readAll(in, text)) {
    err << "cannot read " << options.file << "\n";
    return 2;
  }
  // The limit is checked on the whole text after reading, so a file of 512 KiB plus one byte is
  // rejected.
  if (text.size() > kMaxFileBytes) {
    err << options.file << " is larger than " << kMaxFileBytes << " bytes\n";
    return 2;
  }
  auto profile = AwgConfigParser::parse(text, options.name);
  if (!profile) {
    err << "format error: " << profile.error().message << "\n";
    return 1;
  }
  // Hiding is done on the profile itself, so the profile JSON, the payload and the settings text
  // all print the hidden form.
  if (!options.showKeys) profile->settingsPayload = hidePayloadKeys(profile->settingsPayload);
  const Json payload = Json::parse(profile->settingsPayload, nullptr, false);
  // The error handler replace keeps invalid UTF-8 in user text from throwing while dumping.
  out << "profile:\n" << profile->toJson().dump(2, ' ', false, Json::error_handler_t::replace) << "\n";
  out << "payload:\n" << payload.dump(2, ' ', false, Json::error_handler_t::replace) << "\n";
  // The settings text is printed raw, with no newline added after it.
  out << "settings:\n" << payload.value("settings", std::string());
  return 0;
}

}  // namespace ostrevane::app
