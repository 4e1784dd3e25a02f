#pragma once

// How a link of the dump is classified: whether it carries another network's traffic, and its
// interface type. Internal to the layer; the tests give it links no test machine has (a modem).

#include <filesystem>
#include <string>

#include "platform/netconfig/read.h"

namespace ostrevane::platform::netconfig::detail {

struct LinkClass {
  bool tunnel = false;
  InterfaceType type = InterfaceType::kOther;
};

// `kind` is IFLA_INFO_KIND, `arp_type` the link's ARPHRD_* type; the device type and the Wi-Fi
// markers are read under `sysfs_root` (class/net/<name>).
LinkClass ClassifyLink(const std::string& name, const std::string& kind, unsigned arp_type,
                       const std::filesystem::path& sysfs_root);

}  // namespace ostrevane::platform::netconfig::detail
