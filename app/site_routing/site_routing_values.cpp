/*
 * Turns the native host's site-routing answers into SiteRoutingSettings, SiteRoutingDomain and
 * SiteRoutingSaveResult. A malformed answer is refused with a format error, and required members
 * never fall back to defaults. Every domain these readers accept passes isCanonicalDomain, so the
 * excluded set and the ascii key only hold lower-case dotted names. The save result reuses the
 * settings reader on its nested "settings" object.
 */
#include "app/site_routing/site_routing_values.h"

#include <algorithm>

#include "app/support/text.h"

namespace ostrevane::app {

namespace {

bool isLetterOrDigit(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// Upper-case letters fail here, so a name must arrive already lower-cased; an empty label, as from
// "a..b" or a trailing dot, fails on the size check.
bool isCanonicalLabel(std::string_view label) {
  if (label.empty() || label.size() > 63) return false;
  if (!isLetterOrDigit(label.front()) || !isLetterOrDigit(label.back())) return false;
  return std::all_of(label.begin(), label.end(), [](char c) { return isLetterOrDigit(c) || c == '-'; });
}

bool allDigits(std::string_view label) {
  return std::all_of(label.begin(), label.end(), [](char c) { return c >= '0' && c <= '9'; });
}

const Json* boolMember(const Json& object, std::string_view key) {
  const Json* value = member(object, key);
  return value && value->is_boolean() ? value : nullptr;
}

}  // namespace

bool SiteRoutingPolicy::isCanonicalDomain(std::string_view domain) {
  if (domain.empty() || domain.size() > 253) return false;
  std::size_t labels = 0;
  std::string_view last;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = domain.find('.', start);
    std::string_view label = domain.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (!isCanonicalLabel(label)) return false;
    ++labels;
    last = label;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return labels >= 2 && !allDigits(last);
}

Parsed<SiteRoutingSettings> SiteRoutingSettings::fromNative(const Json& answer) {
  const Json* enabled = boolMember(answer, "enabled");
  const Json* bypass = boolMember(answer, "bypassRussianDomains");
  const Json* domains = member(answer, "excludedDomains");
  // The three core members are required with exact types; a missing or mistyped one refuses the
  // whole answer rather than keeping the struct defaults.
  if (!enabled || !bypass || !domains || !domains->is_array()) return formatError("Invalid site routing settings");
  if (domains->size() > kMaxExcludedDomains) return formatError("Invalid site routing domains");
  SiteRoutingSettings settings;
  for (const Json& domain : *domains) {
    if (!domain.is_string() || !SiteRoutingPolicy::isCanonicalDomain(domain.get_ref<const std::string&>())) {
      return formatError("Invalid site routing domains");
    }
    // Duplicate names collapse in the set, so a list of 256 entries with repeats stores fewer.
    settings.excludedDomains.insert(domain.get<std::string>());
  }
  settings.enabled = enabled->get<bool>();
  settings.bypassRussianDomains = bypass->get<bool>();
  const Json* supported = member(answer, "isSupported");
  const Json* active = member(answer, "vpnActive");
  // Absent or non-boolean optional flags read as false, while lockdownEnabled stays unset in that
  // case, so callers can tell "not reported" from false.
  settings.isSupported = supported && supported->is_boolean() && supported->get<bool>();
  settings.vpnActive = active && active->is_boolean() && active->get<bool>();
  if (const Json* lockdown = boolMember(answer, "lockdownEnabled")) settings.lockdownEnabled = lockdown->get<bool>();
  return settings;
}

Parsed<SiteRoutingDomain> SiteRoutingDomain::fromNative(const Json& answer) {
  const Json* ascii = member(answer, "ascii");
  const Json* display = member(answer, "display");
  if (!ascii || !ascii->is_string() || !display || !display->is_string() ||
      !SiteRoutingPolicy::isCanonicalDomain(ascii->get_ref<const std::string&>()) ||
      trimText(display->get_ref<const std::string&>()).empty()) {
    return formatError("Invalid normalized site domain");
  }
  return SiteRoutingDomain{ascii->get<std::string>(), display->get<std::string>()};
}

Parsed<SiteRoutingSaveResult> SiteRoutingSaveResult::fromNative(const Json& answer) {
  const Json* reconnecting = boolMember(answer, "reconnecting");
  if (!reconnecting) return formatError("Invalid site routing save result");
  const Json* settings = member(answer, "settings");
  // A missing "settings" member is read as a null value, which member() treats as no object, so it
  // ends in the settings format error.
  auto parsed = SiteRoutingSettings::fromNative(settings ? *settings : Json());
  if (!parsed) return std::unexpected(parsed.error());
  return SiteRoutingSaveResult{*parsed, reconnecting->get<bool>()};
}

}  // namespace ostrevane::app
