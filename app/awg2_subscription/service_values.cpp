/*
 * Validates counts and owner e-mail addresses from service documents; the address check splits at
 * the first at sign and tests each side with the two helpers.
 */
#include "app/awg2_subscription/service_values.h"

#include "app/support/text.h"

namespace ostrevane::app {

namespace {

constexpr std::int64_t kMaxCount = 10'000;
constexpr std::size_t kMaxEmailLength = 254;

bool hasSpaceOrAt(std::string_view part) {
  std::size_t pos = 0;
  while (pos < part.size()) {
    // Decodes whole code points, so non-ASCII white space that isTrimmedSpace knows is caught too.
    const char32_t c = decodeUtf8(part, pos);
    if (c == '@' || isTrimmedSpace(c)) return true;
  }
  return false;
}

bool isDomainPart(std::string_view part) {
  if (part.empty() || hasSpaceOrAt(part)) return false;
  // The search starts at 1 so a leading dot is refused, and a character must follow the dot:
  // "example." fails and "localhost" has no dot at all.
  const std::size_t dot = part.find('.', 1);
  return dot != std::string_view::npos && dot + 1 < part.size();
}

}  // namespace

std::optional<std::int64_t> readCount(const Json* value) {
  const auto count = readInt(value);
  if (!count || *count < 0 || *count > kMaxCount) return std::nullopt;
  return count;
}

std::optional<std::string> readOwnerEmail(const Json* value) {
  if (value == nullptr || !value->is_string()) return std::nullopt;
  const std::string& raw = value->get_ref<const std::string&>();
  const std::string_view email = trimText(raw);
  if (utf16Length(email) > kMaxEmailLength) return std::nullopt;
  const std::size_t at = email.find('@');
  if (at == 0 || at == std::string_view::npos) return std::nullopt;
  const std::string_view local = email.substr(0, at);
  if (hasSpaceOrAt(local) || !isDomainPart(email.substr(at + 1))) return std::nullopt;
  return std::string(email);
}

}  // namespace ostrevane::app
