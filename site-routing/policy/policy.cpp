/*
 * Builds a Policy by normalising each configured domain and keeping the first copy of each. Direct
 * normalises a queried name the same way, then matches it against the Russian-zone suffixes when
 * enabled and against each excluded domain at a dot boundary.
 */
#include "site-routing/policy/policy.h"

#include <unordered_set>

#include "site-routing/policy/domain.h"

namespace ostrevane::siterouting {
namespace {

constexpr std::string_view kRussianSuffixes[] = {".ru", ".xn--p1ai", ".su"};

// "mail.example.com" is under "example.com": it is longer, ends with it, and has a dot just
// before; "badexample.com" fails that dot check.
bool IsUnder(std::string_view name, std::string_view domain) {
  if (name == domain) return true;
  return name.size() > domain.size() && name.ends_with(domain) && name[name.size() - domain.size() - 1] == '.';
}

}  // namespace

Result<Policy> NewPolicy(bool russian, std::span<const std::string> domains) {
  // Counts raw entries, so 257 copies of one name are refused even though one would remain.
  if (domains.size() > kMaxPolicyDomains) return Fail(std::string(kTooManyDomains));
  Policy policy{.russian = russian};
  std::unordered_set<std::string> seen;
  for (const std::string& entry : domains) {
    auto name = NormalizeDomain(entry);
    // The first bad entry fails the whole call; no partial policy is returned.
    if (!name) return std::unexpected(std::move(name.error()));
    // insert succeeds only for a new name, which keeps the first-given order without duplicates.
    if (seen.insert(*name).second) policy.domains.push_back(std::move(*name));
  }
  return policy;
}

bool Policy::Direct(std::string_view text) const {
  auto name = NormalizeDomain(text);
  if (!name) return false;
  if (russian) {
    for (std::string_view suffix : kRussianSuffixes) {
      if (name->ends_with(suffix)) return true;
    }
  }
  for (const std::string& domain : domains) {
    if (IsUnder(*name, domain)) return true;
  }
  return false;
}

}  // namespace ostrevane::siterouting
