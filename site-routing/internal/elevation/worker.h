#pragma once

// The elevated worker's entry point: owns adapter, routes, firewall and tunnel for the broker
// that started it, over the authenticated pipe.

#include <cstdint>
#include <string>

namespace ostrevane::elevation {

// Returns the process exit code: 0 when the pipe or the broker went away after a successful
// start, 2 when a start check failed.
int runWorker(const std::string& pipe, std::uint64_t clientPid, const std::string& nonce);

}  // namespace ostrevane::elevation
