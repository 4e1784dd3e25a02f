/*
 * Checks single values from the diagnostics object. Each reading gives none, or a placeholder for
 * flags, when its value is absent, of the wrong JSON type or out of form. Text values are matched
 * by small scanners that advance a shared position index. Times and addresses are then also passed
 * to a real parser, and only text that passes both checks is returned. Times and ports are written
 * back in one normal form, and every string reading caps the length first.
 */
#include "app/connection_diagnostics/diagnostics_values.h"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>

#include "app/support/iso8601.h"

namespace ostrevane::app::diagnostics {

namespace {

// Limits on raw text length are applied before any scanning. kMaxEndpoints limits how many list
// elements are inspected, not how many are kept.
constexpr std::size_t kMaxVersionLength = 40;
constexpr std::size_t kMaxTimeLength = 40;
constexpr std::size_t kMaxEndpointLength = 70;
constexpr std::size_t kMaxEndpoints = 3;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

const std::string* textOf(const Json* value) {
  return value != nullptr && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

// Reads 1 to `max` digits at text[pos]; false when there are none or more.
bool digitGroup(std::string_view text, std::size_t& pos, std::size_t max) {
  std::size_t n = 0;
  while (pos + n < text.size() && isDigit(text[pos + n])) ++n;
  // pos moves past every digit read even when the group fails, so "2345" with a maximum of 3 is
  // consumed and rejected rather than split.
  pos += n;
  return n >= 1 && n <= max;
}

// Requires exactly `count` digits from pos, advancing pos as it goes; used for the fixed-width
// date and time fields.
bool exactDigits(std::string_view text, std::size_t& pos, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i, ++pos) {
    if (pos >= text.size() || !isDigit(text[pos])) return false;
  }
  return true;
}

bool isTagCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || isDigit(c) || c == '.' || c == '-';
}

bool hasStrictUtcForm(std::string_view t) {
  std::size_t pos = 0;
  // Each call consumes one character whether or not it matches; a failed match ends the whole
  // check, so the overshoot has no effect.
  const auto expect = [&](char c) { return pos < t.size() && t[pos++] == c; };
  if (!exactDigits(t, pos, 4) || !expect('-') || !exactDigits(t, pos, 2) || !expect('-') || !exactDigits(t, pos, 2) ||
      !expect('T') || !exactDigits(t, pos, 2) || !expect(':') || !exactDigits(t, pos, 2) || !expect(':') ||
      !exactDigits(t, pos, 2)) {
    return false;
  }
  // The fraction is optional, but once the dot is present it must hold 1 to 9 digits:
  // ".1234567890" consumes ten digits and fails.
  if (pos < t.size() && t[pos] == '.') {
    ++pos;
    if (!digitGroup(t, pos, 9)) return false;
  }
  // Exactly one 'Z' must end the text, so an offset such as "+00:00" or a missing zone is refused.
  return pos + 1 == t.size() && t[pos] == 'Z';
}

bool onlyOf(std::string_view text, std::string_view allowed, bool hex) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [&](char c) {
    return allowed.find(c) != std::string_view::npos || isDigit(c) ||
           (hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')));
  });
}

// At most five digits are allowed, so the value fits an int before the range check. "00080" passes
// as 80, while "0" and "65536" fail.
std::optional<int> port(std::string_view digits) {
  if (digits.empty() || digits.size() > 5 || !onlyOf(digits, "", false)) return std::nullopt;
  int value = 0;
  std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (value < 1 || value > 65535) return std::nullopt;
  return value;
}

// inet_pton returns 1 only for a complete address of the given family; 16 bytes is enough room for
// either family.
bool parsesAs(int family, const std::string& address) {
  unsigned char buffer[16];
  return inet_pton(family, address.c_str(), buffer) == 1;
}

}  // namespace

std::optional<std::int64_t> integerIn(const Json* value, std::int64_t low, std::int64_t high) {
  if (value == nullptr || !value->is_number_integer()) return std::nullopt;
  // An unsigned JSON integer above `high` is turned away here, before the conversion to a signed
  // value below could change it.
  if (value->is_number_unsigned() && value->get<std::uint64_t>() > static_cast<std::uint64_t>(high)) return std::nullopt;
  const auto number = value->get<std::int64_t>();
  if (number < low || number > high) return std::nullopt;
  return number;
}

std::optional<std::string> shortHash(const Json* value) {
  const std::string* text = textOf(value);
  if (text == nullptr || text->size() != 12) return std::nullopt;
  const bool lowerHex = std::all_of(text->begin(), text->end(), [](char c) { return isDigit(c) || (c >= 'a' && c <= 'f'); });
  return lowerHex ? std::optional(*text) : std::nullopt;
}

std::optional<std::string> versionName(const Json* value) {
  const std::string* text = textOf(value);
  // The length cap runs first, so the scan never walks over long text.
  if (text == nullptr || text->size() > kMaxVersionLength) return std::nullopt;
  const std::string_view v = *text;
  std::size_t pos = 0;
  int groups = 0;
  do {
    if (!digitGroup(v, pos, 3)) return std::nullopt;
    ++groups;
  } while (pos < v.size() && v[pos] == '.' && ++pos);
  if (groups < 2 || groups > 4) return std::nullopt;
  if (pos == v.size()) return *text;
  // After the groups, only the end of the text or a "+"/"-" tag may follow. So "1.2-" (empty tag)
  // and "1.2345" (four digits in one group) both fail.
  if (v[pos] != '+' && v[pos] != '-') return std::nullopt;
  const std::string_view tag = v.substr(pos + 1);
  if (tag.empty() || tag.size() > 20 || !std::all_of(tag.begin(), tag.end(), isTagCharacter)) return std::nullopt;
  return *text;
}

std::optional<std::string> startedAtUtc(const Json* value) {
  const std::string* text = textOf(value);
  // The strict form check rejects text a parser might accept loosely; the parser then rejects
  // impossible dates such as 2026-02-30.
  if (text == nullptr || text->size() > kMaxTimeLength || !hasStrictUtcForm(*text)) return std::nullopt;
  const auto time = parseIso8601(*text);
  // The time is written again in UTC; per the tests, ".5Z" becomes ".500Z" and nine fraction
  // digits are cut to six.
  return time ? std::optional(formatIso8601Utc(*time)) : std::nullopt;
}

std::optional<std::string> numericEndpoint(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  const std::string_view text = value.get_ref<const std::string&>();
  if (text.size() > kMaxEndpointLength) return std::nullopt;
  const bool bracketed = text.starts_with('[');
  // With brackets, the port follows "]:". Without them, the last colon splits the text, so
  // "2001:db8::1:80" yields the address "2001:db8::1", whose colons then fail the IPv4 character
  // check.
  const std::size_t colon = bracketed ? text.find("]:") : text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string address(bracketed ? text.substr(1, colon - 1) : text.substr(0, colon));
  const auto number = port(text.substr(colon + (bracketed ? 2 : 1)));
  if (!number) return std::nullopt;
  if (bracketed) {
    if (!onlyOf(address, ":.", true) || !parsesAs(AF_INET6, address)) return std::nullopt;
    return "[" + address + "]:" + std::to_string(*number);
  }
  if (!onlyOf(address, ".", false) || !parsesAs(AF_INET, address)) return std::nullopt;
  return address + ":" + std::to_string(*number);
}

std::vector<std::string> endpoints(const Json* value) {
  std::vector<std::string> kept;
  if (value == nullptr || !value->is_array()) return kept;
  for (std::size_t i = 0; i < value->size() && i < kMaxEndpoints; ++i) {
    auto endpoint = numericEndpoint((*value)[i]);
    if (endpoint && std::find(kept.begin(), kept.end(), *endpoint) == kept.end()) kept.push_back(std::move(*endpoint));
  }
  return kept;
}

std::string flag(const Json* value) {
  if (value == nullptr || !value->is_boolean()) return "нет данных";
  return value->get<bool>() ? "да" : "нет";
}

}  // namespace ostrevane::app::diagnostics
