/*
 * Builds the two synthetic prefixes once, as function-local statics, and tests an address against
 * both.
 */
#include "site-routing/policy/synthetic.h"

namespace ostrevane::siterouting {

const netaddr::Prefix& SyntheticPrefix4() {
  // value() is safe here because the length 15 fits an IPv4 prefix.
  static const netaddr::Prefix prefix = netaddr::Addr::V4(198, 18, 0, 0).PrefixOf(15).value();
  return prefix;
}

const netaddr::Prefix& SyntheticPrefix6() {
  static const netaddr::Prefix prefix =
      netaddr::Addr::V6({0xfd, 0x7a, 0x11, 0x5c, 0xa1, 0xe0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}).PrefixOf(96).value();
  return prefix;
}

// The IPv4 range is tried first, then the IPv6 one; an address outside both is not fake.
bool IsFake(const netaddr::Addr& addr) { return SyntheticPrefix4().Contains(addr) || SyntheticPrefix6().Contains(addr); }

}  // namespace ostrevane::siterouting
