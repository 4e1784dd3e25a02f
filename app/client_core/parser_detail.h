#pragma once

// Pieces the two forms of the profile parser share; not for use outside the parser.

#include <string>
#include <string_view>
#include <vector>

#include "app/client_core/profile.h"
#include "app/support/format_error.h"

namespace ostrevane::app::parser_detail {

struct RuntimePayload {
  std::string settings;
  std::vector<std::string> addresses;
  std::vector<std::string> routes;
  std::vector<std::string> dnsServers;
  std::int64_t mtu = 1280;

  // The payload's JSON text, keys in the order the tunnel engine documents.
  std::string toText() const;
};

struct ImportedFields {
  std::string name;
  std::string protocol;
  std::string endpoint;
  RuntimePayload payload;
};

// A manually imported profile made now from the parsed fields.
AwgClientProfile makeImportedProfile(ImportedFields fields, Instant now);

// The preferred name, trimmed, unless blank; otherwise the fallback.
std::string chooseName(std::string_view preferred, std::string_view fallback);

Parsed<AwgClientProfile> parseIniForm(std::string_view text, std::string_view preferredName, Instant now);
Parsed<AwgClientProfile> parseClosedPayload(std::string_view text, std::string_view preferredName, Instant now);

}  // namespace ostrevane::app::parser_detail
