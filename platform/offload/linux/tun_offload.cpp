#include <linux/if_tun.h>
#include <sys/ioctl.h>

#include <cerrno>

#include "platform/offload/offload.h"

// UDP segmentation arrived in the 6.2 headers; kernels that lack it refuse the bits with EINVAL.
#ifndef TUN_F_USO4
#define TUN_F_USO4 0x20
#endif
#ifndef TUN_F_USO6
#define TUN_F_USO6 0x40
#endif

namespace ostrevane::platform::offload {

Result<Offloads> EnableOffloads(int tun_fd) {
  constexpr unsigned kTCP = TUN_F_CSUM | TUN_F_TSO4 | TUN_F_TSO6 | TUN_F_TSO_ECN;
  // USO4 and USO6 are accepted only together.
  struct Step {
    unsigned flags;
    Offloads offloads;
  };
  constexpr Step kSteps[] = {
      {kTCP | TUN_F_USO4 | TUN_F_USO6, {.tcp = true, .udp = true}},
      {kTCP, {.tcp = true}},
      {0, {}},
  };
  for (const Step& step : kSteps) {
    if (::ioctl(tun_fd, TUNSETOFFLOAD, step.flags) == 0) return step.offloads;
    if (errno != EINVAL) return FailErrno("tun offload");
  }
  return FailErrno("tun offload");
}

}  // namespace ostrevane::platform::offload
