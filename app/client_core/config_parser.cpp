// The profile parser's entry and its INI form.
//
// Checks run in a fixed order, so the user always sees the same first fault: sections, private
// key present, addresses, private key value, AmneziaWG keys, then each peer (public key, preshared
// key, allowed IPs, endpoint, keep-alive), then MTU.

#include "app/client_core/config_parser.h"

#include <algorithm>

#include "app/client_core/ini_document.h"
#include "app/client_core/parser_detail.h"
#include "app/support/json_values.h"
#include "app/support/text.h"

namespace ostrevane::app {

namespace parser_detail {

namespace {

// The UTF-8 byte order mark; withoutByteOrderMarks removes it wherever it occurs, not only at the
// start of the text.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
// Inclusive MTU bounds. readMtu applies them after its default, so a missing or unparsable MTU
// becomes 1280 and passes.
constexpr std::int64_t kMinMtu = 576;
constexpr std::int64_t kMaxMtu = 1500;
// Largest accepted PersistentKeepalive in seconds; 0 is accepted too.
constexpr std::int64_t kMaxKeepalive = 65535;

// Collects the settings text as key=value lines, each ending in \n. The order of the calls is the
// order of the lines.
struct SettingsText {
  std::string text;
  void line(std::string_view key, std::string_view value) {
    text.append(key).append("=").append(value).append("\n");
  }
};

// Copies the text with every byte order mark removed, moving pos past each mark it finds. E.g.
// "End\xEF\xBB\xBFpoint" becomes "Endpoint", so a mark pasted inside a key does not break the key.
std::string withoutByteOrderMarks(std::string_view text) {
  std::string clean;
  clean.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t mark = text.find(kByteOrderMark, pos);
    // When no mark remains, npos copies the rest of the text; otherwise only the bytes before the
    // mark are copied.
    clean.append(text.substr(pos, mark == std::string_view::npos ? std::string_view::npos : mark - pos));
    if (mark == std::string_view::npos) break;
    pos = mark + kByteOrderMark.size();
  }
  return clean;
}

// The AmneziaWG lines of the interface; returns the protocol the keys written imply.
std::string appendAwgKeys(const IniSection& interface, SettingsText& settings) {
  // Keys are written in kAwgKeys order, not in the file's order, and only the first value of each
  // key is used; blank values count as absent. Any i key, s3 or s4 gives awg2; any other key gives
  // only awg; no key gives wg. E.g. Jc = 3 alone gives awg, and Jc = 3 with I1 = <b 0x01> gives
  // awg2.
  bool anyKey = false;
  bool secondGroup = false;
  for (const std::string_view key : AwgConfigParser::kAwgKeys) {
    const auto value = interface.first(key);
    if (!value || trimText(*value).empty()) continue;
    settings.line(key, *value);
    anyKey = true;
    secondGroup = secondGroup || key.front() == 'i' || key == "s3" || key == "s4";
  }
  return secondGroup ? "awg2" : anyKey ? "awg" : "wg";
}

// The lines of one peer; returns its endpoint.
Parsed<std::string> appendPeer(const IniSection& peer, SettingsText& settings, std::vector<std::string>& routes) {
  // Checks run in this order: public key, preshared key, allowed IPs, endpoint, keep-alive. The
  // first failure is returned, and the lines appended so far are dropped with the caller's local
  // settings.
  const auto publicKey = peer.first("publickey");
  if (!publicKey) return formatError("В [Peer] отсутствует PublicKey");
  const auto publicHex = AwgConfigParser::keyToHex(*publicKey, "PublicKey");
  if (!publicHex) return std::unexpected(publicHex.error());
  settings.line("public_key", *publicHex);
  // A blank PresharedKey is treated as absent, not as an invalid key.
  if (const auto psk = peer.first("presharedkey"); psk && !trimText(*psk).empty()) {
    const auto pskHex = AwgConfigParser::keyToHex(*psk, "PresharedKey");
    if (!pskHex) return std::unexpected(pskHex.error());
    settings.line("preshared_key", *pskHex);
  }
  // All AllowedIPs lines of the peer are merged, and each entry becomes its own allowed_ip line.
  const auto allowed = AwgConfigParser::splitValues(peer.values("allowedips"));
  if (allowed.empty()) return formatError("В [Peer] отсутствует AllowedIPs");
  for (const std::string& entry : allowed) {
    if (auto valid = AwgConfigParser::validateCidr(entry, "AllowedIPs"); !valid) return std::unexpected(valid.error());
    settings.line("allowed_ip", entry);
    if (std::find(routes.begin(), routes.end(), entry) == routes.end()) routes.push_back(entry);
  }
  // Only the first Endpoint line counts. Its value is trimmed but otherwise kept as written.
  const std::string endpoint(trimText(peer.first("endpoint").value_or("")));
  if (endpoint.empty()) return formatError("В [Peer] отсутствует Endpoint");
  settings.line("endpoint", endpoint);
  if (const auto keepalive = peer.first("persistentkeepalive"); keepalive && !trimText(*keepalive).empty()) {
    // The value is written back as a plain number, so "025" becomes 25; a blank value leaves the
    // line out.
    const auto seconds = parseInteger(*keepalive);
    if (!seconds || *seconds < 0 || *seconds > kMaxKeepalive) return formatError("Некорректный PersistentKeepalive");
    settings.line("persistent_keepalive_interval", std::to_string(*seconds));
  }
  return endpoint;
}

Parsed<std::vector<std::string>> readAddresses(const IniSection& interface) {
  auto addresses = AwgConfigParser::splitValues(interface.values("address"));
  if (addresses.empty()) return formatError("В [Interface] отсутствует Address");
  for (const std::string& entry : addresses) {
    if (auto valid = AwgConfigParser::validateCidr(entry, "Address"); !valid) return std::unexpected(valid.error());
  }
  return addresses;
}

Parsed<std::int64_t> readMtu(const IniSection& interface) {
  const auto text = interface.first("mtu");
  // A missing or unparsable MTU such as "auto" defaults to 1280 before the range check. Only the
  // first MTU line is read.
  const std::int64_t mtu = (text ? parseInteger(*text) : std::nullopt).value_or(1280);
  if (mtu < kMinMtu || mtu > kMaxMtu) return formatError("MTU должен быть от 576 до 1500");
  return mtu;
}

// Everything of the INI form after the document: its checks, lines and payload.
Parsed<ImportedFields> readIniFields(const IniDocument& document) {
  // The order of these checks decides which message the user sees. Addresses are checked before
  // the private key's value, so a text with a bad key and a bad address reports the address.
  if (!document.interface) return formatError("Не найден раздел [Interface]");
  if (document.peers.empty()) return formatError("Не найден раздел [Peer]");
  const IniSection& interface = *document.interface;
  const auto privateKey = interface.first("privatekey");
  if (!privateKey) return formatError("В [Interface] отсутствует PrivateKey");
  ImportedFields fields;
  auto addresses = readAddresses(interface);
  if (!addresses) return std::unexpected(addresses.error());
  fields.payload.addresses = std::move(*addresses);
  const auto privateHex = AwgConfigParser::keyToHex(*privateKey, "PrivateKey");
  if (!privateHex) return std::unexpected(privateHex.error());
  SettingsText settings;
  settings.line("private_key", *privateHex);
  fields.protocol = appendAwgKeys(interface, settings);
  // replace_peers comes after the AmneziaWG keys and before the first peer's lines.
  settings.line("replace_peers", "true");
  for (const IniSection& peer : document.peers) {
    auto endpoint = appendPeer(peer, settings, fields.payload.routes);
    if (!endpoint) return std::unexpected(endpoint.error());
    // The profile's endpoint is the first peer's endpoint; later peers are still fully checked.
    if (fields.endpoint.empty()) fields.endpoint = std::move(*endpoint);
  }
  for (std::string& server : AwgConfigParser::splitValues(interface.values("dns"))) {
    // DNS entries that fail isIpAddress, such as host names, are dropped without an error.
    if (AwgConfigParser::isIpAddress(server)) fields.payload.dnsServers.push_back(std::move(server));
  }
  // MTU is checked last, after every peer, so a peer fault is reported ahead of a bad MTU.
  auto mtu = readMtu(interface);
  if (!mtu) return std::unexpected(mtu.error());
  fields.payload.mtu = *mtu;
  fields.payload.settings = std::move(settings.text);
  return fields;
}

}  // namespace

// Keys are inserted as settings, addresses, routes, dnsServers, mtu; the golden test expects this
// same order in the compact output.
std::string RuntimePayload::toText() const {
  Json object = Json::object();
  object["settings"] = settings;
  object["addresses"] = textArray(addresses);
  object["routes"] = textArray(routes);
  object["dnsServers"] = textArray(dnsServers);
  object["mtu"] = mtu;
  return compactJson(object);
}

// The trimmed preferred name wins when it is not blank; otherwise the fallback is returned as
// given.
std::string chooseName(std::string_view preferred, std::string_view fallback) {
  const std::string_view trimmed = trimText(preferred);
  return std::string(trimmed.empty() ? fallback : trimmed);
}

AwgClientProfile makeImportedProfile(ImportedFields fields, Instant now) {
  AwgClientProfile profile;
  // The id is the count of now since the epoch in Instant's unit; the tests expect microseconds,
  // e.g. profile-1777636800123456.
  profile.id = "profile-" + std::to_string(now.time_since_epoch().count());
  profile.name = std::move(fields.name);
  profile.protocol = std::move(fields.protocol);
  profile.endpoint = std::move(fields.endpoint);
  profile.addresses = fields.payload.addresses;
  profile.dnsServers = fields.payload.dnsServers;
  profile.mtu = fields.payload.mtu;
  profile.settingsPayload = fields.payload.toText();
  profile.createdAt = now;
  profile.source = AwgProfileSource::manual;
  // Manual imports start at revision 0, and no remote profile id is set.
  profile.revision = 0;
  return profile;
}

Parsed<AwgClientProfile> parseIniForm(std::string_view text, std::string_view preferredName, Instant now) {
  const auto document = IniDocument::parse(text);
  if (!document) return std::unexpected(document.error());
  auto fields = readIniFields(*document);
  if (!fields) return std::unexpected(fields.error());
  const std::string commentName(trimText(document->name.value_or("")));
  // Name priority: the non-blank preferred name, then the document's name comment, then the first
  // peer's endpoint.
  fields->name = chooseName(preferredName, commentName.empty() ? std::string_view(fields->endpoint) : commentName);
  return makeImportedProfile(std::move(*fields), now);
}

}  // namespace parser_detail

Parsed<AwgClientProfile> AwgConfigParser::parse(std::string_view text, std::string_view preferredName, Instant now) {
  // The text is trimmed before byte order marks are removed. A text that is then empty is refused,
  // one starting with { goes to the JSON form, and anything else goes to the INI form.
  const std::string clean = parser_detail::withoutByteOrderMarks(trimText(text));
  if (clean.empty()) return formatError("Вставьте конфигурацию");
  if (clean.front() == '{') return parser_detail::parseClosedPayload(clean, preferredName, now);
  return parser_detail::parseIniForm(clean, preferredName, now);
}

}  // namespace ostrevane::app
