// The JSON form of a tunnel profile: the settings text is given whole, with the addresses, routes,
// DNS servers and MTU beside it. Nothing but the endpoint is taken out of the settings text.

#include "app/client_core/ini_document.h"
#include "app/client_core/parser_detail.h"
#include "app/support/json_values.h"
#include "app/support/text.h"
#include "platform/frame/frame.h"

namespace ostrevane::app::parser_detail {

namespace {

Parsed<Json> decode(std::string_view text) {
  // Bounded in nesting before it is decoded, so no pasted text can exhaust the stack.
  if (platform::frame::NestsDeeperThan(text, platform::frame::kMaxNesting)) {
    return formatError("JSON-профиль вложен слишком глубоко");
  }
  try {
    return Json::parse(text);
  } catch (const Json::parse_error& error) {
    return formatError("Не удалось прочитать JSON-профиль: ошибка в позиции " + std::to_string(error.byte));
  } catch (const Json::out_of_range&) {
    // A number too large for a double (an exponent of thousands of digits) is refused, not fatal.
    return formatError("Не удалось прочитать JSON-профиль");
  }
}

// The first "endpoint=" line of the settings text (case-sensitive), trimmed.
std::string endpointOf(std::string_view settings) {
  constexpr std::string_view kKey = "endpoint=";
  for (const std::string_view line : splitLines(settings)) {
    if (line.starts_with(kKey) && line.size() > kKey.size()) return std::string(trimText(line.substr(kKey.size())));
  }
  return "";
}

bool anyLineStartsWith(std::string_view settings, std::initializer_list<std::string_view> keys) {
  const std::string lowered = asciiLower(settings);
  for (const std::string_view line : splitLines(lowered)) {
    for (const std::string_view key : keys) {
      if (line.starts_with(key)) return true;
    }
  }
  return false;
}

std::string protocolOf(std::string_view settings) {
  if (anyLineStartsWith(settings, {"i1=", "i2=", "i3=", "i4=", "i5=", "s3=", "s4="})) return "awg2";
  if (anyLineStartsWith(settings, {"jc=", "jmin=", "jmax=", "s1=", "s2=", "h1=", "h2=", "h3=", "h4="})) return "awg";
  return "wg";
}

}  // namespace

Parsed<AwgClientProfile> parseClosedPayload(std::string_view text, std::string_view preferredName, Instant now) {
  const auto decoded = decode(text);
  if (!decoded) return std::unexpected(decoded.error());
  const Json& object = *decoded;
  if (!object.is_object()) return formatError("Некорректный JSON-профиль");
  const std::string settings(trimText(textForm(member(object, "settings")).value_or("")));
  if (settings.empty()) return formatError("В JSON-профиле отсутствует settings");
  ImportedFields fields;
  fields.payload.addresses = readTextList(member(object, "addresses"));
  if (fields.payload.addresses.empty()) return formatError("В JSON-профиле отсутствует addresses");
  fields.endpoint = endpointOf(settings);
  if (fields.endpoint.empty()) return formatError("В JSON-профиле отсутствует endpoint");
  fields.payload.settings = settings + "\n";
  fields.payload.routes = readTextList(member(object, "routes"));
  if (fields.payload.routes.empty()) fields.payload.routes = {"0.0.0.0/0"};
  fields.payload.dnsServers = readTextList(member(object, "dnsServers"));
  fields.payload.mtu = readInt(member(object, "mtu")).value_or(1280);
  fields.protocol = protocolOf(settings);
  fields.name = chooseName(preferredName, fields.endpoint);
  return makeImportedProfile(std::move(fields), now);
}

}  // namespace ostrevane::app::parser_detail
