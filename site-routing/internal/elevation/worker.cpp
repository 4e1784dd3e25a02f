#include "site-routing/internal/elevation/worker.h"

namespace ostrevane::elevation {

int runWorker(const std::string& pipe, std::uint64_t clientPid, const std::string& nonce) {
  // The worker's start checks are not in place yet, so no start can pass them.
  (void)pipe;
  (void)clientPid;
  (void)nonce;
  return 2;
}

}  // namespace ostrevane::elevation
