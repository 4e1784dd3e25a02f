/*
 * Creates the own-process group on first need, adds the broker's uid and process to it, then
 * builds the nftables set from the group's rule path, level and users and applies it, keeping the
 * returned session until CloseSession. SetClientUser and EnableFirewall both go through
 * EnsureGroup, so whichever runs first creates the group and later calls reuse it. Failures of the
 * group, the join and the filter are wrapped with WrapAt. BuildRuleset's error and the "already
 * enabled" refusal pass unchanged.
 */
#include "site-routing/internal/firewall/firewall.h"

#include <unistd.h>

#include <charconv>
#include <string>

#include "site-routing/internal/firewall/rules.h"

namespace ostrevane::firewall {

namespace {

// Only plain decimal text is accepted. "-1", " 1000" and "1000x" fail in from_chars or the end
// check, "01" fails the leading-zero check, eleven digits fail the length check, and the all-ones
// value is rejected.
std::optional<uid_t> ParseUid(std::string_view text) {
  uid_t uid = 0;
  if (text.empty() || text.size() > 10) return std::nullopt;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), uid);
  if (ec != std::errc() || end != text.data() + text.size() || uid == static_cast<uid_t>(-1)) return std::nullopt;
  if (text.size() > 1 && text[0] == '0') return std::nullopt;
  return uid;
}

}  // namespace

Error WrapAt(const Error& cause, std::source_location where) {
  std::string_view file = where.file_name();
  if (file.empty()) return cause.Wrap("Firewall error at unknown location");
  // Keeps only the base name, giving texts like "Firewall error at firewall.cpp:57".
  if (auto slash = file.rfind('/'); slash != std::string_view::npos) file.remove_prefix(slash + 1);
  return cause.Wrap("Firewall error at " + std::string(file) + ":" + std::to_string(where.line()));
}

Firewall::Firewall(FirewallPlatform platform) : platform_(std::move(platform)) {}

std::unique_ptr<Firewall> Firewall::NewSystem() {
  return std::make_unique<Firewall>(FirewallPlatform{
      .filter = platform::filter::NewNftablesFilter(),
      .make_group = [] { return platform::filter::CreateProcessGroup(); },
      .worker_user = ::geteuid(),
  });
}

Status Firewall::EnsureGroup(std::source_location where) {
  // A failed make_group leaves group_ null, so the next call tries again.
  if (group_) return Ok();
  auto group = platform_.make_group();
  if (!group) return Fail(WrapAt(group.error(), where));
  group_ = std::move(*group);
  return Ok();
}

Status Firewall::SetClientUser(std::string_view uid_text, pid_t pid) {
  // This check comes before parsing, so a second call fails with kAlreadyInitialized even when its
  // text is invalid.
  if (client_user_) return Fail(WrapAt(Error::FromErrno("client user already initialized", kAlreadyInitialized)));
  auto uid = ParseUid(uid_text);
  if (!uid) return Fail(WrapAt(Error::FromErrno("invalid user id", EINVAL)));
  if (pid <= 0) return Fail(WrapAt(Error::FromErrno("invalid process id", EINVAL)));
  // The status is already wrapped with this caller's line through EnsureGroup's default argument.
  if (auto made = EnsureGroup(); !made) return made;
  if (auto joined = group_->Join(pid); !joined) return Fail(WrapAt(joined.error()));
  // Set only after the join succeeds, so a failed join leaves no user registered.
  client_user_ = *uid;
  return Ok();
}

Status Firewall::EnableFirewall(std::uint64_t luid, bool do_not_restrict, std::span<const netaddr::Addr> dns_servers) {
  if (session_) return Fail("The firewall has already been enabled");
  if (auto made = EnsureGroup(); !made) return made;
  RulesetInput input{
      .own = {.cgroup_path = group_->RulePath(), .cgroup_level = group_->Level(), .users = {platform_.worker_user}},
      .luid = luid,
      .do_not_restrict = do_not_restrict,
      .dns_servers = {dns_servers.begin(), dns_servers.end()},
  };
  // Skips a duplicate uid. With worker 0 and client 1000 the users are {0, 1000}; with client 0
  // only the worker's 0 remains.
  if (client_user_ && *client_user_ != platform_.worker_user) input.own.users.push_back(*client_user_);
  auto ruleset = BuildRuleset(input);
  if (!ruleset) return Fail(ruleset.error());
  auto session = platform_.filter->Apply(ruleset->text);
  if (!session) return Fail(WrapAt(session.error()));
  session_ = std::move(*session);
  return Ok();
}

}  // namespace ostrevane::firewall
